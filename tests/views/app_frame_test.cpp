// The application driven the way the window shell drives it: its callbacks through
// lay_out_frame(), with the program's own fixed texts in the atlas, headless.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/texts.hpp"
#include "platform/platform.hpp"
#include "shell/fonts.hpp"
#include "shell/shell_frame.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/paths.hpp"

namespace geoquill {
namespace {

using test::REGEO_PATH;

class HeadlessSteps : public FrameSteps {
  public:
    void new_frame() override {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
    }
    void upload_fonts() override {}
};

class AppFrames : public test::NoProxyTest {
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

    // The centre of the `nth` button of the last frame, top to bottom: found by its fill colour.
    ImVec2 button_centre(int nth) const {
        std::vector<ImVec4> rects;  // x: left, y: top, z: right, w: bottom
        const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Button);
        const ImDrawData& data = *ImGui::GetDrawData();
        for (int list = 0; list < data.CmdListsCount; ++list) {
            const ImVector<ImDrawVert>& v = data.CmdLists[list]->VtxBuffer;
            for (int i = 0; i + 3 < v.Size; ++i) {
                if (v[i].col != colour || v[i + 2].col != colour) continue;
                rects.push_back({v[i].pos.x, v[i].pos.y, v[i + 2].pos.x, v[i + 2].pos.y});
                i += 3;
            }
        }
        std::sort(rects.begin(), rects.end(), [](const ImVec4& a, const ImVec4& b) { return a.y < b.y; });
        if (nth >= static_cast<int>(rects.size())) return {-1.0f, -1.0f};
        return {(rects[nth].x + rects[nth].z) / 2.0f, (rects[nth].y + rects[nth].w) / 2.0f};
    }

    test::HttpsServer server;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    ShellCallbacks counted;
    int layouts = 0;
    HeadlessSteps steps;
};

// The address brings characters the atlas lacks, so the frame of the click is laid out again;
// the click must not query a second time.
TEST_F(AppFrames, QueryClickInAFrameLaidOutTwiceQueriesOnce) {
    const std::string address = "广州市天河区珠江新城";
    server.on(REGEO_PATH, test::json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":")" +
                                           address + R"("}})"));
    ASSERT_EQ(frame(), 1);
    press(ui_text(UiText::query));
    EXPECT_EQ(frame(), 2) << "the new glyphs lay the frame out again";
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(state->result_address, address);
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(server.requests().size(), 1u);
}

// The same with the mouse: the press in one frame, the release, which clicks, in the next.
TEST_F(AppFrames, MouseClickInAFrameLaidOutTwiceQueriesOnce) {
    server.on(
        REGEO_PATH,
        test::json_reply(R"({"status":"1","info":"OK","regeocode":{"formatted_address":"深圳市南山区"}})"));
    ImGuiIO& io = ImGui::GetIO();
    ASSERT_EQ(frame(), 1);
    // 配置, the picker's arrow, then 查询.
    io.MousePos = button_centre(2);
    ASSERT_GT(io.MousePos.x, 0.0f);
    io.MouseDown[0] = true;
    ASSERT_EQ(frame(), 1);
    EXPECT_TRUE(server.requests().empty()) << "a button clicks on its release";
    io.MouseDown[0] = false;
    EXPECT_EQ(frame(), 2);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(state->result_address, "深圳市南山区");
    EXPECT_EQ(frame(), 1);
    EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace geoquill
