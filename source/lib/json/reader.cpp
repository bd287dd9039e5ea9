// Parsing: RapidJSON's SAX reader builds our tree. A first scan gives the
// input rules RapidJSON lacks: '#' comments, raw control bytes inside
// strings, nothing but printable ASCII outside them.
#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "lib/json/detail/rep.h"
#include "lib/json/echo.h"
#include "lib/json/node.h"

namespace veldrin::json {
namespace {

using detail::Access;
using detail::ParsedRep;

// "(line L, column C)" of a byte offset, both counted from 1.
std::string Position(const std::string& text, size_t offset) {
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') ++line, lineStart = i + 1;
  }
  return "(line " + std::to_string(line) + ", column " + std::to_string(offset - lineStart + 1) +
         ")";
}

bool AllowedOutsideStrings(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7e);
}

// Bytes that change nothing in the scan below: inside a string all but the
// quote, the backslash and control bytes; outside, the allowed bytes but
// the quote and the comment starts.
struct OrdinaryBytes {
  OrdinaryBytes() {
    for (int c = 0; c < 256; ++c) {
      inString[c] = c >= 0x20 && c != '"' && c != '\\';
      outside[c] =
          AllowedOutsideStrings(static_cast<unsigned char>(c)) && c != '"' && c != '/' && c != '#';
    }
  }
  bool inString[256];
  bool outside[256];
};
const OrdinaryBytes kOrdinary;

// The first byte from `i` on that is not ordinary by `table`, or `size`.
size_t SkipOrdinary(const char* text, size_t i, size_t size, const bool (&table)[256]) {
  while (i < size && table[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

constexpr size_t kBlock = 64;

#ifdef __SSE2__
// One bit per byte of a block of 64.
struct BlockBits {
  uint64_t quote, backslash, control, refusedOutside;
};

uint64_t Bits(__m128i set) { return static_cast<unsigned>(_mm_movemask_epi8(set)); }

BlockBits Classify(const char* block) {
  const __m128i lastControl = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
  BlockBits bits{};
  for (size_t part = 0; part < kBlock; part += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + part));
    const auto equal = [&bytes](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    // Signed compares: bytes from 0x80 on are below 0x20.
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, lastControl), _mm_cmplt_epi8(bytes, del));
    const __m128i allowedOutside =
        _mm_or_si128(_mm_or_si128(printable, equal('\t')), _mm_or_si128(equal('\n'), equal('\r')));
    bits.quote |= Bits(equal('"')) << part;
    bits.backslash |= Bits(equal('\\')) << part;
    bits.control |= Bits(_mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes)) << part;
    bits.refusedOutside |=
        ((~Bits(allowedOutside) & 0xffff) | Bits(_mm_or_si128(equal('/'), equal('#')))) << part;
  }
  return bits;
}

// Bit i set when an odd number of the bits 0..i are.
uint64_t PrefixParity(uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  return bits ^ (bits << 32);
}

// While only checking: the offset from `i` on where whole blocks stop
// being plain, that is where one holds a backslash, a control byte inside
// a string, or outside one a comment start or a byte not allowed there.
// In plain blocks only the quotes change the state, and `inString`
// follows them.
size_t SkipPlainBlocks(const char* text, size_t i, size_t size, bool& inString) {
  for (; i + kBlock <= size; i += kBlock) {
    const BlockBits bits = Classify(text + i);
    // Set from an opening quote up to the byte before the closing one.
    const uint64_t inside = PrefixParity(bits.quote) ^ (inString ? ~uint64_t{0} : 0);
    if (bits.backslash | (bits.refusedOutside & ~inside) | (bits.control & inside)) break;
    inString = inside >> 63;
  }
  return i;
}
#else
size_t SkipPlainBlocks(const char*, size_t i, size_t, bool&) { return i; }
#endif

