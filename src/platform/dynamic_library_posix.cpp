// Shared libraries on POSIX systems: dlopen and dlsym.
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace geoquill {

namespace {

std::expected<void*, std::string> load(const char* name, int extra_flags) {
    // RTLD_NOW: a library with an unresolvable symbol fails here, not in the middle of a call.
    // RTLD_LOCAL: its symbols do not take part in resolving anyone else's.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | extra_flags);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        return std::unexpected(std::string(error != nullptr ? error : name));
    }
    return handle;
}

}  // namespace

std::expected<DynamicLibrary, std::string> DynamicLibrary::open(const char* name) {
    auto handle = load(name, 0);
    if (!handle) return std::unexpected(handle.error());
    return DynamicLibrary(*handle);
}

std::expected<DynamicLibrary, std::string> DynamicLibrary::open_loaded(const char* name) {
    auto handle = load(name, RTLD_NOLOAD);
    if (!handle) return std::unexpected(handle.error());
    return DynamicLibrary(*handle);
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace geoquill
