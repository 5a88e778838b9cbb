#pragma once
// A small Markdown viewer: md4c parses the text once into blocks of styled spans,
// which are then laid out with the toolkit every frame, word by word.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlith::gui::markdown {

struct Span {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool code = false;
    std::string link; // target of the link the span belongs to; empty outside links
    friend bool operator==(const Span&, const Span&) = default;
};

struct Block {
    enum class Kind : std::uint8_t { Paragraph, Heading, ListItem, Rule, Code };
    Kind kind = Kind::Paragraph;
    int level = 0;      // heading level; list nesting depth for list items (1 = top)
    std::string marker; // "•" or "3." before a list item
    std::vector<Span> spans;
    friend bool operator==(const Block&, const Block&) = default;
};

// The per-view cache: the parsed text, kept across frames.
struct Document {
    std::vector<Block> blocks;
};

Document parse(std::string_view text);

// Only links a desktop should open are handed on: web and mail links.
bool is_openable_link(std::string_view link);

// Lays the document out in the current window at the available width. A click on a
// link calls `open_link` with its target, when it is openable.
void render(const Document& document, const std::function<void(const std::string&)>& open_link);

} // namespace quorlith::gui::markdown