// The text as RapidJSON can read it: '#' comments blanked, control bytes in
// strings escaped. Offsets of the escapes are kept to map error positions
// back to the original text.
class Prepared {
 public:
  explicit Prepared(const std::string& text) : original_(text) {
    if (Scan(nullptr)) {
      copy_.reserve(text.size() + 64);
      Scan(&copy_);
      copied_ = true;
    }
  }

  const char* Text() const { return copied_ ? copy_.c_str() : original_.c_str(); }

  size_t OriginalOffset(size_t offset) const {
    size_t shift = 0;
    for (size_t at : escapes_) {
      if (at >= offset) break;
      shift += 5;
    }
    return offset >= shift ? offset - shift : 0;
  }

 private:
  enum class State { Normal, String, Escape, LineComment, BlockComment, HashComment };

  // Returns whether a copy is needed; writes it when `out` is given.
  // Complains about a byte that may not stand outside a string.
  bool Scan(std::string* out) {
    bool needsCopy = false;
    State state = State::Normal;
    const std::string& text = original_;
    const size_t size = text.size();
    size_t blocksFrom = 0;  // where plain blocks may be skipped again
    for (size_t i = 0; i < size; ++i) {
      // While only checking, plain blocks go by at once and runs of ordinary
      // bytes in a tight loop.
      if (!out && i >= blocksFrom && (state == State::String || state == State::Normal)) {
        bool inString = state == State::String;
        i = SkipPlainBlocks(text.data(), i, size, inString);
        state = inString ? State::String : State::Normal;
        blocksFrom = i + kBlock;
      }
      if (!out && state == State::String) {
        i = SkipOrdinary(text.data(), i, size, kOrdinary.inString);
        if (i == size) break;
      } else if (!out && state == State::Normal) {
        i = SkipOrdinary(text.data(), i, size, kOrdinary.outside);
        if (i == size) break;
      }
      const unsigned char c = static_cast<unsigned char>(text[i]);
      const unsigned char next = i + 1 < text.size() ? text[i + 1] : 0;
      char emit = static_cast<char>(c);
      switch (state) {
        case State::String:
          if (c == '"') state = State::Normal;
          if (c == '\\') state = State::Escape;
          if (c != 0 && c < 0x20) {
            needsCopy = true;
            if (out) {
              escapes_.push_back(out->size());
              static const char kHex[] = "0123456789abcdef";
              *out += "\\u00";
              *out += kHex[c >> 4];
              *out += kHex[c & 15];
            }
            continue;
          }
          break;
        case State::Escape:
          state = State::String;
          break;
        case State::HashComment:
          if (c == '\n') state = State::Normal;
          if (!AllowedOutsideStrings(c)) Reject(c, i);
          if (c != '\n') emit = ' ';
          break;
        case State::LineComment:
          if (c == '\n') state = State::Normal;
          if (!AllowedOutsideStrings(c)) Reject(c, i);
          break;
        case State::BlockComment:
          if (c == '*' && next == '/') {
            state = State::Normal;
            if (out) *out += "*/";
            ++i;
            continue;
          }
          if (!AllowedOutsideStrings(c)) Reject(c, i);
          break;
        case State::Normal:
          if (!AllowedOutsideStrings(c)) Reject(c, i);
          if (c == '"') state = State::String;
          if (c == '/' && next == '/') state = State::LineComment;
          if (c == '/' && next == '*') {
            state = State::BlockComment;
            if (out) *out += "/*";
            ++i;
            continue;
          }
          if (c == '#') {
            state = State::HashComment;
            needsCopy = true;
            emit = ' ';
          }
          break;
      }
      if (out) *out += emit;
    }
    return needsCopy;
  }

  [[noreturn]] void Reject(unsigned char c, size_t offset) const {
    static const char kHex[] = "0123456789ABCDEF";
    std::string byte = "0x";
    byte += kHex[c >> 4];
    byte += kHex[c & 15];
    detail::Complain("Invalid character " + byte + " outside a string. " +
                     Position(original_, offset));
  }

