/*
 * Parses the command line, installs logging, decodes the window icon, picks the interface
 * language, then runs the native window shell with a creator that builds the app. main runs all of
 * this on the error-reporting GUI thread, whose handler reports fatal errors, and returns run's
 * status when that thread ends with 0.
 */
#include <cstdio>
#include <cstdlib>
#include <span>
#include <variant>

#include "app/app.h"
#include "error_reporting/error_reporting.h"
#include "platform/preferred_languages.h"
#include "setup/logging.h"
#include "setup/software_args.h"
#include "setup/startup.h"
#include "gui/window_icon.h"
#include "setup/window_shell.h"
#include "util/fatal.h"

namespace {

int run(int argc, char** argv) {
    using namespace quorlith;
    auto parsed = parse_software_args(std::span<const char* const>(argv, static_cast<std::size_t>(argc)), process_env);
    if (auto* error = std::get_if<ArgsError>(&parsed)) {
        std::fputs(error->message.c_str(), stderr);
        // Bad arguments print their message and exit with status 2, before any logging or window
        // exists.
        return 2;
    }
    const SoftwareArgs args = std::get<SoftwareArgs>(parsed);
    install_logging(args);

    WindowOptions options;
    options.icon = decode_embedded_icon();
    // A missing icon only logs a warning; the window opens without it.
    if (!options.icon) QLOG_WARN("quorlith", "The window icon could not be decoded");

    platform::EnvPreferredLanguages languages;
    choose_interface_language(languages);

    const AppCreator creator = [](const CreationContext& context) -> std::unique_ptr<AppShell> {
        return create_app(context);
    };
    // A failure text from run_native becomes a fatal error, reported through main's handler.
    if (auto error = run_native("Quorlith", std::move(options), creator)) fatal("Error running app: " + *error);
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    namespace error_reporting = quorlith::error_reporting;
    error_reporting::install_crash_hook();
    int status = EXIT_SUCCESS;
    // Rejected terms end here too, but without the crash report.
    const int gui = error_reporting::run_gui_thread([&] { status = run(argc, argv); },
                                                    [](const quorlith::FatalError& e) {
                                                        error_reporting::report_fatal_error(e);
                                                    });
    // A 0 result passes run's own status through, e.g. 2 after an argument error; any other value
    // is the exit code.
    if (gui == 0) return status;
    // Worker threads may still run: leave without static destructors.
    std::fflush(nullptr);
    std::_Exit(gui);
}
