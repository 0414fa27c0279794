/*
 * Splits key events into those passed on now and those kept in waiting_. Both arrive() and
 * frame_drawn() ask may_pass() first and record what goes through with pass(), so a key's change
 * bars its next one until frame_drawn() clears the marks.
 */
#include "shell/key_queue.hpp"

#include <utility>

namespace geoquill {

KeyQueue::KeyQueue(std::function<bool(int)> edits_text) : edits_text_(std::move(edits_text)) {}

bool KeyQueue::arrive(const KeyEvent& event) {
    // Nothing overtakes a kept event.
    if (waiting_.empty() && may_pass(event)) {
        pass(event);
        return true;
    }
    waiting_.push_back(event);
    return false;
}

std::vector<KeyEvent> KeyQueue::frame_drawn() {
    changed_.clear();
    text_key_pressed_ = false;
    std::vector<KeyEvent> passed;
    // Stops at the first event that must wait, even if later ones could pass. With press A,
    // release A, press B waiting, press A goes out and the other two stay for the next call.
    while (!waiting_.empty() && may_pass(waiting_.front())) {
        pass(waiting_.front());
        passed.push_back(waiting_.front());
        waiting_.pop_front();
    }
    return passed;
}

bool KeyQueue::busy() const {
    return !waiting_.empty() || !held_.empty();
}

bool KeyQueue::may_pass(const KeyEvent& event) const {
    switch (event.kind) {
        case KeyEvent::Kind::press:
        case KeyEvent::Kind::release:
            return !changed_.contains(event.key);
        case KeyEvent::Kind::repeat:
            return true;
        case KeyEvent::Kind::character:
            return !text_key_pressed_;
    }
    return true;
}

void KeyQueue::pass(const KeyEvent& event) {
    switch (event.kind) {
        case KeyEvent::Kind::press:
            changed_.insert(event.key);
            if (edits_text_(event.key)) {
                held_.insert(event.key);
                text_key_pressed_ = true;
            }
            break;
        case KeyEvent::Kind::release:
            changed_.insert(event.key);
            // Erasing a key that is not in held_ does nothing, so edits_text_ need not be asked
            // here.
            held_.erase(event.key);
            break;
        case KeyEvent::Kind::repeat:
        case KeyEvent::Kind::character:
            break;
    }
}

}  // namespace geoquill
