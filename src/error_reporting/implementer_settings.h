#pragma once
// What a deployer configures: credits, contact address, web site and the terms of use.
// Read from resources/about/ (about.toml and terms_of_use.md), compiled into the program.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorlith {

// A name shown as a link, and the link's target ("mailto:" + address, or a web site).
struct CreditLink {
    std::string name;
    std::string target;
};

struct CreditRow {
    std::string role; // the fixed label, such as "Group Leader:"
    std::vector<CreditLink> links;
};

struct ImplementerSettings {
    std::string long_title;
    std::string funding;
    std::string project_number;
    std::string institution;
    std::vector<CreditRow> credits; // the five rows of the About window, in order
    std::string contact_address;
    std::string website;
    std::string terms_of_use; // Markdown
};

// Reads the settings file; the error names what is missing or malformed.
std::variant<ImplementerSettings, std::string> parse_implementer_settings(std::string_view toml,
                                                                          std::string terms_of_use);

// The embedded settings, read once; a broken embedded file is fatal.
const ImplementerSettings& implementer_settings();

} // namespace quorlith
