#include "lib/analytics/lua/lua_analytics.h"

#include <algorithm>
#include <climits>
#include <string>

#include "lib/analytics/analytics.h"
#include "lib/analytics/analytics_logger.h"
#include "lib/json/node.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua::analytics {
namespace {

using ::veldrin::analytics::AnalyticsLogger;

bool GetAnalyticsEnabled() { return ::veldrin::analytics::IsCollectionEnabled(); }

void PostMessageToTorvek(lua_State* L, const luabind::object& message) {
  ::veldrin::analytics::PostMessage(LuaToJson(L, message));
}

void WaitUntilPostsSent(double seconds) {
  const int whole = std::max(ToIntArgument(seconds, "wait_until_posts_sent"), 0);
  const int milliseconds = whole > INT_MAX / 1000 ? INT_MAX : whole * 1000;
  AnalyticsLogger::GetInstance().WaitForPosts(milliseconds);
}

std::string GetUniversalTimeStr() { return ::veldrin::analytics::GetUniversalTimeText(); }

luabind::object GetClientSessionData(lua_State* L) {
  json::Node message;
  ::veldrin::analytics::MakeSessionMessage(message);
  return ScriptHost::GetScriptHost(L)->JsonToLua(message);
}

void IncrementGamePlayed(const std::string& gameId, const std::string& gameVersion) {
  AnalyticsLogger::GetInstance().IncrementGamePlayed(gameId, gameVersion);
}

std::string GetUserId() { return AnalyticsLogger::GetInstance().GetUserId(); }
std::string GetClientSessionId() { return AnalyticsLogger::GetInstance().GetSessionId(); }

}  // namespace

void Open(lua_State* L) {
  using luabind::def;
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "analytics")[def("get_analytics_enabled", &GetAnalyticsEnabled),
                   def("post_message_to_torvek", &PostMessageToTorvek),
                   def("wait_until_posts_sent", &WaitUntilPostsSent),
                   def("get_universal_time_str", &GetUniversalTimeStr),
                   def("get_client_session_data", &GetClientSessionData),
                   def("increment_game_played", &IncrementGamePlayed),
                   def("get_user_id", &GetUserId),
                   def("get_client_session_id", &GetClientSessionId)]];
}

}  // namespace veldrin::lua::analytics
