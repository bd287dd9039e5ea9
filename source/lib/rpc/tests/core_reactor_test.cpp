/*
 * Exercises CoreReactor as the dispatcher between calls, routes, local routers and one remote
 * router. A plain call is offered to the route of its name first, then to the routers in order,
 * then to the remote router; a call with an object skips the routes. Scripted routers record what
 * they were asked, so a test can check who was passed over as well as who answered. Results are
 * compared as text, "done: ..." or "fail: ...", and several tests read the log back, which needs
 * the log and its category level set up before the reactor does its work.
 */
#include "lib/rpc/core_reactor.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "lib/rpc/tests/rpc_fixture.h"

namespace veldrin::rpc {
namespace {

using testing::Outcome;
using testing::ScriptedRouter;

// The call id comes from Function's default constructor, so it differs from call to call; tests
// that compare printed text overwrite call_id with a fixed number.
Function Call(const std::string& route, const std::string& object = "") {
  Function fn;
  fn.route = route;
  fn.object = object;
  return fn;
}

// The outcome text of a deferred resolved with a plain message. The odd spacing inside the braces
// is part of the compared text.
std::string Message(const std::string& message) {
  return R"(done: { "success": "true", "msg" : ")" + message + R"(" })";
}

// A Function prints as "function" or "method" depending only on whether its object is empty. An
// empty untrace route still leaves the space after the id, hence "[untrace 5 ]".
TEST(RequestRecords, PrintInTheirTextForms) {
  Function plain(nullptr, 12, "veldrin:get_config", json::Node(json::JSON_ARRAY));
  Function method = plain;
  method.object = "object://game/5";
  std::ostringstream out;
  out << plain << method << Trace(nullptr, -3, "object://game/5") << UnTrace(nullptr, 5, "")
      << Session{"player_1"};
  EXPECT_EQ(out.str(),
            "[function fn:12 route:veldrin:get_config]"
            "[method obj:object://game/5 fn:12 route:veldrin:get_config]"
            "[trace -3 object://game/5][untrace 5 ][session player_id:player_1]");
  // The id stays decimal on a stream set to another base.
  std::ostringstream hex;
  // The id is negative because a base slip would show plainly: in hex, a 32-bit -12 prints as
  // fffffff4.
  hex << std::hex << Function(nullptr, -12, "r", json::Node(json::JSON_ARRAY));
  EXPECT_EQ(hex.str(), "[function fn:-12 route:r]");
  // The string forms read as the streamed ones.
  EXPECT_EQ(ToString(plain), "[function fn:12 route:veldrin:get_config]");
  EXPECT_EQ(ToString(method), "[method obj:object://game/5 fn:12 route:veldrin:get_config]");
}

// Ids are handed out by construction, one after another, so building a Function is itself what
// uses up an id. Tests of the HTTP reactor count on this to predict the id of the next call.
TEST(RequestRecords, DefaultCallsTakeConsecutiveIdsAndAnEmptyArray) {
  const Function first;
  const Function second;
  EXPECT_EQ(second.call_id, first.call_id + 1);
  EXPECT_GE(first.call_id, 1);
  EXPECT_EQ(first.args.Write(), "[]");
  EXPECT_FALSE(first.caller);
}

// The same route name is called twice. Without an object the route answers and the router is not
// even asked; with an object the registered route is ignored and the router gets the call.
TEST(CoreReactor, RoutesAnswerPlainCallsFirstAndMethodsGoToTheRouters) {
  CoreReactor reactor;
  auto router = std::make_shared<ScriptedRouter>("router");
  router->answerCalls = true;
  reactor.AddRouter(router);
  reactor.AddRoute("r", [](const Function&) { return std::string("route"); });
  EXPECT_EQ(Outcome(*reactor.Call(Call("r"))), Message("route"));
  EXPECT_TRUE(router->asked.empty());
  EXPECT_EQ(Outcome(*reactor.Call(Call("r", "object://game/1"))), Message("router"));
  EXPECT_EQ(router->asked, std::vector<std::string>{"call r"});
}

TEST(CoreReactor, AskTheRoutersInOrderThenTheRemoteRouter) {
  CoreReactor reactor;
  auto empty = std::make_shared<ScriptedRouter>("empty");
  auto first = std::make_shared<ScriptedRouter>("first");
  auto second = std::make_shared<ScriptedRouter>("second");
  auto remote = std::make_shared<ScriptedRouter>("remote");
  remote->answerCalls = true;
  // A null deferred from a route means "not handled", not an empty success, so the dispatch goes
  // on to the routers.
  reactor.AddRoute("r", [](const Function&) { return ReactorDeferredPtr(); });
  reactor.AddRouter(empty);
  reactor.AddRouter(first);
  reactor.AddRouter(second);
  reactor.SetRemoteRouter(remote);
  // An empty answer from the route lets the routers answer.
  EXPECT_EQ(Outcome(*reactor.Call(Call("r"))), Message("remote"));
  // Now first and second would both answer, but the search ends at first. The counts below show
  // it: empty was asked in both calls, second and remote only in the earlier one.
  first->answerCalls = second->answerCalls = true;
  EXPECT_EQ(Outcome(*reactor.Call(Call("r"))), Message("first"));
  EXPECT_EQ(empty->asked.size(), 2u);
  EXPECT_EQ(second->asked.size(), 1u);
  EXPECT_EQ(remote->asked.size(), 1u);
}

TEST(CoreReactor, RemovingARouterMovesTheLastIntoItsPlace) {
  CoreReactor reactor;
  auto a = std::make_shared<ScriptedRouter>("a");
  auto b = std::make_shared<ScriptedRouter>("b");
  auto c = std::make_shared<ScriptedRouter>("c");
  for (const auto& router : {a, b, c}) reactor.AddRouter(router);
  // With a, b, c in the list, c takes the place of a, which leaves c, b. Removal therefore does
  // not keep the order in which routers are asked.
  reactor.RemoveRouter(a);
  // Removing a router that was never added changes nothing and raises no failed check.
  reactor.RemoveRouter(std::make_shared<ScriptedRouter>("never added"));
  a->answerCalls = b->answerCalls = c->answerCalls = true;
  // C, B: the first to answer is c, and a is asked no more.
  EXPECT_EQ(Outcome(*reactor.Call(Call("x"))), Message("c"));
  EXPECT_TRUE(a->asked.empty());
  EXPECT_TRUE(b->asked.empty());

  // From here a failed check throws FailedCheck and its text is kept, so the test can go on past
  // an assertion.
  veldrin::testing::FailedChecks checks(veldrin::testing::FailedChecks::Then::Throw);
  // The list now holds b twice. Removal requires an element to occur at most once, so it fails its
  // check on the count of 2.
  reactor.AddRouter(b);
  EXPECT_THROW(reactor.RemoveRouter(b), veldrin::testing::FailedCheck);
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_EQ(checks.texts[0],
            "Assertion Failed: std::count(container.begin(), container.end(), element) <= "
            "1(source/include/veldrin_stdutil:128)");
}

// Calls and trace installs that nobody serves throw core::Exception with the request's text in the
// message. Removing an unknown trace does not throw: it gives a deferred already resolved with the
// complaint, and logs the same words.
TEST(CoreReactor, UnservedRequestsThrowExceptUntraces) {
  CoreReactor reactor;
  try {
    reactor.Call(Function(nullptr, 5, "foo", json::Node(json::JSON_ARRAY)));
    FAIL() << "no exception";
  } catch (const core::Exception& error) {
    EXPECT_STREQ(error.what(), "could not dispatch [function fn:5 route:foo]");
  }
  try {
    reactor.InstallTrace(Trace(nullptr, 5, "x"));
    FAIL() << "no exception";
  } catch (const core::Exception& error) {
    EXPECT_STREQ(error.what(), "could not trace[trace 5 x]");
  }
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kWarning);
  // The reactor makes this deferred itself, since no router took the request, which is why it
  // carries the reactor's own name.
  const ReactorDeferredPtr removed = reactor.RemoveTrace(UnTrace(nullptr, 5, ""));
  EXPECT_EQ(removed->GetName(), "core reactor remove trace");
  EXPECT_EQ(Outcome(*removed), Message("could not remove trace[untrace 5 ]"));
  const auto entries = log.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, 3u);
  EXPECT_EQ(entries.back().message, "could not remove trace[untrace 5 ]");
}

