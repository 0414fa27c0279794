// The platform layer on Linux and other POSIX systems.
#include "platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

namespace geoquill {

const std::array<const char*, 4> FONT_PATHS = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
};

namespace {

std::string system_message(int code) {
    char buffer[256];
    // glibc's strerror_r returns the message, not necessarily in `buffer`; the XSI form fills it.
    auto result = strerror_r(code, buffer, sizeof buffer);
    std::string message;
    if constexpr (std::is_same_v<decltype(result), char*>) {
        message = result;
    } else {
        message = result == 0 ? buffer : "Unknown error " + std::to_string(code);
    }
    while (!message.empty() && std::strchr(" \t\n\r\v\f", message.back()) != nullptr) message.pop_back();
    return message;
}

struct ErrorKind {
    int code;
    const char* name;
};

// clang-format off
constexpr ErrorKind ERROR_KINDS[] = {
    {EPERM, "PermissionDenied"},         {EACCES, "PermissionDenied"},         {ENOENT, "NotFound"},
    {EINTR, "Interrupted"},              {E2BIG, "ArgumentListTooLong"},       {EAGAIN, "WouldBlock"},
    {ENOMEM, "OutOfMemory"},             {EBUSY, "ResourceBusy"},              {EEXIST, "AlreadyExists"},
    {EXDEV, "CrossesDevices"},           {ENOTDIR, "NotADirectory"},           {EISDIR, "IsADirectory"},
    {EINVAL, "InvalidInput"},            {ETXTBSY, "ExecutableFileBusy"},      {EFBIG, "FileTooLarge"},
    {ENOSPC, "StorageFull"},             {ESPIPE, "NotSeekable"},              {EROFS, "ReadOnlyFilesystem"},
    {EMLINK, "TooManyLinks"},            {EPIPE, "BrokenPipe"},                {EDEADLK, "Deadlock"},
    {ENAMETOOLONG, "InvalidFilename"},   {ENOSYS, "Unsupported"},              {ENOTEMPTY, "DirectoryNotEmpty"},
    {ELOOP, "FilesystemLoop"},           {EADDRINUSE, "AddrInUse"},            {EADDRNOTAVAIL, "AddrNotAvailable"},
    {ENETDOWN, "NetworkDown"},           {ENETUNREACH, "NetworkUnreachable"},  {ECONNABORTED, "ConnectionAborted"},
    {ECONNRESET, "ConnectionReset"},     {ENOTCONN, "NotConnected"},           {ETIMEDOUT, "TimedOut"},
    {ECONNREFUSED, "ConnectionRefused"}, {EHOSTUNREACH, "HostUnreachable"},    {ESTALE, "StaleNetworkFileHandle"},
    {EDQUOT, "FilesystemQuotaExceeded"},
};
// clang-format on

const char* error_kind(int code) {
    for (ErrorKind kind : ERROR_KINDS) {
        if (kind.code == code) return kind.name;
    }
    return "Uncategorized";
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the close's own failure, which can carry a late write error.
    int close() {
        int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

std::unexpected<std::string> failure(int code) {
    return std::unexpected(os_error(code).description);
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
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) return std::unexpected(os_error(errno));
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
        }
        buffer.resize(buffer.size() * 2);  // possibly cut off: try again with more room
    }
}

