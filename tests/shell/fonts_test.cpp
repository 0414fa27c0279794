// Font set-up and glyphs on demand, on a headless ImGui context. Each test covers the fixed font
// folder with a tmpfs of its own (in a private mount namespace) and puts there what it needs.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_truetype.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "shell/fonts.hpp"
#include "support/mounts.hpp"
#include "support/paths.hpp"
#include "support/stderr_capture.hpp"

namespace geoquill {
namespace {

using test::FONT_ROOT;

namespace fs = std::filesystem;
using test::StderrCapture;

// The Chinese font the Linux build depends on (fonts-wqy-microhei); read before its folder is
// covered.
constexpr const char* SOURCE_FONT = test::CHINESE_FONT;
// The fixed start of the record that names the chosen font file; font_records takes what follows
// it, up to the line feed, as the path.
constexpr const char* RECORD = "加载中文字体: ";
// The application names its own fixed texts; these stand for them.
constexpr std::string_view FIXED_TEXTS[] = {"配置", "坐标系:", "高德 (GCJ-02)", " \u2192 ",
                                            "响应中没有地址数据"};

// A file that cannot be opened gives an empty string rather than an error. The size check in
// FontTest::SetUp turns that into a failure.
std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Read once, before the first test covers the folder it lies in: a process cannot leave its
// mount namespace, so later tests of the same process would see the previous test's files.
class SourceFont : public testing::Environment {
  public:
    void SetUp() override { bytes = read_file(SOURCE_FONT); }
    std::string bytes;
};
// The registration returns the base type, hence the cast back to reach the bytes. googletest owns
// the object and fills it before the first test; the pointer serves only for reading.
SourceFont* const SOURCE_FONT_BYTES =
    static_cast<SourceFont*>(testing::AddGlobalTestEnvironment(new SourceFont));

// What place() puts at one of the font paths. All but absent create something there: a folder, or
// a file that is whole, cut short, filled with plain text or empty.
enum class Content { absent, font, junk, empty, truncated_font, folder };

// ImGui's allocations, counted so a test can see that no copy of the font data is made and that
// the context frees everything.
struct AllocationCount {
    // Bytes as ImGui asked for them, without the header that counting_alloc adds. The peak never
    // falls, so it also shows a copy that was made and freed again.
    std::size_t live = 0;
    std::size_t peak = 0;
};

// Stores the size in a header before the block, so that counting_free can subtract it later. The
// header is as large as max_align_t, which keeps the returned pointer aligned for ordinary types.
// With a 16-byte header, a request for 100 bytes allocates 116, counts 100 and returns the address
// 16 bytes in.
void* counting_alloc(std::size_t size, void* user) {
    auto& count = *static_cast<AllocationCount*>(user);
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    *block = size;
    count.live += size;
    count.peak = std::max(count.peak, count.live);
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}

void counting_free(void* pointer, void* user) {
    // A null pointer has no header in front of it to read.
    if (pointer == nullptr) return;
    auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(pointer) - sizeof(std::max_align_t));
    static_cast<AllocationCount*>(user)->live -= *block;
    std::free(block);
}

// Gives each test an empty font folder, a captured log and a fresh ImGui context with counted
// memory. A test first calls place() for the files it needs, then setup_fonts(), and only then
// looks at the atlas or the records.
class FontTest : public testing::Test {
  protected:
    void SetUp() override {
        font_bytes_ = SOURCE_FONT_BYTES->bytes;
        ASSERT_GT(font_bytes_.size(), 1000u) << SOURCE_FONT << " is part of the build's packages";
        // place() writes to these paths. One outside the covered folder would end up in the real
        // file system instead of the tmpfs.
        for (const char* path : FONT_PATHS)
            ASSERT_TRUE(std::string_view(path).starts_with(FONT_ROOT)) << path;
        // The private namespace has to come before the mount, so that the tmpfs covers the folder
        // for this process alone. Where the system does not grant one, the test is skipped rather
        // than failed.
        if (auto why = test::enter_private_mounts()) GTEST_SKIP() << *why;
        ASSERT_EQ(test::cover_with_empty_tmpfs(FONT_ROOT), std::nullopt);

        // The default level err could hide the font record, and colour codes could get into the
        // text that font_records searches.
        setenv("GEOQUILL_LOG", "info", 1);
        setenv("GEOQUILL_LOG_STYLE", "never", 1);
        log_ = std::make_unique<StderrCapture>();
        install_logger();
        // The functions must be in place before the context exists: a block allocated by other
        // means would have no header for counting_free to read.
        ImGui::SetAllocatorFunctions(counting_alloc, counting_free, &allocations_);
        ImGui::CreateContext();
    }

