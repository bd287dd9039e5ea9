#include "chromium/browser/create_browser.h"

#include "chromium/browser/null_browser.h"
#include "core/log.h"

namespace veldrin::chromium {

// There is no browser program to drive yet, so the host that serves the
// requests and paints nothing is the only choice; it needs neither the
// screen size nor a debugging port.
std::unique_ptr<IBrowser> CreateBrowser(const BrowserWindow& window, const csg::Point2i&, int) {
  LOG(browser, 1) << "browser host: NullBrowser (serves the interface's requests, paints nothing)";
  return std::make_unique<NullBrowser>(window.pump);
}

}  // namespace veldrin::chromium
