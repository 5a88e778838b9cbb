/*
 * Parses Markdown with md4c into a flat list of blocks made of styled spans, and draws that list
 * with Dear ImGui. md_parse drives the callbacks, which all share one Parser. The block callbacks
 * open and close blocks and keep list numbering; the span callbacks keep nesting counters and a
 * link stack that set each text run's style; the text callback appends runs. render walks the
 * blocks, and Flow wraps each block's words between a left and a right edge. Flow draws links as
 * hyperlinks and passes the openable ones to open_link.
 */
#include "gui/markdown.h"

#include <md4c.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/fonts.h"
#include "gui/widgets.h"

namespace quorlith::gui::markdown {
namespace {

// Each open list has one entry; next is the number the next ordered item gets.
struct ListState {
    bool ordered = false;
    unsigned next = 1;
};

// strong, emphasis and code are nesting depths, so a style stays on while its count is above zero.
// links is a stack, so text inside nested links takes the innermost href. in_block tells whether
// the next text goes into the last block.
struct Parser {
    Document document;
    std::vector<ListState> lists;
    int strong = 0;
    int emphasis = 0;
    int code = 0;
    std::vector<std::string> links;
    bool in_block = false;

    Block& current() {
        if (!in_block) {
            // Text outside a paragraph, such as a tight list item's, starts its own block.
            document.blocks.push_back(Block{});
            in_block = true;
        }
        return document.blocks.back();
    }
    void start(Block block) {
        document.blocks.push_back(std::move(block));
        in_block = true;
    }
    // A run with the same style as the previous span is appended to it. For example, "foo"
    // followed by "bar" with the same style becomes one span "foobar", so Flow treats text that
    // md4c delivered in pieces as one word.
    void add_text(std::string_view text) {
        Span span{std::string(text), strong > 0, emphasis > 0, code > 0, links.empty() ? std::string() : links.back()};
        auto& spans = current().spans;
        if (!spans.empty()) {
            Span& last = spans.back();
            if (last.strong == span.strong && last.emphasis == span.emphasis && last.code == span.code &&
                last.link == span.link) {
                last.text += span.text;
                return;
            }
        }
        spans.push_back(std::move(span));
    }
};

std::string attribute(const MD_ATTRIBUTE& a) { return std::string(a.text, a.size); }

int enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
    auto& p = *static_cast<Parser*>(user);
    switch (type) {
    case MD_BLOCK_UL: p.lists.push_back({false, 1}); break;
    case MD_BLOCK_OL: p.lists.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start}); break;
    case MD_BLOCK_LI: {
        // level is the list nesting depth, so a top-level item gets 1; an item outside any list
        // gets 0.
        Block item{Block::Kind::ListItem, static_cast<int>(p.lists.size()), "\xe2\x80\xa2", {}};
        // Ordered items take the counter and then advance it: a list starting at 3 gives "3." and
        // then "4.".
        if (!p.lists.empty() && p.lists.back().ordered) item.marker = std::to_string(p.lists.back().next++) + ".";
        p.start(std::move(item));
        break;
    }
    case MD_BLOCK_H: p.start({Block::Kind::Heading, static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level), {}, {}}); break;
    // A rule holds no text, so in_block is cleared at once; any following text opens a new block.
    case MD_BLOCK_HR: p.start({Block::Kind::Rule, 0, {}, {}}); p.in_block = false; break;
    case MD_BLOCK_CODE: p.start({Block::Kind::Code, 0, {}, {}}); break;
    // In a loose list, only the first paragraph joins the item; later paragraphs become separate
    // blocks because the item's spans are no longer empty.
    case MD_BLOCK_P:
        // A paragraph right after a list item's marker belongs to that item.
        if (p.in_block && !p.document.blocks.empty() && p.document.blocks.back().kind == Block::Kind::ListItem &&
            p.document.blocks.back().spans.empty())
            break;
        p.start({Block::Kind::Paragraph, 0, {}, {}});
        break;
    // Other block types add no block; their text lands in the current block, or in a new default
    // Block opened by current().
    default: break;
    }
    return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
    auto& p = *static_cast<Parser*>(user);
    switch (type) {
    case MD_BLOCK_UL:
    case MD_BLOCK_OL:
        if (!p.lists.empty()) p.lists.pop_back();
        break;
    case MD_BLOCK_LI:
    case MD_BLOCK_H:
    case MD_BLOCK_CODE:
    // Ending the block here makes the next text start a fresh block instead of joining this one.
    case MD_BLOCK_P: p.in_block = false; break;
    default: break;
    }
    return 0;
}

