// What one logger target writes while a test runs. The sink leaves the logger with the capture,
// so a later test in the same process never writes into a stream that is gone.
//
//   test::LogCapture curl("curl");
//   ...
//   curl.text()
#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "platform/log.hpp"

namespace geoquill::test {

class LogCapture {
  public:
    // Records of `target`, message text only, one a line.
    explicit LogCapture(const char* target)
        : logger_(log_target(target)), sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(text_)) {
        sink_->set_pattern("%v");
        logger_.sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_.sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return text_.str(); }

  private:
    spdlog::logger& logger_;
    std::ostringstream text_;
    std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
};

}  // namespace geoquill::test
