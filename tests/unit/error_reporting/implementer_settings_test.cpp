/*
 * Checks the implementer settings in two ways. First, the embedded settings from
 * implementer_settings() must fill every text field, list five credit roles with fixed link
 * counts, and carry terms of use whose sections appear in a set order. Second,
 * parse_implementer_settings takes TOML text and terms text: it must return settings for a
 * complete input and, for each faulty input, an error string naming the broken line, key or file.
 * Each faulty case is built from one complete TOML text by deleting or replacing a single line.
 */
#include <gtest/gtest.h>

#include <string>

#include "error_reporting/implementer_settings.h"

namespace quorlith {
namespace {

TEST(ImplementerSettings, TheEmbeddedFilesGiveEveryField) {
    const ImplementerSettings& s = implementer_settings();
    // Each pointer names one string field, so a single loop checks them all.
    for (const std::string* text : {&s.long_title, &s.funding, &s.project_number, &s.institution,
                                    &s.contact_address, &s.website})
        EXPECT_FALSE(text->empty());
    // ASSERT rather than EXPECT, because the loops below index credits[0] to credits[4] and would
    // read past the end of a shorter vector.
    ASSERT_EQ(s.credits.size(), 5u);
    const std::pair<const char*, std::size_t> rows[] = {{"Group Leader:", 1},
                                                        {"Project Management:", 2},
                                                        {"Software Development:", 3},
                                                        {"Testing & Geoscientific Consulting:", 1},
                                                        {"Industry Liason:", 1}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s.credits[i].role, rows[i].first);
        EXPECT_EQ(s.credits[i].links.size(), rows[i].second) << rows[i].first;
    }
    // The first four roles list people, each linked by a mailto: target. rfind with position 0
    // only tests the prefix, so it gives 0 exactly when the target starts with it.
    for (std::size_t i = 0; i < 4; ++i)
        for (const CreditLink& person : s.credits[i].links) EXPECT_EQ(person.target.rfind("mailto:", 0), 0u);
    EXPECT_EQ(s.credits[4].links[0].target.rfind("https://", 0), 0u) << "the partner links to its web site";
    // The terms: the opening paragraph, then the sections in order, the contact address last.
    std::size_t at = 0;
    // Each search starts where the previous section was found, so a section that appears before
    // its predecessor counts as missing. "### " only requires some subheading after "## Content".
    for (const char* section : {"## Content", "### ", "## Prohibited Activities", "## Our Rights",
                                "## Other Sites and Services", "## Privacy", "## Disclaimers",
                                "## Limitation of Liability", "## Modification", "## Contact"}) {
        const std::size_t next = s.terms_of_use.find(section, at);
        ASSERT_NE(next, std::string::npos) << section;
        at = next;
    }
    // The address must appear in angle brackets at or after the start of "## Contact", the last
    // position the loop reached.
    EXPECT_NE(s.terms_of_use.find("<" + s.contact_address + ">", at), std::string::npos);
}

TEST(ImplementerSettings, BrokenOrIncompleteFilesNameTheirFault) {
    const std::string complete = R"(long_title = "t"
funding = "f"
project_number = "p"
institution = "i"
contact_address = "a@b.example"
website = "https://w.example"
[credits]
group_leader = [{ name = "n", address = "a" }]
project_management = [{ name = "n", address = "a" }]
software_development = [{ name = "n", address = "a" }]
testing = [{ name = "n", address = "a" }]
[credits.partner]
name = "p"
website = "https://p.example"
)";
    // Baseline: the complete text must parse, so each failing case below fails only through its
    // one change.
    ASSERT_TRUE(std::holds_alternative<ImplementerSettings>(parse_implementer_settings(complete, "terms")));
    struct Case {
        std::string toml;
        std::string terms;
        std::string error_part;
    };
    // Removes the first occurrence of the given text. The partner website line matches only under
    // [credits.partner], because the top-level website holds a different URL.
    const auto without = [&](const std::string& line) {
        std::string t = complete;
        t.erase(t.find(line), line.size());
        return t;
    };
    // Each case gives TOML, terms and a piece the error must contain. A cut-off value names its
    // line, unparseable TOML names about.toml, and a missing key names its dotted path. Empty
    // terms name the terms of use, and an empty group_leader list names that key.
    const Case cases[] = {
        {"long_title = ", "terms", "line 1"},
        {"[[[a]]]", "terms", "about.toml"},
        {without("funding = \"f\"\n"), "terms", "funding"},
        {without("testing = [{ name = \"n\", address = \"a\" }]\n"), "terms", "credits.testing"},
        {without("website = \"https://p.example\"\n"), "terms", "credits.partner.website"},
        {complete + "\n", "", "terms of use"},
        {[&] {
             std::string t = complete;
             const std::string from = "group_leader = [{ name = \"n\", address = \"a\" }]";
             t.replace(t.find(from), from.size(), "group_leader = []");
             return t;
         }(),
         "terms", "credits.group_leader"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_implementer_settings(c.toml, c.terms);
        // The expected part is streamed, so a case that wrongly parses can be identified in the
        // output.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.error_part;
        EXPECT_NE(std::get<std::string>(parsed).find(c.error_part), std::string::npos) << std::get<std::string>(parsed);
    }
}

} // namespace
} // namespace quorlith
