#include "api/trust_store.hpp"

#include <atomic>

#ifdef _WIN32

// No OpenSSL of curl's to find here: the blob serves.
namespace geoquill {
namespace {
std::atomic<bool> REFUSE_FOR_TESTING{false};
}  // namespace

std::shared_ptr<void> attach_trust_store(const CurlApi&, CURL*, std::string_view) {
    return nullptr;
}

namespace detail {
std::size_t trust_store_builds() {
    return 0;
}
void refuse_trust_store_for_testing(bool refuse) {
    REFUSE_FOR_TESTING.store(refuse);
}
}  // namespace detail
}  // namespace geoquill

#else

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dynamic_library.hpp"

namespace geoquill {
namespace {

struct OpenSslApi {
    decltype(&::BIO_new_mem_buf) bio_new_mem_buf = nullptr;
    decltype(&::BIO_free) bio_free = nullptr;
    decltype(&::PEM_read_bio_X509_AUX) read_x509 = nullptr;
    decltype(&::X509_free) x509_free = nullptr;
    decltype(&::X509_STORE_new) store_new = nullptr;
    decltype(&::X509_STORE_free) store_free = nullptr;
    decltype(&::X509_STORE_up_ref) store_up_ref = nullptr;
    decltype(&::X509_STORE_add_cert) store_add_cert = nullptr;
    decltype(&::X509_STORE_set_flags) store_set_flags = nullptr;
    decltype(&::ERR_peek_last_error) err_peek_last_error = nullptr;
    decltype(&::ERR_clear_error) err_clear_error = nullptr;
    decltype(&::SSL_CTX_set1_cert_store) ctx_set1_cert_store = nullptr;
};

// Only the copies already in the process: a second OpenSSL beside curl's would make contexts
// and stores of two different libraries meet. Never unloaded, like libcurl.
std::optional<OpenSslApi> load_openssl() {
    auto crypto = DynamicLibrary::open_loaded("libcrypto.so.3");
    auto ssl = DynamicLibrary::open_loaded("libssl.so.3");
    if (!crypto || !ssl) return std::nullopt;
    OpenSslApi api;
    const bool found =
        crypto->find("BIO_new_mem_buf", api.bio_new_mem_buf) && crypto->find("BIO_free", api.bio_free) &&
        crypto->find("PEM_read_bio_X509_AUX", api.read_x509) && crypto->find("X509_free", api.x509_free) &&
        crypto->find("X509_STORE_new", api.store_new) && crypto->find("X509_STORE_free", api.store_free) &&
        crypto->find("X509_STORE_up_ref", api.store_up_ref) &&
        crypto->find("X509_STORE_add_cert", api.store_add_cert) &&
        crypto->find("X509_STORE_set_flags", api.store_set_flags) &&
        crypto->find("ERR_peek_last_error", api.err_peek_last_error) &&
        crypto->find("ERR_clear_error", api.err_clear_error) &&
        ssl->find("SSL_CTX_set1_cert_store", api.ctx_set1_cert_store);
    if (!found) return std::nullopt;
    crypto->keep_loaded();
    ssl->keep_loaded();
    return api;
}

struct CachedStore {
    std::string roots;
    X509_STORE* store;
};

// A handful of distinct roots texts at most (the shipped one; tests bring their own). The oldest
// goes first; requests still running keep their own reference. Stores are not freed at exit:
// OpenSSL's exit handler may already have run by then.
constexpr std::size_t CACHE_SIZE = 8;

struct StoreCache {
    std::mutex mutex;
    bool loaded = false;
    std::optional<OpenSslApi> api;
    std::vector<CachedStore> entries;  // most recently used last
    std::size_t builds = 0;
};

StoreCache CACHE;
std::atomic<bool> REFUSE_FOR_TESTING{false};

// As curl sets up its own store from a blob: every certificate, and a parse error fails the
// whole text, so that curl can judge such a text itself.
X509_STORE* build_store(const OpenSslApi& ssl, std::string_view roots) {
    X509_STORE* store = ssl.store_new();
    BIO* bio = ssl.bio_new_mem_buf(roots.data(), static_cast<int>(roots.size()));
    if (store == nullptr || bio == nullptr) {
        if (bio != nullptr) ssl.bio_free(bio);
        if (store != nullptr) ssl.store_free(store);
        return nullptr;
    }
    ssl.err_clear_error();
    std::size_t added = 0;
    bool ok = true;
    while (X509* cert = ssl.read_x509(bio, nullptr, nullptr, nullptr)) {
        ok = ok && ssl.store_add_cert(store, cert) == 1;
        added += ok;
        ssl.x509_free(cert);
    }
    const unsigned long last = ssl.err_peek_last_error();
    ok = ok && added > 0 && ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    ssl.err_clear_error();
    ssl.bio_free(bio);
    if (!ok) {
        ssl.store_free(store);
        return nullptr;
    }
    // The flags curl puts on the store it would have made.
    ssl.store_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// The cached store for `roots`, with a reference for the caller; null when none can be made.
X509_STORE* cached_store(std::string_view roots, const OpenSslApi*& api) {
    const std::lock_guard lock(CACHE.mutex);
    if (!CACHE.loaded) {
        CACHE.api = load_openssl();
        CACHE.loaded = true;
    }
    if (!CACHE.api) return nullptr;
    api = &*CACHE.api;
    const OpenSslApi& ssl = *CACHE.api;
    auto& entries = CACHE.entries;
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->roots == roots) {
            std::rotate(it, it + 1, entries.end());
            X509_STORE* store = entries.back().store;
            return ssl.store_up_ref(store) == 1 ? store : nullptr;
        }
    }
    X509_STORE* store = build_store(ssl, roots);
    ++CACHE.builds;
    if (store == nullptr) return nullptr;
    if (entries.size() == CACHE_SIZE) {
        ssl.store_free(entries.front().store);
        entries.erase(entries.begin());
    }
    entries.push_back({std::string(roots), store});
    return ssl.store_up_ref(store) == 1 ? store : nullptr;
}

CURLcode on_ssl_context(CURL*, void* context, void* user) {
    const auto& [api, store] = *static_cast<std::pair<const OpenSslApi*, X509_STORE*>*>(user);
    api->ctx_set1_cert_store(static_cast<SSL_CTX*>(context), store);
    return CURLE_OK;
}

// The caller's reference to the store, and what the callback reads.
struct Attached {
    Attached(const OpenSslApi* api, X509_STORE* store) : callback_data(api, store) {}
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached() { callback_data.first->store_free(callback_data.second); }
    std::pair<const OpenSslApi*, X509_STORE*> callback_data;
};

}  // namespace

std::shared_ptr<void> attach_trust_store(const CurlApi& curl, CURL* easy, std::string_view roots) {
    if (REFUSE_FOR_TESTING.load()) return nullptr;
    // Asked first, so a backend without the callback never pays for parsing the roots.
    if (curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context) != CURLE_OK) return nullptr;
    const OpenSslApi* api = nullptr;
    X509_STORE* store = cached_store(roots, api);
    if (store == nullptr) {
        curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, static_cast<void*>(nullptr));
        return nullptr;
    }
    auto attached = std::make_shared<Attached>(api, store);
    if (curl.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, static_cast<void*>(&attached->callback_data)) !=
        CURLE_OK) {
        curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, static_cast<void*>(nullptr));
        return nullptr;
    }
    return attached;
}

namespace detail {

std::size_t trust_store_builds() {
    const std::lock_guard lock(CACHE.mutex);
    return CACHE.builds;
}

void refuse_trust_store_for_testing(bool refuse) {
    REFUSE_FOR_TESTING.store(refuse);
}

}  // namespace detail
}  // namespace geoquill

#endif
