// Real ImGui frames without a window, for tests of the views.
//
//   ViewHarness ui{[&] { show_main_view(state, server.service()); }};
//   ui.frame();                          // lays the view out once
//   ASSERT_TRUE(ui.click({"查询"}));      // the frame in which "查询" reports a click
//   ui.transcript()                      // that frame's text: "[ 查询 ]", "{ 116.4 }", labels
//   ui.drawn_in(GREEN)                   // the glyphs it drew in that colour
//
// A view function runs inside a full-window panel of the harness's own; update(), which
// opens its own panel, runs as it is (Host::itself). Items are found by the labels that lead to
// them from that panel: {"查询"}, or {"##input_grid", "##longitude"} for a field inside a table.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace geoquill::test {

// One glyph of the last frame's draw data.
struct DrawnGlyph {
    char32_t codepoint = 0;
    ImU32 colour = 0;
    const ImFont* font = nullptr;
    ImVec2 min, max;  // screen position
};

// Labels from the panel through every id scope (a table, a PushID) to the item itself.
using ItemPath = std::initializer_list<const char*>;

class ViewHarness {
  public:
    enum class Host { own_panel, itself };
    // test_fonts: the Chinese font, when installed, at 16 px for the body and at 22 px as the
    // heading font; none: the toolkit's default atlas, as the program's own font set-up finds it.
    enum class Fonts { test_fonts, none };

    explicit ViewHarness(std::function<void()> view, Host host = Host::own_panel,
                         Fonts fonts = Fonts::test_fonts);
    ~ViewHarness();
    ViewHarness(const ViewHarness&) = delete;
    ViewHarness& operator=(const ViewHarness&) = delete;

    // One frame with no input.
    void frame();
    // The frame in which the button, combo box or selectable at `path` reports a click.
    ::testing::AssertionResult click(ItemPath path);
    // Gives the text field at `path` the keyboard focus, which selects its text, then types `text`
    // over it in the next frame; the field keeps the focus.
    ::testing::AssertionResult type(ItemPath path, std::string_view text);
    // Opens the combo box at `path`, then clicks its entry `entry`: two frames.
    ::testing::AssertionResult pick(ItemPath path, const char* entry);
    // Enter pressed and released: two frames.
    void press_enter();

    // Of the last frame. The transcript ends early in a frame that shows a popup, since the
    // toolkit ends its log with the popup's window.
    const std::string& transcript() const { return transcript_; }
    // The transcript's lines that hold any text.
    std::vector<std::string> transcript_lines() const;
    const std::vector<DrawnGlyph>& glyphs() const { return glyphs_; }
    std::string drawn_where(const std::function<bool(const DrawnGlyph&)>& keep) const;
    std::string drawn_in(ImU32 colour) const;
    std::string drawn_with(const ImFont* font) const;
    // `text` as the glyphs that drawing it with `font` (the body font when null) leaves behind:
    // no white space, a character the font lacks as its fallback glyph.
    std::string drawn_form(std::string_view text, const ImFont* font = nullptr) const;
    // The right edge of the panel's inner area, in screen position.
    float panel_inner_right() const;

    // Every text that a view handed to the clipboard, in order.
    const std::vector<std::string>& clipboard_writes() const { return clipboard_writes_; }

    // The toolkit's default text colour.
    ImU32 text_colour() const;
    ImFont* body_font() const;
    ImFont* heading_font() const;

  private:
    static void on_new_frame(ImGuiContext* context, ImGuiContextHook* hook);
    static void on_clipboard(void* user_data, const char* text);
    ImGuiWindow* panel() const;
    ::testing::AssertionResult activate(ImGuiID seed, ItemPath path);
    void collect_glyphs();

    std::function<void()> view_;
    Host host_;
    ImVector<ImWchar> glyph_ranges_;  // the atlas reads them whenever it builds
    ImGuiContext* context_ = nullptr;
    ImGuiID pending_input_focus_ = 0;
    std::string transcript_;
    std::vector<DrawnGlyph> glyphs_;
    std::vector<std::string> clipboard_writes_;
};

}  // namespace geoquill::test
