// Loading a shared library at run time and finding its symbols, so that a dependency costs the
// process nothing until it is first needed. dynamic_library_posix.cpp and
// dynamic_library_windows.cpp implement it; CMake picks one.
#pragma once

#include <expected>
#include <string>

namespace geoquill {

// One loaded shared library, owned: it is unloaded when the object goes, unless keep_loaded()
// was called. Move-only.
class DynamicLibrary {
  public:
    // Loads `name` (UTF-8) by the platform's search for a bare library name: on POSIX the
    // loader's (symbols bound at once, kept local to the library); on Windows only the
    // executable's folder and the system folder. The error is the loader's own text.
    static std::expected<DynamicLibrary, std::string> open(const char* name);
    // The library `name` only if the process has loaded it already (as a dependency of another
    // one), so that no second copy of it comes in beside the first.
    static std::expected<DynamicLibrary, std::string> open_loaded(const char* name);

    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    // The address of the exported symbol `name`, or nullptr when the library has none.
    void* symbol(const char* name) const;

    // Sets `slot`, a function pointer, to the exported function `name`; false when there is
    // none. dlsym and GetProcAddress give function addresses as data pointers; POSIX and Windows
    // both guarantee the round trip.
    template <class Function>
    bool find(const char* name, Function& slot) const {
        slot = reinterpret_cast<Function>(symbol(name));
        return slot != nullptr;
    }

    // Gives up ownership: the library stays loaded for the rest of the process, so addresses
    // taken from it stay valid everywhere, exit handlers included.
    void keep_loaded() { handle_ = nullptr; }

  private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace geoquill
