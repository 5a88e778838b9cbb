#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "controllers/project_records/toml_value.h"

namespace quorlith::project_file {

// The TOML reader's own complaint about the text, with the byte position of the fault.
struct TomlSyntaxError {
    std::string message;
    std::size_t position = 0;
};

// Parses a TOML 1.0 document into its root table. Every range is counted in bytes from
// the start of text, plus `offset` (the caller may have cut a prefix off the text).
std::variant<TomlValue, TomlSyntaxError> parse_toml_document(std::string_view text, std::size_t offset = 0);

} // namespace quorlith::project_file