  const std::string& original_;
  std::string copy_;
  bool copied_ = false;
  std::vector<size_t> escapes_;
};

// Builds the tree from the reader's events, in the parse's arena. The
// values of every open container wait on one stack and move into one
// array of their container, sized exactly, when it closes. Member names
// are stored once per document, as far as a small cache of recent names
// finds the repeats.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder(size_t textSize, StringRewrite* rewrite)
      : arena_(detail::Arena::Create(textSize * 2)), rewrite_(rewrite) {}
  ~Builder() { arena_->Release(); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  bool Null() { return Add(JSON_NULL) != nullptr; }
  bool Bool(bool value) {
    ParsedRep* rep = Add(JSON_BOOL);
    if (rep) rep->boolean = value;
    return rep;
  }
  // Numbers arrive as their text: RapidJSON 1.1's own conversion reads a
  // zero significand with an exponent wrongly ("0e90" as -6.6e268).
  // from_chars rounds every one correctly; the few outside the range of a
  // double (where it leaves the value alone) take strtod's reading in the C
  // locale, infinity or the underflow's result.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    double value = 0;
    const std::from_chars_result read = std::from_chars(text, text + length, value);
    if (read.ec != std::errc() || read.ptr != text + length) {
      static const locale_t kClassic = newlocale(LC_ALL_MASK, "C", nullptr);
      const std::string digits(text, length);
      value = strtod_l(digits.c_str(), nullptr, kClassic);
    }
    if (std::isinf(value)) {
      stopReason_ = rapidjson::GetParseError_En(rapidjson::kParseErrorNumberTooBig);
      return false;
    }
    return Number(value);
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    ParsedRep* rep = Add(JSON_STRING);
    if (!rep) return false;
    if (rewrite_ && rewrite_->Rewrite({text, length}, rewritten_)) {
      text = rewritten_.data();
      length = static_cast<rapidjson::SizeType>(rewritten_.size());
    }
    rep->text = arena_->CopyText(text, length);
    rep->parsedSize = length;
    return true;
  }
  bool StartObject() { return Open(JSON_NODE); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    key_ = &StoredName(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JSON_ARRAY); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  Node TakeRoot() {
    arena_->Retain();
    return Access::Adopt(pending_.front());
  }
  const std::string& StopReason() const { return stopReason_; }

 private:
  static constexpr int kNameBits = 7;
  static constexpr size_t kNameSlots = size_t{1} << kNameBits;

  ParsedRep* Add(NodeType type) {
    const std::string* name = noName_;
    if (starts_.empty()) {
      if (!pending_.empty() || (type != JSON_NODE && type != JSON_ARRAY)) {
        stopReason_ = "The document root must be an object or an array.";
        return nullptr;
      }
    } else if (pending_[starts_.back() - 1]->kind == JSON_NODE) {
      name = key_;
    }
    auto* rep = new (arena_->Allocate(sizeof(ParsedRep))) ParsedRep(type, arena_, name);
    pending_.push_back(rep);
    return rep;
  }
  bool Number(double value) {
    ParsedRep* rep = Add(JSON_NUMBER);
    if (rep) rep->number = value;
    return rep;
  }
  bool Open(NodeType type) {
    if (starts_.size() >= static_cast<size_t>(detail::kMaxDepth)) {
      stopReason_ =
          "The document nests deeper than " + std::to_string(detail::kMaxDepth) + " levels.";
      return false;
    }
    ParsedRep* rep = Add(type);
    if (!rep) return false;
    starts_.push_back(pending_.size());
    return true;
  }
  bool Close() {
    const size_t start = starts_.back();
    starts_.pop_back();
    const size_t count = pending_.size() - start;
    ParsedRep* container = pending_[start - 1];
    container->parsedSize = static_cast<uint32_t>(count);
    if (count == 0) return true;
    Node* placed = static_cast<Node*>(arena_->Allocate(count * sizeof(Node)));
    for (size_t i = 0; i < count; ++i) Access::PlaceChild(placed + i, pending_[start + i]);
    container->children = placed;
    pending_.resize(start);
    return true;
  }

  // A name's length and up to eight bytes from each end: the whole of any
  // name of up to 16 bytes.
  struct NameKey {
    uint64_t head = 0, tail = 0;
    size_t length = 0;
    bool operator==(const NameKey& other) const {
      return head == other.head && tail == other.tail && length == other.length;
    }
  };
  static constexpr size_t kWholeKey = 16;

  static NameKey KeyOf(const char* text, size_t length) {
    NameKey key;
    key.length = length;
    if (length >= 8) {
      std::memcpy(&key.head, text, 8);
      std::memcpy(&key.tail, text + length - 8, 8);
    } else if (length >= 4) {
      uint32_t first, last;
      std::memcpy(&first, text, 4);
      std::memcpy(&last, text + length - 4, 4);
      key.head = first, key.tail = last;
    } else if (length > 0) {
      key.head = static_cast<unsigned char>(text[0]) |
                 static_cast<unsigned>(static_cast<unsigned char>(text[length / 2])) << 8 |
                 static_cast<unsigned>(static_cast<unsigned char>(text[length - 1])) << 16;
    }
    return key;
  }

  // Repeated names (the same members in every element of an array) share
  // one stored copy.
  const std::string& StoredName(const char* text, size_t length) {
    const NameKey key = KeyOf(text, length);
    const uint64_t hash = (key.head ^ (key.tail << 1) ^ (key.length << 3)) * 0x9e3779b97f4a7c15u;
    NameSlot& slot = names_[hash >> (64 - kNameBits)];
    const bool found = slot.name && slot.key == key &&
                       (length <= kWholeKey || std::memcmp(slot.name->data(), text, length) == 0);
    if (!found) slot = {key, &arena_->StoreName(text, length)};
    return *slot.name;
  }

  struct NameSlot {
    NameKey key;
    const std::string* name = nullptr;
  };

  detail::Arena* arena_;
  StringRewrite* const rewrite_;
  std::string rewritten_;
  const std::string* const noName_ = &detail::NoName();
  std::vector<ParsedRep*> pending_;
  std::vector<size_t> starts_;  // where each open container's values begin
  const std::string* key_ = nullptr;
  NameSlot names_[kNameSlots];
  std::string stopReason_;
};

