#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/core/null_deleter.hpp>
#include <boost/log/attributes/attribute_value.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/utility/setup/common_attributes.hpp>
#include <boost/log/utility/type_dispatch/type_dispatcher.hpp>

#include "core/exit_order.h"
#include "core/log_file_sink.h"
#include "core/spin_lock.h"
#include "core/static_string.h"
#include "platform/thread.h"

namespace veldrin::log {
namespace {

namespace blog = boost::log;
using StreamSink = blog::sinks::synchronous_sink<blog::sinks::text_ostream_backend>;

uint32_t defaultLevel = 0;
std::atomic<uint32_t> consoleLevel{0};

struct Sinks {
  std::mutex mutex;
  boost::shared_ptr<blog::sinks::sink> file;
  boost::shared_ptr<StreamSink> console;
};

Sinks& GetSinks() {
  static Sinks* sinks = new Sinks;  // used until the process ends
  return *sinks;
}

// Until Init there are no engine sinks, and Boost's own default sink (which
// prints to std::clog) must not stand in for them.
[[maybe_unused]] const bool kDisabledAtLoad = [] {
  blog::core::get()->set_logging_enabled(false);
  return true;
}();

struct ThreadNames {
  core::SpinLock lock;
  std::unordered_map<uint32_t, core::StaticString> names;
};

ThreadNames& GetThreadNames() {
  static ThreadNames* names = new ThreadNames;
  return *names;
}

// Per thread: the depth in characters and its text, kept ready.
constexpr int kMaxIndent = 1020;
thread_local int indentDepth = 0;
thread_local char indentText[1024];

// The text of a line, handed to its record as the "Message" value without
// a copy; refilled for a later line once the sinks let go of it.
class MessageValue final : public blog::attribute_value::impl {
 public:
  bool dispatch(blog::type_dispatcher& dispatcher) override {
    const auto callback = dispatcher.get_callback<std::string>();
    if (!callback) return false;
    callback(text);
    return true;
  }
  boost::typeindex::type_index get_type() const override {
    return boost::typeindex::type_id<std::string>();
  }

