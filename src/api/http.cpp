// The request frame over libcurl, called through the table of curl_library.hpp. Sections:
//   - percent-encoding and key redaction
//   - proxies from the environment
//   - one transfer: callbacks, the two time limits, the mapping of failures to the four texts
#include "api/http.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>

#include "api/builtin_roots.hpp"
#include "api/curl_library.hpp"
#include "api/trust_store.hpp"
#include "core/ascii.hpp"
#include "platform/log.hpp"

namespace geoquill {
namespace {

using Clock = std::chrono::steady_clock;

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Characters that end a percent-encoded key value inside curl's texts (request line, URLs in quotes).
bool ends_key_value(char c) {
    return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\'' || c == '"' || c == '\r' || c == '\n' ||
           c == '>';
}

// --- proxies -------------------------------------------------------------------------------------

// An empty variable counts as unset, so `HTTPS_PROXY=` does not hide a set ALL_PROXY.
const char* env_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

struct ProxyChoice {
    std::string proxy;     // empty: connect directly
    std::string no_proxy;  // hosts reached directly even with a proxy
};

// Set explicitly on every handle so that curl's own reading of the environment plays no part
// (it would also take http_proxy and ignore REQUEST_METHOD).
ProxyChoice proxy_from_environment() {
    // Under CGI, REQUEST_METHOD marks a process whose environment a client can write (httpoxy).
    if (std::getenv("REQUEST_METHOD") != nullptr) return {};
    ProxyChoice choice;
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        if (const char* value = env_value(name)) {
            choice.proxy = value;
            break;
        }
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
        if (const char* value = env_value(name)) {
            choice.no_proxy = value;
            break;
        }
    }
    return choice;
}

// --- one transfer --------------------------------------------------------------------------------

// Far above any real reply; an endless body stops here instead of filling memory.
constexpr size_t MAX_BODY_BYTES = size_t{16} << 20;

struct Transfer {
    const CurlApi* curl = nullptr;
    CURL* easy = nullptr;
    std::string body;
    std::chrono::milliseconds body_limit{};
    Clock::time_point head_deadline{};
    Clock::time_point body_deadline{};
    // The head of the response whose body is read has arrived; failures from here on are the body's.
    bool head_done = false;
    // A redirect head has arrived, so a refused URL from here on is the redirect's, unless a
    // request has gone out since (the size of all requests sent has grown past this).
    bool redirecting = false;
    long sent_before_redirect = 0;
    // The head being received.
    long status = 0;
    bool has_location = false;
};

std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Notes when a head is complete: a 1xx head or a redirect that curl follows leaves the head
// phase running; any other head starts the body's own limit.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const size_t space = line.find(' ');
        transfer.status =
            space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
        transfer.has_location = false;
    } else if (starts_with_ignoring_ascii_case(line, "location:")) {
        transfer.has_location = !trim_line(line.substr(9)).empty();
    } else if (trim_line(line).empty()) {
        if (transfer.status >= 300 && transfer.status < 400 && transfer.has_location) {
            transfer.redirecting = true;
            transfer.curl->easy_getinfo(transfer.easy, CURLINFO_REQUEST_SIZE, &transfer.sent_before_redirect);
        } else if (transfer.status >= 200) {
            transfer.head_done = true;
            transfer.body_deadline = Clock::now() + transfer.body_limit;
        }
    }
    return size * count;
}

Clock::time_point phase_deadline(const Transfer& transfer) {
    return transfer.head_done ? transfer.body_deadline : transfer.head_deadline;
}

// Returning less than given ends the transfer, which then fails as a body that could not be read.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    // A body that keeps coming would otherwise hold curl in one multi_perform past the deadline.
    if (n > MAX_BODY_BYTES - transfer.body.size() || Clock::now() >= phase_deadline(transfer)) return 0;
    // No exception may cross curl's C frames.
    try {
        transfer.body.append(data, n);
    } catch (const std::exception&) {
        return 0;
    }
    return n;
}

// Called by curl also while nothing arrives; ends the transfer once its phase's time is up.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return Clock::now() >= phase_deadline(*static_cast<Transfer*>(user)) ? 1 : 0;
}

struct DebugContext {
    spdlog::logger* log = nullptr;
    std::vector<std::string> secrets;
};

