/*
 * Runs a TOML text through both parse_toml_document and Python's tomllib and expects the same
 * result. tagged turns our parsed value into JSON in which every value is a one-key object naming
 * its kind. expect_tomllib_agrees writes the text to a temporary file and runs
 * tests/support/tomllib_dump.py on it with /usr/bin/python3. It then compares the JSON printed on
 * the child's output with that tagged form.
 */
#pragma once
// Python's tomllib as a second reader: what it sees in a file must be what ours sees.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "controllers/project_records/toml_parse.h"
#include "platform/child_process.h"

namespace quorlith::testing {

inline nlohmann::json tagged(const project_file::TomlValue& v) {
    using K = project_file::TomlValue::Kind;
    switch (v.kind) {
    case K::Boolean: return {{"bool", v.boolean}};
    case K::Integer: return {{"int", v.integer}};
    case K::Float:
        if (std::isnan(v.floating)) return {{"float", "nan"}};
        // A float compares as its 64-bit pattern, so tomllib must read the exact same bits. NaN is
        // tagged by name, since its bits need not match.
        return {{"float", std::bit_cast<std::int64_t>(v.floating)}};
    case K::String: return {{"str", v.text}};
    case K::DateTime: return {{"datetime", v.text}};
    case K::Array: {
        nlohmann::json a = nlohmann::json::array();
        for (const auto& e : v.array) a.push_back(tagged(e));
        return {{"array", a}};
    }
    case K::Table: {
        nlohmann::json t = nlohmann::json::object();
        // nlohmann::json objects keep their keys sorted, so the key order of the table does not
        // affect the comparison.
        for (const auto& e : v.table) t[e.key] = tagged(e.value);
        return {{"table", t}};
    }
    }
    // Reached only for a kind the switch does not list.
    return {};
}

// Our reading of the text next to tomllib's; both as tagged JSON.
inline void expect_tomllib_agrees(const std::string& text) {
    const auto ours = project_file::parse_toml_document(text);
    ASSERT_TRUE(std::holds_alternative<project_file::TomlValue>(ours))
        << std::get<project_file::TomlSyntaxError>(ours).message;

    // The process id and a per-process counter give each call its own file name in the shared temp
    // directory.
    static int counter = 0;
    const auto file = std::filesystem::temp_directory_path() /
                      ("quorlith tomllib " + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".toml");
    std::ofstream(file, std::ios::binary) << text;
    auto spawned = platform::spawn_with_piped_output(
        "/usr/bin/python3", {std::string(QUORLITH_SOURCE_DIR) + "/tests/support/tomllib_dump.py", file.string()});
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::ChildProcess>>(spawned));
    auto& child = std::get<std::unique_ptr<platform::ChildProcess>>(spawned);
    std::string output;
    char buffer[4096];
    // Reading stops when read_output yields no value or zero bytes, so the whole output is
    // gathered before wait is called.
    while (auto n = child->read_output(buffer)) {
        if (*n == 0) break;
        output.append(buffer, *n);
    }
    const bool ok = child->wait().success();
    // The file is removed before the checks, because a failing ASSERT returns at once and would
    // otherwise leave it behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(ok) << "tomllib refused the text:\n" << text;
    EXPECT_EQ(nlohmann::json::parse(output), tagged(std::get<project_file::TomlValue>(ours)));
}

} // namespace quorlith::testing
