/*
 * Draws the contents of the about-and-terms window: the title and settings lines centred, credit
 * rows of links, a contact mail link, the terms of use as markdown in a scrolling child, and an
 * Accept/Reject row. The texts come from implementer_settings(). Centring measures an item's width
 * first, then moves the cursor by half of the spare room. Accept sets the flag that should_close
 * reports, and the parsed terms are kept in markdown_cache_ from the first frame on.
 */
#include "gui/windows/about_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include "error_reporting/error_reporting.h"
#include "gui/fonts.h"
#include "gui/widgets.h"
#include "error_reporting/implementer_settings.h"

namespace quorlith {
namespace {

constexpr float kMinWidth = 500.0f;
constexpr float kTermsHeight = 300.0f;

void open_link(const std::string& link) { error_reporting::open_in_browser(link); }

// Items of the column are centred: each is laid out once off-screen to learn its width.
void centred(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // When the item is at least as wide as the room, the cursor stays put and the item starts at
    // the left. For example, avail 500 and width 300 move the cursor 100 points right.
    if (width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

void centred_text(const std::string& text) {
    centred(ImGui::CalcTextSize(text.c_str()).x);
    ImGui::TextUnformatted(text.c_str());
}

void link(const CreditLink& credit) {
    // Any target is drawn and reports clicks, but only targets that is_openable_link accepts are
    // opened.
    if (gui::hyperlink(credit.name, credit.target.c_str()) && gui::markdown::is_openable_link(credit.target))
        open_link(credit.target);
}

// A role label followed by one link per person, as one centred row.
void credit_row(const CreditRow& row) {
    // The width is the role text plus, per link, the item spacing and the name's width, which
    // mirrors the SameLine gaps. For example, a role of 60, names of 50 and 40 and spacing 8 give
    // 166.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = ImGui::CalcTextSize(row.role.c_str()).x;
    for (const CreditLink& person : row.links) width += spacing + ImGui::CalcTextSize(person.name.c_str()).x;
    centred(width);
    // IDs are scoped by role and link index, so a name that appears in two rows, or twice in one
    // row, keeps separate widget ids.
    ImGui::PushID(row.role.c_str());
    ImGui::TextUnformatted(row.role.c_str());
    for (std::size_t i = 0; i < row.links.size(); ++i) {
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        link(row.links[i]);
        ImGui::PopID();
    }
    ImGui::PopID();
}

} // namespace

void AboutWindow::show_contents(AppState& /*state*/) {
    // The dialog sizes itself to its content, so this invisible 500-point-wide item sets its least
    // width.
    ImGui::Dummy(ImVec2(kMinWidth, 0.0f));
    about_ui();
}

void AboutWindow::about_ui() {
    const ImplementerSettings& settings = implementer_settings();
    ImFont* heading = gui::font(gui::TextStyle::Heading);
    const auto heading_text = [&](const char* text) {
        // Without a heading font, the heading keeps the current font.
        if (heading != nullptr) ImGui::PushFont(heading);
        centred_text(text);
        if (heading != nullptr) ImGui::PopFont();
    };

    heading_text("Quorlith");
    for (const std::string* line :
         {&settings.long_title, &settings.funding, &settings.project_number, &settings.institution})
        centred_text(*line);
    for (const CreditRow& row : settings.credits) credit_row(row);
    ImGui::Separator();

    const std::string prompt = "Please report any problems you may find to";
    centred(ImGui::CalcTextSize(prompt.c_str()).x + ImGui::GetStyle().ItemSpacing.x +
            ImGui::CalcTextSize(settings.contact_address.c_str()).x);
    ImGui::TextUnformatted(prompt.c_str());
    ImGui::SameLine();
    // The address is shown as the label and passed on as a mailto: target.
    link({settings.contact_address, "mailto:" + settings.contact_address});
    ImGui::Separator();

    heading_text("Terms of Use");
    // The terms scroll inside at most 300 points.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, kTermsHeight));
    if (ImGui::BeginChild("terms of use", ImVec2(0.0f, kTermsHeight), false)) terms_of_use_ui();
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0.0f, 5.0f));

    const ImGuiStyle& style = ImGui::GetStyle();
    // The row width is the two buttons plus the spacing that SameLine puts between them.
    centred(gui::button_width("Accept") + style.ItemSpacing.x + gui::button_width("Reject"));
    accept_reject_ui();
}

void AboutWindow::terms_of_use_ui() {
    // The terms are parsed on the first draw only; later frames render the cached result.
    if (!markdown_cache_) markdown_cache_ = gui::markdown::parse(implementer_settings().terms_of_use);
    gui::markdown::render(*markdown_cache_, open_link);
}

void AboutWindow::accept_reject_ui() {
    if (!focus_requested_) {
        // This runs on the first frame only: focusing the next item (Accept) every frame would
        // pull the focus back from everything else.
        ImGui::SetKeyboardFocusHere();
        focus_requested_ = true;
    }
    if (ImGui::Button("Accept")) accepted_ = true;
    // The toolkit's keyboard navigation is off, so the focused button takes its keys here.
    if (ImGui::IsItemFocused()) {
        for (const ImGuiKey key : {ImGuiKey_Enter, ImGuiKey_KeyPadEnter, ImGuiKey_Space})
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false)) accepted_ = true;
    }
    ImGui::SameLine();
    if (ImGui::Button("Reject")) error_reporting::exit_after_rejected_terms();
}

} // namespace quorlith
