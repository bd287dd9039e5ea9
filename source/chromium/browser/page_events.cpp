/*
 * Turns DevTools events into log lines. Handle compares the event's name and reads the members it
 * needs with defaults, so absent ones do not stop it. Two maps link events that arrive apart: the
 * document status by frame, read when that frame stops loading, and the document URL by request,
 * read when the request fails. Console calls, exceptions and log entries are reduced to text and
 * meet in LogConsoleText. The maps have no lock, so calls must not overlap.
 */
#include "chromium/browser/page_events.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "core/log.h"

namespace veldrin::chromium {
namespace {

struct NetError {
  const char* name;
  int code;
};

const NetError kNetErrors[] = {
    {"net::ERR_FAILED", -2},
    {"net::ERR_ABORTED", -3},
    {"net::ERR_INVALID_ARGUMENT", -4},
    {"net::ERR_FILE_NOT_FOUND", -6},
    {"net::ERR_TIMED_OUT", -7},
    {"net::ERR_ACCESS_DENIED", -10},
    {"net::ERR_BLOCKED_BY_CLIENT", -20},
    {"net::ERR_BLOCKED_BY_RESPONSE", -27},
    {"net::ERR_CONNECTION_RESET", -101},
    {"net::ERR_CONNECTION_REFUSED", -102},
    {"net::ERR_NAME_NOT_RESOLVED", -105},
    {"net::ERR_INTERNET_DISCONNECTED", -106},
    {"net::ERR_ADDRESS_UNREACHABLE", -109},
    {"net::ERR_INVALID_URL", -300},
    {"net::ERR_DISALLOWED_URL_SCHEME", -301},
    {"net::ERR_UNKNOWN_URL_SCHEME", -302},
    {"net::ERR_INVALID_RESPONSE", -320},
    {"net::ERR_EMPTY_RESPONSE", -324},
};

// A console argument as the console would print it.
std::string ArgumentText(const json::Node& arg) {
  // Plain values are printed from "value". Objects, arrays and arguments without that member fall
  // through to the texts below.
  const json::Node* value = arg.FindMember("value");
  if (value) {
    switch (value->GetType()) {
      case json::JSON_STRING:
        return value->As<std::string>();
      case json::JSON_BOOL:
        return value->As<bool>() ? "true" : "false";
      case json::JSON_NULL:
        return "null";
      case json::JSON_NUMBER: {
        const double number = value->As<double>();
        char text[32];
        // The bound keeps "%.0f" within the buffer: at most 15 digits and a sign, where a number
        // like 1e300 would need 301 digits.
        if (std::floor(number) == number && std::fabs(number) < 1e15)
          std::snprintf(text, sizeof text, "%.0f", number);
        else
          std::snprintf(text, sizeof text, "%.17g", number);
        return text;
      }
      default:
        break;
    }
  }
  // Numbers that JSON cannot hold, such as NaN, come as "unserializableValue", and objects have a
  // "description". What has neither, such as undefined, is printed as its type.
  for (const char* member : {"unserializableValue", "description"}) {
    const std::string text = arg.Get<std::string>(member, "");
    if (!text.empty()) return text;
  }
  return arg.Get<std::string>("type", "");
}

}  // namespace

void PageEvents::LogConsoleText(const std::string& text) {
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    // On the last line end is npos; the huge count that results is cut by substr to the rest of
    // the text. "a\n" gives two lines, the second one empty.
    LOG(browser, 3) << "console:" << text.substr(start, end - start);
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

int PageEvents::NetErrorCode(const std::string& errorText) {
  for (const NetError& error : kNetErrors)
    if (errorText == error.name) return error.code;
  return -2;
}

// True means that the event's name is known, even when nothing was logged for it.
bool PageEvents::Handle(const std::string& method, const json::Node& params) {
  if (method == "Page.frameStartedLoading") {
    if (IsMainFrame(params.Get<std::string>("frameId", "")))
      LOG(browser, 3) << "Loading state change: 1";
    LOG(browser, 3) << "Loading start";
  } else if (method == "Page.frameStoppedLoading") {
    const std::string frame = params.Get<std::string>("frameId", "");
    // Stays at the end, and logs 0, when no document response was seen for this frame.
    const auto status = _documentStatus.find(frame);
    LOG(browser, 3) << "Loading ended with code "
                    << (status == _documentStatus.end() ? 0 : status->second);
    // Runs for subframes as well as the main frame.
    if (_onLoadEnd) _onLoadEnd();
    if (IsMainFrame(frame)) LOG(browser, 3) << "Loading state change: 0";
  } else if (method == "Network.requestWillBeSent") {
    // A redirect sends this event again under the same request id, so the entry is overwritten and
    // a later failure names the newest URL.
    if (params.Get<std::string>("type", "") == "Document")
      _documentUrl[params.Get<std::string>("requestId", "")] =
          params.Get<std::string>("request.url", "");
  } else if (method == "Network.responseReceived") {
    if (params.Get<std::string>("type", "") == "Document")
      _documentStatus[params.Get<std::string>("frameId", "")] =
          params.Get<int>("response.status", 0);
  } else if (method == "Network.loadingFinished") {
    // This event does not tell the resource type; erasing an id that was never stored does
    // nothing.
    _documentUrl.erase(params.Get<std::string>("requestId", ""));
  } else if (method == "Network.loadingFailed") {
    if (params.Get<std::string>("type", "") != "Document") return true;
    const std::string requestId = params.Get<std::string>("requestId", "");
    const std::string errorText = params.Get<std::string>("errorText", "");
    const auto url = _documentUrl.find(requestId);
    // Copied before the erase below, which would leave the iterator dangling.
    const std::string failedUrl = url == _documentUrl.end() ? "" : url->second;
    if (url != _documentUrl.end()) _documentUrl.erase(url);
    // An aborted load is a page replaced on purpose (a navigation or a
    // reload while it loaded), as each game load does: no error.
    const uint32_t level = errorText == "net::ERR_ABORTED" ? log::kWarning : log::kError;
    if (!errorText.empty() && !failedUrl.empty())
      LOG(browser, level) << "Load error: " << NetErrorCode(errorText) << ": " << errorText << " ("
                          << failedUrl << ")";
    else
      LOG(browser, level) << "Load error: " << NetErrorCode(errorText);
  } else if (method == "Page.frameNavigated") {
    // Only a subframe has a parent, so its navigation is not an address change.
    if (params.FindPath("frame.parentId") != params.end()) return true;
    // The frame's URL comes without its fragment, which has a member of its own.
    LOG(browser, 3) << "Address change: " << params.Get<std::string>("frame.url", "")
                    << params.Get<std::string>("frame.urlFragment", "");
  } else if (method == "Page.navigatedWithinDocument") {
    if (IsMainFrame(params.Get<std::string>("frameId", "")))
      LOG(browser, 3) << "Address change: " << params.Get<std::string>("url", "");
  } else if (method == "Runtime.consoleAPICalled") {
    std::string text;
    const json::Node::const_iterator args = params.FindPath("args");
    if (args != params.end() && args->GetType() == json::JSON_ARRAY) {
      for (const json::Node& arg : *args) {
        // The space goes in only once there is text, so leading empty arguments leave no gap.
        if (!text.empty()) text += ' ';
        text += ArgumentText(arg);
      }
    }
    LogConsoleText(text);
  } else if (method == "Runtime.exceptionThrown") {
    // A thrown Error brings a description with its message and stack; for a value without one, the
    // general text has to do.
    std::string text = params.Get<std::string>("exceptionDetails.exception.description", "");
    if (text.empty()) text = params.Get<std::string>("exceptionDetails.text", "");
    LogConsoleText(text);
  } else if (method == "Log.entryAdded") {
    LogConsoleText(params.Get<std::string>("entry.text", ""));
  } else {
    return false;
  }
  return true;
}

}  // namespace veldrin::chromium