int enter_span(MD_SPANTYPE type, void* detail, void* user) {
    auto& p = *static_cast<Parser*>(user);
    switch (type) {
    case MD_SPAN_STRONG: ++p.strong; break;
    case MD_SPAN_EM: ++p.emphasis; break;
    case MD_SPAN_CODE: ++p.code; break;
    case MD_SPAN_A: {
        const auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
        std::string href = attribute(a->href);
        // E-mail autolinks come without their scheme.
        if (href.find(':') == std::string::npos && href.find('@') != std::string::npos) href = "mailto:" + href;
        p.links.push_back(std::move(href));
        break;
    }
    default: break;
    }
    return 0;
}

int leave_span(MD_SPANTYPE type, void*, void* user) {
    auto& p = *static_cast<Parser*>(user);
    switch (type) {
    case MD_SPAN_STRONG: --p.strong; break;
    case MD_SPAN_EM: --p.emphasis; break;
    case MD_SPAN_CODE: --p.code; break;
    case MD_SPAN_A:
        if (!p.links.empty()) p.links.pop_back();
        break;
    default: break;
    }
    return 0;
}

int text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* user) {
    auto& p = *static_cast<Parser*>(user);
    switch (type) {
    // A soft break becomes a space, so Flow rewraps the text to the window; a hard break becomes
    // '\n', which Flow turns into a line break.
    case MD_TEXT_SOFTBR: p.add_text(" "); break;
    case MD_TEXT_BR: p.add_text("\n"); break;
    case MD_TEXT_NULLCHAR: p.add_text("\xef\xbf\xbd"); break;
    default: p.add_text(std::string_view(chars, size)); break;
    }
    return 0;
}

// Lays out the words of one block, wrapping at the right edge of the content region.
class Flow {
public:
    Flow(float left, float right) : left_(left), right_(right) {}

    // Splits the span at spaces and newlines. A run of spaces collapses into one pending space
    // that is only drawn between two words on the same line. Code spans push the monospace font
    // for the whole span.
    void words(const Span& span, const std::function<void(const std::string&)>& open_link) {
        ImFont* mono = span.code ? font(TextStyle::Monospace) : nullptr;
        if (mono != nullptr) ImGui::PushFont(mono);
        std::size_t i = 0;
        const std::string& t = span.text;
        while (i < t.size()) {
            if (t[i] == '\n') {
                line_break();
                ++i;
                continue;
            }
            if (t[i] == ' ') {
                pending_space_ = true;
                ++i;
                continue;
            }
            std::size_t end = t.find_first_of(" \n", i);
            if (end == std::string::npos) end = t.size();
            word(std::string_view(t).substr(i, end - i), span, open_link);
            i = end;
        }
        if (mono != nullptr) ImGui::PopFont();
    }

    // Each word's item already ended its line; only a block without words needs one.
    void finish() {
        if (!started_) ImGui::NewLine();
    }

private:
    void line_break() {
        // A break at the start of a line adds an empty line; otherwise clearing started_ makes the
        // next word begin a new line.
        if (!started_) ImGui::NewLine(); // an empty line
        started_ = false;
        pending_space_ = false;
    }

    // Places the word after the previous item, with one space if one is pending, and wraps when
    // the word would cross right_. For example, with left 10, right 100, the previous word ending
    // at 80, a space of 4 and a width of 30: x is 84 and 114 exceeds 100, so the word wraps. A
    // word that starts at the left edge is never wrapped again.
    void word(std::string_view w, const Span& span, const std::function<void(const std::string&)>& open_link) {
        const float space = ImGui::CalcTextSize(" ").x;
        const float width = ImGui::CalcTextSize(w.data(), w.data() + w.size()).x;
        if (started_) {
            const float x = ImGui::GetItemRectMax().x + (pending_space_ ? space : 0.0f);
            if (x + width > right_ && x > left_) {
                // After TextUnformatted, ImGui's cursor is already on the next line, so only x is
                // reset.
                ImGui::SetCursorScreenPos(ImVec2(left_, ImGui::GetCursorScreenPos().y));
            } else {
                ImGui::SameLine(0.0f, pending_space_ ? space : 0.0f);
            }
        } else {
            ImGui::SetCursorScreenPos(ImVec2(left_, ImGui::GetCursorScreenPos().y));
        }
        started_ = true;
        pending_space_ = false;
        // Each word gets its own ID, so links with the same text in one block do not collide; the
        // ID counts within the block, under the block's ID pushed in render.
        ImGui::PushID(++words_);
        if (!span.link.empty()) {
            const std::string label(w);
            // open_link is called only when hyperlink returns true and is_openable_link accepts
            // the scheme.
            if (hyperlink(label, span.link.c_str()) && is_openable_link(span.link)) open_link(span.link);
        } else {
            ImGui::TextUnformatted(w.data(), w.data() + w.size());
        }
        ImGui::PopID();
    }

