// Every fixed text the window shows, named once. The views and the query use these names, and
// the font atlas starts with the whole table, so a fixed text never waits for its glyphs. A text
// of the service client or the settings store is named in its library and listed here by that
// name.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "api/texts.hpp"
#include "config/config.hpp"

namespace geoquill {

enum class UiText : std::size_t {
    // Query view.
    app_name,
    settings,
    longitude_label,
    latitude_label,
    coord_system_label,
    query,
    result_label,
    copy,
    copied,
    gps_label,
    autonavi_label,
    baidu_label,
    mapbar_label,
    // Settings view.
    api_key_label,
    api_key_hint,
    save,
    back,
    nothing_to_save,
    saved,
    save_failed_prefix,
    success_marker,
    note_label,
    note,
    // Query procedure.
    missing_input,
    bad_longitude,
    bad_latitude,
    no_saved_key,
    query_pair_prefix,
    converted_prefix,
    conversion_arrow,
    conversion_failed_prefix,
    address_failed_prefix,
    // Service client and settings store.
    network_failure_prefix,
    decode_failure_prefix,
    no_address_data,
    no_formatted_address,
    no_coordinate_data,
    malformed_locations_prefix,
    bad_converted_longitude_prefix,
    bad_converted_latitude_prefix,
    serialize_failure_prefix,
    write_failure_prefix,
    count
};

struct UiTextEntry {
    UiText id;
    // A whole string literal, so that data() ends with a NUL for the toolkit.
    std::string_view text;
};

// clang-format off
inline constexpr UiTextEntry UI_TEXTS[] = {
    {UiText::app_name,                       "geoquill"},
    {UiText::settings,                       "配置"},
    {UiText::longitude_label,                "经度:"},
    {UiText::latitude_label,                 "纬度:"},
    {UiText::coord_system_label,             "坐标系:"},
    {UiText::query,                          "查询"},
    {UiText::result_label,                   "查询结果:"},
    {UiText::copy,                           "复制"},
    {UiText::copied,                         "已复制到剪贴板"},
    {UiText::gps_label,                      "GPS (WGS-84)"},
    {UiText::autonavi_label,                 "高德 (GCJ-02)"},
    {UiText::baidu_label,                    "百度 (BD-09)"},
    {UiText::mapbar_label,                   "Mapbar"},
    {UiText::api_key_label,                  "高德地图 API Key:"},
    {UiText::api_key_hint,                   "请输入高德地图 Web API Key"},
    {UiText::save,                           "保存"},
    {UiText::back,                           "返回"},
    {UiText::nothing_to_save,                "请输入 API Key"},
    {UiText::saved,                          "保存成功"},
    {UiText::save_failed_prefix,             "保存失败: "},
    {UiText::success_marker,                 "成功"},
    {UiText::note_label,                     "说明:"},
    {UiText::note,                           "  请前往高德开放平台 https://console.amap.com 申请 Web 服务 API Key"},
    {UiText::missing_input,                  "请输入经度和纬度"},
    {UiText::bad_longitude,                  "经度格式错误"},
    {UiText::bad_latitude,                   "纬度格式错误"},
    {UiText::no_saved_key,                   "请先在配置页面设置高德地图 API Key"},
    {UiText::query_pair_prefix,              "查询坐标: "},
    {UiText::converted_prefix,               "坐标转换成功: "},
    {UiText::conversion_arrow,               " \u2192 "},
    {UiText::conversion_failed_prefix,       "坐标转换失败: "},
    {UiText::address_failed_prefix,          "地址查询失败: "},
    {UiText::network_failure_prefix,         NETWORK_FAILURE_PREFIX},
    {UiText::decode_failure_prefix,          DECODE_FAILURE_PREFIX},
    {UiText::no_address_data,                NO_ADDRESS_DATA},
    {UiText::no_formatted_address,           NO_FORMATTED_ADDRESS},
    {UiText::no_coordinate_data,             NO_COORDINATE_DATA},
    {UiText::malformed_locations_prefix,     MALFORMED_LOCATIONS_PREFIX},
    {UiText::bad_converted_longitude_prefix, BAD_CONVERTED_LONGITUDE_PREFIX},
    {UiText::bad_converted_latitude_prefix,  BAD_CONVERTED_LATITUDE_PREFIX},
    {UiText::serialize_failure_prefix,       SERIALIZE_FAILURE_PREFIX},
    {UiText::write_failure_prefix,           WRITE_FAILURE_PREFIX},
};
// clang-format on

constexpr bool ui_texts_in_enum_order() {
    for (std::size_t i = 0; i < std::size(UI_TEXTS); ++i) {
        if (UI_TEXTS[i].id != static_cast<UiText>(i) || UI_TEXTS[i].text.empty()) return false;
    }
    return true;
}
static_assert(std::size(UI_TEXTS) == static_cast<std::size_t>(UiText::count), "one entry per UiText");
static_assert(ui_texts_in_enum_order(), "UI_TEXTS lists every UiText once, in enum order");

// The text for the toolkit: NUL-terminated.
constexpr const char* ui_text(UiText id) {
    return UI_TEXTS[static_cast<std::size_t>(id)].text.data();
}

// The whole table as the font set-up takes it.
inline constexpr auto UI_TEXT_LIST = [] {
    std::array<std::string_view, std::size(UI_TEXTS)> list{};
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = UI_TEXTS[i].text;
    return list;
}();

}  // namespace geoquill
