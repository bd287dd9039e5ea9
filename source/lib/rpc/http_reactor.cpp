/*
 * Turns a page's request into a call on the core reactor and returns the call's own deferred when
 * the page can have the answer directly. Otherwise the page gets a marker with the call's id at
 * once, and progress and outcome are queued as events under that id. The queue leaves only through
 * FlushEvents, and only while a GetEvents request is waiting for it. Resource files and traces of
 * JSON files are served beside this, without the queue.
 */
#include "lib/rpc/http_reactor.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "core/log.h"
#include "dm/object_address.h"
#include "dm/store.h"
#include "lib/json/echo.h"
#include "lib/json/utf8.h"
#include "lib/rpc/mime_types.h"
#include "resources/read_stream.h"
#include "resources/resource_manager.h"

namespace veldrin::rpc {
namespace {

// Every member name and string inside `node`, walked without recursion.
bool TextsAreUtf8(const json::Node& node) {
  // The sender chooses how deep its JSON nests, so depth grows this vector rather than the call
  // stack.
  std::vector<const json::Node*> pending{&node};
  while (!pending.empty()) {
    // A reference to the node, not to the vector's slot, so it outlives the pop and the pushes
    // below.
    const json::Node& next = *pending.back();
    pending.pop_back();
    if (!json::IsUtf8(next.GetName())) return false;
    const json::NodeType type = next.GetType();
    if (type == json::JSON_STRING && !json::IsUtf8(next.As<std::string>())) return false;
    if (type != json::JSON_ARRAY && type != json::JSON_NODE) continue;
    for (const json::Node& child : next) pending.push_back(&child);
  }
  return true;
}

// The size is compared first, since the subtraction would wrap for a text shorter than the suffix.
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A member of the query as a string; missing or of another kind reads empty.
std::string QueryString(const json::Node& query, const char* key) {
  const json::Node* member = query.GetType() == json::JSON_NODE ? query.FindMember(key) : nullptr;
  return member && member->GetType() == json::JSON_STRING ? member->As<std::string>()
                                                          : std::string();
}

// Only a number other than zero counts: 1 is a long poll, while true or the string "1" is not.
bool IsLongPoll(const json::Node& query) {
  const json::Node* member =
      query.GetType() == json::JSON_NODE ? query.FindMember("long_poll") : nullptr;
  return member && member->GetType() == json::JSON_NUMBER && member->As<double>() != 0;
}

// Paths from pages name files of the mods only: no empty, "." or ".."
// parts (one leading "/" is the URL's own).
void CheckResourcePath(const std::string& path) {
  size_t start = path.empty() || path[0] != '/' ? 0 : 1;
  while (true) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    if (part == ".." || part.find('\\') != std::string::npos) {
      throw core::Exception("invalid resource path " + path);
    }
    if (end == std::string::npos) return;
    start = end + 1;
  }
}

}  // namespace

HttpReactor::HttpReactor(CoreReactor& core, res::ResourceManager& resources, dm::Store& gameStore)
    : HttpReactor(core, resources, gameStore.GetName()) {}

HttpReactor::HttpReactor(CoreReactor& core, res::ResourceManager& resources,
                         std::string gameStoreName)
    : _self(std::make_shared<HttpReactor*>(this)),
      _coreReactor(core),
      _resources(resources),
      _gameStoreName(std::move(gameStoreName)) {
  // The route stays in the core reactor after this object is gone. The weak pointer lets it answer
  // empty then, where a plain `this` would dangle.
  std::weak_ptr<HttpReactor*> self = _self;
  _coreReactor.AddRoute("veldrin:get_events",
                        CoreReactor::RouteCallback([self](const Function& fn) {
                          const auto reactor = self.lock();
                          return reactor ? (*reactor)->GetEvents(fn) : nullptr;
                        }));
}

HttpReactor::~HttpReactor() {
  // Comes first, so that a callback fired by the releases below finds no reactor and does not
  // erase from the map.
  _self.reset();
  // Moved to a local, so the deferreds are released at the end of this body, while the members
  // still exist.
  auto pending = std::move(_pendingDeferreds);
  _pendingDeferreds.clear();
}

