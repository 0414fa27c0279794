// The platform layer on Windows. Paths are wide strings; texts handed out are UTF-8.
#include "platform/platform.hpp"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "core/utf8.hpp"

namespace geoquill {

const std::array<const char*, 4> FONT_PATHS = {
    "C:\\Windows\\Fonts\\msyh.ttc",
    "C:\\Windows\\Fonts\\msyh.ttf",
    "C:\\Windows\\Fonts\\simsun.ttc",
    "C:\\Windows\\Fonts\\simhei.ttf",
};

namespace {

// UTF-16 to UTF-8; an unpaired surrogate is kept as its three-byte form (WTF-8), which
// debug_quoted shows as \u{...}.
std::string to_utf8(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = static_cast<char16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        append_utf8(out, c);
    }
    return out;
}

// The system's message for `code` in the system's language, trailing white space removed.
std::string system_message(int code) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
               std::to_string(::GetLastError()) + ")";
    }
    std::wstring_view message(buffer, length);
    while (!message.empty() && (message.back() == L' ' || message.back() == L'\t' ||
                                message.back() == L'\r' || message.back() == L'\n')) {
        message.remove_suffix(1);
    }
    std::string text = to_utf8(message);
    ::LocalFree(buffer);
    return text;
}

struct ErrorKind {
    int code;
    const char* name;
};

// clang-format off
constexpr ErrorKind ERROR_KINDS[] = {
    {ERROR_FILE_NOT_FOUND, "NotFound"},              {ERROR_PATH_NOT_FOUND, "NotFound"},
    {ERROR_ACCESS_DENIED, "PermissionDenied"},       {ERROR_SHARING_VIOLATION, "PermissionDenied"},
    {ERROR_ALREADY_EXISTS, "AlreadyExists"},         {ERROR_FILE_EXISTS, "AlreadyExists"},
    {ERROR_NOT_ENOUGH_MEMORY, "OutOfMemory"},        {ERROR_OUTOFMEMORY, "OutOfMemory"},
    {ERROR_INVALID_PARAMETER, "InvalidInput"},       {ERROR_DISK_FULL, "StorageFull"},
    {ERROR_HANDLE_DISK_FULL, "StorageFull"},         {ERROR_WRITE_PROTECT, "ReadOnlyFilesystem"},
    {ERROR_FILENAME_EXCED_RANGE, "InvalidFilename"}, {ERROR_INVALID_NAME, "InvalidFilename"},
    {ERROR_DIRECTORY, "NotADirectory"},              {ERROR_INSUFFICIENT_BUFFER, "InvalidInput"},
};
// clang-format on

const char* error_kind(int code) {
    for (ErrorKind kind : ERROR_KINDS) {
        if (kind.code == code) return kind.name;
    }
    return "Uncategorized";
}

class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle) {
        if (valid()) ::CloseHandle(handle_);
        handle_ = handle;
    }
    void close() { reset(INVALID_HANDLE_VALUE); }

  private:
    HANDLE handle_;
};

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::unexpected<std::string> last_failure() {
    return std::unexpected(os_error(static_cast<int>(::GetLastError())).description);
}

}  // namespace

OsError os_error(int code) {
    return OsError{code, system_message(code) + " (os error " + std::to_string(code) + ")"};
}

std::string OsError::debug_text() const {
    return "Os { code: " + std::to_string(code) + ", kind: " + error_kind(code) +
           ", message: " + debug_quoted(system_message(code)) + " }";
}

std::expected<std::filesystem::path, OsError> executable_path() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::unexpected(os_error(static_cast<int>(::GetLastError())));
        if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);  // cut off: try again with more room
    }
}

void fatal_stop(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(nullptr);
    std::_Exit(101);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes)) return std::nullopt;
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    try {
        LARGE_INTEGER size;
        if (::GetFileSizeEx(file.get(), &size)) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
        char chunk[8192];
        for (;;) {
            DWORD n = 0;
            if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return std::nullopt;
            if (n == 0) break;
            bytes.append(chunk, n);
        }
    } catch (const std::exception&) {
        return std::nullopt;  // longer than memory can hold
    }
    return bytes;
}

