// Small widgets both views are made of.
#pragma once

#include <imgui.h>

#include <string>

namespace geoquill {

inline const ImVec4 ADDRESS_COLOUR{0.0f, 128.0f / 255.0f, 0.0f, 1.0f};
inline const ImVec4 SUCCESS_COLOUR{0.0f, 128.0f / 255.0f, 0.0f, 1.0f};
inline const ImVec4 FAILURE_COLOUR{200.0f / 255.0f, 0.0f, 0.0f, 1.0f};

// A vertical space of `height` logical pixels on top of the gap that the toolkit leaves between
// any two items, so that views read like their layout: "a space of 12" is 12 more than usual.
void vertical_space(float height);

// The heading font, or nullptr when only the default font is loaded.
ImFont* heading_font();
// A label in the heading style: the heading font when one is loaded, else the current font.
void heading(const char* text);

// A label that wraps at the panel's right edge, optionally coloured; the text is never taken as a
// format string.
void wrapped_label(const std::string& text);
void wrapped_label(const std::string& text, const ImVec4& colour);

}  // namespace geoquill