void fatal_stop(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(nullptr);
    // No destructors or exit handlers: the stop may come from inside a callback of the window shell.
    std::_Exit(101);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    // Non-blocking so that a FIFO of that name reads as empty instead of hanging the start.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return std::nullopt;

    std::string bytes;
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        try {
            bytes.reserve(static_cast<std::size_t>(info.st_size));
        } catch (const std::length_error&) {
            return std::nullopt;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
    }
    // The reported length is only a hint: read to the end, whatever the file holds by then.
    char chunk[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        try {
            bytes.append(chunk, static_cast<std::size_t>(n));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return bytes;
}

namespace {

// Writes every byte from `offset` on, calling pwrite again for the rest; a write of nothing is a
// failure of its own.
std::expected<void, std::string> write_all_at(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno);
        if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return {};
}

// Claims the room for `length` bytes before the old text is touched, so that a full disk fails the
// save with the file as it was.
std::expected<void, std::string> reserve(int fd, off_t old_length, off_t length) {
#ifdef __linux__
    // KEEP_SIZE: zero bytes after the old text would make the file unreadable.
    int result;
    while ((result = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length)) != 0 && errno == EINTR) {
    }
    if (result == 0) return {};
    if (errno != EOPNOTSUPP && errno != ENOSYS) return failure(errno);
#endif
    // Spaces after the old text are white space after its value: the file still reads as before.
    std::string spaces(static_cast<std::size_t>(length - old_length), ' ');
    if (auto padded = write_all_at(fd, spaces, old_length); !padded) {
        (void)::ftruncate(fd, old_length);
        return padded;
    }
    return {};
}

// Rewrites the file without ever emptying it: the room is reserved first, then the whole text goes
// in at the start in one write, and only then is the file cut to the text's length. A shorter text
// carries spaces up to the old length, so no byte of the old text follows it. Each step leaves
// valid JSON, the old key or the new one, except that the one write itself is only as atomic as the
// system makes it (see README).
std::expected<void, std::string> rewrite_in_place(int fd, std::string_view bytes) {
    // Another copy rewriting at the same moment would interleave its lengths with ours.
    ::flock(fd, LOCK_EX);
    struct stat info;
    if (::fstat(fd, &info) != 0) return failure(errno);
    const off_t old_length = S_ISREG(info.st_mode) ? info.st_size : 0;
    const off_t new_length = static_cast<off_t>(bytes.size());

    if (new_length > old_length) {
        if (auto reserved = reserve(fd, old_length, new_length); !reserved) return reserved;
    }
    std::string text;
    try {
        text.reserve(static_cast<std::size_t>(std::max(old_length, new_length)));
    } catch (const std::exception&) {
        return failure(ENOMEM);
    }
    text.append(bytes);
    text.append(static_cast<std::size_t>(std::max<off_t>(old_length - new_length, 0)), ' ');
    if (auto written = write_all_at(fd, text, 0); !written) return written;
    if (::fsync(fd) != 0) return failure(errno);
    if (new_length < old_length) {
        if (::ftruncate(fd, new_length) != 0) return failure(errno);
        if (::fsync(fd) != 0) return failure(errno);
    }
    return {};
}

// mkostemp's six characters after "<prefix>".
bool is_temporary_name(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    for (char c : name.substr(prefix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A save killed before its rename leaves its temporary file, which holds a key: remove those of
// earlier saves. A save in progress holds a lock on its own, which keeps it from another copy.
void remove_stale_temporaries(const std::filesystem::path& folder, std::string_view prefix) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    while (const dirent* entry = ::readdir(listing)) {
        if (!is_temporary_name(entry->d_name, prefix)) continue;
        Descriptor stale(::openat(::dirfd(listing), entry->d_name,
                                  O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
        if (stale.get() >= 0 && ::flock(stale.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

// Creates a temporary file from `pattern` (mkostemp: mode 0600) and locks it; `name` is left
// holding its name. Another copy's clean-up may remove it between the two steps: then the lock
// finds it without a name, and another is made.
int create_locked_temporary(const std::string& pattern, std::string& name) {
    for (int attempt = 0;; ++attempt) {
        name = pattern;
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return fd;
        ::flock(fd, LOCK_EX);
        struct stat created;
        if (attempt == 2 || ::fstat(fd, &created) != 0 || created.st_nlink > 0) return fd;
        ::close(fd);
    }
}

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    // Rewriting in place would write through a link; replacing its target keeps that.
    std::filesystem::path target = path;
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        std::error_code error;
        std::filesystem::path resolved = std::filesystem::canonical(path, error);
        if (!error) target = resolved;
    }

    // Opening the existing file for writing, without truncating it, is the one test of the right
    // to write it that also holds for root, read-only mounts and a folder of that name.
    Descriptor existing(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (existing.get() < 0 && errno != ENOENT) return failure(errno);

    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    const std::string prefix = "." + target.filename().string() + ".";
    remove_stale_temporaries(folder, prefix);
    std::string temporary;
    Descriptor fd(create_locked_temporary((folder / (prefix + "XXXXXX")).string(), temporary));
    if (fd.get() < 0) {
        // A folder that refuses new files may still hold a file the user may write: rewrite that
        // one in place rather than refuse a save that would work.
        const int error = errno;
        if ((error != EACCES && error != EPERM) || existing.get() < 0) return failure(error);
        return rewrite_in_place(existing.get(), bytes);
    }

    auto fail = [&](std::unexpected<std::string> error) {
        ::unlink(temporary.c_str());
        return error;
    };
    if (auto written = write_all_at(fd.get(), bytes, 0); !written)
        return fail(std::unexpected(written.error()));
    if (::fsync(fd.get()) != 0) return fail(failure(errno));
    // The descriptor stays open, and locked, until the rename; fsync has already reported any
    // write error that its close could.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        // A file mounted onto that name (a bind mount) cannot be renamed over, only rewritten.
        if ((error != EBUSY && error != EXDEV) || existing.get() < 0) return failure(error);
        return rewrite_in_place(existing.get(), bytes);
    }

    // Makes the rename itself durable; the new content is already safe, so a failure here is moot.
    Descriptor folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.get() >= 0) ::fsync(folder_fd.get());
    return {};
}

std::string debug_quoted_path(const std::filesystem::path& path) {
    return debug_quoted(path.native());
}

}  // namespace geoquill
