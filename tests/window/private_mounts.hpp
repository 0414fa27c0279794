// Mounts that only this test sees: the calling thread enters a mount namespace of its own, where
// a folder can be covered by an empty tmpfs without touching the rest of the machine. The font
// tests use it to decide which of the fixed font paths exist. Needs CAP_SYS_ADMIN (CI runs as
// root); each call gives the reason when it cannot be done.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace geoquill::test_window {

// nullopt on success, else why it failed.
std::optional<std::string> enter_private_mount_namespace();
std::optional<std::string> cover_with_empty_tmpfs(const std::filesystem::path& folder);

// Whether a child process could do both; asked without changing this process.
std::optional<std::string> private_mounts_unavailable();

}  // namespace geoquill::test_window
