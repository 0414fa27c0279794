#include "api/service.hpp"

namespace geoquill {
namespace {

// Empty roots_pem: the built-in roots; the limits and the redirect count keep their defaults.
const Service AMAP_SERVICE{.origin = "https://restapi.amap.com", .http = {}};

}  // namespace

const Service& amap_service() {
    return AMAP_SERVICE;
}

}  // namespace geoquill