// The dispatch line is one operand that writes its parts itself: a plain
// call and a method each keep the call's own text.
TEST(CoreReactor, DispatchWritesItsLineInTheCallsTextForm) {
  CoreReactor reactor;
  reactor.AddRoute("answer", [](const Function&) { return std::string("0"); });
  auto router = std::make_shared<ScriptedRouter>("objects");
  router->answerCalls = true;
  reactor.AddRouter(router);
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kInfo);
  Function plain = Call("answer");
  // Fixed ids replace the automatic ones so that the expected lines can be spelled out.
  plain.call_id = 7;
  Function method = Call("answer", "object://game/5");
  method.call_id = 8;
  reactor.Call(plain);
  reactor.Call(method);
  std::vector<std::string> lines;
  // Other categories and levels may share the log, so only this category's info lines are
  // compared.
  for (const auto& entry : log.Entries())
    if (entry.category == "rpc" && entry.level == 5u) lines.push_back(entry.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "dispatching call '[function fn:7 route:answer]'...",
                       "dispatching call '[method obj:object://game/5 fn:8 route:answer]'...",
                   }));
}

// What a dispatch writes with both categories at info, word for word: the
// route's deferred is made by the two-argument constructor, which writes
// its creation line after the base's.
TEST(CoreReactor, ARoutesDispatchWritesTheLinesOfItsDeferredsLife) {
  CoreReactor reactor;
  reactor.AddRoute("answer", [](const Function&) { return std::string("0"); });
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel rpcLevel(log::categories.rpc, log::kInfo);
  veldrin::testing::ScopedCategoryLevel deferredLevel(log::categories.deferred, log::kInfo);
  Function plain = Call("answer");
  plain.call_id = 7;
  std::string prefix;
  {
    const ReactorDeferredPtr result = reactor.Call(plain);
    // The prefix is copied while the deferred is alive. The block then drops the last reference,
    // because the "deferred destroyed" line is written only at that point and must be in the log
    // before it is read.
    prefix = result->GetLogPrefix();
  }
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.level == 5u) lines.push_back(entry.category + " " + entry.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "rpc dispatching call '[function fn:7 route:answer]'...",
                       "deferred " + prefix + "creating new deferred",
                       "deferred " + prefix + "creating new deferred",
                       "deferred " + prefix + "resolve called in wait state. firing all done cbs.",
                       "deferred " + prefix + "deferred destroyed",
                   }));
}

