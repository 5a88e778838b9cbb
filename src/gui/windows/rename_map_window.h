#pragma once
#include <cstdint>
#include <string>

#include "types/gui_types/window_types.h"
#include "types/map_types/map_instance_types.h"

namespace quorlith {

// Renames one map. Opened by the side panel's map menu and right after "Create new map".
class RenameMapWindow final : public WindowBehaviour {
public:
    // Title "Rename map " and the map's name now; the name field starts with that name.
    RenameMapWindow(std::uint64_t id, MapId map, std::string current_name);

    // A text field, a separator, then "Accept" and "Cancel".
    void show_contents(AppState& state) override;
    bool should_close() const override { return close_; }
    std::string title() const override { return title_; }
    std::uint64_t id() const override { return id_; }

    const std::string& name() const { return name_; }
    MapId map() const { return map_; }

private:
    // An empty name, or a map that has gone, leaves everything as it is.
    void accept(AppState& state);

    std::string name_;
    std::string title_;
    std::uint64_t id_;
    MapId map_;
    bool close_ = false;
};

} // namespace quorlith
