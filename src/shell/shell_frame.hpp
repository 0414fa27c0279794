// One frame's layout, apart from the window: glyphs first, then the app, then again if the app
// brought characters the atlas lacked. The shell drives it with the GLFW and OpenGL backends; a
// test can drive it headless.
#pragma once

#include <cstdint>

#include <imgui.h>

#include "shell/shell.hpp"

namespace geoquill {

// What lay_out_frame() needs from the platform and the renderer.
class FrameSteps {
  public:
    virtual ~FrameSteps() = default;
    // The backends' NewFrame calls, then ImGui::NewFrame().
    virtual void new_frame() = 0;
    // Sends the rebuilt font atlas to the renderer; the atlas frees its pixels afterwards.
    virtual void upload_fonts() = 0;
};

// Lays out one frame of `app` and ends it with ImGui::Render(). Characters typed since the last
// frame and the app's visible texts get their glyphs before the frame starts; when show_frame()
// brings more (a paste, a query result), the frame is laid out again with them, so no frame
// shows a character without its glyph. The input of the frame is consumed by the first layout,
// so the repeat does not act on it twice.
void lay_out_frame(const ShellCallbacks& app, FrameSteps& steps);

// Equal for two frames that draw the same picture.
std::uint64_t picture_signature(const ImDrawData& data);

// Equal for two frames after which ImGui carries the same state into the next one: the mouse
// buttons as it saw them, the active item, the open popups and which windows it laid out without
// drawing them. Input can change this and nothing on screen (a press that arrives together with
// its release is seen as down for one frame; a new popup is hidden while it is measured), and
// then the next frame differs although no further event comes.
std::uint64_t carried_state_signature();

}  // namespace geoquill
