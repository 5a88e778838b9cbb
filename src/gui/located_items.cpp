/*
 * Records, frame by frame, the window, label and rectangle of items drawn under a label, and looks
 * them up again by label and optionally by window. The list lives in the current context's
 * IdMemory under one hashed key. Its stamp, the toolkit's frame count, is checked on every call:
 * the first note of a new frame clears the list, and lookups in a frame with no notes yet return
 * nothing.
 */
#include "gui/located_items.h"

#include "gui/id_memory.h"

#include <memory>

namespace quorlith::gui {
namespace {

struct FrameItems {
    // -1 matches no frame count, so the first note always starts a fresh list.
    int frame = -1;
    std::vector<LocatedItem> items;
};

const ImGuiID kKey = ImHashStr("quorlith.located_items");

// Shared, so a note does not copy the frame's list.
std::shared_ptr<FrameItems> frame_items() {
    IdMemory& memory = id_memory();
    // IdMemory::get returns a copy, so the list is held through a shared pointer; pushes through
    // the copy reach the stored list.
    auto items = memory.get<std::shared_ptr<FrameItems>>(kKey).value_or(nullptr);
    if (!items) {
        items = std::make_shared<FrameItems>();
        memory.set(kKey, items);
    }
    return items;
}

} // namespace

void note_item(std::string_view label) {
    const auto items = frame_items();
    const int frame = ImGui::GetFrameCount();
    // A new frame replaces the whole record, dropping the previous frame's items.
    if (items->frame != frame) *items = FrameItems{frame, {}};
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The rectangle is that of the last item submitted before this call, so it must follow the
    // item it names.
    items->items.push_back({window->Name, std::string(label), ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())});
}

std::vector<LocatedItem> located_items(std::string_view label) {
    const auto items = frame_items();
    std::vector<LocatedItem> out;
    if (items->frame != ImGui::GetFrameCount()) return out;
    for (const LocatedItem& item : items->items)
        if (item.label == label) out.push_back(item);
    return out;
}

std::optional<ImRect> locate_item(std::string_view label, std::string_view window) {
    for (const LocatedItem& item : located_items(label))
        if (window.empty() || item.window == window) return item.rect;
    return std::nullopt;
}

} // namespace quorlith::gui
