#include "core/assert.h"

#include <cstring>
#include <iostream>
#include <locale>
#include <mutex>
#include <sstream>

#include "core/log.h"
#include "platform/debugger.h"

namespace veldrin::core {
namespace {

struct HookSlot {
  std::mutex mutex;
  AssertionHook hook;
};

HookSlot& GetHookSlot() {
  static HookSlot* slot = new HookSlot;
  return *slot;
}

AssertionHook ExchangeHook(AssertionHook hook) {
  HookSlot& slot = GetHookSlot();
  std::lock_guard<std::mutex> hold(slot.mutex);
  std::swap(slot.hook, hook);
  return hook;
}

AssertionHook CurrentHook() {
  HookSlot& slot = GetHookSlot();
  std::lock_guard<std::mutex> hold(slot.mutex);
  return slot.hook;
}

// Stands in for the message box: caption and text on standard error.
void ReportToUser(const std::string& text) {
  std::cerr << "Brindlemoor Assertion Failed\n" << text << std::endl;
}

// The build maps the repository's root away from __FILE__; a compiler
// cache that hands the compiler paths relative to the build folder leaves
// "../" in front instead. Either way the text names the file from the root.
const char* FromRepositoryRoot(const char* file) {
  if (!file) return "";
  while (std::strncmp(file, "../", 3) == 0 || std::strncmp(file, "./", 2) == 0)
    file += file[1] == '.' ? 3 : 2;
  return file;
}

}  // namespace

std::string MakeAssertionText(const char* expression, const char* file, int line) {
  std::ostringstream text;
  // Scripts and logs compare it: no user locale may group the line number.
  text.imbue(std::locale::classic());
  text << "Assertion Failed: " << expression << "(" << FromRepositoryRoot(file) << ":" << line
       << ")";
  return text.str();
}

void FailAssertion(const char* expression, const char* file, int line) {
  HandleAssertionFailure(MakeAssertionText(expression, file, line));
}

void HandleAssertionFailure(const std::string& text) {
  LOG(app, 0) << text;
  log::Flush();
  if (const AssertionHook hook = CurrentHook()) {
    hook(text);
    return;
  }
  if (platform::IsDebuggerAttached()) {
    platform::BreakIntoDebugger();
    return;
  }
  ReportToUser(text);
  throw new CrashException(text);
}

void SetAssertionHook(AssertionHook hook) { ExchangeHook(std::move(hook)); }

ScopedAssertionHook::ScopedAssertionHook(AssertionHook hook)
    : previous_(ExchangeHook(std::move(hook))) {}

ScopedAssertionHook::~ScopedAssertionHook() { ExchangeHook(std::move(previous_)); }

}  // namespace veldrin::core
