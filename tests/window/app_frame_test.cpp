// The application driven the way the window shell drives it: its callbacks through
// lay_out_frame(), with the program's own fixed texts in the atlas, headless.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/texts.hpp"
#include "platform/platform.hpp"
#include "shell/fonts.hpp"
#include "shell/shell_frame.hpp"
#include "support/https_server.hpp"

namespace geoquill {
namespace {

constexpr const char* REGEO_PATH = "/v3/geocode/regeo";

class HeadlessSteps : public FrameSteps {
  public:
    void new_frame() override {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
    }
    void upload_fonts() override {}
};

class AppFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(FONT_PATHS[0])) << "the build's Chinese font";
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {520.0f, 480.0f};
        setup_fonts(UI_TEXT_LIST);
        state->saved_api_key = "key";
        state->longitude_input = "116.4";
        state->latitude_input = "39.9";
        const ShellCallbacks app = shell_callbacks(state, server.service());
        counted = {[this, show = app.show_frame] {
                       ++layouts;
                       show();
                   },
                   app.visible_text};
    }
    void TearDown() override { ImGui::DestroyContext(); }

    int frame() {
        layouts = 0;
        lay_out_frame(counted, steps);
        return layouts;
    }

    // Pressed on the next frame, as a click would.
    void press(const char* label) {
        const ImGuiWindow* panel = ImGui::FindWindowByName("##central_panel");
        ASSERT_NE(panel, nullptr);
        ImGui::ActivateItem(ImHashStr(label, 0, panel->ID));
    }

    test_support::HttpsServer server;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    ShellCallbacks counted;
    int layouts = 0;
    HeadlessSteps steps;
};

// The address brings characters the atlas lacks, so the frame of the click is laid out again;
// the click must not query a second time.
TEST_F(AppFrames, QueryClickInAFrameLaidOutTwiceQueriesOnce) {
    const std::string address = "广州市天河区珠江新城";
    server.on(REGEO_PATH,
              test_support::json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":")" +
                                       address + R"("}})"));
    ASSERT_EQ(frame(), 1);
    press(ui_text(UiText::query));
    EXPECT_EQ(frame(), 2) << "the new glyphs lay the frame out again";
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(state->result_address, address);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace geoquill
