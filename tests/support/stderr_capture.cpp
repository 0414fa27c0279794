/*
 * Puts a temporary file or a pseudo-terminal in place of descriptor 2 and puts the saved
 * descriptor back on destruction. The swap is on the descriptor, so stdio output and direct writes
 * both land there. Each switch and each reading flushes stderr first, so that buffered text falls
 * on the right side of it.
 */
#include "support/stderr_capture.hpp"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace geoquill::test {

StderrCapture::StderrCapture(Target target) : target_(target) {
    std::fflush(stderr);
    if (target == Target::file) {
        char name[] = "/tmp/geoquill-stderr-XXXXXX";
        reader_ = mkstemp(name);
        if (reader_ < 0) throw std::runtime_error("mkstemp failed");
        // The open descriptor keeps the file alive until it is closed, and no name is left behind.
        unlink(name);
        writer_ = reader_;
    } else {
        if (openpty(&reader_, &writer_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        // Without O_NONBLOCK the read loop in text() would wait for more output once the terminal
        // is drained.
        fcntl(reader_, F_SETFL, fcntl(reader_, F_GETFL) | O_NONBLOCK);
    }
    saved_stderr_ = dup(STDERR_FILENO);
    dup2(writer_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    // For a file both members hold the same descriptor, which must be closed once.
    if (writer_ != reader_) close(writer_);
    close(reader_);
}

std::string StderrCapture::text() {
    std::fflush(stderr);
    char buffer[4096];
    if (target_ == Target::file) {
        std::string text;
        off_t offset = 0;
        // pread leaves the file offset alone, which the writing side shares, so every call can
        // start again from byte 0.
        for (ssize_t n; (n = pread(reader_, buffer, sizeof buffer, offset)) > 0; offset += n)
            text.append(buffer, n);
        return text;
    }
    // The terminal hands each byte out once; keep what was read.
    for (ssize_t n; (n = read(reader_, buffer, sizeof buffer)) > 0;) terminal_text_.append(buffer, n);
    return terminal_text_;
}

}  // namespace geoquill::test
