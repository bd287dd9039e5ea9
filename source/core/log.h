#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "core/log_categories.h"

// LOG(csg.region, 5) << "text " << value;
// The category is a leaf of the tree (without "logging."), the level an
// unsigned number. A statement its category does not admit is one load and
// one compare: nothing of the message is evaluated.
#define LOG(category, lvl)                                                      \
  ::veldrin::log::detail::Skips(::veldrin::log::categories.category.level, lvl) \
      ? (void)0                                                                 \
      : ::veldrin::log::detail::Voidify() &                                     \
            ::veldrin::log::Line(::veldrin::log::categories.category.text,      \
                                 static_cast<uint32_t>(lvl))                    \
                .Stream()

namespace veldrin::log {

// The named levels; 2, 4 and 6 are unnamed thresholds between them.
constexpr uint32_t kAlways = 0;
constexpr uint32_t kError = 1;
constexpr uint32_t kWarning = 3;
constexpr uint32_t kInfo = 5;
constexpr uint32_t kDebug = 7;
constexpr uint32_t kDetail = 8;
constexpr uint32_t kSpam = 9;

namespace detail {

// Set by Init, as the sinks are in place.
inline std::atomic<bool> writing{false};
inline bool IsWriting() { return writing.load(std::memory_order_relaxed); }

// Takes a line's text while nothing is written (before Init, or late at
// exit); each insertion returns at once. Out of line: a thread_local of a
// header would be a unique symbol, which the engine library would export.
std::ostream& DiscardingStream();

// The stream of a new line of this thread, its header written; CloseLine
// hands the line to the sinks. Lines of a thread close in reverse order.
// Null once the thread's lines are gone: the line is dropped.
std::ostream* OpenLine(const char* category, uint32_t level);
void CloseLine(uint32_t level);

}  // namespace detail

// One line being written: the header (thread, level, category, indentation)
// is in the stream when it is made, and the line goes to the sinks when it
// is destroyed. No category check: callers with a name outside the tree
// (mod loggers) test their own level first.
class Line {
 public:
  Line(const char* category, uint32_t level)
      : level_(level), stream_(detail::IsWriting() ? detail::OpenLine(category, level) : nullptr) {}
  ~Line() {
    if (stream_) detail::CloseLine(level_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  std::ostream& Stream() { return stream_ ? *stream_ : detail::DiscardingStream(); }

 private:
  uint32_t level_;
  std::ostream* stream_;  // none before Init or late at exit: nothing is built then
};

// Sets the log up: the file sink on `path` (truncated, flushed per line),
// the console sink on standard output, and names the calling thread "main".
void Init(const std::filesystem::path& path);
// The file sink writes out what it holds; nothing before Init.
void Flush();
// Writes the closing line; both sinks stay in place.
void Shutdown();

// Standard output already is the console here.
void ShowConsole();

uint32_t GetDefaultLevel();
void SetDefaultLevel(uint32_t level);
// The threshold of the console sink.
uint32_t GetConsoleLevel();
void SetConsoleLevel(uint32_t level);

// Exact, case-sensitive level names ("always" ... "spam"); false for any
// other text.
bool FindLevelByName(const std::string& name, uint32_t& level);

// Valid for the life of the process. A thread that never named itself is
// "thread" + its id.
const char* GetCurrentThreadName();
void SetCurrentThreadName(const std::string& name);

// The calling thread's indentation: 3 spaces per push, at most 1020.
const char* GetIndentPrefix();
void PushIndent();
void PopIndent();

// Pushes for its lifetime.
class ScopedIndent {
 public:
  ScopedIndent() { PushIndent(); }
  ~ScopedIndent() { PopIndent(); }
  ScopedIndent(const ScopedIndent&) = delete;
  ScopedIndent& operator=(const ScopedIndent&) = delete;
};

// A record with the message as it stands, without the columns of a Line
// (the JSON library's complaints are written this way).
void WriteRecord(uint32_t level, const std::string& message);

namespace detail {

// A function, so that a level-0 statement's compare draws no warning.
constexpr bool Skips(uint32_t categoryLevel, uint32_t level) { return categoryLevel < level; }

// Turns the stream expression into void for the ?: of LOG.
struct Voidify {
  void operator&(std::ostream&) {}
};

}  // namespace detail
}  // namespace veldrin::log
