#include "chromium/browser/cursor_shape.h"

namespace veldrin::chromium {
namespace {

struct CssCursor {
  const char* css;
  CursorShape shape;
};

const CssCursor kCssCursors[] = {
    {"text", CursorShape::IBeam},          {"vertical-text", CursorShape::IBeam},
    {"crosshair", CursorShape::Crosshair}, {"cell", CursorShape::Crosshair},
    {"pointer", CursorShape::Hand},        {"grab", CursorShape::Hand},
    {"grabbing", CursorShape::Hand},       {"ew-resize", CursorShape::HResize},
    {"col-resize", CursorShape::HResize},  {"e-resize", CursorShape::HResize},
    {"w-resize", CursorShape::HResize},    {"ns-resize", CursorShape::VResize},
    {"row-resize", CursorShape::VResize},  {"n-resize", CursorShape::VResize},
    {"s-resize", CursorShape::VResize},
};

}  // namespace

const char kCursorBinding[] = "veldrinCursorChanged";

// Capturing, so a page that stops propagation still reports its cursor. A
// document can run before the binding reaches it: the cursor counts as
// reported only once the binding took it. Installed once per document, as it
// is also run into a document that loaded without it.
const char kCursorScript[] =
    "(() => { if (window.veldrinCursorHooked) return; window.veldrinCursorHooked = true;"
    " let last = ''; document.addEventListener('mousemove', e => {"
    " const c = e.target instanceof Element ? getComputedStyle(e.target).cursor : 'auto';"
    " if (c !== last && typeof window.veldrinCursorChanged === 'function') {"
    " window.veldrinCursorChanged(c); last = c; } }, true); })();";

CursorShape CursorShapeOfCss(const std::string& css) {
  // "url(hand.cur), pointer": the images are not ours to show, the last
  // keyword is.
  const size_t comma = css.rfind(',');
  std::string keyword = comma == std::string::npos ? css : css.substr(comma + 1);
  keyword.erase(0, keyword.find_first_not_of(' '));
  keyword.erase(keyword.find_last_not_of(' ') + 1);
  for (const CssCursor& entry : kCssCursors)
    if (keyword == entry.css) return entry.shape;
  return CursorShape::Arrow;
}

}  // namespace veldrin::chromium
