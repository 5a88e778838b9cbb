#pragma once
// Letters that text in use needs and the font atlas lacks. Text is noted where it comes into a
// frame: the names of the project, the text field being typed in, the text widgets that draw
// names. The atlas takes the letters in between frames (LiveGuiContext::before_frame), so such a
// letter is drawn from the frame after the one that first noted it. GUI thread only.

#include <imgui.h>

#include <span>
#include <string_view>
#include <vector>

namespace quorlith::gui {

// Notes each letter of `utf8` that the current context's atlas lacks. Text the atlas holds costs
// a pass over its bytes; text without letters beyond ASCII costs no more.
void note_text(std::string_view utf8);
// The text of the text field last typed in, as the toolkit holds it.
void note_typed_text();

// The letters noted since the last call, each once, in the order first noted.
std::vector<char32_t> take_noted_letters();

} // namespace quorlith::gui
