// Every fixed text the window shows is in the atlas that the program's own font set-up builds,
// before any text asks the atlas to grow: both views draw no fallback glyph.
#include <gtest/gtest.h>
#include <imgui.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "app/texts.hpp"
#include "support/config_file.hpp"
#include "support/view_harness.hpp"

namespace geoquill {
namespace {

using test::ViewHarness;

class FixedTexts : public ::testing::Test {
  protected:
    void SetUp() override {
        app = create_app();
        ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 2) << "the Chinese font at the body and the heading size";
    }

    // The last frame drew text, and none of it with the fallback glyph.
    void expect_no_fallback(const std::string& what) const {
        EXPECT_FALSE(ui.glyphs().empty()) << what;
        for (const test::DrawnGlyph& glyph : ui.glyphs()) {
            EXPECT_NE(glyph.codepoint, static_cast<char32_t>(glyph.font->FallbackChar)) << what;
        }
    }

    test::ConfigFile config;  // no key file: no saved key
    std::unique_ptr<AppState> app;
    ViewHarness ui{[this] { update(*app); }, ViewHarness::Host::itself, ViewHarness::Fonts::none};
};

TEST_F(FixedTexts, EveryCharacterOfTheTableIsInBothFonts) {
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    for (const UiTextEntry& entry : UI_TEXTS) {
        const std::string_view text = entry.text;
        for (const char* at = text.data(); at < text.data() + text.size();) {
            unsigned int c = 0;
            const int length = ImTextCharFromUtf8(&c, at, text.data() + text.size());
            for (int font = 0; font < 2; ++font) {
                EXPECT_NE(atlas.Fonts[font]->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << "font " << font << " lacks " << std::string(at, length) << " of \"" << text << "\"";
            }
            at += length;
        }
    }
}

TEST_F(FixedTexts, BothViewsDrawNoFallbackGlyph) {
    ui.frame();
    ui.frame();
    expect_no_fallback("query view");
    ASSERT_TRUE(ui.click({"##input_grid", "##coord_system"}));
    ui.frame();  // a menu is measured on its first frame and drawn from the second
    expect_no_fallback("picker menu");
    ui.frame();

    // The query's own refusals, from the query procedure itself.
    ASSERT_TRUE(ui.click({"查询"}));
    expect_no_fallback(app->status_message);
    ASSERT_TRUE(ui.type({"##input_grid", "##longitude"}, "x"));
    ASSERT_TRUE(ui.type({"##input_grid", "##latitude"}, "1"));
    ASSERT_TRUE(ui.click({"查询"}));
    expect_no_fallback(app->status_message);

    // Every fixed text in the message line and as the address, as a query or the copy leaves them.
    for (const UiTextEntry& entry : UI_TEXTS) {
        app->status_message = entry.text;
        app->result_address = entry.text;
        ui.frame();
        expect_no_fallback(app->status_message);
    }

    app->show_settings = true;
    app->api_key_input.clear();  // the hint shows
    app->settings_message.clear();
    ui.frame();
    expect_no_fallback("settings view");
    ASSERT_TRUE(ui.click({"保存"}));
    expect_no_fallback(app->settings_message);
    for (const UiTextEntry& entry : UI_TEXTS) {
        app->settings_message = entry.text;
        ui.frame();
        expect_no_fallback(app->settings_message);
    }
}

}  // namespace
}  // namespace geoquill