Node ParseOrComplain(const std::string& text, StringRewrite* rewrite) {
  const Prepared prepared(text);
  Builder builder(text.size(), rewrite);
  rapidjson::Reader reader;
  rapidjson::StringStream stream(prepared.Text());
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseCommentsFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, builder);
  if (result.IsError()) {
    const std::string reason = result.Code() == rapidjson::kParseErrorTermination
                                   ? builder.StopReason()
                                   : rapidjson::GetParseError_En(result.Code());
    detail::Complain(reason + " " + Position(text, prepared.OriginalOffset(result.Offset())));
  }
  return builder.TakeRoot();
}

bool ParseInto(const std::string& text, Node& out, std::string& error, StringRewrite* rewrite) {
  try {
    Node parsed = ParseOrComplain(text, rewrite);
    error.clear();
    out = std::move(parsed);
    return true;
  } catch (const std::exception& failure) {
    // Only the lines around the fault: the text may be megabytes.
    error = std::string(failure.what()) + "\n\n" + "Source:\n" + LinesAround(text, failure.what());
    return false;
  }
}

}  // namespace

bool Node::Parse(const std::string& text, Node& out, std::string& error) {
  return ParseInto(text, out, error, nullptr);
}

bool Node::Parse(const std::string& text, Node& out, std::string& error, StringRewrite& rewrite) {
  return ParseInto(text, out, error, &rewrite);
}

bool Node::Parse(std::istream& in, Node& out, std::string& error) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Parse(text, out, error);
}

bool Node::ParseFile(const std::string& path, Node& out, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  return Parse(file, out, error);
}

}  // namespace veldrin::json
