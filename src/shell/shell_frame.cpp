/*
 * Lays out an ImGui frame around a font atlas filled beforehand, and hashes the result so that a
 * caller can compare frames. The layout asks for glyphs, refreshes the atlas, runs the app's
 * callbacks, and repeats if they bring new characters. Draw data is valid only after the closing
 * ImGui::Render(), so the picture is hashed after the layout. Both signatures feed one running
 * hash, so the order of the values counts too.
 */
#include "shell/shell_frame.hpp"

#include <imgui_internal.h>

#include <string>

#include "shell/fonts.hpp"

namespace geoquill {
namespace {

// A frame may lay itself out again at most this often; a text that keeps changing its
// characters every layout is shown with what the atlas holds by then.
constexpr int MAX_LAYOUT_PASSES = 3;
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;

// FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64. Size 0 leaves
// the hash unchanged and reads nothing.
void hash_bytes(std::uint64_t& hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
}

// Hashes raw bytes, so pass single scalars: a struct's padding could differ between equal values.
template <typename T>
void hash_value(std::uint64_t& hash, const T& value) {
    hash_bytes(hash, &value, sizeof value);
}

void refresh_and_upload(FrameSteps& steps) {
    // Without a rebuild the renderer keeps its texture. After one, the upload must come before the
    // pixels are released.
    if (!refresh_fonts()) return;
    steps.upload_fonts();
    release_font_pixels();
}

}  // namespace

void lay_out_frame(const ShellCallbacks& app, FrameSteps& steps) {
    ImGuiIO& io = ImGui::GetIO();
    std::string text;
    want_glyphs(io.InputQueueCharacters.Data, static_cast<std::size_t>(io.InputQueueCharacters.Size));
    if (app.visible_text) app.visible_text(text);
    want_glyphs(text);
    refresh_and_upload(steps);

    // If pass 1 brings new characters, its layout is ended unrendered and pass 2 follows; pass 3
    // is rendered regardless.
    for (int pass = 1;; ++pass) {
        steps.new_frame();
        app.show_frame();
        text.clear();
        if (app.visible_text) app.visible_text(text);
        // The atlas is locked until the frame ends.
        if (want_glyphs(text) && pass < MAX_LAYOUT_PASSES) {
            ImGui::EndFrame();
            refresh_and_upload(steps);
            continue;
        }
        break;
    }
    ImGui::Render();
}

std::uint64_t picture_signature(const ImDrawData& data) {
    std::uint64_t hash = FNV_OFFSET;
    hash_value(hash, data.DisplaySize.x);
    hash_value(hash, data.DisplaySize.y);
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawVert& vertex : list.VtxBuffer) {
            hash_value(hash, vertex.pos.x);
            hash_value(hash, vertex.pos.y);
            hash_value(hash, vertex.uv.x);
            hash_value(hash, vertex.uv.y);
            hash_value(hash, vertex.col);
        }
        hash_bytes(hash, list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.size_in_bytes()));
        for (const ImDrawCmd& command : list.CmdBuffer) {
            hash_value(hash, command.ClipRect.x);
            hash_value(hash, command.ClipRect.y);
            hash_value(hash, command.ClipRect.z);
            hash_value(hash, command.ClipRect.w);
            hash_value(hash, command.TextureId);
            hash_value(hash, command.VtxOffset);
            hash_value(hash, command.IdxOffset);
            hash_value(hash, command.ElemCount);
        }
    }
    return hash;
}

std::uint64_t carried_state_signature() {
    const ImGuiContext& g = *GImGui;
    std::uint64_t hash = FNV_OFFSET;
    for (bool down : g.IO.MouseDown) hash_value(hash, down);
    hash_value(hash, g.ActiveId);
    for (const ImGuiPopupData& popup : g.OpenPopupStack) hash_value(hash, popup.PopupId);
    // Windows stand in display order, so raising one also changes the hash.
    for (const ImGuiWindow* window : g.Windows) {
        if (!window->Active) continue;
        hash_value(hash, window->ID);
        hash_value(hash, window->Hidden);
    }
    return hash;
}

}  // namespace geoquill
