/*
 * Wraps the mount and identity system calls so that a failure comes back as text with the system's
 * reason. enter_private_mounts() has to succeed before the mounting functions run, as they act on
 * whatever namespace the process is in. The combined functions keep that order and stop at the
 * first refusal. private_mounts_unavailable() tries the same steps in a child, which leaves the
 * caller's own mounts alone.
 */
#include "support/mounts.hpp"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "support/child_process.hpp"

namespace geoquill::test {

namespace {

constexpr uid_t NOBODY = 65534;

// Reads errno, so call it straight after the failed call.
std::string because(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool write_proc_file(const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    // The kernel accepts or rejects the text when it is written, so the flush brings that verdict
    // here instead of losing it in the destructor.
    return static_cast<bool>(out.flush());
}

// Without the privilege for a mount namespace, a user namespace of its own can grant it.
Refusal enter_user_namespace() {
    // Read before unshare(), because until the maps are written the new namespace shows the
    // overflow ids instead.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return because("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    // An unprivileged process may write gid_map only after setgroups is denied. The map "0 1000 1"
    // makes outside user 1000 appear as root inside, for that one id.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        return "cannot map the user into its namespace";
    }
    return std::nullopt;
}

}  // namespace

Refusal enter_private_mounts() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Saved now, since the second attempt overwrites errno; if both fail, the caller sees both
        // reasons.
        const std::string first = because("unshare(CLONE_NEWNS)");
        if (Refusal reason = enter_user_namespace()) return first + "; " + *reason;
    }
    // Without this, mounts made here would propagate back to the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return because("making mounts private");
    }
    return std::nullopt;
}

Refusal mount_tmpfs(const std::filesystem::path& folder, const std::string& options) {
    std::error_code ignored;
    // An error here needs no report: if the folder is missing, the mount below fails and gives the
    // reason.
    std::filesystem::create_directories(folder, ignored);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return because("mounting a tmpfs on " + folder.string());
    }
    return std::nullopt;
}

Refusal enter_private_tmpfs(const std::filesystem::path& folder, const std::string& options) {
    if (Refusal reason = enter_private_mounts()) return reason;
    return mount_tmpfs(folder, options);
}

Refusal cover_with_empty_tmpfs(const std::filesystem::path& folder) {
    return mount_tmpfs(folder, "mode=0755");
}

Refusal remount_read_only(const std::filesystem::path& mount_point) {
    if (::mount(nullptr, mount_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        return because("remounting " + mount_point.string() + " read-only");
    }
    return std::nullopt;
}

Refusal bind_mount(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return because("bind-mounting " + source.string() + " over " + target.string());
    }
    return std::nullopt;
}

Refusal unmount(const std::filesystem::path& target) {
    if (::umount(target.c_str()) != 0) return because("unmounting " + target.string());
    return std::nullopt;
}

Refusal drop_privileges() {
    // The user id goes last, because giving up root first would take away the right to change the
    // groups. It needs real root: in the fallback user namespace setgroups is denied.
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
        return because("cannot become nobody");
    }
    return std::nullopt;
}

Refusal private_mounts_unavailable() {
    const ChildReport report = run_in_child(
        [] { return !enter_private_mounts() && !cover_with_empty_tmpfs("/mnt") ? "" : "refused"; });
    // A child that did not complete counts as a refusal too.
    if (!report.completed || !report.text.empty()) {
        return std::string("a private mount namespace with a tmpfs needs CAP_SYS_ADMIN (run as root)");
    }
    return std::nullopt;
}

}  // namespace geoquill::test
