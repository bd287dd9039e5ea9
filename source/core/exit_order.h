#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace veldrin::core {

// The holders of the process's singletons, in the order in which their
// exit-time destruction is registered. At the end of the process the
// instances that were made are destroyed in the reverse order: the crash
// reporter first, the client last, the log's file sink between the
// configuration and the key bindings. A type names its slot as
// `static constexpr core::ExitSlot kExitSlot`; unnamed ones take kOther and
// go first. The Lua caching allocator has no slot: it is never destroyed,
// so it outlives every Lua state.
enum class ExitSlot : int {
  kClient,
  kBindings,
  kLogFileSink,
  kConfig,
  kSystem,
  kResourceManager,
  kAnalyticsLogger,
  kAudioManager,
  kGeometryCreationUtils,
  kCrashReporterClient,
  kOther,
  kCount,
};

// Each slot's destructions, run in reverse slot order (and within a slot in
// reverse order of registration).
class ExitOrder {
 public:
  void Register(ExitSlot slot, std::function<void()> destroy);
  // Runs and forgets every registered destruction.
  void Run();

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> slots_[static_cast<int>(ExitSlot::kCount)];
};

// Registers with the process's order, which runs at the normal end of the
// process (before the library's own load-time values go, so a destructor
// may still use them). Safe from any thread.
void RegisterExitDestruction(ExitSlot slot, std::function<void()> destroy);

}  // namespace veldrin::core
