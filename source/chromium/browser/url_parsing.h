#pragma once

#include <string>
#include <string_view>

#include "lib/json/node.h"

namespace veldrin::chromium {

// The parts of a request URL the handler sees: the path (from the first
// "/" after the host, without the query) and the query (without the "?").
// The fragment is dropped.
struct UrlParts {
  std::string_view path;
  std::string_view query;
};
UrlParts SplitUrl(std::string_view url);

// "%" and two characters become one byte: their leading hexadecimal digits,
// 0 when there are none ("%zz" is a NUL byte). A "%" with fewer than two
// characters after it ends the text there. "+" is a blank.
std::string DecodeUrlComponent(std::string_view text);

// One member per name=value piece, in order, repeated names kept. A value
// that reads as a non-zero int (leading blanks, a sign, digits) or is
// exactly "0" is an integer member; anything else, numbers outside the int
// range included, stays a string. Pieces without "=" are skipped.
json::Node ParseQueryString(std::string_view text);

}  // namespace veldrin::chromium
