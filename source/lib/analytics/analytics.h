#pragma once

#include <string>

#include "lib/json/node.h"

// The analytics' entry points for the application, the client's UI calls
// and the Lua bindings; each works on the process's AnalyticsLogger.
namespace veldrin::analytics {

// The session message's "messageType".
inline constexpr char kSessionMessageType[] = "orun__brindlemoor__client__sessions";
// The user's consent; absent means no choice yet, which counts as no.
inline constexpr char kConsentKey[] = "enable_analytics";
// The host of the analytics service; messages go to https://<host>/messages.
inline constexpr char kAnalyticsHostKey[] = "analytics_host";
inline constexpr char kDefaultAnalyticsHost[] = "analytics.brindlemoor.com";

void StartSession(const std::string& userId, const std::string& clientVersion);
void StopSession();
// Waits until no post is waiting for the worker, at most `timeoutMs`.
void SendSessionData(int timeoutMs);

// Sets the session message's keys on `message` (an object).
void MakeSessionMessage(json::Node& message);
// "timestamp": milliseconds since 1970-01-01 00:00 UTC, as decimal text.
void AddTimestamp(json::Node& message);
// Stamps an object and queues it for the messages endpoint; anything else
// is ignored.
void PostMessage(json::Node message);
// "https://" + the analytics host + "/messages".
std::string GetMessagesUrl();

bool IsCollectionEnabled();
bool HasExpressedPreference();
// Stores the consent, which also rewrites the user's settings file.
void SetCollectionStatus(bool enabled);

// The current time as "%m/%d/%Y %H:%M" in UTC.
std::string GetUniversalTimeText();

}  // namespace veldrin::analytics
