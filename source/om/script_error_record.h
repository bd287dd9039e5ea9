#pragma once

#include "lib/lua/script_host/error_record.h"
#include "om/error_browser_record.h"

namespace veldrin::om {

// The error browser's report of a script error that a script host handed to
// its side's error callback.
ErrorBrowser::Record MakeErrorBrowserRecord(const lua::ErrorRecord& error);

}  // namespace veldrin::om
