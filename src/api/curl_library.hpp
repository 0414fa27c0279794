// libcurl, loaded at run time on the first request (internal to the api library): the process
// does not link it, so start-up pays nothing for it or for what it pulls in (OpenSSL, nghttp2,
// ...). curl/curl.h is included for its types and constants only; every call goes through
// CurlApi, the table of exactly the functions the request frame uses.
#pragma once

// The type-checking wrappers apply to calls by name, and there are none here.
#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/dynamic_library.hpp"

namespace geoquill {

// Each pointer has the type of the function's own declaration, variadic ones included.
struct CurlApi {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_multi_init) multi_init = nullptr;
    decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&::curl_multi_perform) multi_perform = nullptr;
    decltype(&::curl_multi_poll) multi_poll = nullptr;
    decltype(&::curl_multi_info_read) multi_info_read = nullptr;
};

// The process's one copy of libcurl. The first get() that succeeds loads the library, fills the
// table and runs curl_global_init; from then on the table is immutable and the library is never
// unloaded (so no curl_global_cleanup either: nothing may call curl after it, and the exit
// handlers of the libraries below curl still need their code). A load that fails is tried again
// by the next get().
class CurlLibrary {
  public:
    constexpr explicit CurlLibrary(const char* name) : name_(name) {}
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    // The table, or nullptr when the library cannot be loaded, lacks one of the functions or
    // fails to initialise.
    const CurlApi* get();

  private:
    const char* name_;
    std::mutex mutex_;
    std::optional<CurlApi> api_;
};

// Loaded on the first request.
extern CurlLibrary CURL_LIBRARY;

}  // namespace geoquill
