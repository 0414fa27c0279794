// The Chinese font and its glyphs, loaded on demand.
//
// A CJK font holds tens of thousands of glyphs; rasterising them all up front costs start-up time
// and memory. The atlas therefore starts with ASCII and the fixed texts below, and grows when a
// text shows a character it lacks: callers hand the texts of the next frame to want_glyphs() and
// call refresh_fonts() outside the frame; when that rebuilds the atlas, the renderer's font
// texture must be uploaded again. Only the body font grows: the heading draws fixed texts alone,
// so it holds ASCII and their characters from the start and never more.
//
// All functions work on the current ImGui context; the state they keep lives with that context.
#pragma once

#include <imgui.h>

#include <array>
#include <cstddef>
#include <string_view>

namespace geoquill {

// Logical pixels; multiplied by the font scale.
inline constexpr float BODY_FONT_SIZE = 16.0f;
inline constexpr float HEADING_FONT_SIZE = 22.0f;

// Every fixed text of the views and of the query procedure: their glyphs are in the atlas from
// the first frame on.
inline constexpr auto UI_TEXTS = std::to_array<std::string_view>({
    "geoquill",
    "配置",
    "经度:",
    "纬度:",
    "坐标系:",
    "查询",
    "查询结果:",
    "复制",
    "已复制到剪贴板",
    "GPS (WGS-84)",
    "高德 (GCJ-02)",
    "百度 (BD-09)",
    "Mapbar",
    "高德地图 API Key:",
    "请输入高德地图 Web API Key",
    "保存",
    "返回",
    "请输入 API Key",
    "保存成功",
    "保存失败: ",
    "说明:",
    "  请前往高德开放平台 https://console.amap.com 申请 Web 服务 API Key",
    "请输入经度和纬度",
    "经度格式错误",
    "纬度格式错误",
    "请先在配置页面设置高德地图 API Key",
    "查询坐标: ",
    "坐标转换成功: ",
    " → ",
    "坐标转换失败: ",
    "地址查询失败: ",
    "网络请求失败: ",
    "解析响应失败: ",
    "响应中没有地址数据",
    "响应中没有格式化地址",
    "响应中没有坐标数据",
    "坐标格式异常: ",
    "转换后经度解析失败: ",
    "转换后纬度解析失败: ",
    "写入文件失败: ",
});

// The display's content scale for the font sizes. Before setup_fonts(); a later change takes
// effect at the next refresh_fonts().
void set_font_scale(float scale);
// That scale (1 until it is set): the views multiply their logical lengths by it, as the style's.
float font_scale();

// Puts the first usable font of FONT_PATHS first for all text: atlas font 0 at the body size and
// font 1 at the heading size, both reading one read-only mapping of the file (no copy), each with
// the toolkit's default font behind it for the characters it lacks. When no file is usable, the
// atlas holds only the toolkit's default font. Logs "加载中文字体: <path>" on target "geoquill".
void setup_fonts();

// Asks for the glyphs of `utf8` (or of typed characters) to be in the atlas; true when one of
// them was not asked for before, so that the atlas must be rebuilt. Characters the font lacks
// are asked for once and then drawn as the fallback glyph.
bool want_glyphs(std::string_view utf8);
bool want_glyphs(const ImWchar* chars, std::size_t count);

// Rebuilds the atlas when glyphs were asked for or the scale changed; true when it did. Not
// between NewFrame() and EndFrame(), where the atlas is locked.
bool refresh_fonts();

// Frees the atlas' pixels once the renderer has its own copy of them; the next rebuild
// rasterises anew, so nothing needs them after the upload.
void release_font_pixels();

}  // namespace geoquill
