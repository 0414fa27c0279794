// The query view: coordinates in, address out.
#pragma once

#include "api/service.hpp"
#include "app/app.hpp"

namespace geoquill {

// Laid out inside the current ImGui window; a click on "查询" runs the query against `service`.
void show_main_view(AppState& state, const Service& service = amap_service());

}  // namespace geoquill
