#include "api/curl_library.hpp"

#include "platform/log.hpp"

namespace geoquill {
namespace {

#ifdef _WIN32
constexpr const char* CURL_LIBRARY_NAME = "libcurl.dll";
#else
constexpr const char* CURL_LIBRARY_NAME = "libcurl.so.4";
#endif

std::optional<CurlApi> find_all(const DynamicLibrary& library) {
    CurlApi api;
    const bool found = library.find("curl_global_init", api.global_init) &&
                       library.find("curl_easy_init", api.easy_init) &&
                       library.find("curl_easy_cleanup", api.easy_cleanup) &&
                       library.find("curl_easy_setopt", api.easy_setopt) &&
                       library.find("curl_easy_getinfo", api.easy_getinfo) &&
                       library.find("curl_multi_init", api.multi_init) &&
                       library.find("curl_multi_cleanup", api.multi_cleanup) &&
                       library.find("curl_multi_add_handle", api.multi_add_handle) &&
                       library.find("curl_multi_remove_handle", api.multi_remove_handle) &&
                       library.find("curl_multi_perform", api.multi_perform) &&
                       library.find("curl_multi_poll", api.multi_poll) &&
                       library.find("curl_multi_info_read", api.multi_info_read);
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
