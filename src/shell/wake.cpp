#include "shell/wake.hpp"

#include <cmath>

namespace geoquill {
namespace {

// The toolkit shows the caret while its timer is <= 0 or the timer's phase within this period
// is <= ON.
constexpr double CARET_PERIOD = 1.20;
constexpr double CARET_ON = 0.80;
// Wake a little after the flip, so that the frame sees it flipped.
constexpr double CARET_MARGIN = 0.02;

}  // namespace

std::optional<double> caret_wake_in(const CaretWakeInputs& inputs) {
    if (!inputs.caret_blinks || !inputs.focused || !inputs.visible || inputs.iconified) return std::nullopt;
    const double timer = inputs.caret_timer;
    if (timer <= 0.0) return CARET_ON - timer + CARET_MARGIN;
    const double phase = std::fmod(timer, CARET_PERIOD);
    return (phase <= CARET_ON ? CARET_ON - phase : CARET_PERIOD - phase) + CARET_MARGIN;
}

bool may_sleep(Wake wake, int frames_since_wake, bool same_picture, bool same_carried_state) {
    if (wake == Wake::caret && frames_since_wake == 1) return same_carried_state;
    return frames_since_wake >= 2 && same_picture && same_carried_state;
}

}  // namespace geoquill
