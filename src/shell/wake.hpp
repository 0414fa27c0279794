// When the sleeping loop wakes by itself, and when it may go back to sleep: the two decisions of
// the frame loop that depend on nothing but their inputs.
#pragma once

#include <optional>

namespace geoquill {

struct CaretWakeInputs {
    bool focused = false;  // the window has the keyboard focus
    bool visible = false;  // mapped on the screen
    bool iconified = false;
    bool caret_blinks = false;  // a text field is active and its caret blinks
    double caret_timer = 0.0;   // the toolkit's caret animation time
};

// Seconds to sleep until the caret flips, or nothing to wait for events alone: a caret nobody
// can see (window hidden, iconified or in the background) must not wake the loop.
std::optional<double> caret_wake_in(const CaretWakeInputs& inputs);

// How the loop last woke.
enum class Wake {
    event,  // input or a window event, or not asleep at all
    caret,  // the caret's timeout ran out and no event came
};

// Whether the loop may sleep after the frame it just drew, its `frames_since_wake`-th since it
// woke. After an event, frames are drawn until two in a row show the same picture and hand on the
// same state: an effect of input may show only in a later frame. A caret flip changes only the
// caret, so its one frame suffices unless it hands on another state than the frame before.
bool may_sleep(Wake wake, int frames_since_wake, bool same_picture, bool same_carried_state);

}  // namespace geoquill
