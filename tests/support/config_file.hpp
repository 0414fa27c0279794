// "config.json" beside the test binary, which the settings store reads and writes. Each test
// starts without it and leaves it as it found it; the tests that use it run one at a time.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "support/temp_folder.hpp"

namespace geoquill::test {

class ConfigFile {
  public:
    ConfigFile() : path_(config_path()) {
        earlier_ = read();
        std::filesystem::remove_all(path_);
    }
    ~ConfigFile() {
        std::filesystem::remove_all(path_);
        if (earlier_) write(*earlier_);
    }
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

    void write(std::string_view text) const { write_bytes(path_, text); }

    // The file's bytes; nullopt when there is no regular file.
    std::optional<std::string> read() const {
        if (!std::filesystem::is_regular_file(path_)) return std::nullopt;
        return read_bytes(path_);
    }

  private:
    std::filesystem::path path_;
    std::optional<std::string> earlier_;
};

}  // namespace geoquill::test
