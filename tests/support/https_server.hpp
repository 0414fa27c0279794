// Local servers for tests that make HTTPS requests. Everything listens on 127.0.0.1 at an
// ephemeral port and lives as long as its object; the destructor cuts every pending delay short.
//   - TestAuthority: a certificate authority made at run time (nothing on disk)
//   - ReceivedRequest, Reply: what a server saw, what it answers (delays, cut bodies, hang-ups)
//   - HttpsServer: routes by exact path to fixed replies or handlers, records every request
//   - ConnectProxy: an HTTP CONNECT tunnel to 127.0.0.1 that records the tunnels it opened
//
// Typical use:
//     HttpsServer server;
//     server.on("/v3/geocode/regeo", json_reply(R"({"status":"1","info":"OK",...})"));
//     auto address = reverse_geocode(server.service(), 116.4, 39.9, "key");
//     server.requests()[0].query  // "location=116.400000,39.900000&key=key&extensions=base"
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/service.hpp"

namespace geoquill::test {

struct Identity {
    std::string certificate_pem;
    std::string private_key_pem;
};

class TestAuthority {
  public:
    explicit TestAuthority(std::string_view common_name = "geoquill test CA");
    // The authority's own certificate: what a client trusts (HttpSettings::roots_pem).
    const std::string& certificate_pem() const { return certificate_pem_; }
    // A server certificate for one IP address (its subject-alternative name), signed here.
    Identity issue(std::string_view ip_address = "127.0.0.1") const;

  private:
    std::string certificate_pem_;
    std::string private_key_pem_;
};

struct Header {
    std::string name;
    std::string value;
};

struct ReceivedRequest {
    std::string method;
    std::string target;           // as on the request line
    std::string path;             // the target up to '?'
    std::string query;            // the target after '?', still encoded
    std::vector<Header> headers;  // in the order received, names as sent
    int connection = 0;           // which connection it came on: 1 for the server's first, and so on
    bool tls_resumed = false;     // its connection resumed an earlier TLS session
    // The first header of that name, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::vector<Header> headers;  // sent after Content-Length, which always announces the whole body
    std::chrono::milliseconds head_delay{0};     // from the request's arrival to the head
    std::chrono::milliseconds body_delay{0};     // from the head to the first body byte
    std::chrono::milliseconds byte_interval{0};  // when set, the body goes out one byte at a time
    std::optional<std::size_t> cut_after;        // send only this many body bytes, then close
    bool hang_up = false;                        // close (after head_delay) without any reply
    std::optional<std::string> raw;              // sent (after head_delay) instead of any head, then close
    // No Content-Length; `body` is sent again and again until the client hangs up (at most 1 GiB).
    bool endless = false;
};

Reply json_reply(std::string body, int status = 200);
Reply redirect_reply(std::string location, int status = 302);

class HttpsServer {
  public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    // Signed by an authority of its own.
    HttpsServer();
    // Signed by `signer` (e.g. one that the client does not trust), certified for
    // `certified_address` (another address than 127.0.0.1 makes the host name check fail).
    explicit HttpsServer(const TestAuthority& signer, std::string_view certified_address = "127.0.0.1");
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Exact path match; a path with no route gets 404 and a body that is no JSON.
    void on(std::string path, Handler handler);
    void on(std::string path, Reply reply);

    int port() const;
    std::string origin() const;  // "https://127.0.0.1:PORT"
    // The certificate of the authority that signed this server.
    const std::string& authority_pem() const;
    std::vector<ReceivedRequest> requests() const;
    void clear_requests();

    // A Service aimed here that trusts this server's authority, with both time limits `limit`.
    Service service(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class ConnectProxy {
  public:
    ConnectProxy();
    // Tunnels only a CONNECT whose Proxy-Authorization is Basic `user_password` ("user:password");
    // any other gets 407 and may try again on the same connection.
    explicit ConnectProxy(std::string user_password);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const;
    std::string url() const;  // "http://127.0.0.1:PORT"
    // The CONNECT targets ("host:port") in the order they came; only 127.0.0.1 is tunnelled.
    std::vector<std::string> tunnels() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace geoquill::test
