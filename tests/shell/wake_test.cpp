// The frame loop's two decisions: when the caret wakes it, and when it may sleep again.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "shell/wake.hpp"

namespace geoquill {
namespace {

struct CaretCase {
    const char* name;
    CaretWakeInputs inputs;
    std::optional<double> wait;  // nothing: wait for events alone
};

void PrintTo(const CaretCase& c, std::ostream* out) {
    *out << c.name;
}

// Timer phases of the toolkit's caret: shown while the timer is <= 0, then for 0.8 s of every
// 1.2 s; the loop wakes 0.02 s after each flip.
constexpr CaretWakeInputs seen(double timer) {
    return {.focused = true, .visible = true, .iconified = false, .caret_blinks = true, .caret_timer = timer};
}
constexpr CaretWakeInputs with(CaretWakeInputs inputs, bool focused, bool visible, bool iconified) {
    inputs.focused = focused;
    inputs.visible = visible;
    inputs.iconified = iconified;
    return inputs;
}
constexpr CaretWakeInputs still(CaretWakeInputs inputs) {
    inputs.caret_blinks = false;
    return inputs;
}

const CaretCase CARET_CASES[] = {
    // Focused and on the screen: the caret flips are waited for.
    {"just_typed", seen(-0.5), 1.32},
    {"timer_zero", seen(0.0), 0.82},
    {"shown_phase", seen(0.3), 0.52},
    {"hidden_phase", seen(1.0), 0.22},
    {"at_the_hide_flip", seen(0.8), 0.02},
    {"second_period_shown", seen(1.5), 0.52},
    {"second_period_hidden", seen(2.3), 0.12},
    // Nobody sees the caret: only events wake the loop, in every phase.
    {"unfocused_shown_phase", with(seen(0.3), false, true, false), std::nullopt},
    {"unfocused_hidden_phase", with(seen(1.0), false, true, false), std::nullopt},
    {"unfocused_just_typed", with(seen(-0.5), false, true, false), std::nullopt},
    {"unmapped", with(seen(0.3), true, false, false), std::nullopt},
    {"unmapped_hidden_phase", with(seen(1.0), true, false, false), std::nullopt},
    {"iconified", with(seen(0.3), true, true, true), std::nullopt},
    {"iconified_just_typed", with(seen(-0.5), true, true, true), std::nullopt},
    {"iconified_and_unmapped", with(seen(1.0), true, false, true), std::nullopt},
    {"in_the_background_and_unmapped", with(seen(0.3), false, false, false), std::nullopt},
    // No field blinks: nothing to wake for, whatever the window.
    {"no_blinking_field", still(seen(0.3)), std::nullopt},
    {"no_blinking_field_unfocused", still(with(seen(0.3), false, true, false)), std::nullopt},
    {"no_blinking_field_iconified", still(with(seen(1.0), true, true, true)), std::nullopt},
    {"no_blinking_field_unmapped", still(with(seen(-0.5), true, false, false)), std::nullopt},
};

class CaretWake : public testing::TestWithParam<CaretCase> {};

TEST_P(CaretWake, WaitsForTheNextFlipOnlyWhereItIsSeen) {
    const CaretCase& c = GetParam();
    const std::optional<double> wait = caret_wake_in(c.inputs);
    ASSERT_EQ(wait.has_value(), c.wait.has_value());
    if (wait) {
        EXPECT_NEAR(*wait, *c.wait, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaretWake, testing::ValuesIn(CARET_CASES),
                         [](const testing::TestParamInfo<CaretCase>& info) { return info.param.name; });

// A fake loop: frames are drawn after a wake until may_sleep() agrees; each frame's picture and
// carried state come from the script, the last entry repeating once the script runs out.
struct Frame {
    int picture;
    int carried;
};

int frames_until_sleep(Wake wake, Frame before, const std::vector<Frame>& script) {
    Frame last = before;
    for (int drawn = 1; drawn <= 20; ++drawn) {
        const Frame frame = script[std::min<std::size_t>(drawn - 1, script.size() - 1)];
        const bool sleeps =
            may_sleep(wake, drawn, frame.picture == last.picture, frame.carried == last.carried);
        last = frame;
        if (sleeps) return drawn;
    }
    return -1;
}

struct LoopCase {
    const char* name;
    Wake wake;
    std::vector<Frame> script;  // after a frame that showed picture 0 with state 0
    int frames;
};

void PrintTo(const LoopCase& c, std::ostream* out) {
    *out << c.name;
}

const LoopCase LOOP_CASES[] = {
    // The caret flipped: its one frame differs only in the picture.
    {"caret_flip_draws_one_frame", Wake::caret, {{1, 0}}, 1},
    {"caret_wake_that_changes_nothing", Wake::caret, {{0, 0}}, 1},
    // Something else changed the carried state: back to drawing until two frames agree.
    {"caret_wake_with_new_state", Wake::caret, {{1, 1}, {2, 1}}, 3},
    // Input: two frames at least, and until the picture and the state settle.
    {"event_that_changes_nothing", Wake::event, {{0, 0}}, 2},
    {"click_shown_in_a_later_frame", Wake::event, {{1, 1}, {2, 0}, {2, 0}}, 3},
    {"view_switch_after_the_click", Wake::event, {{1, 0}, {2, 0}}, 3},
};

class LoopSleep : public testing::TestWithParam<LoopCase> {};

TEST_P(LoopSleep, DrawsUntilTheFramesSettle) {
    const LoopCase& c = GetParam();
    EXPECT_EQ(frames_until_sleep(c.wake, {0, 0}, c.script), c.frames);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoopSleep, testing::ValuesIn(LOOP_CASES),
                         [](const testing::TestParamInfo<LoopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace geoquill
