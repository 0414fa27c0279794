// The settings view and its save button, with the real settings store writing "config.json"
// beside this test binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app.hpp"
#include "app/settings_view.hpp"
#include "config/config.hpp"
#include "support/config_file.hpp"
#include "support/environment.hpp"
#include "support/https_server.hpp"
#include "support/service_replies.hpp"
#include "support/view_harness.hpp"

namespace geoquill {
namespace {

using test::ViewHarness;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;

// Drives the settings view through typing and clicks and checks three places against each other:
// the fields of AppState, the file on disk and the text drawn. The edited key, api_key_input, and
// the key in use, saved_api_key, are separate; a successful save moves the trimmed edit into the
// second and into the file. Opening the view goes the other way and fills the edit from the saved
// key. A view switch shows from the frame after the click, which is why the tests run an extra
// frame around it. The last tests check the message colour by its text alone and the state
// create_app builds from the file.
constexpr ImU32 GREEN = IM_COL32(0, 128, 0, 255);
constexpr ImU32 RED = IM_COL32(200, 0, 0, 255);
constexpr const char* NOTE = "  请前往高德开放平台 https://console.amap.com 申请 Web 服务 API Key";

class SettingsView : public test::NoProxyTest {
  protected:
    // From the query view through "配置"; the settings view shows from the frame after the click.
    void open_settings() {
        // The button has to be laid out once before it can be clicked.
        ui.frame();
        ASSERT_TRUE(ui.click({"配置"}));
        ui.frame();
        ASSERT_TRUE(state.show_settings);
    }

    // Goes through serialize_config, so the file has the form the program itself writes.
    void save_key_file(const std::string& key) const { config.write(serialize_config(Config{key})); }

    // The mask symbols the key field draws, one per character.
    long masks() const { return std::ranges::count(ui.drawn_in(ui.text_colour()), '*'); }

