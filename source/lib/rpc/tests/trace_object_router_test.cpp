/*
 * Drives a TraceObjectRouter against a real store and checks what trace requests report, how they
 * share one trace, and how they end. A test allocates an object, asks for a trace by its address,
 * and listens to the returned deferred through Watch. Changing or destroying the object then runs
 * the router's callbacks synchronously, so the recorded states can be compared right after each
 * step. Requests for objects that do not exist yet need remote traces switched on and a call to
 * InstallPendingTraces.
 */
#include "lib/rpc/trace_object_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/set.h"
#include "dm/set_trace_kind.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "lib/rpc/tests/rpc_fixture.h"

namespace veldrin::rpc {
namespace {

using IntBox = dm::Boxed<int, 5>;
using JsonBox = dm::Boxed<json::Node, 1027>;
using Texts = dm::Set<std::string>;
using testing::Outcome;

// What a trace's deferred reported: each state, and how it ended.
struct Reports {
  std::vector<std::string> states;
  std::string end = "waiting";
};

// The callbacks share ownership of the Reports, so a test can read the result after the deferred
// itself is gone. The first state is sent while the trace is being installed, before this can
// listen; Progress replays it.
std::shared_ptr<Reports> Watch(ReactorDeferred& deferred) {
  auto reports = std::make_shared<Reports>();
  deferred.Progress(ReactorDeferred::ProgressCb(
      [reports](const std::string& state) { reports->states.push_back(state); }));
  deferred.Fail(
      ReactorDeferred::FailCb([reports](const std::string& e) { reports->end = "fail: " + e; }));
  deferred.Done(
      ReactorDeferred::DoneCb([reports](const std::string& v) { reports->end = "done: " + v; }));
  return reports;
}

class TraceObjectRouterTest : public ::testing::Test {
 protected:
  TraceObjectRouterTest() {
    store_.RegisterAllocator<IntBox>();
    store_.RegisterAllocator<JsonBox>();
    // Covers the category the router traces with. Without such a tracer InstallTrace throws, as
    // the test with a bare store shows.
    store_.AddTracer(std::make_shared<dm::TracerSync>("rpc"), 3);
  }

  ReactorDeferredPtr Install(const std::string& address, int32_t callId = 1) {
    return router_->InstallTrace(Trace(nullptr, callId, address));
  }
  std::string Self(const dm::Object& obj, const std::string& type) {
    return R"("__self":")" + obj.GetObjectAddress() + R"(","__type":")" + type + "\"";
  }

  dm::Store store_{2, "game"};
  // Declared after store_ so that it is destroyed first: the router keeps a reference to the
  // store, and its destructor drops traces taken from the store's objects.
  std::shared_ptr<TraceObjectRouter> router_ = std::make_shared<TraceObjectRouter>(store_);
};

TEST_F(TraceObjectRouterTest, ATraceReportsTheWholeStateAtOnceAndAfterEveryChange) {
  auto box = store_.AllocObject<IntBox>();
  const ReactorDeferredPtr deferred = Install(box->GetObjectAddress());
  ASSERT_TRUE(deferred);
  EXPECT_EQ(deferred->GetName(), "[trace 1 " + box->GetObjectAddress() + "]");
  const auto reports = Watch(*deferred);
  const std::string state = "{" + Self(*box, box->GetObjectClassName()) + "}";
  // One entry, although the listener came after the install: it is the replayed first state.
  EXPECT_EQ(reports->states, std::vector<std::string>{state});
  box->Set(4);
  box->Set(5);
  // An int box reports its address and type but not its value, so the three texts are equal. Equal
  // states are still sent; nothing filters out repeats.
  EXPECT_EQ(reports->states, (std::vector<std::string>{state, state, state}));

  auto document = store_.AllocObject<JsonBox>();
  json::Node value;
  value.Set<int>("hp", 10);
  document->Set(value);
  // The temporary pointer from Install may go, because the router holds the deferred for as long
  // as the trace is installed.
  const auto documentReports = Watch(*Install(document->GetObjectAddress(), 2));
  // A JSON box starts from its document, and the "__self" and "__type" keys are added beside "hp".
  EXPECT_EQ(documentReports->states,
            std::vector<std::string>{R"({"hp":10,)" +
                                     Self(*document, document->GetObjectClassName()) + "}"});
}

TEST_F(TraceObjectRouterTest, ASetOfThreeIsReportedFourTimes) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.deferred, log::kInfo);
  store_.RegisterAllocator<Texts>();
  auto set = store_.AllocObject<Texts>();
  for (const char* v : {"a", "b", "c"}) set->Insert(v);
  const ReactorDeferredPtr deferred = Install(set->GetObjectAddress());
  ASSERT_TRUE(deferred);
  int notified = 0;
  deferred->Progress(ReactorDeferred::ProgressCb([&notified](const std::string&) { ++notified; }));
  EXPECT_EQ(notified, 1);  // the last state, replayed to a late listener
  int notifies = 0;
  // The notifications sent during Install come before a listener can be attached, so they are
  // counted from the log. Only the last of them reached the listener above, hence 1 there and 4
  // here.
  for (const auto& entry : log.Entries()) {
    notifies += entry.message ==
                deferred->GetLogPrefix() + "notify called in wait state. firing all progress cbs.";
  }
  EXPECT_EQ(notifies, 4);
  set->Insert("d");
  EXPECT_EQ(notified, 2);
  deferred->ResolveWithMsg("test over");
}

