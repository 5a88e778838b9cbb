#pragma once
// Whether the open project holds work that a save would keep and that the last save, load or
// new project does not have: what closing the window, "New Project" and "Load Project" ask about.

#include <cstdint>
#include <map>
#include <memory>

#include "controllers/project_records/project_record.h"
#include "types/map_types/annotation_types.h"

namespace quorlith {

struct AppState;

// What a save of the project keeps, as the save builds it, less what follows by itself: the view
// (where the user looks, not work) and the range of a layer whose range follows its data (the
// data and the range mode are there).
struct ProjectContent {
    project_file::SerializableProject project;
    std::map<std::uint64_t, AnnotationData> annotations; // each layer's geometry by layer id
};

bool same_content(const ProjectContent& a, const ProjectContent& b);

ProjectContent project_content(const project_file::SerializableProject& records,
                               const std::map<std::uint64_t, AnnotationLayer>& layers);
ProjectContent project_content(const AppState& state);

// The open project as it is now counts as saved (after a load, a reset, at start).
void mark_project_unchanged(AppState& state);

// Whether the open project differs from what was last saved, loaded or started.
bool project_has_unsaved_changes(const AppState& state);

} // namespace quorlith