    test::ConfigFile config;
    AppState state;
    ViewHarness ui{[this] { update(state); }, ViewHarness::Host::itself};
};

TEST_F(SettingsView, OpensWithTheSavedKeyMaskedAndNoMessage) {
    state.saved_api_key = "saved-key-123";
    // Leftovers of an earlier visit: opening the view must overwrite the edit and clear the
    // message.
    state.api_key_input = "an edit never saved";
    state.settings_message = "保存成功";
    open_settings();

    EXPECT_THAT(ui.transcript_lines(), ElementsAre("配置", "--------------------------------",
                                                   "高德地图 API Key:", "[ 保存 ] [ 返回 ]",
                                                   "--------------------------------", "说明:", NOTE));
    EXPECT_EQ(state.api_key_input, "saved-key-123");
    EXPECT_THAT(state.settings_message, IsEmpty());
    // "saved-key-123" has 13 characters, so the mask reveals the length of the key but none of its
    // text.
    EXPECT_EQ(masks(), 13);
    EXPECT_THAT(ui.drawn_in(ui.text_colour()), Not(HasSubstr(ui.drawn_form("saved-key"))));
    // Only the title uses the heading font, so the comparison can ask for equality.
    EXPECT_EQ(ui.drawn_with(ui.heading_font()), ui.drawn_form("配置", ui.heading_font()));
}

TEST_F(SettingsView, WithoutASavedKeyTheFieldShowsTheHint) {
    open_settings();
    EXPECT_THAT(ui.transcript_lines(), Contains("{ 请输入高德地图 Web API Key }"));
    // The hint is drawn in clear, not masked like a key.
    EXPECT_EQ(masks(), 0);
}

struct SaveCase {
    const char* name;
    const char* saved;  // as a hand-edited file may hold it
    const char* typed;  // over the whole field; nullptr: nothing typed
    const char* stored;
};

// GoogleTest picks this up by name; the quotes make blanks at either end visible in its output.
void PrintTo(const SaveCase& c, std::ostream* out) {
    *out << '"' << c.stored << '"';
}

// SettingsView already derives from a test class, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class SaveTrimmed : public SettingsView, public ::testing::WithParamInterface<SaveCase> {};

// Tabs cannot be typed into a single-line field, so they come from the file.
constexpr std::array<SaveCase, 3> SAVE_CASES{{
    {"ideographic_and_no_break_spaces", "", "\u3000 \u00a0new-key\u00a0 \u3000", "new-key"},
    {"space_inside_stays", "old-key", "  key with space  ", "key with space"},
    {"tabs_from_the_file", "\t\tkey-from-file\t", nullptr, "key-from-file"},
}};

TEST_P(SaveTrimmed, SavesWithoutTheWhiteSpaceAndSaysSoInGreenInTheSameFrame) {
    const SaveCase& c = GetParam();
    state.saved_api_key = c.saved;
    open_settings();
    if (c.typed != nullptr) {
        ASSERT_TRUE(ui.type({"##api_key"}, c.typed));
    }
    // With nothing typed, the field holds what opening the view copied from the saved key.
    const std::string as_typed = c.typed != nullptr ? c.typed : c.saved;

    ASSERT_TRUE(ui.click({"保存"}));
    // Reads the file back, so this checks what was written and not just the state.
    EXPECT_EQ(load_config().api_key, c.stored);
    EXPECT_EQ(state.saved_api_key, c.stored);
    // Trimming applies to the stored key only. The field keeps its blanks until the view is opened
    // again.
    EXPECT_EQ(state.api_key_input, as_typed);
    EXPECT_EQ(state.settings_message, "保存成功");
    EXPECT_THAT(ui.transcript_lines(), Contains("保存成功"));
    EXPECT_EQ(ui.drawn_in(GREEN), ui.drawn_form("保存成功"));
    // A successful save leaves nothing in the error colour.
    EXPECT_THAT(ui.drawn_in(RED), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(WhiteSpaceAround, SaveTrimmed, ::testing::ValuesIn(SAVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct EmptyCase {
    const char* name;
    const char* saved;
    const char* typed;
};

// A null pointer must not be streamed as a string, so a case that types nothing prints as empty
// quotes.
void PrintTo(const EmptyCase& c, std::ostream* out) {
    *out << '"' << (c.typed ? c.typed : "") << '"';
}

class NothingToSave : public SettingsView, public ::testing::WithParamInterface<EmptyCase> {};

constexpr std::array<EmptyCase, 2> EMPTY_CASES{{
    {"empty_field", "", nullptr},
    {"white_space_typed_over_the_key", "old-key", " \u3000\u00a0 "},
}};

TEST_P(NothingToSave, RefusesInRedAndWritesNothing) {
    // Differs from the key of either case, so any write by the save button would show in the file.
    save_key_file("file-key");
    const std::optional<std::string> file_before = config.read();
    state.saved_api_key = GetParam().saved;
    open_settings();
    // A null pointer leaves the field as the saved key filled it, while an empty string would ask
    // for typing.
    if (GetParam().typed != nullptr) {
        ASSERT_TRUE(ui.type({"##api_key"}, GetParam().typed));
    }

    ASSERT_TRUE(ui.click({"保存"}));
    EXPECT_EQ(state.settings_message, "请输入 API Key");
    EXPECT_EQ(ui.drawn_in(RED), ui.drawn_form("请输入 API Key"));
    // Compares the whole text of the file, not just the key in it.
    EXPECT_EQ(config.read(), file_before);
    // The key in use survives as well, so queries still work after a refused save.
    EXPECT_EQ(state.saved_api_key, GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(EmptyOrWhiteSpace, NothingToSave, ::testing::ValuesIn(EMPTY_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsView, FailedSaveShowsTheStoresErrorInRedAndQueriesKeepThePreviousKey) {
    state.saved_api_key = "old-key";
    // A folder where the file should be: refused even to root.
    std::filesystem::create_directory(config.path());
    open_settings();
    ASSERT_TRUE(ui.type({"##api_key"}, "new-key"));

    ASSERT_TRUE(ui.click({"保存"}));
    EXPECT_THAT(state.settings_message, StartsWith("保存失败: 写入文件失败: "));
    // Something must follow the prefix. Its wording comes from the system, so only its presence is
    // checked.
    EXPECT_GT(state.settings_message.size(), std::string("保存失败: 写入文件失败: ").size());
    EXPECT_EQ(ui.drawn_in(RED), ui.drawn_form(state.settings_message));
    // The key in use may change only once the file is written; otherwise the program would run on
    // a key that is lost at the next start.
    EXPECT_EQ(state.saved_api_key, "old-key");

    test::HttpsServer server;
    server.on(test::REGEO_PATH, test::regeo_reply("北京市"));
    // Set directly, without the query view. The coordinate system is still the preset one, which
    // needs no conversion, so a single request follows.
    state.longitude_input = "116.4";
    state.latitude_input = "39.9";
    run_query(state, server.service());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_THAT(test::query_value(server.requests()[0], "key"), Optional(std::string("old-key")));
}

TEST_F(SettingsView, BackWithoutSavingKeepsTheSavedKeyAndTheNextVisitShowsIt) {
    save_key_file("old-key");
    const std::optional<std::string> file_before = config.read();
    state.saved_api_key = "old-key";
    open_settings();
    ASSERT_TRUE(ui.type({"##api_key"}, "an-edited-key"));

    ASSERT_TRUE(ui.click({"返回"}));
    EXPECT_EQ(state.saved_api_key, "old-key");
    // Leaving the view writes nothing, and the edit is simply dropped.
    EXPECT_EQ(config.read(), file_before);
    // One frame brings back the query view with its button, and the one after the click shows the
    // settings again.
    ui.frame();
    ASSERT_TRUE(ui.click({"配置"}));
    ui.frame();
    EXPECT_EQ(state.api_key_input, "old-key");
    // "old-key" has 7 characters; the edit had 13.
    EXPECT_EQ(masks(), 7);
}

TEST_F(SettingsView, AfterASaveTheNextVisitShowsTheTrimmedKeyAndNoMessage) {
    open_settings();
    ASSERT_TRUE(ui.type({"##api_key"}, "  new-key  "));
    ASSERT_TRUE(ui.click({"保存"}));
    ASSERT_EQ(state.settings_message, "保存成功");

    ASSERT_TRUE(ui.click({"返回"}));
    // The rest of that frame still belongs to the settings view, without the message.
    EXPECT_THAT(ui.transcript_lines(), Contains("说明:"));
    // Going back clears the message at once, and the message line lies below the button, so it is
    // already missing here.
    EXPECT_THAT(ui.transcript_lines(), Not(Contains("保存成功")));
    ui.frame();
    ASSERT_TRUE(ui.click({"配置"}));
    ui.frame();
    EXPECT_THAT(ui.transcript_lines(), Not(Contains("保存成功")));
    EXPECT_EQ(state.api_key_input, "new-key");
    // "new-key" has 7 characters; with the typed blanks there would be 11.
    EXPECT_EQ(masks(), 7);
}

TEST_F(SettingsView, EnterInTheKeyFieldSavesNothing) {
    state.saved_api_key = "old-key";
    open_settings();
    ASSERT_TRUE(ui.type({"##api_key"}, "new-key"));
    ui.press_enter();
    // This test writes no file itself, so nullopt means that none was created.
    EXPECT_EQ(config.read(), std::nullopt);
    EXPECT_EQ(state.saved_api_key, "old-key");
    EXPECT_THAT(state.settings_message, IsEmpty());
}

TEST_F(SettingsView, SavingTheSameKeyTwiceWritesTheFileBothTimes) {
    open_settings();
    ASSERT_TRUE(ui.type({"##api_key"}, "same-key"));
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        // Each round starts without a file, so the key read back can only come from this click. In
        // the first round there is nothing to remove, which is no error.
        std::filesystem::remove(config.path());
        ASSERT_TRUE(ui.click({"保存"}));
        EXPECT_EQ(load_config().api_key, "same-key");
        EXPECT_THAT(ui.transcript_lines(), Contains("保存成功"));
    }
}

struct ColourCase {
    const char* name;
    const char* message;
    ImU32 colour;
};

void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << c.message;
}

class MessageColour : public ::testing::TestWithParam<ColourCase> {};

// Only the text decides, wherever "成功" stands in it.
constexpr std::array<ColourCase, 4> COLOUR_CASES{{
    {"saved", "保存成功", GREEN},
    {"nothing_to_save", "请输入 API Key", RED},
    {"failure_whose_error_says_success", "保存失败: 写入文件失败: 操作成功完成。 (os error 0)", GREEN},
    {"success_split_apart", "保存失败: 成 功", RED},
}};

TEST_P(MessageColour, FollowsTheText) {
    AppState state;
    // Set directly, so no save has to succeed or fail to get the text.
    state.settings_message = GetParam().message;
    ViewHarness ui{[&] { show_settings_view(state); }};
    ui.frame();
    // Checking the second colour as well rules out a message drawn partly in each.
    const ImU32 other = GetParam().colour == GREEN ? RED : GREEN;
    EXPECT_EQ(ui.drawn_in(GetParam().colour), ui.drawn_form(GetParam().message));
    EXPECT_THAT(ui.drawn_in(other), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageColour, ::testing::ValuesIn(COLOUR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct CreateCase {
    const char* name;
    const char* file;  // nullptr: no file
    const char* key;
};

void PrintTo(const CreateCase& c, std::ostream* out) {
    *out << (c.file ? c.file : "no file");
}

class CreateApp : public ::testing::TestWithParam<CreateCase> {};

constexpr std::array<CreateCase, 3> CREATE_CASES{{
    {"no_file", nullptr, ""},
    {"saved_key_kept_untrimmed", R"({"api_key": "  key with spaces\t"})", "  key with spaces\t"},
    {"malformed_file", R"({"api_key": )", ""},
}};

TEST_P(CreateApp, StartsWithTheSavedKeyUnchangedAndEverythingElseInitial) {
    // The file has to be in place before create_app() runs, because that call reads it.
    test::ConfigFile config;
    if (GetParam().file != nullptr) config.write(GetParam().file);
    std::unique_ptr<AppState> app;
    // The callback holds a reference to the pointer, which is still null here. That works because
    // it is dereferenced only in a frame, and the first one comes after create_app().
    ViewHarness ui{[&] { update(*app); }, ViewHarness::Host::itself, ViewHarness::Fonts::none};
    app = create_app();

    ASSERT_NE(app, nullptr);
    // A key from the file keeps its blanks, since trimming happens only on save. A malformed file
    // gives an empty key, just like a missing one.
    EXPECT_EQ(app->saved_api_key, GetParam().key);
    for (const std::string* text : {&app->longitude_input, &app->latitude_input, &app->status_message,
                                    &app->result_address, &app->api_key_input, &app->settings_message}) {
        EXPECT_THAT(*text, IsEmpty());
    }
    EXPECT_EQ(app->coord_system_index, 1u);
    EXPECT_FALSE(app->show_settings);

    ui.frame();
    const std::vector<std::string> lines = ui.transcript_lines();
    EXPECT_THAT(lines, Contains("| 坐标系: | { 高德 (GCJ-02) } |"));
    // The button ends the transcript, so neither a message nor a result block is shown at the
    // start.
    EXPECT_EQ(lines.back(), "[ 查询 ]");
}

INSTANTIATE_TEST_SUITE_P(KeyFiles, CreateApp, ::testing::ValuesIn(CREATE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace geoquill