TEST_F(TraceObjectRouterTest, RequestsOnOneAddressShareItsTraceUntilTheLastIsRemoved) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kInfo);
  auto box = store_.AllocObject<IntBox>();
  const std::string address = box->GetObjectAddress();
  const ReactorDeferredPtr first = Install(address, 10);
  const ReactorDeferredPtr second = Install(address, 11);
  // The same deferred, not an equal one: the second request just adds call id 11 to the entry that
  // id 10 created.
  EXPECT_EQ(first, second);
  const auto reports = Watch(*second);
  // Sharing an installed trace does not signal the state again, so there is only the replay.
  EXPECT_EQ(reports->states.size(), 1u);

  const ReactorDeferredPtr removed = router_->RemoveTrace(UnTrace(nullptr, 10, address));
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->GetName(), "remove trace");
  EXPECT_EQ(Outcome(*removed), R"(done: { "success": "true", "msg" : "trace 10 removed" })");
  // Id 11 still holds the trace, so this change is reported as the second state.
  box->Set(1);
  EXPECT_EQ(reports->states.size(), 2u);
  // An id the trace never had is logged and answered alike.
  EXPECT_EQ(Outcome(*router_->RemoveTrace(UnTrace(nullptr, 99, address))),
            R"(done: { "success": "true", "msg" : "trace 99 removed" })");
  bool logged = false;
  for (const auto& entry : log.Entries()) {
    logged = logged ||
             entry.message == "TraceObjectRouter did not find callid 99 for trace uri: " + address;
  }
  EXPECT_TRUE(logged);
  // Removing the unknown id 99 left the list as it was, with 11 in it.
  EXPECT_EQ(router_->GetTraceCount(), 1u);
  router_->RemoveTrace(UnTrace(nullptr, 11, address));
  EXPECT_EQ(router_->GetTraceCount(), 0u);
  // With the last id gone the router has dropped the store's trace, so this change reaches nobody.
  // The deferred lives on in the test's own pointers, still unsettled.
  box->Set(2);
  EXPECT_EQ(reports->states.size(), 2u);
  EXPECT_EQ(reports->end, "waiting");  // a removal settles nothing
  EXPECT_FALSE(router_->RemoveTrace(UnTrace(nullptr, 11, address)));
}

TEST_F(TraceObjectRouterTest, ADestroyedObjectRejectsItsTraceWithAnEmptyObject) {
  auto box = store_.AllocObject<IntBox>();
  const std::string address = box->GetObjectAddress();
  const auto reports = Watch(*Install(address));
  // The router keeps only a weak pointer to the object, so this reset destroys it and runs the
  // destroyed callback.
  box.reset();
  EXPECT_EQ(reports->end, "fail: {}");
  EXPECT_EQ(router_->GetTraceCount(), 0u);
  // The address is well formed, but its object is gone and remote traces are off, so there is
  // nothing to wait for.
  EXPECT_FALSE(Install(address));
}

