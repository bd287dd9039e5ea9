#pragma once

#include <string>

namespace veldrin::chromium {

// The window library's standard cursors: all the browser can show, since
// it reports the page's CSS cursor rather than a cursor image.
enum class CursorShape { Arrow, IBeam, Crosshair, Hand, HResize, VResize };

// The nearest standard shape of a CSS cursor value; the arrow for "auto",
// "default" and anything unknown.
CursorShape CursorShapeOfCss(const std::string& css);

// The binding the page script calls with the CSS cursor under the mouse,
// and the script, run in every new document, that calls it on changes.
extern const char kCursorBinding[];
extern const char kCursorScript[];

}  // namespace veldrin::chromium
