/*
 * Cuts input that did not parse down to a size a message can carry. LinesAround takes the line
 * number back out of the message text, so it depends on the wording "(line ", and sends each line
 * it picks through Clipped.
 */
#include "lib/json/echo.h"

#include <charconv>

namespace veldrin::json {
namespace {

constexpr size_t kWidth = 120;
constexpr size_t kContext = 2;

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::string Clipped(std::string_view text) {
  if (text.size() <= kWidth) return std::string(text);
  // A two-byte character at bytes 119 and 120 moves the cut from 120 to 119, so it is dropped
  // whole.
  size_t end = kWidth;
  while (end > 0 && IsContinuation(text[end])) --end;
  return std::string(text.substr(0, end)) + "...";
}

std::string LinesAround(std::string_view text, std::string_view message) {
  const size_t at = message.rfind("(line ");
  size_t line = 0;
  if (at == std::string_view::npos ||
      std::from_chars(message.data() + at + 6, message.data() + message.size(), line).ec !=
          std::errc() ||
      line == 0 || text.empty()) {
    return std::string();
  }
  std::string result;
  size_t number = 1;
  for (size_t begin = 0; begin <= text.size() && number <= line + kContext; ++number) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    if (number + kContext >= line) {
      if (!result.empty()) result += "\n";
      result += std::string(number == line ? "> " : "  ") + std::to_string(number) + " | " +
                Clipped(text.substr(begin, end - begin));
    }
    if (end == text.size()) break;
    begin = end + 1;
  }
  return result;
}

}  // namespace veldrin::json
