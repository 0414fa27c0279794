// Sends the process's standard error stream (descriptor 2) to a temporary file or to a
// pseudo-terminal while the object lives, so that a test can read what was written there.
#pragma once

#include <string>

namespace geoquill::test {

class StderrCapture {
  public:
    enum class Target { file, terminal };

    explicit StderrCapture(Target target = Target::file);
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to the stream since the capture began.
    std::string text();

  private:
    Target target_;
    int saved_stderr_ = -1;
    int reader_ = -1;  // the file itself, or the terminal's controlling side
    int writer_ = -1;  // the terminal's far side (unused for a file)
    std::string terminal_text_;
};

}  // namespace geoquill::test
