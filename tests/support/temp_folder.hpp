// Temporary folders and whole-file access for tests that work on real files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace geoquill::test {

// A fresh folder under the system's temporary folder, removed with everything in it, even what a
// test made read-only.
class TempFolder {
  public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Throws when the file cannot be written.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
// nullopt when the file cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path);
// The names in `folder`, sorted, joined by commas.
std::string listing(const std::filesystem::path& folder);

}  // namespace geoquill::test