ReactorDeferredPtr HttpReactor::Call(const json::Node& query, const std::string& postData) {
  try {
    Function fn;
    fn.route = QueryString(query, "fn");
    fn.object = QueryString(query, "obj");
    LOG(rpc, 5) << "http reactor dispatching " << fn;
    // JSON text is UTF-8; other bytes would go on into the call's strings.
    if (!json::IsUtf8(postData)) throw core::Exception("post data in http reactor is not UTF-8");
    std::string error;
    if (!json::Node::Parse(postData, fn.args, error)) {
      throw core::Exception("post data in http reactor is not valid json: " +
                            json::Clipped(postData));
    }
    // An escape may still spell half a character, which the parser takes
    // when it is a low surrogate alone.
    if (!TextsAreUtf8(fn.args))
      throw core::Exception("post data in http reactor escapes a surrogate that is no character");
    // Used without a check for empty: the core reactor throws when nobody answers, and the catch
    // below turns that into an empty return.
    const ReactorDeferredPtr d = _coreReactor.Call(fn);
    const bool waiting = core::DeferredBase::IsWaiting(d->GetState());
    // Progress made before the call settled, in this same pass, has no
    // place in a direct answer: the page hears it as an event, then the
    // outcome.
    const bool unheard = !waiting && d->GetUnheardProgress();
    // A long poll gets the waiting deferred itself and stays open until it settles. This is how a
    // get_events request can wait for events instead of being answered with a marker.
    if ((!waiting && !unheard) || IsLongPoll(query)) return d;
    if (!waiting) return CreateDeferredResponse(fn, d);

    const int32_t id = d->GetId();
    // The page gets only the marker, so this entry keeps the call's deferred alive until it
    // settles. It is added before the callback that erases it.
    _pendingDeferreds[id] = d;
    std::weak_ptr<HttpReactor*> self = _self;
    // Captures the id rather than the deferred, which would otherwise hold itself alive through
    // its own callback.
    d->Always([self, id] {
      if (const auto reactor = self.lock()) (*reactor)->_pendingDeferreds.erase(id);
    });
    return CreateDeferredResponse(fn, d);
  } catch (const std::exception& error) {
    LOG(rpc, 1) << "critical error in http reactor: " << error.what();
    return nullptr;
  }
}

ReactorDeferredPtr HttpReactor::CreateDeferredResponse(const Function& fn,
                                                       const ReactorDeferredPtr& d) {
  LOG(rpc, 5) << "http reactor creating deferred response for " << *d;
  const std::weak_ptr<HttpReactor*> self = _self;
  // Copied, because the caller's Function is gone by the time a waiting call settles.
  const int32_t callId = fn.call_id;
  // The callbacks keep only the pointer to the type's name, so it must be a string literal or live
  // as long as they do.
  const auto queue = [self, callId](const char* type) {
    return ReactorDeferred::JsonCb([self, callId, type](const json::Node& payload) {
      if (const auto reactor = self.lock()) (*reactor)->QueueCallEvent(type, callId, payload);
    });
  };
  // A settled call keeps the progress no one heard; a waiting one gives its
  // latest to the listener below.
  const std::optional<std::string>& unheard = d->GetUnheardProgress();
  // Has to run before Done and Fail are attached: the call is already settled, and the page must
  // find the progress ahead of the outcome in the queue.
  if (unheard && !core::DeferredBase::IsWaiting(d->GetState())) {
    queue("veldrin_call_progress")(ParseForJsonCb(*unheard, JsonCbKind::Progress));
  }
  d->Progress(queue("veldrin_call_progress"));
  d->Done(queue("veldrin_call_done"));
  d->Fail(queue("veldrin_call_fail"));

  LOG(rpc, 5) << "http reactor creating deferred to deliver call_deferred result";
  auto response = std::make_shared<ReactorDeferred>("http response to " + ToString(fn));
  // For call id 7 the page gets {"type": "veldrin_call_deferred", "call_id": 7} now. A later
  // success is queued as {"type": "veldrin_call_done", "data": {"call_id": 7, "data": result}}.
  json::Node marker;
  marker.Set<std::string>("type", "veldrin_call_deferred");
  marker.Set<int>("call_id", callId);
  response->Resolve(marker);
  return response;
}

void HttpReactor::QueueCallEvent(const std::string& type, int32_t callId,
                                 const json::Node& payload) {
  json::Node data;
  data.Set<int>("call_id", callId);
  data.Set<json::Node>("data", payload);
  LOG(rpc, 5) << "http reactor queuing " << type << " event for call_id " << callId << ".";
  QueueEvent(type, data);
}

// Only adds to the queue: a waiting get_events request is not answered until FlushEvents runs.
void HttpReactor::QueueEvent(const std::string& type, const json::Node& data) {
  LOG(rpc, 5) << "queuing new event of type " << type << " in http reactor.";
  json::Node event;
  event.Set<std::string>("type", type);
  event.Set<json::Node>("data", data);
  _queuedEvents.Add(event);
}

