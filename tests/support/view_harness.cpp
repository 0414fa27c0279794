/*
 * Runs a view in a private ImGui context and records what it wrote, drew and copied. Each frame()
 * starts a text log through a new-frame hook, runs the view, renders, and matches the vertices
 * drawn against the font atlas to recover glyphs. Input helpers compute an item's id from its
 * labels, queue the input, and run the frame or frames that consume it. They look for the panel
 * among the windows of the last frame, so at least one frame() must come before them. The
 * transcript and glyphs are replaced on every frame, while clipboard writes pile up.
 */
#include "support/view_harness.hpp"
#include "support/paths.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

namespace geoquill::test {

namespace {

constexpr float BODY_SIZE = 16.0f;
constexpr float HEADING_SIZE = 22.0f;

// Laid out like the program's central panel: the whole display, default padding.
constexpr ImGuiWindowFlags PANEL_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

std::string utf8(char32_t codepoint) {
    // Room for the longest UTF-8 sequence, four bytes, and the closing zero.
    char buffer[5];
    return ImTextCharToUtf8(buffer, static_cast<unsigned>(codepoint));
}

std::string describe(ItemPath path) {
    std::ostringstream out;
    const char* separator = "";
    for (const char* label : path) {
        out << separator << '"' << label << '"';
        separator = " / ";
    }
    return out.str();
}

ImGuiID item_id(ImGuiID seed, ItemPath path) {
    // Repeats the toolkit's own id scheme, in which each label is hashed with the enclosing
    // scope's id as seed. The order of labels therefore matters, and a scope left out gives
    // another id. An empty path gives the seed itself.
    for (const char* label : path) seed = ImHashStr(label, 0, seed);
    return seed;
}

}  // namespace

ViewHarness::ViewHarness(std::function<void()> view, Host host, Fonts fonts)
    : view_(std::move(view)), host_(host) {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // No settings or log file: tests must neither read state left by an earlier run nor leave any.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {520.0f, 480.0f};
    // A fixed time step and display size make the layout and timing independent of the machine.
    io.DeltaTime = 1.0f / 60.0f;
    // Each key gets its own number as its slot in KeysDown, which press_enter() looks up through
    // this map.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    // The callbacks receive this pointer, so the harness must stay at one address; the deleted
    // copy operations see to that.
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = &ViewHarness::on_clipboard;
    io.GetClipboardTextFn = [](void* user_data) -> const char* {
        const auto& writes = static_cast<ViewHarness*>(user_data)->clipboard_writes_;
        // Pasting returns the last text a view copied, never the transcript. The pointer holds
        // until the next clipboard write.
        return writes.empty() ? "" : writes.back().c_str();
    };

    if (fonts == Fonts::test_fonts) {
        if (std::filesystem::exists(CHINESE_FONT)) {
            ImFontGlyphRangesBuilder builder;
            builder.AddRanges(io.Fonts->GetGlyphRangesChineseSimplifiedCommon());
            // Arrows are added as a block of their own; the closing 0 ends the range list.
            static constexpr ImWchar ARROWS[] = {0x2190, 0x21FF, 0};
            builder.AddRanges(ARROWS);
            builder.BuildRanges(&glyph_ranges_);
            // The body font must be added before the heading font: body_font() and heading_font()
            // go by position.
            io.Fonts->AddFontFromFileTTF(CHINESE_FONT, BODY_SIZE, nullptr, glyph_ranges_.Data);
            io.Fonts->AddFontFromFileTTF(CHINESE_FONT, HEADING_SIZE, nullptr, glyph_ranges_.Data);
        } else {
            // Without the Chinese font the built-in one fills the same two positions, so both
            // accessors still work, but Chinese characters show as the fallback glyph.
            io.Fonts->AddFontDefault();
            ImFontConfig heading;
            heading.SizePixels = HEADING_SIZE;
            io.Fonts->AddFontDefault(&heading);
        }
    }

    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_NewFramePost;
    hook.Callback = &ViewHarness::on_new_frame;
    hook.UserData = this;
    ImGui::AddContextHook(context_, &hook);
}

ViewHarness::~ViewHarness() {
    // The context goes while the members still exist, so the glyph ranges outlive the atlas that
    // points to them.
    ImGui::DestroyContext(context_);
}

void ViewHarness::on_new_frame(ImGuiContext* context, ImGuiContextHook* hook) {
    auto& self = *static_cast<ViewHarness*>(hook->UserData);
    // Logging from the start of the frame catches every window; the toolkit hands the log to the
    // clipboard function when the first window ends.
    ImGui::LogToClipboard();
    // The toolkit clears this while it starts a frame, so it is set here, after that.
    if (self.pending_input_focus_ != 0) context->NavActivateInputId = self.pending_input_focus_;
}

void ViewHarness::on_clipboard(void* user_data, const char* text) {
    auto& self = *static_cast<ViewHarness*>(user_data);
    ImGuiContext& g = *self.context_;
    // The finished log and a view's own copy arrive through the same callback. Comparing the
    // pointers, not the contents, tells them apart: only the log passes its own buffer, so a view
    // that copies the same words is still recorded as a write.
    if (g.LogEnabled && g.LogType == ImGuiLogType_Clipboard && text == g.LogBuffer.c_str()) {
        self.transcript_ += text;
    } else {
        self.clipboard_writes_.emplace_back(text);
    }
}

void ViewHarness::frame() {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Fonts added since the last frame (the program's font set-up) need the atlas built again.
    if (!io.Fonts->IsBuilt()) {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        // Called for its side effect of building the atlas; the pixels are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    // Must come before NewFrame, whose hook starts the log that refills the transcript.
    transcript_.clear();
    ImGui::NewFrame();
    if (host_ == Host::own_panel) {
        ImGui::SetNextWindowPos({0.0f, 0.0f});
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
        ImGui::Begin("##harness_panel", nullptr, PANEL_FLAGS);
        // Begin has already taken both values for the panel; popping them here leaves the view and
        // its popups with the default style.
        ImGui::PopStyleVar(2);
        view_();
        ImGui::End();
    } else {
        view_();
    }
    ImGui::Render();
    // Render has to finish first, since the glyphs are read from its draw data.
    collect_glyphs();
}

ImGuiWindow* ViewHarness::panel() const {
    ImGuiWindow* found = nullptr;
    for (ImGuiWindow* window : context_->Windows) {
        // Popups, tooltips, child windows and the toolkit's fallback window do not count, so an
        // open menu does not make the panel ambiguous.
        const bool root = !window->IsFallbackWindow &&
                          (window->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                            ImGuiWindowFlags_Tooltip)) == 0;
        if (root && window->Active) {
            if (found != nullptr) return nullptr;  // ambiguous
            found = window;
        }
    }
    return found;
}

::testing::AssertionResult ViewHarness::activate(ImGuiID seed, ItemPath path) {
    const ImGuiID id = item_id(seed, path);
    // Cleared so that an earlier press of the same item cannot pass for this one.
    context_->LastActiveId = 0;
    // Pressed as if by the keyboard, on the next frame, when the item is laid out again.
    ImGui::ActivateItem(id);
    frame();
    // A newly pressed item becomes the last active one; one pressed on the frame before too stays
    // active, since the toolkit lets go of a keyboard press only on the frame after it.
    if (context_->LastActiveId != id && context_->ActiveId != id) {
        return ::testing::AssertionFailure() << "nothing at " << describe(path) << " reported a click";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ViewHarness::click(ItemPath path) {
    ImGui::SetCurrentContext(context_);
    ImGuiWindow* window = panel();
    if (window == nullptr) return ::testing::AssertionFailure() << "no single panel: run a frame first";
    return activate(window->ID, path);
}

::testing::AssertionResult ViewHarness::pick(ItemPath path, const char* entry) {
    if (auto opened = click(path); !opened) return opened;
    // click() has already run the frame in which the menu opened, so its window must be on top of
    // the stack by now.
    if (context_->OpenPopupStack.empty() || context_->OpenPopupStack.back().Window == nullptr) {
        return ::testing::AssertionFailure() << describe(path) << " opened no menu";
    }
    // Entries are hashed from the popup window's id, not the panel's, hence the other seed.
    return activate(context_->OpenPopupStack.back().Window->ID, {entry});
}

::testing::AssertionResult ViewHarness::type(ItemPath path, std::string_view text) {
    ImGui::SetCurrentContext(context_);
    ImGuiWindow* window = panel();
    if (window == nullptr) return ::testing::AssertionFailure() << "no single panel: run a frame first";
    const ImGuiID id = item_id(window->ID, path);
    // Read by on_new_frame() inside the next frame and reset straight after, so that later frames
    // do not take the focus again.
    pending_input_focus_ = id;
    frame();
    pending_input_focus_ = 0;
    if (context_->ActiveId != id) {
        return ::testing::AssertionFailure() << "no text field at " << describe(path) << " took the focus";
    }
    // Queued only once the field is active, since characters go to whichever field is active in
    // the coming frame. The copy supplies the closing zero that a string_view may lack.
    ImGui::GetIO().AddInputCharactersUTF8(std::string(text).c_str());
    frame();
    return ::testing::AssertionSuccess();
}

void ViewHarness::press_enter() {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = true;
    frame();
    // The key must be seen up again for the next press to count as new.
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = false;
    frame();
}

void ViewHarness::collect_glyphs() {
    // A glyph is a quad whose corners carry its four texture coordinates in drawing order; every
    // other shape samples the atlas's white pixel or its baked lines and matches no glyph.
    using Corners = std::array<float, 4>;
    // Each font size has its own places in the atlas, so texture coordinates identify both the
    // character and the font. Vertices carry these floats unchanged, which is why exact comparison
    // works.
    std::map<Corners, std::pair<char32_t, const ImFont*>> by_uv;
    for (const ImFont* font : context_->IO.Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Visible && glyph.U0 != glyph.U1) {
                by_uv.emplace(Corners{glyph.U0, glyph.V0, glyph.U1, glyph.V1},
                              std::pair{static_cast<char32_t>(glyph.Codepoint), font});
            }
        }
    }
    // Cleared before the early return, so a frame without draw data does not keep the glyphs of
    // the one before.
    glyphs_.clear();
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) return;
    for (int list = 0; list < data->CmdListsCount; ++list) {
        const ImVector<ImDrawVert>& v = data->CmdLists[list]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size;) {
            // Corners run clockwise from the top left: (U0,V0), (U1,V0), (U1,V1), (U0,V1).
            // Vertices 0 and 2 thus hold all four coordinates, and 1 and 3 must repeat them.
            const bool quad = v[i + 1].uv.x == v[i + 2].uv.x && v[i + 1].uv.y == v[i].uv.y &&
                              v[i + 3].uv.x == v[i].uv.x && v[i + 3].uv.y == v[i + 2].uv.y;
            const auto hit =
                quad ? by_uv.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y}) : by_uv.end();
            if (hit == by_uv.end()) {
                // Other shapes have any number of vertices, so the search moves on by one until it
                // lines up with a glyph again; a hit skips its whole quad.
                ++i;
                continue;
            }
            glyphs_.push_back({hit->second.first, v[i].col, hit->second.second, v[i].pos, v[i + 2].pos});
            i += 4;
        }
    }
}