TEST_F(TraceObjectRouterTest, AddressesThisStoreDoesNotServeAreNotItsTraces) {
  auto box = store_.AllocObject<IntBox>();
  const std::string id = std::to_string(box->GetObjectId());
  for (const std::string& address :
       {"object://tmp/" + id, std::string("object://game/"), "object://game/x" + id, "game/" + id,
        "object://game/" + id + "/", std::string(50000, 'o'),
        "object://" + std::string(50000, 'g') + "/" + id, std::string("object://game/99999")}) {
    // Cut short to keep the 50000-character addresses out of the failure output.
    SCOPED_TRACE(address.substr(0, 40));
    EXPECT_FALSE(Install(address));
  }
  // A number too large for an object id throws instead of giving null, so callers have to expect
  // both.
  EXPECT_THROW(Install("object://game/99999999999"), std::out_of_range);
  EXPECT_FALSE(router_->Call(Function()));
}

TEST_F(TraceObjectRouterTest, AStoreWithoutTheTraceCategoryFilesNoTrace) {
  dm::Store bare(3, "tmp");
  bare.RegisterAllocator<IntBox>();
  auto box = bare.AllocObject<IntBox>();
  auto router = std::make_shared<TraceObjectRouter>(bare);
  // The throw comes from asking the object for a trace, which happens before the router files an
  // entry.
  EXPECT_THROW(router->InstallTrace(Trace(nullptr, 1, box->GetObjectAddress())), std::logic_error);
  EXPECT_EQ(router->GetTraceCount(), 0u);
  // Nor does a failed request leave anything for the next one to share.
  EXPECT_THROW(router->InstallTrace(Trace(nullptr, 2, box->GetObjectAddress())), std::logic_error);
}

TEST_F(TraceObjectRouterTest, WithRemoteTracesAMissingObjectIsTracedOnceItArrives) {
  testing::ScopedRemoteTraces enabled;
  const ReactorDeferredPtr later = Install("object://game/200", 5);
  ASSERT_TRUE(later);
  const auto reports = Watch(*later);
  EXPECT_TRUE(reports->states.empty());
  // Object 200 is still missing, so the retry puts the request back instead of dropping it.
  router_->InstallPendingTraces();
  EXPECT_EQ(router_->GetPendingTraceCount(), 1u);

  // Nobody but the router holds this one: dropped at the next retry.
  Install("object://game/201", 6);
  // This one's object arrives and is traced by another request first.
  const ReactorDeferredPtr joining = Install("object://game/202", 7);
  const auto joined = Watch(*joining);

  // Allocated under chosen ids so that the objects match the addresses already asked for.
  auto box = store_.AllocObject<IntBox>(200);
  auto other = store_.AllocObject<IntBox>(202);
  // Object 202 exists by now, so this request installs a trace at once while request 7 is still
  // pending.
  const auto direct = Watch(*Install("object://game/202", 8));
  // Three outcomes in one pass: 200 gets its own trace, 201 is dropped because nobody else holds
  // its deferred, and 202 joins the trace installed by request 8.
  router_->InstallPendingTraces();
  EXPECT_EQ(router_->GetPendingTraceCount(), 0u);
  EXPECT_EQ(reports->states.size(), 1u);
  other->Set(3);
  EXPECT_EQ(direct->states.size(), 2u);
  // The last state when it joined, then the change.
  EXPECT_EQ(joined->states.size(), 2u);
  // The router rejects only the deferred of request 8; the failure reaches request 7 through the
  // forwarding set up when it joined.
  other.reset();
  EXPECT_EQ(joined->end, "fail: {}");
  EXPECT_EQ(direct->end, "fail: {}");
  // The trace on object 200 remains.
  EXPECT_EQ(router_->GetTraceCount(), 1u);
}

TEST_F(TraceObjectRouterTest, AGoingRouterRejectsTheTracesItStillHolds) {
  // Needed for the second request, which would otherwise get null for its missing object.
  testing::ScopedRemoteTraces enabled;
  auto box = store_.AllocObject<IntBox>();
  const auto installed = Watch(*Install(box->GetObjectAddress()));
  const auto pending = Watch(*Install("object://game/300", 2));
  router_.reset();
  EXPECT_EQ(installed->end, "fail: {}");
  EXPECT_EQ(pending->end, "fail: {}");
  // The destructor released the store's trace, so this change must not call back into the
  // destroyed router.
  box->Set(9);
  EXPECT_EQ(installed->states.size(), 1u);
}

}  // namespace
}  // namespace veldrin::rpc
