/*
 * Turns file change reports into a single delayed request. Start sets up a recursive watch, Poll
 * lets it run the callback, which marks a request pending and restarts the timer, and
 * TakeDueFlushAndLoad hands the request over once the timer has expired.
 */
#include "client/ui/mods_watcher.h"

#include <filesystem>
#include <string_view>

namespace veldrin::client {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

ModsWatcher::ModsWatcher() = default;

void ModsWatcher::Start(const std::string& folder, int32_t delayMs) {
  // The delay is a setting: a negative one means no delay.
  delay_ms_ = delayMs < 0 ? 0 : delayMs;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  watcher_ = std::make_unique<platform::FileWatcher>();
  // The callback keeps `this`, so the object must stay at its address once watching has begun.
  watcher_->AddWatch(
      folder,
      [this](int id, const std::string& dir, const std::string& file,
             platform::FileWatcher::Action action) { OnModFileChanged(id, dir, file, action); },
      true);
}

void ModsWatcher::Poll() {
  if (watcher_) watcher_->Update();
}

void ModsWatcher::OnModFileChanged(int, const std::string&, const std::string& file,
                                   platform::FileWatcher::Action action) {
  if (action != platform::FileWatcher::ADD && action != platform::FileWatcher::MODIFIED) return;
  if (!EndsWith(file, ".lua") && !EndsWith(file, ".json")) return;
  pending_ = true;
  // Every further change starts the delay again.
  timer_.Set(delay_ms_);
}

// With a delay of 1000 ms, changes at 0 and 600 ms become due at about 1600 ms.
bool ModsWatcher::TakeDueFlushAndLoad() {
  if (!pending_ || !timer_.Expired()) return false;
  pending_ = false;
  return true;
}

}  // namespace veldrin::client
