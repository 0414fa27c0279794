// Where the map-service requests go and how the HTTP client behaves.
#pragma once

#include <chrono>
#include <string>

namespace geoquill {

struct HttpSettings {
    // PEM text of the trusted roots; empty means the roots compiled into the binary.
    std::string roots_pem;
    std::chrono::milliseconds head_limit{30000};
    std::chrono::milliseconds body_limit{30000};
    int max_redirects = 10;
};

struct Service {
    std::string origin;  // "https://host[:port]"
    HttpSettings http;
};

// The shipped service: https://restapi.amap.com with the built-in roots and the 30 s limits.
const Service& amap_service();

}  // namespace geoquill
