// Paths and request paths that several test areas share. The built programs' paths come from
// compile definitions of the test that needs them; a test without one does not see the name.
#pragma once

namespace geoquill::test {

// The Chinese font the Linux build depends on (fonts-wqy-microhei), the first of the program's
// font paths, and the folder every font path lies under.
inline constexpr const char* CHINESE_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline constexpr const char* FONT_ROOT = "/usr/share/fonts";

// Where the map service's two requests go.
inline constexpr const char* REGEO_PATH = "/v3/geocode/regeo";
inline constexpr const char* CONVERT_PATH = "/v3/assistant/coordinate/convert";

#ifdef GEOQUILL_EXECUTABLE
inline constexpr const char* EXECUTABLE = GEOQUILL_EXECUTABLE;
#endif

}  // namespace geoquill::test
