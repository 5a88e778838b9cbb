#include "gui/windows/annotation_import_window.h"

#include <imgui.h>
#include <shapefil.h>

namespace quorlith {

AnnotationImportWindow::AnnotationImportWindow(std::uint64_t id, std::string title, void* reader, Settings settings)
    : id_(id), title_(std::move(title)), reader_(reader), settings_(std::move(settings)) {}

AnnotationImportWindow::~AnnotationImportWindow() {
    if (reader_) SHPClose(static_cast<SHPHandle>(reader_));
}

void AnnotationImportWindow::show_contents(AppState& /*state*/) {
    ImGui::Text("Layer name: %s", settings_.layer_name.c_str());
    ImGui::Text("Imported as: %s", std::string(to_string(settings_.target)).c_str());
    ImGui::TextUnformatted("Importing shapefiles is not available yet.");
    if (ImGui::Button("Cancel")) open_->store(false);
}

} // namespace quorlith