// A remote router is set throughout, yet it is asked nothing until remote traces are switched on.
// Before that, an install throws and a removal falls back to the reactor's own deferred, just as
// if no remote router existed.
TEST(CoreReactor, TracesReachTheRemoteRouterOnlyWithRemoteTracesEnabled) {
  CoreReactor reactor;
  auto local = std::make_shared<ScriptedRouter>("local");
  auto remote = std::make_shared<ScriptedRouter>("remote");
  remote->answerTraces = true;
  reactor.AddRouter(local);
  reactor.SetRemoteRouter(remote);
  // Routes are never asked for traces.
  reactor.AddRoute("object://game/1", [](const Function&) { return true; });
  EXPECT_THROW(reactor.InstallTrace(Trace(nullptr, 1, "object://game/1")), core::Exception);
  EXPECT_EQ(reactor.RemoveTrace(UnTrace(nullptr, 1, "a"))->GetName(), "core reactor remove trace");
  EXPECT_TRUE(remote->asked.empty());
  // One install and one removal: the local router was offered both, and its refusal is what lets
  // them go further.
  EXPECT_EQ(local->asked.size(), 2u);

  // Holds remote traces enabled for the rest of this scope.
  testing::ScopedRemoteTraces enabled;
  EXPECT_EQ(Outcome(*reactor.InstallTrace(Trace(nullptr, 1, "t"))), Message("remote"));
  EXPECT_EQ(Outcome(*reactor.RemoveTrace(UnTrace(nullptr, 1, "t"))), Message("remote"));
  EXPECT_EQ(remote->asked, (std::vector<std::string>{"trace t", "untrace t"}));
}

// A route may return nothing, a node, a string or a bool, and each return type has its own way to
// settle the deferred. Only false rejects; a void route resolves with a message made from its
// name.
TEST(CoreReactor, EachRouteShapeSettlesItsDeferred) {
  CoreReactor reactor;
  reactor.AddRoute("void", [](const Function&) {});
  reactor.AddRoute("node", [](const Function& fn) {
    json::Node result;
    result.Set("args", fn.args);
    return result;
  });
  reactor.AddRoute("text", [](const Function&) { return std::string("said"); });
  reactor.AddRoute("yes", [](const Function&) { return true; });
  reactor.AddRoute("no", [](const Function&) { return false; });
  struct Case {
    const char* route;
    std::string outcome;
  };
  const Case cases[] = {
      {"void", Message("void completed")},
      {"node", R"(done: {"args":[]})"},
      {"text", Message("said")},
      {"yes", Message("yes returned true")},
      {"no", R"(fail: { "error": "no returned false" })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const ReactorDeferredPtr deferred = reactor.Call(Call(c.route));
    EXPECT_EQ(deferred->GetName(), c.route);
    EXPECT_EQ(Outcome(*deferred), c.outcome);
  }
}

TEST(CoreReactor, AThrowingRoutePassesItsExceptionAndAReplacedRouteWarnsOnce) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kWarning);
  CoreReactor reactor;
  // The return type is spelled out because a lambda that only throws would deduce void and
  // register as a void route.
  reactor.AddRoute("r", [](const Function&) -> bool { throw std::runtime_error("boom"); });
  // The exception leaves Call with its own type; it is neither wrapped in core::Exception nor
  // turned into a rejected deferred.
  EXPECT_THROW(reactor.Call(Call("r")), std::runtime_error);
  // A second AddRoute under the same name replaces the first and warns. The first registration and
  // the calls themselves add no warning, so exactly one line is expected.
  reactor.AddRoute("r", [](const Function&) { return std::string("second"); });
  EXPECT_EQ(Outcome(*reactor.Call(Call("r"))), Message("second"));
  std::vector<std::string> warnings;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "rpc" && entry.level == 3) warnings.push_back(entry.message);
  }
  EXPECT_EQ(warnings, std::vector<std::string>{"overwriting existing route for r"});
}

}  // namespace
}  // namespace veldrin::rpc