    float left_;
    float right_;
    bool started_ = false;
    bool pending_space_ = false;
    int words_ = 0;
};

} // namespace

Document parse(std::string_view text) {
    Parser parser;
    MD_PARSER md{};
    md.abi_version = 0;
    // With only MD_FLAG_NOHTML set, raw HTML is not treated as markup. md_parse's result is
    // ignored; whatever blocks were collected are returned.
    md.flags = MD_FLAG_NOHTML;
    md.enter_block = enter_block;
    md.leave_block = leave_block;
    md.enter_span = enter_span;
    md.leave_span = leave_span;
    md.text = markdown::text;
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &md, &parser);
    return std::move(parser.document);
}

bool is_openable_link(std::string_view link) {
    for (std::string_view scheme : {"https://", "http://", "mailto:"}) {
        if (link.size() > scheme.size() && link.substr(0, scheme.size()) == scheme) return true;
    }
    return false;
}

void render(const Document& document, const std::function<void(const std::string&)>& open_link) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The right edge is computed once and used for every block.
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    // The indent step is the width of "00." plus the item spacing, so markers up to two digits fit
    // in the indent.
    const float indent_step = ImGui::CalcTextSize("00.").x + style.ItemSpacing.x;
    int id = 0;
    for (const Block& block : document.blocks) {
        ImGui::PushID(id++);
        const float left = ImGui::GetCursorScreenPos().x;
        switch (block.kind) {
        case Block::Kind::Rule: ImGui::Separator(); break;
        case Block::Kind::Heading: {
            // Only levels 1 and 2 get the heading font and extra space above; deeper headings use
            // the current font.
            ImFont* heading = block.level <= 2 ? font(TextStyle::Heading) : nullptr;
            if (heading != nullptr) ImGui::PushFont(heading);
            if (block.level <= 2) ImGui::Dummy(ImVec2(0.0f, style.ItemSpacing.y));
            Flow flow(left, right);
            for (const Span& span : block.spans) flow.words(span, open_link);
            flow.finish();
            if (heading != nullptr) ImGui::PopFont();
            break;
        }
        case Block::Kind::ListItem: {
            // Level 1 sits at left, and each deeper level adds one indent_step: level 3 is at left
            // plus 2 indent steps.
            const float marker_x = left + indent_step * static_cast<float>(std::max(block.level - 1, 0));
            ImGui::SetCursorScreenPos(ImVec2(marker_x, ImGui::GetCursorScreenPos().y));
            ImGui::TextUnformatted(block.marker.c_str());
            ImGui::SameLine(); // the item's words start on the marker's line
            // SameLine kept the cursor on the marker's line, so Flow's first word lands at this
            // edge on that line, and wrapped lines return to the same edge.
            Flow flow(marker_x + indent_step, right);
            for (const Span& span : block.spans) flow.words(span, open_link);
            flow.finish();
            break;
        }
        case Block::Kind::Code: {
            ImFont* mono = font(TextStyle::Monospace);
            if (mono != nullptr) ImGui::PushFont(mono);
            // Code is drawn as it is, without wrapping; newlines inside a span show as separate
            // lines.
            for (const Span& span : block.spans) ImGui::TextUnformatted(span.text.c_str());
            if (mono != nullptr) ImGui::PopFont();
            break;
        }
        case Block::Kind::Paragraph: {
            Flow flow(left, right);
            for (const Span& span : block.spans) flow.words(span, open_link);
            flow.finish();
            ImGui::Dummy(ImVec2(0.0f, style.ItemSpacing.y));
            break;
        }
        }
        // Resetting x keeps one block's indentation from carrying over into the next block.
        ImGui::SetCursorScreenPos(ImVec2(left, ImGui::GetCursorScreenPos().y));
        ImGui::PopID();
    }
}

} // namespace quorlith::gui::markdown
