// Trace wrappers from Lua: deliveries from a synchronous and a buffered
// tracer, their failures, and wrappers that end while their trace fires.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "csg/transform.h"
#include "dm/boxed.h"
#include "dm/boxed_trace.h"
#include "dm/set.h"
#include "dm/set_trace.h"
#include "lib/json/node.h"
#include "lib/lua/dm/tests/dm_script_fixture.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/marshall/lua_maps.h"

namespace veldrin::lua::dm::testing {
namespace {

namespace vdm = ::veldrin::dm;
using IntBox = vdm::Boxed<int, 5>;
using FloatBox = vdm::Boxed<float, 5>;
using TransformBox = vdm::Boxed<::veldrin::csg::Transform, 5>;
using JsonBox = vdm::Boxed<json::Node, 1027>;
using IntSet = vdm::Set<int>;
using NumberTrace = vdm::MapTrace<vdm::NumberLuaMap>;

template <typename M>
using BoxWrapper = BoxedTraceWrapper<vdm::BoxedTrace<M>>;

// The tests change objects from C++ or Lua and read with heard() what the wrappers passed on. The
// helpers build registered objects and wrap their traces; a test then publishes the wrapper as a
// global, which also keeps it from being collected.
class TraceWrappers : public DmScriptTest {
 protected:
  void SetUp() override { DmScriptTest::SetUp(); }
  // Boxes of several kinds share one object type, so no allocator: each is
  // registered by hand.
  template <typename T>
  std::shared_ptr<T> Make() {
    // The object gets its id and store before it is registered, since RegisterObject is handed
    // nothing but the object itself. The returned pointer is the one a test resets to end the
    // object.
    auto object = std::make_shared<T>();
    object->SetObjectMetadata(store_->GetNextObjectId(), *store_);
    store_->RegisterObject(*object);
    return object;
  }
  // Every call opens a trace of its own, so one box can have a synchronous and a buffered wrapper
  // side by side.
  template <typename M>
  std::shared_ptr<BoxWrapper<M>> Wrap(M& box, int category) {
    return std::make_shared<BoxWrapper<M>>(box.TraceChanges("test", category));
  }
  std::shared_ptr<vdm::NumberMap> Numbers() {
    return std::static_pointer_cast<vdm::NumberMap>(store_->AllocObject(6));
  }
  // The number of values on the callback thread's stack. Compared before and after a delivery, it
  // shows whether a failed call left something behind.
  int CallbackDepth() const { return lua_gettop(host_->GetCallbackThread()); }
};

TEST_F(TraceWrappers, SyncDeliversEachChangeAndBufferedTheLastAtTheFlush) {
  auto box = Make<IntBox>();
  Set("sync", Wrap(*box, kSync));
  Set("buffered", Wrap(*box, kBuffered));
  ASSERT_EQ(Run(R"(
    sync:on_changed(function(v) note('s', v) end)
    buffered:on_changed(function(v) note('b', v) end)
  )"),
            "");
  // The synchronous wrapper reports each of the three changes during Set. The buffered one reports
  // nothing until the flush and then just the state reached, 3. A second flush has nothing left to
  // deliver.
  box->Set(1);
  box->Set(2);
  box->Set(3);
  EXPECT_EQ(Run("assert(heard() == 's,1 s,2 s,3', heard())"), "");
  Flush();
  EXPECT_EQ(Run("assert(heard() == 'b,3')"), "");
  Flush();
  EXPECT_EQ(Run("assert(heard() == '')"), "");

  // A push delivers at once and takes the pending change with it.
  box->Set(4);
  EXPECT_EQ(Run("buffered:push_object_state() assert(heard() == 's,4 b,4')"), "");
  Flush();
  EXPECT_EQ(Run("assert(heard() == '')"), "");
}

TEST_F(TraceWrappers, ValuesArriveAsTheirLuaValues) {
  auto real = Make<FloatBox>();
  auto transform = Make<TransformBox>();
  Set("real", Wrap(*real, kSync));
  Set("transform", Wrap(*transform, kSync));
  // `got` may be created after the functions are set, because they look the global up when they
  // run, and nothing is delivered before the first Set below.
  ASSERT_EQ(Run(R"(
    real:on_changed(function(v) got_real = v end)
    transform:on_changed(function(v) got[#got + 1] = v end)
    got = {}
  )"),
            "");
  // 0.1f is not exactly 0.1: widened to Lua's double it is 0.10000000149011612, so comparing with
  // 0.1 would fail.
  real->Set(0.1f);
  transform->Set(
      ::veldrin::csg::Transform(::veldrin::csg::Point3(1, 2, 3), ::veldrin::csg::Quaternion()));
  // Setting the value the box already has still counts as a change, so the script expects two
  // deliveries, and they must not compare equal.
  transform->Set(transform->Get());
  EXPECT_EQ(Run(R"(
    assert(got_real == 0.10000000149011612, got_real)
    assert(#got == 2 and got[1] ~= got[2])
    assert(got[1].position.x == 1 and got[2].position.z == 3)
  )"),
            "");
}

TEST_F(TraceWrappers, MapAndSetEventsCarryTheirKeysAndElements) {
  auto numbers = Numbers();
  auto set = Make<IntSet>();
  Set("numbers", numbers);
  Set("map_trace",
      std::make_shared<MapTraceWrapper<NumberTrace>>(numbers->TraceChanges("test", kSync)));
  Set("set_trace", std::make_shared<SetTraceWrapper<vdm::SetTrace<IntSet>>>(
                       set->TraceChanges("test", kBuffered)));
  // An addition carries key and value, a removal the key alone and a destruction nothing, which
  // the counts from select('#', ...) prove. Adding the same value again is reported again; the
  // second removal finds no entry and stays silent.
  ASSERT_EQ(Run(R"(
    map_trace:on_added(function(k, v) note('+', k, v) end)
             :on_removed(function(k, ...) note('-', k, select('#', ...)) end)
             :on_destroyed(function(...) note('gone', select('#', ...)) end)
    set_trace:on_added(function(e) note('s+', e) end):on_removed(function(e) note('s-', e) end)
    numbers:add(1, 'a')
    numbers:add(1, 'a')
    numbers:remove(1)
    numbers:remove(1)
    assert(heard() == '+,1,a +,1,a -,1,0', heard())
  )"),
            "");
  // The set's trace is buffered, unlike the map's, so its insertion is heard after the flush and
  // not before.
  set->Insert(7);
  EXPECT_EQ(Run("assert(heard() == '')"), "");
  Flush();
  EXPECT_EQ(Run("assert(heard() == 's+,7', heard())"), "");
  // The map ends when its last reference goes. C++ lets go here and Lua in the next line, so
  // 'gone,0' is heard during the collection. map_trace is still a global at that point and can
  // hear it.
  numbers.reset();
  EXPECT_EQ(Run("numbers = nil collectgarbage('collect') assert(heard() == 'gone,0', heard())"),
            "");
}

TEST_F(TraceWrappers, ReleasedWrappersRefuseEveryEventOfEveryKind) {
  auto box = Make<IntBox>();
  auto numbers = Numbers();
  auto set = Make<IntSet>();
  Set("box", Wrap(*box, kSync));
  Set("map", std::make_shared<MapTraceWrapper<NumberTrace>>(numbers->TraceChanges("t", kSync)));
  Set("set",
      std::make_shared<SetTraceWrapper<vdm::SetTrace<IntSet>>>(set->TraceChanges("t", kSync)));
  Set("plain", std::make_shared<TraceWrapper>(box->TraceObjectChanges("t", kSync), *box));
  // push_object_state returns a new handle of the same class, not the same object, so both handles
  // are destroyed. The methods are passed as w.on_changed with w as the first argument because
  // fails has to make the call itself. The error names the refused method, and each kind is tried
  // with the events it has: on_changed for box and plain, on_added and on_removed for map and set.
  EXPECT_EQ(Run(R"(
    local f = function() end
    for _, w in ipairs({box, map, set, plain}) do
      local again = w:push_object_state()
      assert(not rawequal(again, w) and rawequal(getmetatable(again), getmetatable(w)))
      again:destroy()
      w:destroy()
      assert(fails('called on_destroyed on invalid trace', w.on_destroyed, w, f))
      assert(fails('called push_object_state on invalid trace', w.push_object_state, w))
    end
    for _, w in ipairs({box, plain}) do
      assert(fails('called on_changed on invalid trace', w.on_changed, w, f))
    end
    for _, w in ipairs({map, set}) do
      assert(fails('called on_added on invalid trace', w.on_added, w, f))
      assert(fails('called on_removed on invalid trace', w.on_removed, w, f))
    end
  )"),
            "");
}

TEST_F(TraceWrappers, TheLaterFunctionReplacesTheEarlierAndDestroyStopsEveryHandle) {
  auto box = Make<IntBox>();
  Set("w", Wrap(*box, kSync));
  // on_changed keeps a single function, so only 'second' is heard. Its result is a second handle
  // on the same trace: destroying `other` also silences w, and destroying w afterwards raises no
  // error.
  ASSERT_EQ(Run(R"(
    w:on_changed(function(v) note('first', v) end)
    other = w:on_changed(function(v) note('second', v) end)
  )"),
            "");
  box->Set(1);
  EXPECT_EQ(Run("assert(heard() == 'second,1') other:destroy()"), "");
  box->Set(2);
  EXPECT_EQ(Run("assert(heard() == '') w:destroy()"), "");
}

TEST_F(TraceWrappers, PlainWrapperHearsChangesWithoutArguments) {
  auto box = Make<IntBox>();
  Set("w", std::make_shared<TraceWrapper>(box->TraceObjectChanges("test", kSync), *box));
  ASSERT_EQ(Run("w:on_changed(function(...) note('changed', select('#', ...)) end)"), "");
  box->Set(5);
  // The first 'changed,0' comes from Set and the second from the push; both call the function
  // without arguments.
  EXPECT_EQ(Run("w:push_object_state() assert(heard() == 'changed,0 changed,0', heard())"), "");
}

TEST_F(TraceWrappers, FailedDeliveriesAreLoggedAndLeaveTheCallbackThreadAsItWas) {
  auto box = Make<IntBox>();
  auto json = Make<JsonBox>();
  Set("raising", Wrap(*box, kSync));
  Set("unconvertible", Wrap(*json, kSync));
  ASSERT_EQ(Run(R"(
    calls = 0
    raising:on_changed(function() calls = calls + 1 error('boom') end)
    unconvertible:on_changed(function() note('called') end)
  )"),
            "");
  // Taken after the functions are set, so that the failing deliveries alone can account for a
  // difference.
  const int depth = CallbackDepth();
  // A thousand failures make even one leftover stack value per call show clearly. No exception
  // reaches Set, so the loop runs through and `calls` ends at 1000.
  for (int i = 0; i < 1000; ++i) box->Set(i);
  json->Set(json::Node());
  EXPECT_EQ(CallbackDepth(), depth);
  EXPECT_EQ(Run("assert(calls == 1000) assert(heard() == '')"), "");
  std::vector<std::string> deliveries;
  // CodeErrors returns every "lua.code" message so far, so the prefix picks out those about
  // deliveries.
  for (const std::string& error : CodeErrors()) {
    if (error.find("exception delivering lua trace: ") == 0) deliveries.push_back(error);
  }
  // 1000 raised errors and one failed conversion make 1001. Index 999 is the last raised one, with
  // the same general text as the first; the JSON failure comes last because its box was set last.
  ASSERT_EQ(deliveries.size(), 1001u);
  EXPECT_EQ(deliveries.front(), "exception delivering lua trace: lua runtime error");
  EXPECT_EQ(deliveries[999], deliveries.front());
  // The box of JSON has no Lua class: the conversion's own text.
  EXPECT_NE(deliveries.back(), deliveries.front());

  // nil is taken, and fails only when delivered.
  EXPECT_EQ(Run("raising:on_changed(nil)"), "");
  // With nil in place of the function the delivery can't succeed, yet the stack must again be left
  // at its old height.
  box->Set(-1);
  EXPECT_EQ(CallbackDepth(), depth);
}

TEST_F(TraceWrappers, AFunctionThatTriesToSuspendFailsAndTheNextDeliveryRuns) {
  auto box = Make<IntBox>();
  Set("w", Wrap(*box, kSync));
  // The function runs up to the yield, so its value is noted, but a delivery can't be suspended
  // and resumed: 'after' is never noted. Both values being heard shows that the first failure
  // doesn't stop the second call.
  ASSERT_EQ(Run("w:on_changed(function(v) note(v) coroutine.yield() note('after') end)"), "");
  const int depth = CallbackDepth();
  box->Set(1);
  box->Set(2);
  EXPECT_EQ(CallbackDepth(), depth);
  EXPECT_EQ(Run("assert(heard() == '1 2', heard())"), "");
}

TEST_F(TraceWrappers, AFunctionStoredInsideACoroutineRunsAfterItEnded) {
  auto box = Make<IntBox>();
  Set("w", Wrap(*box, kSync));
  // The function is set from a coroutine that is dead and collected before the first delivery. The
  // wrapper must therefore not rely on the thread that called on_changed in order to run it.
  ASSERT_EQ(Run(R"(
    local co = coroutine.create(function() w:on_changed(function(v) note(v) end) end)
    assert(coroutine.resume(co))
    assert(coroutine.status(co) == 'dead')
    co = nil
    collectgarbage('collect')
  )"),
            "");
  box->Set(8);
  EXPECT_EQ(Run("assert(heard() == '8')"), "");
}

TEST_F(TraceWrappers, CollectedWrappersHearNothingMore) {
  auto box = Make<IntBox>();
  Set("w", Wrap(*box, kSync));
  // The global is the last reference to the wrapper, so the collection ends its trace. The trace
  // is synchronous: had it survived, the Set below would be heard at once, without a flush.
  ASSERT_EQ(Run("w:on_changed(function(v) note(v) end) w = nil collectgarbage('collect')"), "");
  box->Set(1);
  EXPECT_EQ(Run("assert(heard() == '')"), "");
}

// The first delivery of a flush drops every wrapper, itself included, and
// collects them: the flush goes on without touching a freed trace.
TEST_F(TraceWrappers, AFlushSurvivesWrappersCollectedDuringIt) {
  std::vector<std::shared_ptr<IntBox>> boxes;
  ASSERT_EQ(Run("wrappers = {}"), "");
  for (int i = 0; i < 20; ++i) {
    boxes.push_back(Make<IntBox>());
    // The functions stored in Lua refer to these wrappers through globals alone, so setting the
    // globals to nil during the flush leaves them open to collection while other deliveries are
    // still due.
    Set("next_wrapper", Wrap(*boxes.back(), kBuffered));
    ASSERT_EQ(Run(R"(
      wrappers[#wrappers + 1] = next_wrapper:on_changed(function(v)
        note(v)
        -- Replaces itself, then lets everything go.
        next_wrapper:on_changed(function() note('replaced') end)
        wrappers, next_wrapper = nil, nil
        collectgarbage('collect')
        note('after')
      end)
    )"),
              "");
  }
  auto numbers = Numbers();
  Set("numbers", numbers);
  Set("map", std::make_shared<MapTraceWrapper<NumberTrace>>(numbers->TraceChanges("t", kBuffered)));
  // The test for nil is needed because the function clears `map` on its first run, and more of the
  // five additions could still be under way to it.
  ASSERT_EQ(Run(R"(
    map:on_added(function(k) note('k') if map then map:destroy() end map = nil collectgarbage('collect') end)
    for i = 1, 5 do numbers:add(i, i) end
  )"),
            "");
  // All twenty boxes have a change pending, along with the map's additions, before the single
  // flush.
  for (auto& box : boxes) box->Set(7);
  Flush();
  // The first eight characters include the space after 'after', so at least one more note must
  // follow: the flush has to go on after the box that dropped everything. 'replaced' must be
  // missing, as the function set during the delivery may not receive the change being delivered.
  EXPECT_EQ(Run(R"(
    local text = heard()
    assert(text:sub(1, 8) == '7 after ', text)
    assert(not text:find('replaced'), text)
  )"),
            "");
  // By now no wrapper is left, so new changes and another flush must be silent.
  for (auto& box : boxes) box->Set(8);
  numbers->Add(9, luabind::object());
  Flush();
  EXPECT_EQ(Run("assert(heard() == '')"), "");
}

TEST_F(TraceWrappers, APushAfterTheObjectDiedDeliversNothing) {
  auto box = Make<IntBox>();
  auto numbers = Numbers();
  Set("boxed", Wrap(*box, kBuffered));
  Set("plain", std::make_shared<TraceWrapper>(box->TraceObjectChanges("t", kBuffered), *box));
  Set("map", std::make_shared<MapTraceWrapper<NumberTrace>>(numbers->TraceChanges("t", kSync)));
  ASSERT_EQ(Run(R"(
    boxed:on_changed(function(v) note(v) end)
    plain:on_changed(function() note('plain') end)
    map:on_added(function(k) note(k) end)
  )"),
            "");
  // Neither object was published to Lua, so these resets end them while their wrappers live on.
  box.reset();
  numbers.reset();
  // These wrappers were never destroyed, so a push raises no error, in contrast to one on a
  // released wrapper; there is just no state left to deliver.
  EXPECT_EQ(Run(R"(
    boxed:push_object_state()
    plain:push_object_state()
    map:push_object_state()
    assert(heard() == '')
  )"),
            "");
}

using GermanTraceWrappers = GermanDmScriptTest;

TEST_F(GermanTraceWrappers, NumbersArriveAsNumbers) {
  // Make belongs to the TraceWrappers fixture, which this one doesn't derive from, so the box is
  // given its id and registered here in the same order.
  auto real = std::make_shared<FloatBox>();
  real->SetObjectMetadata(store_->GetNextObjectId(), *store_);
  store_->RegisterObject(*real);
  Set("w", std::make_shared<BoxWrapper<FloatBox>>(real->TraceChanges("t", kBuffered)));
  ASSERT_EQ(Run("w:on_changed(function(v) got = v end)"), "");
  // 2.5 is exact as a float and as a double, so the comparison can be strict. Passing through text
  // under this locale could give '2,5'; the script checks both the number and its text.
  real->Set(2.5f);
  Flush();
  EXPECT_EQ(Run("assert(got == 2.5 and tostring(got) == '2.5', tostring(got))"), "");
}

}  // namespace
}  // namespace veldrin::lua::dm::testing