std::string ViewHarness::drawn_where(const std::function<bool(const DrawnGlyph&)>& keep) const {
    std::string text;
    for (const DrawnGlyph& glyph : glyphs_) {
        // The text comes in drawing order, which need not be reading order, and has no spaces or
        // line breaks.
        if (keep(glyph)) text += utf8(glyph.codepoint);
    }
    return text;
}

std::string ViewHarness::drawn_in(ImU32 colour) const {
    return drawn_where([colour](const DrawnGlyph& glyph) { return glyph.colour == colour; });
}

std::string ViewHarness::drawn_with(const ImFont* font) const {
    return drawn_where([font](const DrawnGlyph& glyph) { return glyph.font == font; });
}

std::string ViewHarness::drawn_form(std::string_view text, const ImFont* font) const {
    if (font == nullptr) font = body_font();
    std::string form;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    while (at < end) {
        unsigned int c = 0;
        at += ImTextCharFromUtf8(&c, at, end);
        const ImFontGlyph* glyph = font->FindGlyphNoFallback(static_cast<ImWchar>(c));
        if (glyph == nullptr) glyph = font->FallbackGlyph;
        // Takes the code point of the glyph found, not of the input, because collect_glyphs()
        // reports the same. "a b" becomes "ab", as a space is not visible, and a missing character
        // becomes the fallback's.
        if (glyph != nullptr && glyph->Visible && c != '\n' && c != '\r') form += utf8(glyph->Codepoint);
    }
    return form;
}

std::vector<std::string> ViewHarness::transcript_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(transcript_);
    for (std::string line; std::getline(in, line);) {
        // Drops lines that are empty or hold only spaces, but keeps the indentation of the others.
        if (line.find_first_not_of(' ') != std::string::npos) lines.push_back(line);
    }
    return lines;
}

ImU32 ViewHarness::text_colour() const {
    return ImGui::ColorConvertFloat4ToU32(context_->Style.Colors[ImGuiCol_Text]);
}

float ViewHarness::panel_inner_right() const {
    ImGuiWindow* window = panel();
    return window == nullptr ? 0.0f : window->ContentRegionRect.Max.x;
}

ImFont* ViewHarness::body_font() const {
    return context_->IO.Fonts->Fonts.Size > 0 ? context_->IO.Fonts->Fonts[0] : nullptr;
}

ImFont* ViewHarness::heading_font() const {
    return context_->IO.Fonts->Fonts.Size > 1 ? context_->IO.Fonts->Fonts[1] : nullptr;
}

}  // namespace geoquill::test
