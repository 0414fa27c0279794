/*
 * Maps a whole font file with mmap and hands its address and length to a FontFile, whose release()
 * unmaps that same range.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/font_file.hpp"

namespace geoquill {

std::optional<FontFile> FontFile::open(const char* path) {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    struct stat info {};
    void* mapped = MAP_FAILED;
    // A directory also opens read-only and mmap rejects a zero length, so both leave mapped at
    // MAP_FAILED.
    if (fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        mapped = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, file, 0);
    }
    // The mapping keeps the file's contents; the descriptor is not needed for it.
    close(file);
    if (mapped == MAP_FAILED) return std::nullopt;
    madvise(mapped, static_cast<std::size_t>(info.st_size), MADV_RANDOM);
    return FontFile(static_cast<const unsigned char*>(mapped), static_cast<std::size_t>(info.st_size));
}

void FontFile::release() {
    // Null after a move or an earlier release, so the range is unmapped once.
    if (data_ != nullptr) munmap(const_cast<unsigned char*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace geoquill
