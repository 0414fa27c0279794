// Sections: certificates (OpenSSL), the listener shared by both servers, the HTTPS server,
// the CONNECT proxy. Plain sockets and OpenSSL rather than an HTTP library, so that the head,
// the body and a broken-off body leave exactly when a test says.
#include "https_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace geoquill::test {
namespace {

using namespace std::chrono_literals;

// Takes the oldest entry of this thread's OpenSSL error queue, so it belongs right after the call
// that failed. The text is cut to fit `detail`.
[[noreturn]] void fail(const std::string& what) {
    char detail[256] = "";
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::runtime_error(what + ": " + detail);
}

// --- certificates --------------------------------------------------------------------------------

struct KeyFree {
    // With these deleters a unique_ptr owns each OpenSSL object, so an exception from fail()
    // part-way through a function still frees what was made before it.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// The memory belongs to the BIO, so the bytes are copied into a string before the caller lets the
// BIO go.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

// The BIO reads straight from `pem` without copying it, so the string must outlive the returned
// Bio. read_key() and read_cert() keep to this by using it within one expression.
Bio bio_of(const std::string& pem) {
    return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

Key read_key(const std::string& pem) {
    Key key(PEM_read_bio_PrivateKey(bio_of(pem).get(), nullptr, nullptr, nullptr));
    if (!key) fail("reading a test key");
    return key;
}

Cert read_cert(const std::string& pem) {
    Cert cert(PEM_read_bio_X509(bio_of(pem).get(), nullptr, nullptr, nullptr));
    if (!cert) fail("reading a test certificate");
    return cert;
}

// No cipher and no passphrase are given, so the key is written unencrypted and read_key() can load
// it without asking for anything.
std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        fail("writing a key");
    return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_X509(bio.get(), cert) != 1) fail("writing a certificate");
    return bio_text(bio.get());
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) fail("making a test key");
    return key;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". Some values are worked
// out from the certificates in the context: "hash" reads the key of `cert`, and "keyid" reads the
// identifier extension of `issuer`, so both must be in place before the call.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1)
        fail("adding a certificate extension");
    // X509_add_ext stores a copy, so this one is still ours to free.
    X509_EXTENSION_free(extension);
}

// `issuer` null: a self-signed authority with `key`; else a server certificate for the IP
// address `common_name`.
Cert new_cert(std::string_view common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
              bool authority) {
    Cert cert(X509_new());
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the serial within eight bytes: a DER integer with that bit set
    // would need a leading zero byte to stay positive.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
    BN_free(number);
    // Validity starts an hour in the past, so a small clock difference does not make a new
    // certificate "not yet valid". It ends seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.data()),
                               static_cast<int>(common_name.size()), -1, 0);
    // A self-signed certificate acts as its own signer, which is why its subject name and public
    // key are filled in above: the issuer name and the key identifiers are taken from them.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Must follow the subject key identifier: for a self-signed authority the signer is this same
    // certificate, and the identifier just added is the one looked up here.
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // The address goes in as an IP entry, since a client that connects to a bare IP address
        // compares it with these entries and not with DNS names.
        add_extension(cert.get(), signer, NID_subject_alt_name, ("IP:" + std::string(common_name)).c_str());
    }
    // Signing comes last because the signature covers every field and extension set above.
    // X509_sign returns the signature's size, so 0 means failure.
    if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) fail("signing");
    return cert;
}

// --- listener ------------------------------------------------------------------------------------

// Accepts on 127.0.0.1:<ephemeral> and serves each connection on a thread of its own. stop()
// wakes every blocked socket call (shutdown) and every wait_for, then joins all threads.
class Listener {
  public:
    using Serve = std::function<void(int fd)>;

