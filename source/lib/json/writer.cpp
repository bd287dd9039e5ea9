// The compact and formatted texts of objects and arrays.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lib/json/detail/number_text.h"
#include "lib/json/detail/rep.h"
#include "lib/json/node.h"
#include "lib/json/write_string.h"

namespace veldrin::json {

namespace {

constexpr size_t kNumberRoom = 32;

// "00" to "99".
constexpr std::array<char, 200> MakeDigitPairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> kDigitPairs = MakeDigitPairs();

constexpr uint64_t kPowersOfTen[] = {1,
                                     10,
                                     100,
                                     1000,
                                     10000,
                                     100000,
                                     1000000,
                                     10000000,
                                     100000000,
                                     1000000000,
                                     10000000000,
                                     100000000000,
                                     1000000000000,
                                     10000000000000,
                                     100000000000000,
                                     1000000000000000,
                                     10000000000000000};

// The decimal digits of `magnitude`, ending at `end`, two at a time from
// the end.
template <typename Unsigned>
void WriteDigitsBefore(Unsigned magnitude, char* end) {
  for (; magnitude >= 100; magnitude /= 100) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (magnitude % 100)], 2);
  }
  if (magnitude >= 10) {
    std::memcpy(end - 2, &kDigitPairs[2 * magnitude], 2);
  } else {
    end[-1] = static_cast<char>('0' + magnitude);
  }
}

// The decimal digits of `magnitude` (below 10^17) at `text`; returns the
// end. Documents are mostly whole numbers, and this is several times
// quicker than the general conversion.
char* WriteMagnitude(uint64_t magnitude, char* text) {
  // The bit length gives the digit count to within one.
  const int estimate = (64 - __builtin_clzll(magnitude | 1)) * 1233 >> 12;
  const int digits = estimate + (magnitude >= kPowersOfTen[estimate]);
  char* const end = text + std::max(digits, 1);
  // Most are small, and 32-bit division by a constant is the quicker.
  if (magnitude <= UINT32_MAX) {
    WriteDigitsBefore(static_cast<uint32_t>(magnitude), end);
  } else {
    WriteDigitsBefore(magnitude, end);
  }
  return end;
}

// Out of the way of the number path, which then needs no frame of its own.
[[noreturn, gnu::noinline, gnu::cold]] void ComplainOfInfiniteNumber() {
  detail::Complain("Writing a number that is not finite");
}

// Writes at `text`, which has kNumberRoom bytes; returns the end.
char* WriteNumberAt(double value, char* text) {
  // JSON has no form for numbers that are not finite.
  if (!std::isfinite(value)) ComplainOfInfiniteNumber();
  if (std::fabs(value) < 9007199254740992.0) {
    // Below 2^53 the cast keeps every integer exactly.
    const auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) {
      if (whole < 0) *text++ = '-';
      return WriteMagnitude(static_cast<uint64_t>(whole < 0 ? -whole : whole), text);
    }
  }
  return std::to_chars(text, text + kNumberRoom, value).ptr;
}

}  // namespace

void detail::WriteNumber(double value, std::string& out) {
  char text[kNumberRoom];
  out.append(text, static_cast<size_t>(WriteNumberAt(value, text) - text));
}

namespace {

using detail::Access;

// The text being written, gathered in a small buffer: most tokens are a
// few bytes, and appending each to the string costs more than writing it.
class Output {
 public:
  explicit Output(std::string& out) : out_(out) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Output& operator+=(char c) {
    if (used_ == sizeof buffer_) Flush();
    buffer_[used_++] = c;
    return *this;
  }
  Output& operator+=(std::string_view text) {
    if (text.size() > sizeof buffer_ - used_) Flush();
    if (text.size() > sizeof buffer_) {
      out_.append(text);
    } else {
      std::memcpy(buffer_ + used_, text.data(), text.size());
      used_ += text.size();
    }
    return *this;
  }
  void Append(size_t count, char c) {
    Flush();
    out_.append(count, c);
  }
  void Number(double value) {
    if (sizeof buffer_ - used_ < kNumberRoom) Flush();
    used_ = static_cast<size_t>(WriteNumberAt(value, buffer_ + used_) - buffer_);
  }
  // A comma and a number, with one check of the room.
  void CommaNumber(double value) {
    if (sizeof buffer_ - used_ < kNumberRoom + 1) Flush();
    buffer_[used_] = ',';
    used_ = static_cast<size_t>(WriteNumberAt(value, buffer_ + used_ + 1) - buffer_);
  }
  void Quoted(std::string_view text) {
    Flush();
    AppendQuoted(text, out_);
  }

 private:
  void Flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  std::string& out_;
  char buffer_[512];
  size_t used_ = 0;
};

class Writer {
 public:
  Writer(std::string& out, bool formatted) : out_(out), formatted_(formatted) {}

  void Value(const Node& node, int depth) {
    const detail::Rep& rep = Access::Read(node);
    switch (rep.Type()) {
      case JSON_NULL:
        out_ += "null";
        break;
      case JSON_BOOL:
        out_ += rep.boolean ? "true" : "false";
        break;
      case JSON_NUMBER:
        out_.Number(rep.Number());
        break;
      case JSON_STRING:
        out_.Quoted(rep.Text());
        break;
      case JSON_ARRAY:
      case JSON_NODE:
        Container(rep, depth);
        break;
    }
  }

 private:
  void Container(const detail::Rep& rep, int depth) {
    const bool object = rep.Type() == JSON_NODE;
    out_ += object ? '{' : '[';
    bool first = true;
    const Node* const children = rep.Children();
    const size_t count = rep.ChildCount();
    for (const Node* child = children; child != children + count; ++child) {
      if (!first) {
        // Arrays of numbers are common and long: their elements take the
        // short way when the text is compact.
        const detail::Rep& element = Access::Read(*child);
        if (!object && !formatted_ && element.Type() == JSON_NUMBER) {
          out_.CommaNumber(element.Number());
          continue;
        }
        out_ += ',';
      }
      first = false;
      NewLine(depth + 1);
      if (object) {
        out_.Quoted(child->GetName());
        out_ += formatted_ ? " : " : ":";
      }
      Value(*child, depth + 1);
    }
    if (count != 0) NewLine(depth);
    out_ += object ? '}' : ']';
  }

  void NewLine(int depth) {
    if (!formatted_) return;
    out_ += '\n';
    out_.Append(static_cast<size_t>(depth), '\t');
  }

  Output out_;
  bool formatted_;
};

std::string WriteContainer(const Node& node, bool formatted, size_t reserve) {
  if (node.GetType() != JSON_ARRAY && node.GetType() != JSON_NODE)
    detail::Complain("Writing a non-writable node");
  std::string out;
  out.reserve(reserve);
  Writer(out, formatted).Value(node, 0);
  return out;
}

}  // namespace

std::string Node::Write() const { return WriteContainer(*this, false, 1024); }
std::string Node::WriteFormatted() const { return WriteContainer(*this, true, 2048); }

void AppendQuoted(std::string_view text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs of bytes that stand as they are go in one piece.
  size_t plainFrom = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plainFrom, i - plainFrom);
    plainFrom = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[(c >> 4) & 15];
        out += kHex[c & 15];
    }
  }
  out.append(text.data() + plainFrom, text.size() - plainFrom);
  out += '"';
}

}  // namespace veldrin::json
