// A second program that loads and saves project folders the way Quorlith does, for tests that
// need a save and a load in separate processes. Runs its steps in order on one in-memory
// application state and prints one line per step on standard output:
//
//   quorlith_project_folder_tool FOLDER STEP...
//     load              the whole project load; "loaded NAME=FEATURES ..." (layers by name)
//     load-begin        its first half (locks, repair, checks, imports), holding the locks
//     load-end          its second half, which prints as "load" does and releases the locks
//     points NAME N     the annotation layer NAME (added when missing) holds N points
//     clear             no annotation layers
//     save              the save thread's work into FOLDER; "saved" with "note: ..." lines after
//     pause             stops the process (SIGSTOP) until it is continued
//     pause-at SUFFIX   from now on, the rename of a file whose name ends so stops the process
//                       and goes through once it is continued
//     import SHP        what the side panel's shapefile import does with SHP: "box: TITLE: TEXT"
//                       for each message box, then "window: TITLE" for the import window it opened
//
// A failed step prints "load failed: TEXT" or "save failed: TEXT" and ends with status 1.
// Log records at level Info and above are printed as "log: MESSAGE".

#include <signal.h>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appstate/app_state.h"
#include "controllers/project_import_export_controller.h"
#include "gui/file_handlers.h"
#include "support/failing_file_operations.h"
#include "support/in_memory_state.h"
#include "support/scripted_platform.h"
#include "util/log.h"

namespace {

using namespace quorlith;

class PrintedLog : public log::Sink {
public:
    void write(log::Level, std::string_view, const char*, int, std::string_view message) override {
        std::lock_guard lock(mutex_);
        std::cout << "log: " << message << std::endl;
    }

private:
    std::mutex mutex_;
};

std::string loaded_layers(const AppState& state) {
    std::map<std::string, std::size_t> layers;
    for (const auto& [id, layer] : state.annotation_layers) {
        const auto* points = std::get_if<AnnotationData::Points>(&layer.data.geometry);
        layers[layer.name] = points ? points->size() : 0;
    }
    std::string line = "loaded";
    for (const auto& [name, count] : layers) line += " " + name + "=" + std::to_string(count);
    return line;
}

void set_points(AppState& state, const std::string& name, std::size_t count) {
    AnnotationLayer* layer = nullptr;
    for (auto& [id, l] : state.annotation_layers)
        if (l.name == name) layer = &l;
    if (!layer) {
        std::uint64_t id = 1;
        while (state.annotation_layers.contains(id)) ++id;
        layer = &state.annotation_layers[id];
        layer->name = name;
    }
    AnnotationData::Points points;
    for (std::size_t i = 0; i < count; ++i) points.push_back({100.0 * static_cast<double>(i), -50.0 * static_cast<double>(i)});
    layer->data.geometry = std::move(points);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: quorlith_project_folder_tool FOLDER STEP...\n";
        return 2;
    }
    PrintedLog printed;
    log::install(&printed, log::Level::Info);
    const std::filesystem::path folder = argv[1];
    AppState state = testing::in_memory_app_state();
    state.project_folder = std::make_shared<Guarded<std::optional<std::filesystem::path>>>();
    std::vector<std::string> steps(argv + 2, argv + argc);
    int status = 0;
    std::unique_ptr<ProjectLoad> loading;
    for (std::size_t i = 0; i < steps.size() && status == 0; ++i) {
        const std::string& step = steps[i];
        if (step == "load" || step == "load-begin") {
            loading = ProjectLoad::begin(state, folder);
            if (loading->wait(std::chrono::minutes(1)) != ProjectLoad::Status::Ready) {
                std::cout << "load failed: " << loading->error() << std::endl;
                status = 1;
                continue;
            }
        }
        if (step == "load" || step == "load-end") {
            if (!loading) {
                std::cerr << "load-end without load-begin\n";
                status = 2;
            } else if (auto error = loading->complete(state)) {
                std::cout << "load failed: " << *error << std::endl;
                status = 1;
            } else {
                std::cout << loaded_layers(state) << std::endl;
            }
            loading.reset();
        } else if (step == "load-begin") {
        } else if (step == "points" && i + 2 < steps.size()) {
            set_points(state, steps[i + 1], std::stoul(steps[i + 2]));
            i += 2;
        } else if (step == "clear") {
            state.annotation_layers.clear();
        } else if (step == "save") {
            ProjectExportJob job = project_export_job(state, folder);
            auto outcome = job.outcome;
            if (auto error = export_project(std::move(job))) {
                std::cout << "save failed: " << *error << std::endl;
                status = 1;
            } else {
                // As the save's task does once it is finished.
                state.project_file_seen = std::make_shared<const ProjectFileSeen>(ProjectFileSeen{folder, *outcome->written});
                std::cout << "saved" << std::endl;
                for (const std::string& note : outcome->notes) std::cout << "note: " << note << std::endl;
            }
        } else if (step == "pause") {
            testing::stop_self();
        } else if (step == "pause-at" && i + 1 < steps.size()) {
            auto operations = std::make_shared<testing::FailingFileOperations>();
            operations->only = testing::FailingFileOperations::Kind::Rename;
            operations->fail_name_suffix = steps[++i];
            operations->pause = true;
            platform::set_file_operations(operations);
        } else if (step == "import" && i + 1 < steps.size()) {
            testing::ScopedScriptedPlatform platform;
            // As after a grid has set the project's projection.
            state.projection.projection_from_grid = true;
            file_handlers::import_shapefile(state, steps[++i]);
            for (const auto& box : platform.boxes->boxes)
                std::cout << "box: " << box.title << ": " << box.text << std::endl;
            for (const auto& window : state.windows->lock()->dialogs)
                std::cout << "window: " << window->title() << std::endl;
        } else {
            std::cerr << "unknown step " << step << "\n";
            status = 2;
        }
    }
    log::uninstall();
    return status;
}
