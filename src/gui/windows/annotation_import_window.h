#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "types/gui_types/window_types.h"
#include "types/map_types/annotation_types.h"
#include "types/map_types/project_projection.h"

namespace quorlith {

// The shapefile import dialog as far as this program has it: it holds the opened file
// and the import settings until the user closes it.
class AnnotationImportWindow final : public WindowBehaviour {
public:
    struct Settings {
        std::string layer_name;
        ProjectProjection projection;
        std::uint32_t source_epsg = 4326;
        std::array<std::uint8_t, 4> color{};
        AnnotationType incoming = AnnotationType::Points;
        AnnotationType target = AnnotationType::Points;
    };
    // `reader` is shapelib's handle (SHPHandle), closed with the window.
    AnnotationImportWindow(std::uint64_t id, std::string title, void* reader, Settings settings);
    ~AnnotationImportWindow() override;
    AnnotationImportWindow(const AnnotationImportWindow&) = delete;
    AnnotationImportWindow& operator=(const AnnotationImportWindow&) = delete;

    void show_contents(AppState& state) override;
    bool should_close() const override { return !open_->load(); }
    std::string title() const override { return title_; }
    std::uint64_t id() const override { return id_; }
    const Settings& settings() const { return settings_; }

private:
    std::uint64_t id_;
    std::string title_;
    void* reader_;
    Settings settings_;
    std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> importing_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace quorlith
