// Shared libraries on Windows: LoadLibraryExW and GetProcAddress.
#include "platform/dynamic_library.hpp"

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <utility>

#include "platform/platform.hpp"

namespace geoquill {

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const char* name) {
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (length <= 0) return std::unexpected(os_error(static_cast<int>(::GetLastError())).description);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), length);
    // A bare name given to LoadLibraryW is also looked for in the current folder and along PATH,
    // where anyone can plant a DLL of that name; the library and its own dependencies are taken
    // only from beside the executable or from the system folder.
    HMODULE module = ::LoadLibraryExW(wide.c_str(), nullptr,
                                      LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return std::unexpected(os_error(static_cast<int>(::GetLastError())).description);
    return DynamicLibrary(module);
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::open_loaded(const char* name) {
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
    if (length <= 0) return std::unexpected(os_error(static_cast<int>(::GetLastError())).description);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(), length);
    // A reference of its own, so that FreeLibrary in the destructor balances it.
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(0, wide.c_str(), &module))
        return std::unexpected(os_error(static_cast<int>(::GetLastError())).description);
    return DynamicLibrary(module);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* DynamicLibrary::symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace geoquill
