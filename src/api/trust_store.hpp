// The trusted roots as an OpenSSL certificate store, parsed once per distinct roots text and
// handed to every new TLS context of libcurl's (internal to the api library). Parsing the
// built-in set costs far more than the rest of a local request, and curl reads a CA blob again
// for every handle. Only certificates are shared: each request still gets its own handle,
// connection, TLS context and session.
//
// OpenSSL is not linked: its functions are taken from the copies libcurl already loaded. Where
// they cannot be found, or curl's TLS backend takes no context callback, the caller gives curl
// the PEM text itself (CURLOPT_CAINFO_BLOB).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "api/curl_library.hpp"

namespace geoquill {

// Makes every TLS context of `easy` (server and HTTPS proxy) trust exactly `roots`, through a
// shared store. The result holds the store until the request has ended; null when the store
// cannot serve and the caller must give the blob. Call only after libcurl is loaded.
std::shared_ptr<void> attach_trust_store(const CurlApi& curl, CURL* easy, std::string_view roots);

namespace detail {
// How many stores have been parsed in this process.
std::size_t trust_store_builds();
// While set, handles behave as under a TLS backend that refuses the context callback.
void refuse_trust_store_for_testing(bool refuse);
}  // namespace detail

}  // namespace geoquill
