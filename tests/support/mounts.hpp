// Mounts that only the calling process sees, so that a refusal is real even for root: a private
// mount namespace (or, without the privilege for one, a user namespace that grants it), a tmpfs
// of a given size or an empty one over a folder, a read-only remount, a bind mount; and dropping
// to the unprivileged user "nobody". Each call gives nullopt on success, else the reason.
//
// Enter the namespace in a child (run_in_child) or in a test that runs in its own process, and
// before any thread starts: a process with threads cannot leave its mount namespace.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace geoquill::test {

using Refusal = std::optional<std::string>;

Refusal enter_private_mounts();
// A tmpfs over `folder` (created if missing) with mount options such as "size=16k,mode=0755".
Refusal mount_tmpfs(const std::filesystem::path& folder, const std::string& options);
// A private namespace in which `folder` is a tmpfs with `options`.
Refusal enter_private_tmpfs(const std::filesystem::path& folder, const std::string& options);
Refusal cover_with_empty_tmpfs(const std::filesystem::path& folder);
Refusal remount_read_only(const std::filesystem::path& mount_point);
// `source` (a file or a folder) seen at `target`, until unmount(target).
Refusal bind_mount(const std::filesystem::path& source, const std::filesystem::path& target);
Refusal unmount(const std::filesystem::path& target);

// In a child running as root: becomes the unprivileged user "nobody".
Refusal drop_privileges();

// Whether a child process could enter a private namespace and mount a tmpfs there; asked
// without changing this process.
Refusal private_mounts_unavailable();

}  // namespace geoquill::test
