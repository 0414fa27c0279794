// What a click on "查询" does: check the inputs and the key, convert the pair where needed, then
// ask for its address. Everything it reports goes into status_message and result_address.
#include <optional>
#include <string>
#include <string_view>

#include "api/convert.hpp"
#include "api/regeo.hpp"
#include "app/app.hpp"
#include "app/texts.hpp"
#include "core/number.hpp"
#include "core/text.hpp"

namespace geoquill {

namespace {

std::string pair_text(double longitude, double latitude) {
    return number_text(longitude) + "," + number_text(latitude);
}

}  // namespace

void run_query(AppState& state, const Service& service) {
    state.status_message.clear();
    state.result_address.clear();

    const std::string_view longitude_text = trim(state.longitude_input);
    const std::string_view latitude_text = trim(state.latitude_input);
    // Both are tested for emptiness before either is parsed.
    if (longitude_text.empty() || latitude_text.empty()) {
        state.status_message = ui_text(UiText::missing_input);
        return;
    }
    const std::optional<double> longitude = parse_number(longitude_text);
    if (!longitude) {
        state.status_message = ui_text(UiText::bad_longitude);
        return;
    }
    const std::optional<double> latitude = parse_number(latitude_text);
    if (!latitude) {
        state.status_message = ui_text(UiText::bad_latitude);
        return;
    }
    // Not trimmed: a key of spaces counts as set.
    if (state.saved_api_key.empty()) {
        state.status_message = ui_text(UiText::no_saved_key);
        return;
    }

    double x = *longitude;
    double y = *latitude;
    const std::string_view api_value = COORDINATE_SYSTEMS[state.coord_system_index].api_value;
    if (api_value == "autonavi") {
        state.status_message = ui_text(UiText::query_pair_prefix) + pair_text(x, y);
    } else {
        auto converted = convert_coordinates(service, x, y, api_value, state.saved_api_key);
        if (!converted) {
            state.status_message = ui_text(UiText::conversion_failed_prefix) + converted.error();
            return;
        }
        state.status_message = ui_text(UiText::converted_prefix) + pair_text(x, y) +
                               ui_text(UiText::conversion_arrow) +
                               pair_text(converted->first, converted->second);
        x = converted->first;
        y = converted->second;
    }

    auto address = reverse_geocode(service, x, y, state.saved_api_key);
    if (!address) {
        state.status_message = ui_text(UiText::address_failed_prefix) + address.error();
        return;
    }
    // Stored as sent; an empty one keeps the result block hidden.
    state.result_address = std::move(*address);
}

}  // namespace geoquill