namespace {

// Writes every byte from `offset` on, calling WriteFile again for the rest.
std::expected<void, std::string> write_all_at(HANDLE file, std::string_view bytes, std::uint64_t offset) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, &at)) return last_failure();
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(written);
        offset += written;
    }
    return {};
}

// As on POSIX: room reserved first, the whole text (padded with spaces to the old length) written
// at the start in one call, the file cut to the text's length last; valid JSON at every step.
std::expected<void, std::string> rewrite_in_place(HANDLE file, std::string_view bytes) {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file, &size)) return last_failure();
    const std::uint64_t old_length = static_cast<std::uint64_t>(size.QuadPart);
    const std::uint64_t new_length = bytes.size();
    if (new_length > old_length) {
        // Grows the allocation without moving the end of the file, which still reads as before.
        FILE_ALLOCATION_INFO room{};
        room.AllocationSize.QuadPart = static_cast<LONGLONG>(new_length);
        if (!::SetFileInformationByHandle(file, FileAllocationInfo, &room, sizeof room))
            return last_failure();
    }
    std::string text;
    try {
        text.assign(bytes);
        if (old_length > new_length) text.append(static_cast<std::size_t>(old_length - new_length), ' ');
    } catch (const std::exception&) {
        return std::unexpected(os_error(ERROR_NOT_ENOUGH_MEMORY).description);
    }
    if (auto written = write_all_at(file, text, 0); !written) return written;
    if (!::FlushFileBuffers(file)) return last_failure();
    if (new_length < old_length) {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(new_length);
        if (!::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) return last_failure();
        if (!::FlushFileBuffers(file)) return last_failure();
    }
    return {};
}

// Temporary files of killed saves hold a key: remove them. One that a running save holds open
// (without sharing) refuses deletion and stays.
void remove_stale_temporaries(const std::filesystem::path& path) {
    std::filesystem::path pattern = path;
    pattern += L".*.tmp";
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        ::DeleteFileW((path.parent_path() / found.cFileName).c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& link, std::string_view bytes) {
    // Rewriting in place would write through a link; replacing its target keeps that.
    std::filesystem::path path = link;
    std::error_code error;
    if (std::filesystem::is_symlink(link, error)) {
        std::filesystem::path resolved = std::filesystem::canonical(link, error);
        if (!error) path = resolved;
    }

    // A file the user may not write, one held open without write sharing, or a folder of that
    // name is refused before anything is written.
    auto open_existing = [&] {
        return ::CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    Handle existing(open_existing());
    if (!existing.valid() && ::GetLastError() != ERROR_FILE_NOT_FOUND) return last_failure();

    remove_stale_temporaries(path);
    std::filesystem::path temporary;
    Handle file(INVALID_HANDLE_VALUE);
    for (unsigned attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temporary = path;
        temporary +=
            L"." + std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(attempt) + L".tmp";
        file.reset(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.valid() || ::GetLastError() == ERROR_FILE_EXISTS) continue;
        // A folder that refuses new files may still hold a file the user may write.
        if (::GetLastError() == ERROR_ACCESS_DENIED && existing.valid()) {
            return rewrite_in_place(existing.get(), bytes);
        }
        return last_failure();
    }
    if (!file.valid()) return last_failure();

    auto fail = [&](std::unexpected<std::string> error) {
        file.close();
        ::DeleteFileW(temporary.c_str());
        return error;
    };
    if (auto written = write_all_at(file.get(), bytes, 0); !written)
        return fail(std::unexpected(written.error()));
    if (!::FlushFileBuffers(file.get())) return fail(last_failure());
    file.close();
    // An open handle on the target, even one sharing deletion, makes the replacement fail.
    existing.close();
    if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD refused = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        // A file that may be written but not replaced (held open by another program without
        // delete sharing) is rewritten instead.
        if (refused == ERROR_ACCESS_DENIED || refused == ERROR_SHARING_VIOLATION) {
            existing.reset(open_existing());
            if (existing.valid()) return rewrite_in_place(existing.get(), bytes);
        }
        return std::unexpected(os_error(static_cast<int>(refused)).description);
    }
    return {};
}

std::string debug_quoted_path(const std::filesystem::path& path) {
    return debug_quoted(to_utf8(path.native()));
}

}  // namespace geoquill
