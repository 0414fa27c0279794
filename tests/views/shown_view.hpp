// The view `show_settings` names, as update() lays it out, inside a harness's own panel.
#pragma once

#include "api/service.hpp"
#include "app/app.hpp"
#include "app/query_view.hpp"
#include "app/settings_view.hpp"

namespace geoquill::test {

inline void show_named_view(AppState& state, const Service& service = amap_service()) {
    if (state.show_settings) {
        show_settings_view(state);
    } else {
        show_main_view(state, service);
    }
}

}  // namespace geoquill::test