    void TearDown() override {
        // Runs after a skipped or failed SetUp too, when there may be no context, and after tests
        // that destroy it themselves. The context has to go while allocations_ still exists,
        // because freeing its memory updates the count.
        if (ImGui::GetCurrentContext() != nullptr) ImGui::DestroyContext();
        log_.reset();
    }

    void place(std::size_t index, Content content) {
        const fs::path path = FONT_PATHS[index];
        // The parent folder is made even for absent, so in that case only the file itself is
        // missing.
        fs::create_directories(path.parent_path());
        if (content == Content::absent) return;
        if (content == Content::folder) {
            fs::create_directory(path);
            return;
        }
        // Content::empty matches none of the conditions below, so the bytes stay empty and a file
        // of length zero is written.
        std::string bytes;
        if (content == Content::font) bytes = font_bytes_;
        if (content == Content::truncated_font) bytes = font_bytes_.substr(0, 64 * 1024);
        if (content == Content::junk) {
            for (int i = 0; i < 200; ++i) bytes += "this is no font at all\n";
        }
        // The temporary stream closes at the end of the statement, so the whole content is in the
        // file before setup_fonts reads it.
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Looks up the atlas of the current context at each call, so it needs a context and cannot be
    // used after DestroyContext.
    static ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

    // The font records written since the test began.
    std::vector<std::string> font_records() {
        std::vector<std::string> records;
        const std::string text = log_->text();
        for (std::size_t at = text.find(RECORD); at != std::string::npos; at = text.find(RECORD, at + 1)) {
            // The length is the line feed's position minus the start of the match and the length
            // of the prefix. The prefix has 20 bytes in UTF-8, so a match at 100 with its line
            // feed at 150 gives the 30 bytes from 120 on.
            records.push_back(
                text.substr(at + std::strlen(RECORD), text.find('\n', at) - at - std::strlen(RECORD)));
        }
        return records;
    }

    std::string font_bytes_;
    std::unique_ptr<StderrCapture> log_;
    AllocationCount allocations_;
};

// FindGlyph would answer with the fallback glyph for a missing character, and the check could not
// tell the two apart.
bool has_glyph(const ImFont* font, ImWchar c) {
    return font->FindGlyphNoFallback(c) != nullptr;
}

struct ChoiceCase {
    const char* name;
    // In the order of FONT_PATHS: entry i is placed at path i.
    std::array<Content, 4> contents;
    int chosen;  // index into FONT_PATHS, -1 for none
};

const ChoiceCase CHOICE_CASES[] = {
    {"none_present", {Content::absent, Content::absent, Content::absent, Content::absent}, -1},
    {"first_of_all", {Content::font, Content::font, Content::font, Content::font}, 0},
    {"only_the_last", {Content::absent, Content::absent, Content::absent, Content::font}, 3},
    {"folder_is_passed_over", {Content::folder, Content::absent, Content::font, Content::font}, 2},
    {"file_that_is_no_font_is_passed_over",
     {Content::junk, Content::font, Content::absent, Content::absent},
     1},
    {"empty_file_is_passed_over", {Content::empty, Content::absent, Content::font, Content::absent}, 2},
    // Its table directory points past the end of the data.
    {"truncated_font_is_passed_over",
     {Content::truncated_font, Content::font, Content::absent, Content::absent},
     1},
    {"nothing_usable", {Content::junk, Content::folder, Content::empty, Content::truncated_font}, -1},
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds a parameter to the shared fixture; WithParamInterface does this without a second
// testing::Test base.
class FontChoice : public FontTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(FontChoice, TakesTheFirstUsableFileOrKeepsTheDefaultFont) {
    const ChoiceCase& c = GetParam();
    for (std::size_t i = 0; i < c.contents.size(); ++i) place(i, c.contents[i]);
    setup_fonts();

    const auto records = font_records();
    // Without a usable file there is no record, and the atlas holds just ImGui's built-in font,
    // ProggyClean. The sizes are asserted first because the name is read from entry 0.
    if (c.chosen < 0) {
        EXPECT_TRUE(records.empty()) << records.front();
        ASSERT_EQ(atlas().Fonts.Size, 1);
        ASSERT_EQ(atlas().ConfigData.Size, 1);
        EXPECT_TRUE(std::string_view(atlas().ConfigData[0].Name).starts_with("ProggyClean"))
            << atlas().ConfigData[0].Name;
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], FONT_PATHS[c.chosen]);
    // Body and heading are two fonts made from the same file. Size and content are compared with
    // the source, so the right record with the wrong data would still fail.
    ASSERT_EQ(atlas().Fonts.Size, 2);
    EXPECT_EQ(atlas().ConfigData[0].FontDataSize, static_cast<int>(font_bytes_.size()));
    EXPECT_EQ(std::memcmp(atlas().ConfigData[0].FontData, font_bytes_.data(), font_bytes_.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, FontChoice, testing::ValuesIn(CHOICE_CASES),
                         [](const testing::TestParamInfo<ChoiceCase>& info) { return info.param.name; });

TEST_F(FontTest, OpensNoPathAfterTheChosenOne) {
    for (std::size_t i = 0; i < FONT_PATHS.size(); ++i) place(i, Content::font);
    // Non-blocking, so that the read below returns -1 at once when no event is waiting; otherwise
    // success would hang the test.
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // Starts at 1 because the first path is the one to be chosen and must be opened. The watches
    // are added after place() has written the files, so those writes cause no events.
    for (std::size_t i = 1; i < FONT_PATHS.size(); ++i) {
        ASSERT_GE(inotify_add_watch(watch, FONT_PATHS[i], IN_OPEN | IN_ACCESS), 0) << FONT_PATHS[i];
    }
    setup_fonts();
    char events[4096];
    // Each open or read of a watched file would queue an event and make the result positive.
    EXPECT_LE(read(watch, events, sizeof events), 0) << "a later font file was opened";
    close(watch);
    EXPECT_EQ(font_records(), std::vector<std::string>{FONT_PATHS[0]});
}

int mappings_of_the_font_file() {
    std::ifstream maps("/proc/self/maps");
    int count = 0;
    // Each mapping has a line of its own that ends in the path of its file. The comparison adds 1
    // for a matching line and 0 for the others.
    for (std::string line; std::getline(maps, line);) count += line.ends_with(FONT_PATHS[0]);
    return count;
}

TEST_F(FontTest, BodyAndHeadingReadOneMappingOfTheFileThatOutlivesTheAtlas) {
    place(0, Content::font);
    setup_fonts();
    ASSERT_EQ(atlas().Fonts.Size, 2);
    std::vector<const ImFontConfig*> from_file;
    for (const ImFontConfig& config : atlas().ConfigData) {
        // Entries in merge mode add glyphs to a font that already exists. Leaving them out gives
        // one entry for each font, body first and heading second.
        if (!config.MergeMode) from_file.push_back(&config);
    }
    ASSERT_EQ(from_file.size(), 2u);
    EXPECT_EQ(from_file[0]->FontData, from_file[1]->FontData);
    // The atlas must neither copy nor free the mapped data.
    EXPECT_FALSE(from_file[0]->FontDataOwnedByAtlas);
    EXPECT_FALSE(from_file[1]->FontDataOwnedByAtlas);
    EXPECT_FLOAT_EQ(atlas().Fonts[0]->FontSize, BODY_FONT_SIZE);
    EXPECT_FLOAT_EQ(atlas().Fonts[1]->FontSize, HEADING_FONT_SIZE);
    // No copy of the file lives in ImGui's memory, only the atlas.
    EXPECT_LT(allocations_.peak, font_bytes_.size() / 2);
    EXPECT_EQ(mappings_of_the_font_file(), 1);

    // Set up again: the first mapping goes with the atlas inputs it served.
    setup_fonts();
    // A count of 2 would mean that the second set-up left the first mapping behind.
    EXPECT_EQ(mappings_of_the_font_file(), 1);
    // Destroying the context here, rather than in TearDown, allows both counts to be read
    // afterwards: no ImGui memory may be left and the file must no longer be mapped.
    ImGui::DestroyContext();
    EXPECT_EQ(allocations_.live, 0u);
    EXPECT_EQ(mappings_of_the_font_file(), 0);
}

TEST_F(FontTest, AtlasStartsWithEveryFixedTextInBothSizes) {
    place(0, Content::font);
    setup_fonts(FIXED_TEXTS);
    ASSERT_EQ(atlas().Fonts.Size, 2);
    for (std::string_view text : FIXED_TEXTS) {
        for (const char* at = text.data(); at < text.data() + text.size();) {
            unsigned int c = 0;
            // Returns how many bytes the character took, by which the loop moves on: 3 for the
            // arrow, 1 for a space. The end is passed because a string_view need not end in a NUL.
            const int length = ImTextCharFromUtf8(&c, at, text.data() + text.size());
            for (int font = 0; font < 2; ++font) {
                EXPECT_TRUE(has_glyph(atlas().Fonts[font], static_cast<ImWchar>(c)))
                    << "font " << font << " lacks " << std::string(at, length) << " of \"" << text << "\"";
            }
            at += length;
        }
    }
    // Characters no text shows wait until one does.
    EXPECT_FALSE(has_glyph(atlas().Fonts[0], 0x5317));  // 北
}

// The heading's fixed texts draw without the fallback glyph, after growths and a change of scale
// too.
TEST_F(FontTest, HeadingKeepsTheFixedTextsThroughGrowthAndScale) {
    place(0, Content::font);
    setup_fonts(FIXED_TEXTS);
    ASSERT_EQ(atlas().Fonts.Size, 2);
    const auto heading_draws_fixed_texts = [&] {
        // Fetched anew at each call, since refresh_fonts may have rebuilt the atlas and an older
        // pointer could be stale.
        const ImFont* heading = atlas().Fonts[1];
        for (std::string_view text : FIXED_TEXTS) {
            for (const char* at = text.data(); at < text.data() + text.size();) {
                unsigned int c = 0;
                at += ImTextCharFromUtf8(&c, at, text.data() + text.size());
                // FindGlyph is used on purpose here, because it is what drawing goes through. A
                // missing character shows up as the fallback glyph, recognised by its address.
                const ImFontGlyph* glyph = heading->FindGlyph(static_cast<ImWchar>(c));
                if (glyph == nullptr || glyph == heading->FallbackGlyph)
                    return testing::AssertionFailure() << text;
            }
        }
        return testing::AssertionSuccess();
    };
    EXPECT_TRUE(heading_draws_fixed_texts());
    // Wanting characters only notes them; they reach the atlas in refresh_fonts, which returns
    // true when it has changed something.
    want_glyphs("北京广州上海");
    ASSERT_TRUE(refresh_fonts());
    EXPECT_TRUE(heading_draws_fixed_texts());
    set_font_scale(1.75f);
    ASSERT_TRUE(refresh_fonts());
    EXPECT_TRUE(heading_draws_fixed_texts());
    // A character wanted before the change of scale must still be in the body font after it.
    EXPECT_TRUE(has_glyph(atlas().Fonts[0], 0x5E7F));  // 广
}

struct GrowCase {
    const char* name;
    bool typed;  // as typed characters rather than as a text
};

void PrintTo(const GrowCase& c, std::ostream* out) {
    *out << c.name;
}

class FontGrowth : public FontTest, public testing::WithParamInterface<GrowCase> {
  protected:
    // Sends the same characters through one of the two overloads of want_glyphs, so each growth
    // test covers both ways in. The result tells whether any of them was new.
    bool want(std::u16string_view chars) {
        if (GetParam().typed) {
            std::vector<ImWchar> typed(chars.begin(), chars.end());
            return want_glyphs(typed.data(), typed.size());
        }
        std::string utf8;
        for (char16_t c : chars) {
            // Room for four UTF-8 bytes and the final NUL. Each char16_t is encoded by itself, so
            // the tests must keep to characters without surrogate pairs.
            char buffer[5] = {};
            ImTextCharToUtf8(buffer, c);
            utf8 += buffer;
        }
        return want_glyphs(utf8);
    }
};

TEST_P(FontGrowth, NewCharactersGrowTheAtlasOnce) {
    place(0, Content::font);
    setup_fonts(FIXED_TEXTS);
    ASSERT_EQ(atlas().Fonts.Size, 2);
    ASSERT_FALSE(has_glyph(atlas().Fonts[0], 0x5317));
    // Taken before the growth, to show below that the heading gained nothing from it.
    const int heading_glyphs = atlas().Fonts[1]->Glyphs.Size;
    EXPECT_TRUE(want(u"北京"));
    EXPECT_TRUE(refresh_fonts());
    EXPECT_TRUE(has_glyph(atlas().Fonts[0], 0x5317));
    EXPECT_TRUE(has_glyph(atlas().Fonts[0], 0x4EAC));
    for (int font = 0; font < 2; ++font) {
        EXPECT_TRUE(has_glyph(atlas().Fonts[font], 0x914D)) << "配 of the fixed texts was lost in " << font;
    }
    // The heading draws fixed texts only; what it held would be rasterised again at each growth.
    EXPECT_FALSE(has_glyph(atlas().Fonts[1], 0x5317));
    EXPECT_EQ(atlas().Fonts[1]->Glyphs.Size, heading_glyphs);
    // The same two characters in another order make a different text, so the answer has to come
    // from the characters already known and not from comparing texts.
    EXPECT_FALSE(want(u"京北"));
    EXPECT_FALSE(refresh_fonts());
}

TEST_P(FontGrowth, CharacterTheFontLacksIsAskedForOnlyOnce) {
    place(0, Content::font);
    setup_fonts();
    ASSERT_EQ(atlas().Fonts.Size, 2);
    EXPECT_TRUE(want(u"\u3004"));
    EXPECT_TRUE(refresh_fonts());
    EXPECT_FALSE(has_glyph(atlas().Fonts[0], 0x3004));
    // The character is still missing, yet it must not count as new. Otherwise a text that shows it
    // would cause a rebuild at every frame.
    EXPECT_FALSE(want(u"\u3004"));
    EXPECT_FALSE(refresh_fonts());
}

// The set-up starts a new atlas: a text wanted before, and handed again unchanged, as every frame
// hands the visible texts, must be wanted again.
TEST_P(FontGrowth, TextWantedBeforeASetUpIsWantedAgainAfterIt) {
    place(0, Content::font);
    setup_fonts();
    EXPECT_TRUE(want(u"北京"));
    EXPECT_TRUE(refresh_fonts());
    setup_fonts();
    ASSERT_FALSE(has_glyph(atlas().Fonts[0], 0x5317));
    // Exactly the text from before the second set-up: if anything remembered about it survived
    // that set-up, this would return false and the characters would stay missing.
    EXPECT_TRUE(want(u"北京"));
    EXPECT_TRUE(refresh_fonts());
    EXPECT_TRUE(has_glyph(atlas().Fonts[0], 0x5317));
}

TEST_P(FontGrowth, DefaultFontNeverGrows) {
    // No file was placed, so the set-up keeps the built-in font. Wanted characters are then turned
    // down at once and there is nothing to refresh.
    setup_fonts();
    EXPECT_FALSE(want(u"北京"));
    EXPECT_FALSE(refresh_fonts());
    EXPECT_EQ(atlas().Fonts.Size, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FontGrowth,
                         testing::Values(GrowCase{"as_text", false}, GrowCase{"as_typed", true}),
                         [](const testing::TestParamInfo<GrowCase>& info) { return info.param.name; });

TEST_F(FontTest, EveryCharacterTheFontHasIsReachable) {
    place(0, Content::font);
    setup_fonts();
    ASSERT_EQ(atlas().Fonts.Size, 2);
    const auto* data = reinterpret_cast<const unsigned char*>(font_bytes_.data());
    stbtt_fontinfo info;
    // Offset 0 of the list picks the first font when the file is a collection. stb_truetype keeps
    // pointing into the data, so font_bytes_ must stay unchanged while info is used.
    ASSERT_TRUE(stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0)));
    // A spread over the whole basic plane: every 61st character the font has.
    std::vector<ImWchar> sample;
    int seen = 0;
    for (unsigned c = 0x20; c <= IM_UNICODE_CODEPOINT_MAX; ++c) {
        // The counter moves only for characters the font has, because && stops at the first false
        // operand. The characters counted 0, 61, 122 and so on are taken, so more than 300 samples
        // need at least 18301 characters in the font.
        if (stbtt_FindGlyphIndex(&info, static_cast<int>(c)) != 0 && seen++ % 61 == 0) sample.push_back(c);
    }
    ASSERT_GT(sample.size(), 300u);
    want_glyphs(sample.data(), sample.size());
    ASSERT_TRUE(refresh_fonts());
    for (ImWchar c : sample) EXPECT_TRUE(has_glyph(atlas().Fonts[0], c)) << std::hex << "U+" << c;
}

TEST_F(FontTest, SizesFollowTheScaleBeforeAndAfterSetUp) {
    place(0, Content::font);
    // A scale set before the set-up applies to the first atlas directly; one set later takes
    // effect at the next refresh_fonts.
    set_font_scale(1.5f);
    setup_fonts(FIXED_TEXTS);
    ASSERT_EQ(atlas().Fonts.Size, 2);
    EXPECT_FLOAT_EQ(atlas().Fonts[0]->FontSize, BODY_FONT_SIZE * 1.5f);
    EXPECT_FLOAT_EQ(atlas().Fonts[1]->FontSize, HEADING_FONT_SIZE * 1.5f);
    // The new scale replaces the old one rather than multiplying it: the sizes become 2 times the
    // base, not 3 times.
    set_font_scale(2.0f);
    ASSERT_TRUE(refresh_fonts());
    EXPECT_FLOAT_EQ(atlas().Fonts[0]->FontSize, BODY_FONT_SIZE * 2.0f);
    EXPECT_FLOAT_EQ(atlas().Fonts[1]->FontSize, HEADING_FONT_SIZE * 2.0f);
    // The rebuild at the new size must carry the fixed texts over into the heading.
    EXPECT_TRUE(has_glyph(atlas().Fonts[1], 0x914D));
}

}  // namespace
}  // namespace geoquill