ReactorDeferredPtr HttpReactor::GetEvents(const Function& fn) {
  // One request waits at a time, and a newer one fails the older. The member is emptied before the
  // rejection, so callbacks run by it do not find the old request there.
  if (ReactorDeferredPtr replaced = std::move(_getEventsDeferred)) {
    _getEventsDeferred.reset();
    replaced->RejectWithMsg("called get_events while existing request is pending");
  }
  auto deferred = std::make_shared<ReactorDeferred>(ToString(fn));
  // Stored before the flush, which answers whatever the member holds. With events already queued,
  // the deferred is returned settled and the member is empty again.
  _getEventsDeferred = deferred;
  FlushEvents();
  return deferred;
}

void HttpReactor::FlushEvents() {
  // Without a request the events stay queued, and without events the request stays open, so a page
  // is never answered with an empty list.
  if (!_getEventsDeferred || _queuedEvents.GetSize() == 0) return;
  LOG(rpc, 5) << "flushing http_reactor events.";
  // Both taken first: events queued while the answer is delivered wait for
  // the next flush.
  const json::Node events = std::move(_queuedEvents);
  // A fresh array, since a moved-from node cannot be relied on to take further events.
  _queuedEvents = json::Node(json::JSON_ARRAY);
  const ReactorDeferredPtr answer = std::move(_getEventsDeferred);
  _getEventsDeferred.reset();
  answer->Resolve(events);
}

// Any exception becomes a 404 with its text as the body, and `mime` is then left as the caller
// passed it.
bool HttpReactor::GetResourceFile(const std::string& path, int& status, std::string& body,
                                  std::string& mime) {
  try {
    CheckResourcePath(path);
    if (EndsWith(path, ".json")) {
      _resources.LookupJson(path, [&body](const json::Node& node) { body = node.Write(); });
    } else {
      LOG(rpc, 5) << "reading resource file " << path;
      const std::shared_ptr<std::istream> stream = _resources.OpenResource(path);
      body = res::ReadStreamContents(*stream);
    }
    status = 200;
    GetMimeType(path, mime);
    return true;
  } catch (const std::exception& error) {
    LOG(rpc, 3) << "error code 404: " << error.what();
    status = 404;
    body = error.what();
    return false;
  }
}

void HttpReactor::GetMimeType(const std::string& path, std::string& mime) {
  // An unknown extension keeps the type the caller passed in; the line is logged only when that is
  // empty too.
  if (std::string found = LookupMimeType(path); !found.empty()) mime = std::move(found);
  if (mime.empty()) LOG(rpc, 3) << "unrecognized mime type for uri: " << path;
}

ReactorDeferredPtr HttpReactor::TraceJsonFile(const Trace& trace) {
  std::string path = trace.object;
  const std::optional<dm::ObjectAddress> address = dm::MatchObjectAddress(trace.object);
  // An address in the game store is kept as it is. Anything else, an address in another store
  // included, is first tried as a file.
  if (!address || address->storeName != _gameStoreName) {
    try {
      path = _resources.ConvertToCanonicalPath(trace.object, ".json");
    } catch (const std::exception&) {
      // Traced under the address as given.
    }
  }
  int status = 0;
  std::string body, mime;
  // A ".json" path that cannot be read is not an error here: the trace falls through to the core
  // reactor under its original address.
  if (EndsWith(path, ".json") && GetResourceFile(path, status, body, mime)) {
    try {
      auto deferred = std::make_shared<ReactorDeferred>("http response to " + ToString(trace));
      json::Node content;
      std::string error;
      if (!json::Node::Parse(body, content, error)) throw core::Exception(error);
      // The address goes in as the page gave it, not as the canonical path. Traced as "a.json",
      // {"x": 1} becomes {"x": 1, "__self": "a.json"} and [1, 2] becomes [1, 2, "a.json"].
      if (content.GetType() == json::JSON_ARRAY) {
        content.Add(trace.object);
      } else {
        content.Set<std::string>("__self", trace.object);
      }
      // Notified rather than resolved, so the deferred is still waiting when returned. It keeps
      // this value for the progress listener attached later.
      deferred->Notify(content);
      return deferred;
    } catch (const std::exception& error) {
      LOG(rpc, 3) << "error trying to trace filesystem .json file: " << error.what();
      // A file that was read but does not parse ends the trace here, without asking the core
      // reactor.
      return nullptr;
    }
  }
  return _coreReactor.InstallTrace(trace);
}

}  // namespace veldrin::rpc
