/*
 * Maps a whole font file through a read-only mapping object and keeps just the view's address and
 * length; release() unmaps by address.
 */
#include <windows.h>

#include "shell/font_file.hpp"

namespace geoquill {

std::optional<FontFile> FontFile::open(const char* path) {
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    const void* view = nullptr;
    // CreateFileMapping fails on an empty file when the maximum size is given as 0, 0.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        // The view keeps the mapping object alive; neither handle is needed after this.
        const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping != nullptr) {
            // Offset 0 with length 0 maps from the start to the end of the file.
            view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
            CloseHandle(mapping);
        }
    }
    CloseHandle(file);
    if (view == nullptr) return std::nullopt;
    return FontFile(static_cast<const unsigned char*>(view), static_cast<std::size_t>(size.QuadPart));
}

void FontFile::release() {
    // A moved-from object holds null and has no view to unmap.
    if (data_ != nullptr) UnmapViewOfFile(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace geoquill
