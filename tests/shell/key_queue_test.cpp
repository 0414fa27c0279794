// The key queue against a stand-in for the toolkit that, like ImGui 1.86, sees which keys are
// down once per frame and takes every character given to it since the frame before.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/key_queue.hpp"

namespace geoquill {
namespace {

constexpr int BACKSPACE = 8;  // edits text
constexpr int LEFT = 9;       // edits text
constexpr int LETTER_A = 65;  // does not: its character does
constexpr int SHIFT = 16;     // does not

class Toolkit {
  public:
    void take(const KeyEvent& event) {
        if (event.kind == KeyEvent::Kind::press) down_.insert(event.key);
        if (event.kind == KeyEvent::Kind::release) down_.erase(event.key);
        if (event.kind == KeyEvent::Kind::character) chars_ += static_cast<char>(event.codepoint);
    }
    // "8,9+ab": the keys down, then the characters of the frame.
    std::string frame() {
        std::ostringstream seen;
        const char* separator = "";
        for (int key : down_) {
            seen << separator << key;
            separator = ",";
        }
        if (!chars_.empty()) seen << '+' << chars_;
        chars_.clear();
        return seen.str();
    }

  private:
    std::set<int> down_;
    std::string chars_;
};

// Steps: "p8" press of key 8, "r8" its release, "ca" the character 'a', "|" a frame drawn.
std::vector<std::string> run(const std::string& steps) {
    KeyQueue queue{[](int key) { return key == BACKSPACE || key == LEFT; }};
    Toolkit toolkit;
    std::vector<std::string> frames;
    std::istringstream in(steps);
    for (std::string step; in >> step;) {
        KeyEvent event;
        if (step == "|") {
            frames.push_back(toolkit.frame());
            for (const KeyEvent& passed : queue.frame_drawn()) toolkit.take(passed);
            continue;
        }
        if (step[0] == 'c') {
            event = {.kind = KeyEvent::Kind::character, .codepoint = static_cast<unsigned char>(step[1])};
        } else {
            event = {.kind = step[0] == 'p' ? KeyEvent::Kind::press : KeyEvent::Kind::release,
                     .key = std::stoi(step.substr(1))};
        }
        if (queue.arrive(event)) toolkit.take(event);
    }
    return frames;
}

struct QueueCase {
    const char* name;
    const char* steps;
    std::vector<std::string> frames;
};

const QueueCase QUEUE_CASES[] = {
    {"tap_between_two_frames_is_down_for_one_frame", "p8 r8 | | |", {"8", "", ""}},
    {"two_taps_between_two_frames_act_twice", "p8 r8 p8 r8 | | | | |", {"8", "", "8", "", ""}},
    {"five_taps_between_two_frames_act_five_times",
     "p8 r8 p8 r8 p8 r8 p8 r8 p8 r8 | | | | | | | | | | |",
     {"8", "", "8", "", "8", "", "8", "", "8", "", ""}},
    {"key_held_across_frames_stays_down", "p8 | | r8 |", {"8", "8", ""}},
    {"release_of_a_key_pressed_in_an_earlier_frame_passes_at_once", "p8 | r8 |", {"8", ""}},
    {"taps_of_two_keys_keep_their_order", "p8 r8 p9 r9 | | | |", {"8", "9", "", ""}},
    {"keys_pressed_together_are_down_together", "p16 p8 | r8 r16 |", {"8,16", ""}},
    {"characters_of_one_gap_all_arrive", "ca cb cc |", {"+abc"}},
    {"letter_key_and_its_character_in_one_frame", "p65 ca r65 | |", {"65+a", ""}},
    // The toolkit takes characters before keys: the character must not come before the deletion.
    {"character_typed_after_a_deletion_waits_for_the_next_frame", "p8 r8 cx | |", {"8", "+x"}},
    {"character_typed_before_a_deletion_comes_in_the_same_frame", "cx p8 r8 | |", {"8+x", ""}},
    {"characters_after_a_kept_event_keep_their_order",
     "p8 r8 ca p8 r8 cb | | | | |",
     {"8", "+a", "8", "+b", ""}},
};

void PrintTo(const QueueCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyQueueSteps : public ::testing::TestWithParam<QueueCase> {};

TEST_P(KeyQueueSteps, EachFrameSeesWhatTheKeysDid) {
    const QueueCase& c = GetParam();
    EXPECT_EQ(run(c.steps), c.frames) << c.steps;
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyQueueSteps, ::testing::ValuesIn(QUEUE_CASES),
                         [](const ::testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

// The loop may sleep only when nothing waits and no key that the toolkit repeats is held.
TEST(KeyQueueBusy, WhileEventsWaitOrAKeyThatEditsTextIsHeld) {
    KeyQueue queue{[](int key) { return key == BACKSPACE; }};
    EXPECT_FALSE(queue.busy());
    EXPECT_TRUE(queue.arrive({.kind = KeyEvent::Kind::press, .key = SHIFT}));
    EXPECT_FALSE(queue.busy()) << "a held modifier repeats nothing";
    EXPECT_TRUE(queue.arrive({.kind = KeyEvent::Kind::press, .key = BACKSPACE}));
    EXPECT_TRUE(queue.busy()) << "a held BackSpace repeats";
    EXPECT_FALSE(queue.arrive({.kind = KeyEvent::Kind::release, .key = BACKSPACE}));
    EXPECT_TRUE(queue.busy()) << "the release waits";
    EXPECT_EQ(queue.frame_drawn().size(), 1u);
    EXPECT_FALSE(queue.busy());
    EXPECT_TRUE(queue.arrive({.kind = KeyEvent::Kind::release, .key = SHIFT}));
    EXPECT_TRUE(queue.frame_drawn().empty());
    EXPECT_FALSE(queue.busy());
}

}  // namespace
}  // namespace geoquill
