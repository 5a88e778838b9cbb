#pragma once
// Writing one record into a document and reading it back, for the record tests.
#include <gtest/gtest.h>

#include <string>

#include "controllers/project_records/record_reading.h"
#include "controllers/project_records/toml_parse.h"
#include "controllers/project_records/toml_render.h"

namespace quorlith::testing {

// The document that `write` builds, rendered.
template <typename Write> std::string written(Write&& write) {
    project_file::TomlValue root = project_file::TomlValue::table_value();
    const project_file::WriteResult r = write(root);
    EXPECT_FALSE(r.has_value()) << r->message;
    return project_file::render_document(root);
}

// Parses the text and hands the value of `key` to `read`.
template <typename Read> auto read_key(const std::string& text, const std::string& key, Read&& read) {
    auto doc = project_file::parse_toml_document(text);
    EXPECT_TRUE(std::holds_alternative<project_file::TomlValue>(doc)) << text;
    const project_file::TomlValue& root = std::get<project_file::TomlValue>(doc);
    const project_file::TomlValue* v = root.find(key);
    EXPECT_NE(v, nullptr) << key;
    return read(*v);
}

} // namespace quorlith::testing
