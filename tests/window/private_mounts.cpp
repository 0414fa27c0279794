/*
 * Gives the calling process its own view of the mounts and hides a folder there under an empty
 * tmpfs. The namespace has to be entered before a folder is covered; the availability check tries
 * both steps in that order.
 */
#include "window/private_mounts.hpp"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace geoquill::test_window {

std::optional<std::string> enter_private_mount_namespace() {
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Without this, mounts made here would propagate back to the machine's namespace.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("making / private: ") + std::strerror(errno);
    }
    return std::nullopt;
}

std::optional<std::string> cover_with_empty_tmpfs(const std::filesystem::path& folder) {
    // An error here can be ignored, because mounting on a missing folder fails and is reported
    // below.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return "mounting a tmpfs on " + folder.string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

std::optional<std::string> private_mounts_unavailable() {
    // The trial runs in a child, whose namespace and mount vanish when it exits.
    const pid_t child = fork();
    if (child == 0) {
        // An empty optional means success, hence the negations.
        const bool ok = !enter_private_mount_namespace() && !cover_with_empty_tmpfs("/mnt");
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::string("a private mount namespace with a tmpfs needs CAP_SYS_ADMIN (run as root)");
    }
    return std::nullopt;
}

}  // namespace geoquill::test_window
