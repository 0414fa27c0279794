#include "api/curl_library.hpp"

#include "platform/log.hpp"

namespace geoquill {
namespace {

#ifdef _WIN32
constexpr const char* CURL_LIBRARY_NAME = "libcurl.dll";
#else
constexpr const char* CURL_LIBRARY_NAME = "libcurl.so.4";
#endif

template <class Function>
bool find(const DynamicLibrary& library, const char* name, Function& slot) {
    // dlsym and GetProcAddress give function addresses as data pointers; POSIX and Windows both
    // guarantee the round trip.
    slot = reinterpret_cast<Function>(library.symbol(name));
    return slot != nullptr;
}

std::optional<CurlApi> find_all(const DynamicLibrary& library) {
    CurlApi api;
    const bool found = find(library, "curl_global_init", api.global_init) &&
                       find(library, "curl_easy_init", api.easy_init) &&
                       find(library, "curl_easy_cleanup", api.easy_cleanup) &&
                       find(library, "curl_easy_setopt", api.easy_setopt) &&
                       find(library, "curl_easy_getinfo", api.easy_getinfo) &&
                       find(library, "curl_multi_init", api.multi_init) &&
                       find(library, "curl_multi_cleanup", api.multi_cleanup) &&
                       find(library, "curl_multi_add_handle", api.multi_add_handle) &&
                       find(library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                       find(library, "curl_multi_perform", api.multi_perform) &&
                       find(library, "curl_multi_poll", api.multi_poll) &&
                       find(library, "curl_multi_info_read", api.multi_info_read);
    if (!found) return std::nullopt;
    return api;
}

}  // namespace

constinit CurlLibrary CURL_LIBRARY(CURL_LIBRARY_NAME);

const CurlApi* CurlLibrary::get() {
    // The program makes its requests on one thread; the lock only keeps a second caller from
    // seeing a table half filled.
    const std::lock_guard lock(mutex_);
    if (api_) return &*api_;

    auto library = DynamicLibrary::open(name_);
    if (!library) {
        log_target("curl").debug("cannot load {}: {}", name_, library.error());
        return nullptr;
    }
    std::optional<CurlApi> api = find_all(*library);
    if (!api) {
        log_target("curl").debug("{} lacks a function the client needs", name_);
        return nullptr;
    }
    // Whatever curl_global_init sets up (TLS library state, exit handlers) must outlive it.
    library->keep_loaded();
    // Not before main, so a program that never makes a request never initialises curl or the TLS
    // library. curl 7.84 and later make this call thread-safe; before that it only has to come
    // before the first handle, which it does.
    if (api->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        log_target("curl").debug("curl_global_init failed");
        return nullptr;
    }
    api_ = api;
    return &*api_;
}

}  // namespace geoquill
