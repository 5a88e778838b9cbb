/*
 * Turns the TOML settings text and the terms-of-use text into ImplementerSettings, or into a
 * one-line error message that begins with "about.toml:". Helpers throw a private Missing value
 * that carries the dotted path of the first absent or empty entry, and parse_implementer_settings
 * turns it into that message. implementer_settings() runs the parse once on the bytes compiled
 * into the program, caches the result in a function-local static, and ends the program with
 * fatal() if the parse fails.
 */
#include "error_reporting/implementer_settings.h"

#include <toml++/toml.h>

#include "embedded/quorlith_about_terms_md.h"
#include "embedded/quorlith_about_toml.h"
#include "util/fatal.h"

namespace quorlith {
namespace {

// Thrown only inside this file and always caught in parse_implementer_settings; `what` is the
// dotted path that goes into the error text.
struct Missing {
    std::string what;
};

// An absent key, a value that is not a string and an empty string all count as missing; for
// example, where "credits.partner." and key "name" report "credits.partner.name".
std::string text_at(const toml::table& table, std::string_view key, std::string_view where) {
    const auto value = table[key].value<std::string>();
    if (!value || value->empty()) throw Missing{std::string(where) + std::string(key)};
    return *value;
}

// The role's list must be a non-empty array of tables, and each table needs a non-empty name and
// address; the link target becomes "mailto:" plus the address.
std::vector<CreditLink> people(const toml::table& credits, std::string_view key) {
    const toml::array* list = credits[key].as_array();
    if (list == nullptr || list->empty()) throw Missing{"credits." + std::string(key)};
    std::vector<CreditLink> links;
    for (const toml::node& entry : *list) {
        const toml::table* person = entry.as_table();
        if (person == nullptr) throw Missing{"credits." + std::string(key) + " entries as tables"};
        const std::string where = "credits." + std::string(key) + "[].";
        links.push_back({text_at(*person, "name", where), "mailto:" + text_at(*person, "address", where)});
    }
    return links;
}

// Views the embedded bytes without copying them; the size is passed in, so the data needs no
// terminating zero.
std::string_view embedded(const unsigned char* bytes, std::size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

} // namespace

// A TOML syntax error is reported with its line number; after a good parse, the first missing
// entry in the order checked below is the one named.
std::variant<ImplementerSettings, std::string> parse_implementer_settings(std::string_view toml_text,
                                                                          std::string terms_of_use) {
    toml::table root;
    try {
        root = toml::parse(toml_text);
    } catch (const toml::parse_error& error) {
        return "about.toml: " + std::string(error.description()) + " at line " +
               std::to_string(error.source().begin.line);
    }
    try {
        ImplementerSettings s;
        s.long_title = text_at(root, "long_title", "");
        s.funding = text_at(root, "funding", "");
        s.project_number = text_at(root, "project_number", "");
        s.institution = text_at(root, "institution", "");
        s.contact_address = text_at(root, "contact_address", "");
        s.website = text_at(root, "website", "");
        const toml::table* credits = root["credits"].as_table();
        if (credits == nullptr) throw Missing{"credits"};
        const toml::table* partner = (*credits)["partner"].as_table();
        if (partner == nullptr) throw Missing{"credits.partner"};
        // Braced initializers are evaluated left to right, so the rows keep this order, and a
        // missing group_leader is reported before a missing testing list. The last row holds a
        // single link whose target is the partner's website, not a mailto address.
        s.credits = {
            {"Group Leader:", people(*credits, "group_leader")},
            {"Project Management:", people(*credits, "project_management")},
            {"Software Development:", people(*credits, "software_development")},
            {"Testing & Geoscientific Consulting:", people(*credits, "testing")},
            {"Industry Liason:",
             {{text_at(*partner, "name", "credits.partner."), text_at(*partner, "website", "credits.partner.")}}},
        };
        // Checked after the TOML, so a broken settings file is reported before empty terms.
        if (terms_of_use.empty()) throw Missing{"terms of use"};
        s.terms_of_use = std::move(terms_of_use);
        return s;
    } catch (const Missing& missing) {
        return "about.toml: missing or empty " + missing.what;
    }
}

const ImplementerSettings& implementer_settings() {
    // The static is initialized once, even when several threads call this at the same time;
    // callers therefore never see a half-built or failed result.
    static const ImplementerSettings settings = [] {
        auto parsed = parse_implementer_settings(embedded(quorlith_about_toml, quorlith_about_toml_size),
                                                 std::string(embedded(quorlith_about_terms_md,
                                                                      quorlith_about_terms_md_size)));
        if (auto* error = std::get_if<std::string>(&parsed)) fatal(*error);
        return std::get<ImplementerSettings>(std::move(parsed));
    }();
    return settings;
}

} // namespace quorlith
