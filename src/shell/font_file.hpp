// A font file's bytes, mapped read-only rather than read into memory: the rasteriser touches
// only the tables and the glyphs it needs, so a CJK font of many megabytes costs little memory
// while every glyph stays at hand for loading on demand. One half per platform; CMake picks one.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

namespace geoquill {

class FontFile {
  public:
    // Nothing when the path is no regular, non-empty file that can be opened and mapped.
    static std::optional<FontFile> open(const char* path);

    FontFile(FontFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    FontFile& operator=(FontFile&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    FontFile(const FontFile&) = delete;
    FontFile& operator=(const FontFile&) = delete;
    ~FontFile() { release(); }

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    FontFile(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    void release();

    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace geoquill