// `text` with every %XX decoded, as curl reads the user-info of a proxy URL.
std::string percent_decode(std::string_view text) {
    const auto hex = hex_digit_value;
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Where the user-info of the URL starting at `text` ends ('@'), or npos when it has none.
size_t user_info_end(std::string_view text) {
    const size_t authority_end = std::min(text.find_first_of("/?# \t'\"<>"), text.size());
    return text.substr(0, authority_end).rfind('@');
}

void add_secret(std::vector<std::string>& secrets, std::string value) {
    if (!value.empty()) secrets.push_back(std::move(value));
}

// What curl may show of the key and of the proxy's credentials, in every form it may show it.
std::vector<std::string> secrets_of(std::string_view key, std::string_view proxy) {
    std::vector<std::string> secrets;
    add_secret(secrets, std::string(key));
    add_secret(secrets, percent_encode(key));
    const size_t scheme = proxy.find("://");
    const std::string_view rest = scheme == std::string_view::npos ? proxy : proxy.substr(scheme + 3);
    const size_t at = user_info_end(rest);
    if (at != std::string_view::npos) {
        const std::string_view info = rest.substr(0, at);
        const size_t colon = std::min(info.find(':'), info.size());
        for (const std::string_view part :
             {info.substr(0, colon), info.substr(std::min(colon + 1, info.size()))}) {
            add_secret(secrets, std::string(part));
            add_secret(secrets, percent_decode(part));
        }
    }
    // Longest first, so that a secret inside another does not leave the rest of the longer one.
    std::sort(secrets.begin(), secrets.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return secrets;
}

// curl's own diagnostics, line by line; request lines carry the key, so every line is redacted.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    const char* mark = type == CURLINFO_TEXT         ? "* "
                       : type == CURLINFO_HEADER_IN  ? "< "
                       : type == CURLINFO_HEADER_OUT ? "> "
                                                     : nullptr;
    if (mark == nullptr) return 0;  // bodies and TLS records stay out of the log
    const auto& context = *static_cast<const DebugContext*>(user);
    std::string_view text(data, size);
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim_line(text.substr(0, end));
        if (!line.empty()) context.log->debug("{}{}", mark, redact_debug_line(line, context.secrets));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return 0;
}

std::string network_failure(std::string_view description) {
    return std::string(NETWORK_FAILURE_PREFIX) + std::string(description);
}

std::string decode_failure() {
    return std::string(DECODE_FAILURE_PREFIX) + std::string(DECODING_ERROR);
}

std::string failure_text(const CurlApi& curl, CURLcode code, const Transfer& transfer, CURL* easy) {
    if (transfer.head_done) return decode_failure();
    if (code == CURLE_TOO_MANY_REDIRECTS) return network_failure(REDIRECT_ERROR);
    const bool refused_url = code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL;
    // A request that went out had its URL accepted; a refusal after that is about the reply
    // (such as a head that is no HTTP), after a redirect as before one.
    long sent = 0;
    curl.easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    if (refused_url && transfer.redirecting && sent == transfer.sent_before_redirect)
        return network_failure(REDIRECT_ERROR);
    if ((refused_url || code == CURLE_NOT_BUILT_IN) && sent == 0) return network_failure(BUILDER_ERROR);
    return network_failure(SENDING_ERROR);
}

// Settings of one handle; false when curl refuses any of them. `trust` receives the shared store
// the handle uses, if any; it must outlive the transfer.
bool set_up(const CurlApi& curl, CURL* easy, const HttpSettings& http, const std::string& url,
            const ProxyChoice& proxy, Transfer& transfer, DebugContext& debug, std::shared_ptr<void>& trust) {
    const std::string_view roots =
        http.roots_pem.empty() ? builtin_roots_pem() : std::string_view(http.roots_pem);
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = ok && curl.easy_setopt(easy, option, value) == CURLE_OK;
    };

    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(http.max_redirects));
    set(CURLOPT_NOSIGNAL, 1L);

    // Only the roots given here: no CA file, no CA folder, for the server and for an HTTPS proxy.
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    if (ok) trust = attach_trust_store(curl, easy, roots);
    if (!trust) {
        set(CURLOPT_CAINFO_BLOB, &blob);
        set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
    }

    set(CURLOPT_PROXY, proxy.proxy.c_str());
    set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    // A proxy's CONNECT reply would otherwise look like the head of the response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);

    if (debug.log->should_log(spdlog::level::debug)) {
        set(CURLOPT_DEBUGFUNCTION, &on_debug);
        set(CURLOPT_DEBUGDATA, static_cast<void*>(&debug));
        set(CURLOPT_VERBOSE, 1L);
    }
    return ok;
}

}  // namespace