  std::string text;
};

using MessagePtr = boost::intrusive_ptr<MessageValue>;

// An empty message that no record holds any more.
MessageValue& Reuse(MessagePtr& held) {
  if (!held || held->use_count() > 1) held = new MessageValue;
  held->text.clear();
  return *held;
}

// Appends what a stream writes to a message's text.
class TextAppender final : public std::streambuf {
 public:
  void Attach(std::string& text) { text_ = &text; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    text_->push_back(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text_->append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string* text_ = nullptr;
};

// One open line of a thread: its message and the stream that fills it.
struct LineSlot {
  MessagePtr message;
  TextAppender appender;
  std::ostream stream{&appender};
  std::locale locale;  // the stream's, kept to compare without a copy
};

// A message part that logs on its own takes the next slot.
struct LinePool {
  std::vector<std::unique_ptr<LineSlot>> slots;
  size_t used = 0;

  LineSlot& Take() {
    if (used == slots.size()) slots.push_back(std::make_unique<LineSlot>());
    return *slots[used++];
  }
  LineSlot& Top() { return *slots[used - 1]; }
  void Give() { --used; }
};

// Everything a thread's lines use. Destructors that run after it (a
// static's at exit, another thread-local's) may still log: it says so as
// it goes, and their lines are dropped.
thread_local bool threadLinesGone = false;
struct ThreadLines {
  LinePool pool;
  MessagePtr record;  // WriteRecord's
  blog::sources::severity_logger<int> logger;
  ~ThreadLines() { threadLinesGone = true; }
};
thread_local ThreadLines threadLines;

// Every line's stream starts from the same state, on the global locale.
void ResetStream(LineSlot& slot) {
  std::ostream& stream = slot.stream;
  stream.clear();
  stream.flags(std::ios_base::dec | std::ios_base::skipws | std::ios_base::boolalpha);
  stream.precision(6);
  stream.width(0);
  stream.fill(' ');
  const std::locale global;
  if (global != slot.locale) {
    stream.imbue(global);
    slot.locale = global;
  }
}

// `value` right-aligned in `width` columns, as setw writes it.
void AppendPadded(std::string& text, std::string_view value, size_t width) {
  if (value.size() < width) text.append(width - value.size(), ' ');
  text.append(value);
}

const blog::attribute_name& MessageName() {
  static const blog::attribute_name name = blog::expressions::tag::message::get_name();
  return name;
}

// Makes the record and gives it to the sinks; `message` goes in as it is.
void Publish(uint32_t level, const MessagePtr& message) {
  blog::sources::severity_logger<int>& logger = threadLines.logger;
  try {
    blog::record record = logger.open_record(blog::keywords::severity = static_cast<int>(level));
    if (!record) return;
    record.attribute_values().insert(MessageName(), blog::attribute_value(message));
    logger.push_record(std::move(record));
  } catch (const std::exception& error) {
    // A log that cannot write must not take its caller down with it.
    std::cerr << "brindlemoor: log record lost: " << error.what() << "\n";
  }
}

boost::shared_ptr<StreamSink> MakeConsoleSink() {
  auto backend = boost::make_shared<blog::sinks::text_ostream_backend>();
  backend->add_stream(boost::shared_ptr<std::ostream>(&std::cout, boost::null_deleter()));
  // Standard output to a file is buffered: a run that is killed (a time
  // limit) would keep nothing of its console.
  backend->auto_flush(true);
  auto sink = boost::make_shared<StreamSink>(backend);
  sink->set_formatter(blog::expressions::stream << blog::expressions::smessage);
  sink->set_filter([](const blog::attribute_value_set& values) {
    const auto severity = blog::extract<int>("Severity", values);
    return severity && static_cast<uint32_t>(*severity) <= consoleLevel.load();
  });
  return sink;
}

}  // namespace

namespace detail {

namespace {

// Set as the thread's discarding stream is destroyed: destructors that run
// after it (a static's at exit) still write lines.
thread_local bool discardingStreamGone = false;
struct DiscardingStreamHolder {
  std::ostream stream{nullptr};
  ~DiscardingStreamHolder() { discardingStreamGone = true; }
};

// Shared by the threads whose own stream is gone; only its failed state is
// ever written. Never destroyed.
std::ostream& LateDiscardingStream() {
  static std::ostream* const stream = new std::ostream(nullptr);
  return *stream;
}

}  // namespace

// A stream without a buffer is in a failed state, so each insertion
// returns at once.
std::ostream& DiscardingStream() {
  if (discardingStreamGone) return LateDiscardingStream();
  thread_local DiscardingStreamHolder holder;
  return holder.stream;
}

std::ostream* OpenLine(const char* category, uint32_t level) {
  if (threadLinesGone) return nullptr;
  LineSlot& slot = threadLines.pool.Take();
  std::string& text = Reuse(slot.message).text;
  slot.appender.Attach(text);
  ResetStream(slot);
  text.append(" | ");
  AppendPadded(text, GetCurrentThreadName(), 6);
  text.append(" | ");
  // Below 1000 no locale groups digits; larger levels go through the stream.
  if (level < 1000) {
    char digits[4];
    const char* const end = std::to_chars(digits, digits + sizeof digits, level).ptr;
    AppendPadded(text, std::string_view(digits, size_t(end - digits)), 2);
  } else {
    slot.stream << std::setw(2) << level;
  }
  text.append(" | ");
  if (!category) {
    // As a stream takes a null text: it fails, and the rest is dropped.
    slot.stream.setstate(std::ios_base::badbit);
    return &slot.stream;
  }
  AppendPadded(text, category, 32);
  text.append(" | ");
  text.append(indentText, size_t(std::min(indentDepth, kMaxIndent)));
  return &slot.stream;
}

void CloseLine(uint32_t level) {
  LinePool& pool = threadLines.pool;
  Publish(level, pool.Top().message);
  pool.Give();
}

}  // namespace detail

void WriteRecord(uint32_t level, const std::string& message) {
  if (threadLinesGone) return;
  MessagePtr& held = threadLines.record;
  Reuse(held).text = message;
  Publish(level, held);
}

namespace {

// Written out and removed at the end of the process, after the
// configuration's instance and before the key bindings'.
void ReleaseFileSink() {
  Sinks& sinks = GetSinks();
  std::lock_guard<std::mutex> hold(sinks.mutex);
  if (sinks.console) sinks.console->flush();
  if (!sinks.file) return;
  sinks.file->flush();
  blog::core::get()->remove_sink(sinks.file);
  sinks.file.reset();
}

}  // namespace

void Init(const std::filesystem::path& path) {
  static std::once_flag releaseAtExit;
  std::call_once(releaseAtExit, [] {
    core::RegisterExitDestruction(core::ExitSlot::kLogFileSink, &ReleaseFileSink);
  });
  auto core = blog::core::get();
  {
    Sinks& sinks = GetSinks();
    std::lock_guard<std::mutex> hold(sinks.mutex);
    // A second Init (tests) replaces the engine's sinks.
    if (sinks.file) core->remove_sink(sinks.file);
    if (sinks.console) core->remove_sink(sinks.console);
    sinks.file = MakeLogFileSink(path);
    core->add_sink(sinks.file);
    sinks.console = MakeConsoleSink();
    core->add_sink(sinks.console);
  }
  blog::add_common_attributes();
  core->set_logging_enabled(true);
  detail::writing.store(true);
  SetCurrentThreadName("main");
}

// Every sink, the console's too.
void Flush() {
  Sinks& sinks = GetSinks();
  boost::shared_ptr<blog::sinks::sink> file;
  boost::shared_ptr<StreamSink> console;
  {
    std::lock_guard<std::mutex> hold(sinks.mutex);
    file = sinks.file;
    console = sinks.console;
  }
  if (file) file->flush();
  // Standard output to a file or a pipe is buffered: an end without
  // exit-time destruction would lose what the buffer holds.
  if (console) console->flush();
}

void Shutdown() { LOG(core.log, 0) << "logger shutting down"; }

void ShowConsole() {}

uint32_t GetDefaultLevel() { return defaultLevel; }
void SetDefaultLevel(uint32_t level) { defaultLevel = level; }
uint32_t GetConsoleLevel() { return consoleLevel.load(); }
void SetConsoleLevel(uint32_t level) { consoleLevel.store(level); }

bool FindLevelByName(const std::string& name, uint32_t& level) {
  static const std::unordered_map<std::string, uint32_t> kNames = {
      {"always", kAlways}, {"error", kError},   {"warning", kWarning}, {"info", kInfo},
      {"debug", kDebug},   {"detail", kDetail}, {"spam", kSpam}};
  const auto found = kNames.find(name);
  if (found == kNames.end()) return false;
  level = found->second;
  return true;
}

const char* GetCurrentThreadName() {
  const uint32_t id = platform::GetCurrentThreadId();
  ThreadNames& table = GetThreadNames();
  std::lock_guard<core::SpinLock> hold(table.lock);
  const auto found = table.names.find(id);
  if (found != table.names.end()) return found->second;
  std::ostringstream text;
  text << "thread" << id;
  const core::StaticString name(text.str());
  table.names.emplace(id, name);
  return name;
}

void SetCurrentThreadName(const std::string& name) {
  const uint32_t id = platform::GetCurrentThreadId();
  ThreadNames& table = GetThreadNames();
  std::lock_guard<core::SpinLock> hold(table.lock);
  table.names.insert_or_assign(id, core::StaticString(name));
}

const char* GetIndentPrefix() { return indentText; }

void PushIndent() {
  if (indentDepth < kMaxIndent) {
    std::memset(indentText + indentDepth, ' ', 3);
    indentText[indentDepth + 3] = '\0';
  }
  indentDepth += 3;
}

void PopIndent() {
  indentDepth = indentDepth >= 3 ? indentDepth - 3 : 0;
  indentText[indentDepth < kMaxIndent ? indentDepth : kMaxIndent] = '\0';
}

}  // namespace veldrin::log
