#pragma once
// The toolkit's per-id temporary memory for values of any copyable type.
// ImGui's own storage holds only numbers and pointers; widgets that remember a
// name or a rectangle from one frame to the next keep it here. It lives as long
// as its ImGui context and is never saved. GUI thread only.

#include <imgui.h>

#include <any>
#include <optional>
#include <unordered_map>

namespace quorlith::gui {

class IdMemory {
public:
    // A value stored under the key with another type reads as absent.
    template <class T>
    std::optional<T> get(ImGuiID key) const {
        const auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        if (const T* value = std::any_cast<T>(&it->second)) return *value;
        return std::nullopt;
    }

    template <class T>
    void set(ImGuiID key, T value) {
        values_[key] = std::move(value);
    }

    void remove(ImGuiID key) { values_.erase(key); }

private:
    std::unordered_map<ImGuiID, std::any> values_;
};

// The memory of the current ImGui context; it goes when the context is destroyed.
IdMemory& id_memory();

} // namespace quorlith::gui