std::string percent_encode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(upper_hex_digit(c >> 4));
            out.push_back(upper_hex_digit(c));
        }
    }
    return out;
}

std::string redact_key(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t found = text.find("key=", pos);
        if (found == std::string_view::npos) break;
        size_t value_end = found + 4;
        while (value_end < text.size() && !ends_key_value(text[value_end])) ++value_end;
        out.append(text.substr(pos, found + 4 - pos));
        out.append("***");
        pos = value_end;
    }
    out.append(text.substr(std::min(pos, text.size())));
    return out;
}

std::string redact_debug_line(std::string_view line, const std::vector<std::string>& secrets) {
    std::string text;
    bool header_value_hidden = false;
    for (const std::string_view name : {"authorization:", "proxy-authorization:"}) {
        if (starts_with_ignoring_ascii_case(line, name)) {
            text = std::string(line.substr(0, name.size())) + " ***";
            header_value_hidden = true;
        }
    }
    if (!header_value_hidden) {
        // user:password@ in any URL, such as a proxy's.
        std::string_view rest = line;
        while (!rest.empty()) {
            const size_t scheme = rest.find("://");
            if (scheme == std::string_view::npos) break;
            text.append(rest.substr(0, scheme + 3));
            rest.remove_prefix(scheme + 3);
            const size_t at = user_info_end(rest);
            if (at != std::string_view::npos) {
                text.append("***");
                rest.remove_prefix(at);
            }
        }
        text.append(rest);
        text = redact_key(text);
    }
    for (const std::string& secret : secrets) {
        size_t pos = 0;
        while ((pos = text.find(secret, pos)) != std::string::npos) {
            text.replace(pos, secret.size(), "***");
            pos += 3;
        }
    }
    return text;
}

std::expected<std::string, std::string> fetch_body(const HttpSettings& http, const std::string& url,
                                                   std::string_view key) {
    const ProxyChoice proxy = proxy_from_environment();
    DebugContext debug{&log_target("curl"), {}};
    if (debug.log->should_log(spdlog::level::debug)) debug.secrets = secrets_of(key, proxy.proxy);

    // Without libcurl, or with one that lacks what the frame calls, no client can be set up.
    const CurlApi* const api = CURL_LIBRARY.get();
    if (api == nullptr) return std::unexpected(network_failure(BUILDER_ERROR));
    const CurlApi& curl = *api;

    // Released after the handles, whose callbacks read it.
    std::shared_ptr<void> trust;
    const std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
    const std::unique_ptr<CURLM, decltype(curl.multi_cleanup)> multi(curl.multi_init(), curl.multi_cleanup);
    Transfer transfer;
    transfer.curl = &curl;
    transfer.easy = easy.get();
    transfer.body_limit = http.body_limit;
    if (!easy || !multi || !set_up(curl, easy.get(), http, url, proxy, transfer, debug, trust) ||
        curl.multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return std::unexpected(network_failure(BUILDER_ERROR));

    // The multi interface lets this loop stop the transfer at the exact deadline of its phase:
    // the head's counted from here, the body's from the head's arrival (see on_header); the
    // callbacks stop it there too while curl is busy reading.
    transfer.head_deadline = Clock::now() + http.head_limit;
    const Clock::time_point head_deadline = transfer.head_deadline;
    bool timed_out = false;
    int running = 1;
    while (true) {
        if (curl.multi_perform(multi.get(), &running) != CURLM_OK) {
            running = -1;
            break;
        }
        if (running == 0) break;
        const Clock::time_point deadline = transfer.head_done ? transfer.body_deadline : head_deadline;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        const int wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1000));
        if (curl.multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
            running = -1;
            break;
        }
    }

    CURLcode code = CURLE_OK;
    if (timed_out) {
        code = CURLE_OPERATION_TIMEDOUT;
    } else if (running < 0) {
        code = CURLE_RECV_ERROR;
    } else {
        int left = 0;
        code = CURLE_RECV_ERROR;
        while (CURLMsg* message = curl.multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get())
                code = message->data.result;
        }
    }
    curl.multi_remove_handle(multi.get(), easy.get());

    if (code != CURLE_OK) return std::unexpected(failure_text(curl, code, transfer, easy.get()));
    return std::move(transfer.body);
}

}  // namespace geoquill