    explicit Listener(Serve serve) : serve_(std::move(serve)) {
        // A client that hangs up would otherwise kill the test process on the next write.
        std::signal(SIGPIPE, SIG_IGN);
        // Port 0 asks the kernel for a free port, and getsockname then reports which one it gave,
        // so several servers can run side by side.
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listen_fd_ < 0 ||
            ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listen_fd_, 64) != 0 ||
            ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        port_ = ntohs(address.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
        // The thread starts last, once the socket, the port and the pipe it uses are all in place.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~Listener() { stop(); }

    // A second call returns at once, so an owner may stop the listener before its destructor does.
    // It must not be called from a connection's own thread, which would then try to join itself.
    void stop() {
        {
            // Setting the flag and shutting the sockets down under one lock leaves no gap: a
            // connection is either in `open_` and woken here, or it comes to track() later and is
            // turned away.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            stopping_ = true;
            for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        changed_.notify_all();
        // The acceptor blocks in poll() rather than on the condition variable, so it needs a byte
        // in the pipe to wake it.
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write(wake_[1], &byte, 1);
        // The acceptor goes first because it alone adds workers; after that the list can no longer
        // change. The mutex is free by now, as finishing workers need it for untrack().
        acceptor_.join();
        for (auto& worker : workers_) worker.thread.join();
        workers_.clear();
        ::close(listen_fd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    int port() const { return port_; }

    // Sleeps for `duration`; false when the listener stops first.
    bool wait_for(std::chrono::milliseconds duration) {
        // The mutex is released during the wait, so other connections carry on. A zero duration
        // does not sleep but still reports whether the listener is stopping.
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, duration, [this] { return stopping_; });
    }

    // Another socket (such as a proxy's upstream) that stop() must wake.
    bool track(int fd) {
        // On false the socket was not recorded and stays with the caller, who must close it.
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        open_.insert(fd);
        return true;
    }
    // Call this before closing the socket. The kernel may give a closed descriptor's number to a
    // new socket, and stop() would then shut down the wrong one.
    void untrack(int fd) {
        std::lock_guard lock(mutex_);
        open_.erase(fd);
    }

  private:
    struct Worker {
        std::thread thread;
        // Shared between the list entry and the running thread, which sets it as its last step.
        std::shared_ptr<std::atomic<bool>> done;
    };

    void accept_loop() {
        while (true) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // A failed poll, for example one interrupted by a signal, is simply tried again.
            if (::poll(fds, 2, -1) < 0) continue;
            // The pipe is looked at before the listening socket, so a stop wins over a connection
            // that is waiting at the same moment.
            if (fds[1].revents != 0) return;
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // stop() may have begun between the poll and this point. It did not see this socket,
            // so the socket is closed here and no worker is started.
            if (!track(fd)) {
                ::close(fd);
                return;
            }
            // Finished threads are collected only when a new connection arrives; those left at the
            // end are joined by stop().
            reap();
            auto done = std::make_shared<std::atomic<bool>>(false);
            workers_.push_back({std::thread([this, fd, done] {
                                    serve_(fd);
                                    untrack(fd);
                                    ::close(fd);
                                    done->store(true);
                                }),
                                done});
        }
    }

    // Joins finished connection threads, so a long benchmark does not pile them up.
    void reap() {
        for (auto it = workers_.begin(); it != workers_.end();) {
            if (it->done->load()) {
                // The flag is the thread's last action, so this join hardly waits and does not
                // hold up accepting.
                it->thread.join();
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
    }

    Serve serve_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::set<int> open_;
    std::list<Worker> workers_;  // touched by the accept thread, then by stop() after joining it
    std::thread acceptor_;
};

// The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
// The casts matter since tolower is undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Expects the head without its closing blank line. For "GET /a?x=1 HTTP/1.1" the spaces are at 3
// and 10, which gives the target "/a?x=1", the path "/a" and the query "x=1". A first line with
// fewer than two spaces yields nullopt.
std::optional<ReceivedRequest> parse_head(std::string_view head) {
    ReceivedRequest request;
    size_t line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const size_t a = first.find(' ');
    const size_t b = first.find(' ', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) return std::nullopt;
    request.method = first.substr(0, a);
    request.target = first.substr(a + 1, b - a - 1);
    const size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    // Each round starts just after the previous line break and ends with the line that has none.
    // Lines without a colon are skipped; repeated header names are kept as separate entries in the
    // order received.
    while (line_end != std::string_view::npos) {
        const size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, line_end == std::string_view::npos ? head.npos : line_end - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    }
    return request;
}

const char* reason_of(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

// Sends at most 16384 bytes per call, the most one TLS record carries, which also keeps the length
// within the int that SSL_write takes. False means the peer has gone or stop() has shut the socket
// down.
bool write_all_tls(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        const int n = SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 16384)));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool write_all_plain(int fd, std::string_view data) {
    while (!data.empty()) {
        // send() may take only part of the data, so the loop continues with the rest.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

// --- certificates, public part -------------------------------------------------------------------

TestAuthority::TestAuthority(std::string_view common_name) {
    const Key key = new_key();
    const Cert cert = new_cert(common_name, key.get(), nullptr, nullptr, true);
    certificate_pem_ = cert_pem(cert.get());
    private_key_pem_ = key_pem(key.get());
}

// The authority is kept as PEM text and parsed anew for each call. Every certificate gets a fresh
// key of its own, signed with the authority's key.
Identity TestAuthority::issue(std::string_view ip_address) const {
    const Key issuer_key = read_key(private_key_pem_);
    const Cert issuer = read_cert(certificate_pem_);
    const Key key = new_key();
    const Cert cert = new_cert(ip_address, key.get(), issuer.get(), issuer_key.get(), false);
    return {cert_pem(cert.get()), key_pem(key.get())};
}

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const Header& h : headers)
        if (equal_ignoring_case(h.name, name)) return h.value;
    return std::nullopt;
}

Reply json_reply(std::string body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    reply.headers.push_back({"Content-Type", "application/json;charset=UTF-8"});
    return reply;
}

Reply redirect_reply(std::string location, int status) {
    Reply reply;
    reply.status = status;
    reply.headers.push_back({"Location", std::move(location)});
    return reply;
}

// --- HTTPS server --------------------------------------------------------------------------------

struct HttpsServer::Impl {
    Impl(const TestAuthority& signer, std::string_view certified_address)
        : authority_pem(signer.certificate_pem()) {
        // The certificate and key go through PEM text and are read back here. The context takes
        // its own reference to each, so the temporaries may be freed at the end of the statement.
        const Identity identity = signer.issue(certified_address);
        ctx = SSL_CTX_new(TLS_server_method());
        if (ctx == nullptr || SSL_CTX_use_certificate(ctx, read_cert(identity.certificate_pem).get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, read_key(identity.private_key_pem).get()) != 1)
            fail("setting up the test server's TLS");
        listener = std::make_unique<Listener>([this](int fd) { serve(fd); });
    }

    // The context is a plain pointer freed here, before any member is destroyed, so the connection
    // threads that use it must be stopped first.
    ~Impl() {
        listener->stop();
        SSL_CTX_free(ctx);
    }

    Reply dispatch(const ReceivedRequest& request) {
        Handler handler;
        {
            // The request is recorded before its handler runs, so a handler that asks for
            // requests() finds its own request there. The handler is copied out and called after
            // the lock is released: it may call on() or requests() itself, and a slow one does not
            // hold up other connections.
            std::lock_guard lock(mutex);
            requests.push_back(request);
            const auto route = routes.find(request.path);
            if (route != routes.end()) handler = route->second;
        }
        if (handler) return handler(request);
        Reply missing;
        missing.status = 404;
        missing.body = "<html><body>no route</body></html>";
        missing.headers.push_back({"Content-Type", "text/html"});
        return missing;
    }

    // Writes one reply; false when the connection must end after it.
    bool answer(SSL* ssl, const Reply& reply) {
        // Even with no delay set, wait_for() is what notices a stopping listener before anything
        // is sent.
        if (!listener->wait_for(reply.head_delay) || reply.hang_up) return false;
        // Raw bytes replace the whole reply, status line included, and the connection ends after
        // them.
        if (reply.raw) {
            write_all_tls(ssl, *reply.raw);
            return false;
        }
        std::string head =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
        // Without a length the client cannot tell where an endless body finishes. Otherwise the
        // full size is announced even when `cut_after` will shorten what is sent.
        if (!reply.endless) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const Header& h : reply.headers) head += h.name + ": " + h.value + "\r\n";
        head += "\r\n";
        if (!write_all_tls(ssl, head) || !listener->wait_for(reply.body_delay)) return false;
        if (reply.endless) {
            constexpr size_t MAX_ENDLESS_BYTES = size_t{1} << 30;
            // The body is repeated until the client hangs up, the listener stops or 1 GiB has gone
            // out. An empty body would never advance the count, hence the check.
            for (size_t sent = 0; sent < MAX_ENDLESS_BYTES && !reply.body.empty(); sent += reply.body.size())
                if (!write_all_tls(ssl, reply.body)) break;
            return false;
        }
        // A 10-byte body with `cut_after` 4 announces 10 bytes, sends 4 and then ends the
        // connection, so the client sees a body broken off.
        const std::string_view body =
            std::string_view(reply.body).substr(0, reply.cut_after.value_or(reply.body.size()));
        if (reply.byte_interval > 0ms) {
            for (size_t i = 0; i < body.size(); ++i) {
                // The pause falls between bytes, not before the first: three bytes take two
                // intervals.
                if (i > 0 && !listener->wait_for(reply.byte_interval)) return false;
                if (!write_all_tls(ssl, body.substr(i, 1))) return false;
            }
        } else if (!write_all_tls(ssl, body)) {
            return false;
        }
        // A body that was cut short must end the connection, or the client would go on waiting for
        // the remaining bytes.
        return !reply.cut_after.has_value();
    }

    void serve(int fd) {
        const int connection = ++connections;
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // Turns false when the handshake or a read fails. A reply that ends the connection leaves
        // it true, so the client still gets an orderly TLS close after it.
        bool clean = SSL_accept(ssl) == 1;
        std::string buffer;
        while (clean) {
            size_t end;
            // A head may arrive in pieces, so reading goes on until its blank line is in the
            // buffer. Bytes beyond it stay there and begin the next request.
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                char chunk[4096];
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) {
                    clean = false;
                    break;
                }
                buffer.append(chunk, static_cast<size_t>(n));
            }
            if (!clean) break;
            std::optional<ReceivedRequest> request = parse_head(std::string_view(buffer).substr(0, end));
            buffer.erase(0, end + 4);
            if (!request) break;
            request->connection = connection;
            request->tls_resumed = SSL_session_reused(ssl) == 1;
            if (!answer(ssl, dispatch(*request))) break;
        }
        // OpenSSL does not allow a shutdown after a failed handshake or a fatal read error, so
        // this is skipped then. SSL_free leaves the socket open; the listener's worker closes it.
        if (clean) SSL_shutdown(ssl);
        SSL_free(ssl);
    }

