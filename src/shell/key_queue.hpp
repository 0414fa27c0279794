// Key and character events held back until a frame can see them.
//
// ImGui 1.86 reads the keys once per frame (io.KeysDown), so a key pressed and released between two
// frames is never seen down, and a second tap in the same gap is lost too. The queue lets each
// key change its state at most once per frame and keeps the rest, in arrival order, for the
// frames that follow. Characters keep their place among the keys: the toolkit takes a frame's
// characters before its keys, so a character typed after a key that edits text waits a frame.
//
//   KeyQueue queue{edits_text};
//   if (queue.arrive(event)) pass(event);          // from the platform's callbacks
//   draw_frame();
//   for (auto& e : queue.frame_drawn()) pass(e);    // what the next frame may see
//   keep_drawing = queue.busy();
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <vector>

namespace geoquill {

struct KeyEvent {
    enum class Kind { press, release, repeat, character };
    Kind kind = Kind::press;
    int key = 0;  // the platform's key code (for the key kinds)
    int scancode = 0;
    int mods = 0;
    unsigned codepoint = 0;  // for Kind::character
};

class KeyQueue {
  public:
    // `edits_text(key)`: the toolkit acts on the key's press in a text field and repeats it while
    // it is held (BackSpace, Delete, the arrows, Enter, ...).
    explicit KeyQueue(std::function<bool(int)> edits_text);

    // An event as it arrives: true when it is to be passed on at once; otherwise the queue keeps it.
    bool arrive(const KeyEvent& event);
    // After a frame has been drawn: the kept events that the next frame may see, oldest first.
    std::vector<KeyEvent> frame_drawn();
    // Frames must keep coming while events wait or a key that edits text is held, so that the
    // toolkit's own key repeat runs.
    bool busy() const;

  private:
    bool may_pass(const KeyEvent& event) const;
    void pass(const KeyEvent& event);

    std::function<bool(int)> edits_text_;
    std::deque<KeyEvent> waiting_;
    std::set<int> changed_;          // keys passed on since the last frame
    std::set<int> held_;             // keys that edit text and are down as the toolkit sees them
    bool text_key_pressed_ = false;  // since the last frame
};

}  // namespace geoquill
