#pragma once
// The style designer: its two channels, the row of file buttons and the three
// short-lived workers behind them, and the receiving side.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "tarnwell/channel.h"
#include "tarnwell/fonts.h"
#include "tarnwell/platform.h"
#include "tarnwell/style.h"

namespace tarnwell {

// The toolkit's context as the designer sees it. GUI thread only.
class GuiContext {
public:
    virtual ~GuiContext() = default;
    // The current style, with the live style editor's edits.
    virtual Style style() const = 0;
    virtual void set_style(Style style) = 0;
    // Takes effect before the next frame is laid out, and only when it differs
    // from the fonts in use.
    virtual void set_fonts(FontDefinitions fonts) = 0;
};

inline constexpr const char* kStyleExtension = "style.json";

class StyleDesigner {
public:
    // `start_fonts` is what every fonts action starts from; the designer keeps one
    // sender of each channel for its whole life.
    static StyleDesigner create(FontDefinitions start_fonts, std::shared_ptr<Platform> platform);

    // The row "Open Style...", "Save Style...", "Set Extra Fonts..."; each click starts
    // its worker. Reads `context` for Save.
    void file_buttons(const GuiContext& context);
    // At most one font set, then at most one style, received without waiting and applied.
    struct Applied {
        bool fonts = false;
        bool style = false;
    };
    Applied apply_received(GuiContext& context);
    // An open or fonts worker is still running, or what one sent waits to be applied.
    bool awaiting_results() const;

    Sender<Style> style_sender;
    Receiver<Style> style_receiver;
    Sender<FontDefinitions> fonts_sender;
    Receiver<FontDefinitions> fonts_receiver;
    FontDefinitions start_fonts;
    std::shared_ptr<Platform> platform;
    // Open and fonts workers not yet ended; each one's count goes when its work has
    // sent what it sends, or when it could not be started.
    std::shared_ptr<std::atomic<int>> running_workers;
    // The code points the program's fonts are built for; a font's check covers their
    // glyphs (every glyph of the font when empty).
    std::vector<CodePointRange> font_code_points;

    // The actions behind the buttons, as the worker threads run them.
    void open_style();
    void save_style(const GuiContext& context);
    void set_extra_fonts();
};

// Thread bodies; each owns what it is given.
void open_style_worker(Platform& platform, Sender<Style> sender);
void save_style_worker(Platform& platform, std::string text);
void extra_fonts_worker(Platform& platform, const FontDefinitions& start_fonts, Sender<FontDefinitions> sender,
                        std::span<const CodePointRange> code_points = {});

// Writes `text` to a temporary file beside `path` and renames it over `path`; the
// reason when that fails (nothing at `path` has changed then).
std::optional<std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text);

} // namespace tarnwell
