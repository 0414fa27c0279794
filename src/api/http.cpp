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

struct Transfer {
    std::string body;
    std::chrono::milliseconds body_limit{};
    Clock::time_point body_deadline{};
    // The head of the response whose body is read has arrived; failures from here on are the body's.
    bool head_done = false;
    // A redirect head has arrived, so a refused URL from here on is the redirect's.
    bool redirecting = false;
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
        } else if (transfer.status >= 200) {
            transfer.head_done = true;
            transfer.body_deadline = Clock::now() + transfer.body_limit;
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    // No exception may cross curl's C frames: a body too large to hold ends the transfer, which
    // then fails as a body that could not be read.
    try {
        static_cast<Transfer*>(user)->body.append(data, size * count);
    } catch (const std::exception&) {
        return 0;
    }
    return size * count;
}

// curl's own diagnostics, line by line; request lines carry the key, so every line is redacted.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    const char* mark = type == CURLINFO_TEXT         ? "* "
                       : type == CURLINFO_HEADER_IN  ? "< "
                       : type == CURLINFO_HEADER_OUT ? "> "
                                                     : nullptr;
    if (mark == nullptr) return 0;  // bodies and TLS records stay out of the log
    auto& log = *static_cast<spdlog::logger*>(user);
    std::string_view text(data, size);
    while (!text.empty()) {
        const size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim_line(text.substr(0, end));
        if (!line.empty()) log.debug("{}{}", mark, redact_key(line));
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
    if (refused_url && transfer.redirecting) return network_failure(REDIRECT_ERROR);
    // A request that went out had its URL accepted; a refusal after that is about the reply
    // (such as a head that is no HTTP).
    long sent = 0;
    curl.easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    if ((refused_url || code == CURLE_NOT_BUILT_IN) && sent == 0) return network_failure(BUILDER_ERROR);
    return network_failure(SENDING_ERROR);
}

// Settings of one handle; false when curl refuses any of them.
bool set_up(const CurlApi& curl, CURL* easy, const HttpSettings& http, const std::string& url,
            const ProxyChoice& proxy, Transfer& transfer, spdlog::logger& curl_log) {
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
    set(CURLOPT_CAINFO_BLOB, &blob);
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO_BLOB, &blob);

    set(CURLOPT_PROXY, proxy.proxy.c_str());
    set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    // A proxy's CONNECT reply would otherwise look like the head of the response.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));

    if (curl_log.should_log(spdlog::level::debug)) {
        set(CURLOPT_DEBUGFUNCTION, &on_debug);
        set(CURLOPT_DEBUGDATA, static_cast<void*>(&curl_log));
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

std::expected<std::string, std::string> fetch_body(const HttpSettings& http, const std::string& url) {
    const ProxyChoice proxy = proxy_from_environment();
    spdlog::logger& curl_log = log_target("curl");

    // Without libcurl, or with one that lacks what the frame calls, no client can be set up.
    const CurlApi* const api = CURL_LIBRARY.get();
    if (api == nullptr) return std::unexpected(network_failure(BUILDER_ERROR));
    const CurlApi& curl = *api;

    const std::unique_ptr<CURL, decltype(curl.easy_cleanup)> easy(curl.easy_init(), curl.easy_cleanup);
    const std::unique_ptr<CURLM, decltype(curl.multi_cleanup)> multi(curl.multi_init(), curl.multi_cleanup);
    Transfer transfer;
    transfer.body_limit = http.body_limit;
    if (!easy || !multi || !set_up(curl, easy.get(), http, url, proxy, transfer, curl_log) ||
        curl.multi_add_handle(multi.get(), easy.get()) != CURLM_OK)
        return std::unexpected(network_failure(BUILDER_ERROR));

    // The multi interface lets this loop stop the transfer at the exact deadline of its phase:
    // the head's counted from here, the body's from the head's arrival (see on_header).
    const Clock::time_point head_deadline = Clock::now() + http.head_limit;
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
