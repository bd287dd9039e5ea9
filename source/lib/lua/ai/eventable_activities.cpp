/*
 * Keeps one process-wide set of activities, replaced whole and asked by name.
 */
#include "lib/lua/ai/eventable_activities.h"

#include <utility>

namespace veldrin::lua::ai {
namespace {

ActivitySet& Eventable() {
  // Built on the first call, so no static initialisation order matters.
  static ActivitySet activities;
  return activities;
}

}  // namespace

void SetEventableActivities(ActivitySet activities) { Eventable() = std::move(activities); }

bool IsEventableActivity(core::StaticString activity) { return Eventable().contains(activity); }

}  // namespace veldrin::lua::ai