    std::string authority_pem;
    SSL_CTX* ctx = nullptr;
    std::atomic<int> connections{0};
    mutable std::mutex mutex;
    std::map<std::string, Handler> routes;
    std::vector<ReceivedRequest> requests;
    std::unique_ptr<Listener> listener;  // last: its threads use everything above
};

HttpsServer::HttpsServer() : HttpsServer(TestAuthority()) {}

// Only PEM text is taken from `signer`, so a temporary authority, as in the default constructor,
// is enough.
HttpsServer::HttpsServer(const TestAuthority& signer, std::string_view certified_address)
    : impl_(std::make_unique<Impl>(signer, certified_address)) {}

HttpsServer::~HttpsServer() = default;

// Replaces an earlier handler for the same path, also while the server is running. Paths are
// matched whole and without their query.
void HttpsServer::on(std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[std::move(path)] = std::move(handler);
}

void HttpsServer::on(std::string path, Reply reply) {
    // The stored reply is copied for every request, so it can be served any number of times. The
    // lock is taken by the other overload.
    on(std::move(path), [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
}

int HttpsServer::port() const {
    return impl_->listener->port();
}

std::string HttpsServer::origin() const {
    return "https://127.0.0.1:" + std::to_string(port());
}

const std::string& HttpsServer::authority_pem() const {
    return impl_->authority_pem;
}

// Returns a copy, since connection threads may add to the list as soon as the lock is released.
std::vector<ReceivedRequest> HttpsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

void HttpsServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
    impl_->requests.shrink_to_fit();
}

Service HttpsServer::service(std::chrono::milliseconds limit) const {
    Service service{.origin = origin(), .http = {}};
    // The client is given this server's own authority as its roots, which lets it accept a
    // certificate that no public authority signed.
    service.http.roots_pem = authority_pem();
    service.http.head_limit = limit;
    service.http.body_limit = limit;
    return service;
}

// --- CONNECT proxy -------------------------------------------------------------------------------

namespace {

std::string base64(std::string_view data) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // appends. Three bytes need 5 places; the call returns 4, and the resize drops the NUL.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

struct ConnectProxy::Impl {
    explicit Impl(std::optional<std::string> credentials) {
        if (credentials) required_authorization = "Basic " + base64(*credentials);
        listener = std::make_unique<Listener>([this](int fd) { serve(fd); });
    }
    // Stops the threads while the mutex and the tunnel list they use still exist.
    ~Impl() { listener->stop(); }

    void serve(int client) {
        std::string buffer;
        std::optional<ReceivedRequest> request;
        // A few refused attempts at most on one connection.
        for (int attempt = 0; attempt < 4; ++attempt) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                char chunk[4096];
                const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<size_t>(n));
            }
            request = parse_head(std::string_view(buffer).substr(0, end));
            buffer.erase(0, end + 4);
            if (!request || request->method != "CONNECT") {
                write_all_plain(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
                return;
            }
            if (required_authorization.empty() ||
                request->header("Proxy-Authorization") == required_authorization)
                break;
            // Cleared on each refusal, so that after the fourth one the loop ends with no request
            // and the connection is dropped below instead of being tunnelled.
            request.reset();
            if (!write_all_plain(client,
                                 "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n"))
                return;
        }
        if (!request) return;
        {
            std::lock_guard lock(mutex);
            // Recorded before the address check, so tests also see the targets that are refused.
            tunnels.push_back(request->target);
        }
        // Tests talk only to servers of their own; nothing leaves the machine.
        const std::string prefix = "127.0.0.1:";
        if (!request->target.starts_with(prefix)) {
            write_all_plain(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(request->target.substr(prefix.size()))));
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The upstream socket is registered so that stop() can wake a connect or a pump blocked on
        // it. When the listener is already stopping, nothing else will close the socket, so it is
        // done here.
        if (upstream < 0 || !listener->track(upstream)) {
            if (upstream >= 0) ::close(upstream);
            return;
        }
        if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            write_all_plain(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        } else if (write_all_plain(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                   write_all_plain(upstream, buffer)) {
            // Bytes the client sent right behind its CONNECT head were already read into `buffer`;
            // they have been passed on by now, before the two sockets are joined.
            pump(client, upstream);
        }
        listener->untrack(upstream);
        ::close(upstream);
    }

    // Copies in both directions until either side closes or fails, then gives up both. There is no
    // timeout: stop() ends it by shutting down both sockets, which makes poll() return and recv()
    // report the end.
    static void pump(int a, int b) {
        char chunk[16384];
        while (true) {
            pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) return;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) continue;
                // A hang-up also sets `revents`, so a closed peer comes through here as a recv()
                // of 0.
                const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0 ||
                    !write_all_plain(fds[1 - i].fd, std::string_view(chunk, static_cast<size_t>(n))))
                    return;
            }
        }
    }

    std::string required_authorization;  // empty: any CONNECT is tunnelled
    mutable std::mutex mutex;
    std::vector<std::string> tunnels;
    std::unique_ptr<Listener> listener;  // last: its threads use everything above
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>(std::nullopt)) {}

ConnectProxy::ConnectProxy(std::string user_password)
    : impl_(std::make_unique<Impl>(std::move(user_password))) {}

ConnectProxy::~ConnectProxy() = default;

int ConnectProxy::port() const {
    return impl_->listener->port();
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> ConnectProxy::tunnels() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->tunnels;
}

}  // namespace geoquill::test
