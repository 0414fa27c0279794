// A frame's layout on a headless ImGui context with the Chinese font: whichever way a character
// arrives, the layout that is rendered has its glyph.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <string>

#include "platform/platform.hpp"
#include "shell/fonts.hpp"
#include "shell/shell_frame.hpp"

namespace geoquill {
namespace {

// Stands for a text field and a state text: shows `text`, takes typed characters the way a
// field does, and may change `text` inside update() the way a paste or a query result does.
class TextApp {
  public:
    virtual ~TextApp() = default;
    std::string text;
    std::string set_during_first_update;
    int layouts = 0;
    bool last_layout_had_glyphs = false;

    virtual void update() {
        ImGui::Begin("text");
        if (layouts == 0 && !set_during_first_update.empty()) text = set_during_first_update;
        for (ImWchar c : ImGui::GetIO().InputQueueCharacters) {
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, c);
            text += utf8;
        }
        ImGui::TextUnformatted(text.c_str());
        last_layout_had_glyphs = all_glyphs_present();
        ImGui::End();
        ++layouts;
    }

    void visible_text(std::string& out) const { out += text; }

    // As the application hands itself to the shell.
    ShellCallbacks callbacks() {
        return {[this] { update(); }, [this](std::string& out) { visible_text(out); }};
    }

  private:
    bool all_glyphs_present() const {
        for (const char* at = text.c_str(); *at != 0;) {
            unsigned c = 0;
            at += ImTextCharFromUtf8(&c, at, nullptr);
            if (ImGui::GetFont()->FindGlyphNoFallback(static_cast<ImWchar>(c)) == nullptr) return false;
        }
        return true;
    }
};

// Uploads the way the OpenGL renderer does: it asks the atlas for its pixels as RGBA.
class HeadlessSteps : public FrameSteps {
  public:
    int uploads = 0;
    bool uploaded_pixels = false;
    void new_frame() override {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
    }
    void upload_fonts() override {
        ++uploads;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        uploaded_pixels = pixels != nullptr && width > 0 && height > 0;
    }
};

struct ArrivalCase {
    const char* name;
    std::string text_before_frame;
    std::string typed;
    std::string set_during_update;
    int layouts;
    bool atlas_grows;  // and so is sent to the renderer again
};

void PrintTo(const ArrivalCase& c, std::ostream* out) {
    *out << c.name;
}

// None of these characters is in the fixed texts except 配置.
constexpr std::string_view FIXED_TEXTS[] = {"geoquill", "配置", "查询"};

const ArrivalCase ARRIVAL_CASES[] = {
    {"state_text_from_an_earlier_frame", "广州", "", "", 1, true},
    {"typed_characters", "", "北京", "", 1, true},
    {"text_changed_inside_the_frame", "", "", "上海", 2, true},
    {"characters_already_loaded", "", "", "配置", 1, false},
};

class FrameLayout : public testing::TestWithParam<ArrivalCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(FONT_PATHS[0])) << "the build's Chinese font";
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {520.0f, 480.0f};
        setup_fonts(FIXED_TEXTS);
    }
    void TearDown() override { ImGui::DestroyContext(); }
};

TEST_P(FrameLayout, RendersEveryCharacterWithItsGlyph) {
    const ArrivalCase& c = GetParam();
    TextApp app;
    app.text = c.text_before_frame;
    app.set_during_first_update = c.set_during_update;
    ImGui::GetIO().AddInputCharactersUTF8(c.typed.c_str());
    HeadlessSteps steps;

    lay_out_frame(app.callbacks(), steps);

    EXPECT_TRUE(app.last_layout_had_glyphs) << app.text;
    EXPECT_EQ(app.layouts, c.layouts);
    EXPECT_EQ(steps.uploads > 0, c.atlas_grows);
    EXPECT_EQ(steps.uploaded_pixels, c.atlas_grows);
    EXPECT_TRUE(ImGui::GetDrawData()->Valid);
    if (c.atlas_grows) {
        // The renderer holds the texture now; the atlas' own copy of it would only take memory.
        EXPECT_EQ(ImGui::GetIO().Fonts->TexPixelsAlpha8, nullptr);
        EXPECT_EQ(ImGui::GetIO().Fonts->TexPixelsRGBA32, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameLayout, testing::ValuesIn(ARRIVAL_CASES),
                         [](const testing::TestParamInfo<ArrivalCase>& info) { return info.param.name; });

// With the atlas' pixels freed after each upload, later frames still lay out, and a later growth
// rasterises every glyph again, the earlier ones included.
TEST_F(FrameLayout, GrowsAgainAfterThePixelsWereFreed) {
    TextApp app;
    app.text = "广州";
    HeadlessSteps steps;
    lay_out_frame(app.callbacks(), steps);
    ASSERT_EQ(steps.uploads, 1);
    lay_out_frame(app.callbacks(), steps);
    EXPECT_EQ(steps.uploads, 1) << "a frame without new characters rebuilt the atlas";
    app.text += "深圳";
    lay_out_frame(app.callbacks(), steps);
    EXPECT_EQ(steps.uploads, 2);
    EXPECT_TRUE(steps.uploaded_pixels);
    EXPECT_TRUE(app.last_layout_had_glyphs) << app.text;
    EXPECT_EQ(ImGui::GetIO().Fonts->TexPixelsAlpha8, nullptr);
    EXPECT_EQ(ImGui::GetIO().Fonts->TexPixelsRGBA32, nullptr);
}

// An app whose text gains a new character at every layout still gets its frame rendered.
TEST_F(FrameLayout, EndsAFrameWhoseTextNeverSettles) {
    class RestlessApp : public TextApp {
      public:
        void update() override {
            char utf8[5] = {};
            ImTextCharToUtf8(utf8, 0x4E00 + layouts);
            text += utf8;
            TextApp::update();
        }
    };
    RestlessApp app;
    HeadlessSteps steps;
    lay_out_frame(app.callbacks(), steps);
    EXPECT_TRUE(ImGui::GetDrawData()->Valid);
    EXPECT_GT(app.layouts, 1);
}

}  // namespace
}  // namespace geoquill
