#pragma once
#include <cstdint>
#include <memory>
#include <optional>

namespace quorlith {

struct AppState;
struct ProjectContent;

// Closing the main window while the project holds work a save would keep: "Save project before
// closing?" Yes saves, and the window closes once that save has succeeded; No closes. A project
// without such work closes at once, and one whose save is still running closes once that save has
// succeeded. Nothing is saved without the user's answer. GUI thread only.
class WindowClose {
public:
    // The user asked to close the window. True when it may close now.
    bool requested(AppState& state);
    // Every frame: true once the save started for closing has succeeded and nothing has changed
    // since; a failed save (its error is shown by the save) leaves the window open.
    bool poll(AppState& state);
    bool saving() const { return save_task_.has_value(); }

private:
    std::optional<std::uint64_t> save_task_;
    std::shared_ptr<const ProjectContent> saving_; // what that save writes
};

} // namespace quorlith
