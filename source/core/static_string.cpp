#include "core/static_string.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "core/spin_lock.h"

namespace veldrin::core {
namespace {

// djb2 over the characters up to the first NUL, each taken as signed.
struct TextHash {
  size_t operator()(const std::string& text) const {
    uint32_t h = 5381;
    for (const char c : text) {
      if (c == '\0') break;
      h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
    }
    return h;
  }
};

struct InternTable {
  SpinLock lock;
  std::unordered_set<std::string, TextHash> entries{8};
  std::string scratch;  // reused so a known text costs no allocation
};

// Built on first use, which a load-time static below forces, so interning
// works from any other static initialiser as well.
InternTable& Table() {
  static InternTable* table = new InternTable;  // lives until the process ends
  return *table;
}

const char* EmptyText() {
  static const char* empty = StaticString("").c_str();
  return empty;
}

[[maybe_unused]] const char* const kEmptyAtLoad = EmptyText();

}  // namespace

StaticString::StaticString() : text_(EmptyText()) {}
StaticString::StaticString(const char* text) : text_(Intern(text, std::strlen(text))) {}
StaticString::StaticString(const char* text, size_t length) : text_(Intern(text, length)) {}
StaticString::StaticString(const std::string& text)
    : text_(Intern(text.c_str(), std::strlen(text.c_str()))) {}

const char* StaticString::Intern(const char* text, size_t length) {
  InternTable& table = Table();
  std::lock_guard<SpinLock> hold(table.lock);
  table.scratch.assign(text, length);
  auto found = table.entries.find(table.scratch);
  if (found == table.entries.end()) found = table.entries.insert(table.scratch).first;
  return found->c_str();
}

size_t StaticString::Hash::operator()(StaticString value) const {
  const char* pointer = value.text_;
  unsigned char bytes[sizeof pointer];
  std::memcpy(bytes, &pointer, sizeof pointer);
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char byte : bytes) {
    h ^= byte;
    h *= 1099511628211ull;
  }
  return static_cast<size_t>(h);
}

void StaticString::ComputeMemoryUsage(std::map<std::string, size_t>& report) {
  const InternTable& table = Table();
  size_t bytes = 0;
  for (const std::string& entry : table.entries) bytes += entry.capacity() + 48;
  bytes += 16 * table.entries.bucket_count();
  report["StaticString"] += bytes;
}

}  // namespace veldrin::core
