// The fixed parts of the error texts the map-service requests give; the window shows them after
// its own prefixes, so the application names them among its fixed texts.
#pragma once

#include <string_view>

namespace geoquill {

// Both requests: the frame's failures, each followed by one of the kinds below.
inline constexpr std::string_view NETWORK_FAILURE_PREFIX = "网络请求失败: ";
inline constexpr std::string_view DECODE_FAILURE_PREFIX = "解析响应失败: ";

// Address request.
inline constexpr std::string_view NO_ADDRESS_DATA = "响应中没有地址数据";
inline constexpr std::string_view NO_FORMATTED_ADDRESS = "响应中没有格式化地址";

// Conversion request; the prefixes are followed by the text the reply held.
inline constexpr std::string_view NO_COORDINATE_DATA = "响应中没有坐标数据";
inline constexpr std::string_view MALFORMED_LOCATIONS_PREFIX = "坐标格式异常: ";
inline constexpr std::string_view BAD_CONVERTED_LONGITUDE_PREFIX = "转换后经度解析失败: ";
inline constexpr std::string_view BAD_CONVERTED_LATITUDE_PREFIX = "转换后纬度解析失败: ";

}  // namespace geoquill
