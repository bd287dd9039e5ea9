#include "chromium/browser/url_parsing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace veldrin::chromium {
namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// As a stream extraction in hex reads the two characters: the leading
// digits only, 0 when there are none.
char EscapedByte(char first, char second) {
  const int high = HexDigitValue(first);
  if (high < 0) return 0;
  const int low = HexDigitValue(second);
  return static_cast<char>(low < 0 ? high : high * 16 + low);
}

// atoi's reading, without its undefined result outside the int range.
bool ReadQueryInteger(const std::string& value, int& number) {
  if (value == "0") {
    number = 0;
    return true;
  }
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  const long read = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE || read == 0 || read < INT_MIN || read > INT_MAX)
    return false;
  number = static_cast<int>(read);
  return true;
}

}  // namespace

UrlParts SplitUrl(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t pathEnd = std::min(url.find_first_of("?#", hostStart), url.size());
  UrlParts parts;
  const size_t pathStart = url.find('/', hostStart);
  if (pathStart < pathEnd) parts.path = url.substr(pathStart, pathEnd - pathStart);
  if (pathEnd < url.size() && url[pathEnd] == '?') {
    const size_t queryEnd = std::min(url.find('#', pathEnd + 1), url.size());
    parts.query = url.substr(pathEnd + 1, queryEnd - pathEnd - 1);
  }
  return parts;
}

std::string DecodeUrlComponent(std::string_view text) {
  std::string decoded(text.size(), '\0');
  char* out = decoded.data();
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in < end) {
    const char c = *in;
    if (c == '%') {
      if (end - in < 3) break;
      *out++ = EscapedByte(in[1], in[2]);
      in += 3;
      continue;
    }
    *out++ = c == '+' ? ' ' : c;
    ++in;
  }
  decoded.resize(static_cast<size_t>(out - decoded.data()));
  return decoded;
}

json::Node ParseQueryString(std::string_view text) {
  json::Node query;
  size_t start = 0;
  while (start < text.size()) {
    const size_t amp = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, amp - start);
    start = amp + 1;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string value = DecodeUrlComponent(piece.substr(equals + 1));
    int number = 0;
    json::Node member =
        ReadQueryInteger(value, number) ? json::Encode(number) : json::Encode(value);
    member.SetName(DecodeUrlComponent(piece.substr(0, equals)));
    query.AppendChild(std::move(member));
  }
  return query;
}

}  // namespace veldrin::chromium
