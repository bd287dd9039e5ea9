// NumberMap, StringMap, Point2Map and Point3Map from Lua, with a
// synchronous trace to see what each method notifies.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/lua/dm/tests/dm_script_fixture.h"
#include "lib/lua/dm/trace_wrappers.h"
#include "lib/marshall/lua_maps.h"

namespace veldrin::lua::dm::testing {
namespace {

namespace vdm = ::veldrin::dm;

// Gives every test four empty maps, reachable from C++ as members and from Lua as globals. The
// NumberMap alone is traced: an addition notes '+key,value' and a removal '-key', which the
// scripts read back, and empty, with heard().
class ObjectMaps : public DmScriptTest {
 protected:
  void SetUp() override {
    DmScriptTest::SetUp();
    // The type number and the template argument must name the same class, as Alloc casts without a
    // check at run time.
    numbers_ = Alloc<vdm::NumberMap>(6, "numbers");
    strings_ = Alloc<vdm::StringMap>(7, "strings");
    points2_ = Alloc<vdm::Point2Map>(8, "points2");
    points3_ = Alloc<vdm::Point3Map>(9, "points3");
    // `events` hears every change of the NumberMap.
    Set("events", std::make_shared<MapTraceWrapper<vdm::MapTrace<vdm::NumberLuaMap>>>(
                      numbers_->TraceChanges("test", kSync)));
    // The calls can be chained because each on_ method returns a wrapper again. note joins its
    // arguments with a comma, so adding 'x' under 1 is heard as '+1,x'. `events` has to stay a
    // global: a collected wrapper hears nothing more.
    ASSERT_EQ(Run(R"(
      events:on_added(function(k, v) note('+' .. k, v) end)
            :on_removed(function(k) note('-' .. k) end)
      P2, P3 = _veldrin.csg.Point2, _veldrin.csg.Point3
    )"),
              "");
  }
  // Allocates by type number and publishes the map under `name`. The caller's pointer and the Lua
  // global each refer to the map, so a test that wants it to end has to let go of both.
  template <typename C>
  std::shared_ptr<C> Alloc(int type, const char* name) {
    auto map = std::static_pointer_cast<C>(store_->AllocObject(type));
    Set(name, map);
    return map;
  }

  std::shared_ptr<vdm::NumberMap> numbers_;
  std::shared_ptr<vdm::StringMap> strings_;
  std::shared_ptr<vdm::Point2Map> points2_;
  std::shared_ptr<vdm::Point3Map> points3_;
};

TEST_F(ObjectMaps, AddRemoveGetAndInvalidateNotifyAsTheyShould) {
  // The three '+1' come from the first add, from the second with the same value, and from
  // invalidate(1), which reports the entry again without changing it. Invalidating or removing the
  // absent key 2 is silent. Number keys are cut toward zero (2.9 to 2, -2.9 to -2) and limited to
  // the int range (1e12 to 2147483647), while NaN is refused. As key 1 was removed before, these
  // three make up the final size.
  EXPECT_EQ(Run(R"(
    local t = {}
    numbers:add(1, t)
    numbers:add(1, t)
    assert(numbers:get(1) == t and numbers:contains(1) and not numbers:contains(2))
    numbers:invalidate(1)
    numbers:invalidate(2)
    numbers:remove(2)
    numbers:remove(1)
    assert(heard() == '+1,' .. tostring(t) .. ' +1,' .. tostring(t) .. ' +1,' .. tostring(t) .. ' -1',
           heard())
    assert(fails("std::exception: 'key not found--please use :contains to check first!'",
                 numbers.get, numbers, 1))
    assert(fails('', numbers.add, numbers, 'one', 1))
    assert(fails('', strings.add, strings, {}, 1))
    assert(fails('', points3.add, points3, P2(1, 2), 1))
    assert(fails('', numbers.get_size, nil))
    numbers:add(2.9, 'x') assert(numbers:contains(2))
    numbers:add(-2.9, 'y') assert(numbers:contains(-2))
    numbers:add(1e12, 'big') assert(numbers:contains(2147483647))
    assert(fails('', numbers.add, numbers, 0/0, 1))
    assert(numbers:get_size() == 3)
  )"),
            "");
}

TEST_F(ObjectMaps, NilAndFalseValuesStayUntilRemoveNilValues) {
  // Adding nil stores an entry rather than removing one. remove_nil_values then drops what Lua
  // counts as untrue, nil and false, whereas 0 is true in Lua and stays. The order of removal
  // isn't fixed, so both orders pass. The bare heard() throws away the notes of the four
  // additions, and clearing an empty map notifies nothing.
  EXPECT_EQ(Run(R"(
    numbers:add(1, nil)
    numbers:add(2, false)
    numbers:add(3, 0)
    numbers:add(4, '')
    assert(numbers:contains(1) and numbers:get_size() == 4)
    heard()
    numbers:remove_nil_values()
    local removed = heard()
    assert(removed == '-1 -2' or removed == '-2 -1', removed)
    assert(numbers:get_size() == 2 and numbers:get(3) == 0 and numbers:get(4) == '')
    numbers:clear()
    assert(numbers:get_size() == 0)
    local cleared = heard()
    assert(cleared == '-3 -4' or cleared == '-4 -3', cleared)
    numbers:clear()
    assert(heard() == '')
  )"),
            "");
}

TEST_F(ObjectMaps, EachAndTheKeyListsShareOneOrder) {
  // get_keys_unordered returns a table from key to position, counted from 1: if the walk meets 21
  // third, then keys[3] == 21 and positions[21] == 3. Storing i under i * 7 lets the loop check
  // that each value comes with its own key. A point from get_keys is a copy, so changing its x
  // leaves the key in the map as it was.
  EXPECT_EQ(Run(R"(
    for _ in numbers:each() do error('an empty map has no entries') end
    assert(#numbers:get_keys() == 0)
    for i = 1, 20 do numbers:add(i * 7, i) end
    local walked = {}
    for k, v in numbers:each() do
      assert(v * 7 == k)
      walked[#walked + 1] = k
    end
    local keys = numbers:get_keys()
    local positions = numbers:get_keys_unordered()
    assert(#walked == 20 and #keys == 20)
    for i, k in ipairs(walked) do assert(keys[i] == k and positions[k] == i) end

    strings:add('a', 1) strings:add('b', 2)
    local p = strings:get_keys_unordered()
    assert((p.a == 1 and p.b == 2) or (p.a == 2 and p.b == 1))
    assert(points3.get_keys_unordered == nil)

    local key = P3(1, 2, 3)
    points3:add(key, 'v')
    local got = points3:get_keys()[1]
    assert(got == key and not rawequal(got, key))
    got.x = 5
    assert(points3:contains(key) and not points3:contains(got))
    assert(select('#', numbers.each(nil)) == 0)
  )"),
            "");
}

TEST_F(ObjectMaps, AWalkStaysSafeWhileTheMapChangesOrDies) {
  // Each step removes the entry it stands on and adds another under k + 1000, so a walk that
  // followed new entries might never end; the limit of 200 turns that into a failure. step, state
  // and control are globals so that the next chunk can go on with this iterator.
  EXPECT_EQ(Run(R"(
    for i = 1, 50 do numbers:add(i, i) end
    local count = 0
    for k in numbers:each() do
      count = count + 1
      numbers:remove(k)
      numbers:add(k + 1000, k)
      assert(count <= 200)
    end
    step, state, control = numbers:each()
  )"),
            "");
  // Drops the C++ reference first; the chunk below drops the Lua one and collects. A step taken
  // after that must return no values, which is how a for loop learns that it is finished.
  numbers_.reset();
  EXPECT_EQ(Run(R"(
    numbers, events = nil, nil
    collectgarbage('collect')
    assert(select('#', step(state, control)) == 0)
  )"),
            "");
}

// An insertion that grows the table reorders it; the walk still meets
// every entry it began with once, and only those.
TEST_F(ObjectMaps, AWalkMeetsEachEntryOnceWhenTheBodyGrowsTheTable) {
  // Which key comes first depends on the table, so the entries to remove and replace are chosen to
  // differ from it: if the walk starts at 60, 61 is removed instead. One of the 100 entries goes
  // before it is met, which leaves 99 steps. The replaced entry must arrive as 'new', so the
  // values are read at each step even though the set of keys was settled at the start.
  EXPECT_EQ(Run(R"(
    for i = 1, 100 do numbers:add(i, i) end
    local seen, steps, removed, replaced = {}, 0, nil, nil
    for k, v in numbers:each() do
      steps = steps + 1
      if steps == 1 then
        for i = 1, 400 do numbers:add(1000 + i, 0) end
        removed = k == 60 and 61 or 60
        replaced = k == 50 and 51 or 50
        numbers:remove(removed)
        numbers:add(replaced, 'new')
      elseif k == replaced then
        assert(v == 'new', v)
      end
      seen[k] = (seen[k] or 0) + 1
    end
    for i = 1, 100 do
      if i ~= removed then assert(seen[i] == 1, i .. ' met ' .. tostring(seen[i])) end
    end
    assert(seen[removed] == nil and steps == 99, steps)
    for i = 1001, 1400 do assert(seen[i] == nil, 'an added entry was met') end
  )"),
            "");
}

TEST_F(ObjectMaps, PointKeysMustBeFinite) {
  // Building such a point is allowed; the map refuses it when it is used as a key, in contains as
  // well as in add. NaN doesn't equal even itself, so an entry stored under it could not be found
  // again.
  EXPECT_EQ(Run(R"(
    local nan, inf = 0 / 0, 1 / 0
    assert(fails('finite', points3.add, points3, P3(nan, 0, 0), 1))
    assert(fails('finite', points2.contains, points2, P2(0, inf)))
    assert(points3:get_size() == 0)
  )"),
            "");
}

TEST_F(ObjectMaps, Json) {
  // The raw string needs its own delimiter because the expected texts contain a parenthesis
  // followed by a quote, which would end a plain one. Point keys are written with two decimals, so
  // 1.001 and 1.004 both become "(1.00, 0.00)" and the text holds that name twice, though the map
  // has two entries. The StringMap writes no size of its own: the '"size":2}}' at the end belongs
  // to the inner NumberMap.
  EXPECT_EQ(Run(R"lua(
    assert(numbers:__tojson() == '{"size":0}', numbers:__tojson())
    assert(strings:__tojson() == '{}')
    assert(_veldrin.dm.NumberMap.__tojson(nil) == 'null')
    numbers:add(1, 5)
    numbers:add(2, 'x')
    local text = numbers:__tojson()
    assert(text == '{"1":5,"2":"x","size":2}' or text == '{"2":"x","1":5,"size":2}', text)
    points2:add(P2(1.001, 0), 1)
    points2:add(P2(1.004, 0), 2)
    text = points2:__tojson()
    assert(text == '{"(1.00, 0.00)":1,"(1.00, 0.00)":2,"size":2}'
        or text == '{"(1.00, 0.00)":2,"(1.00, 0.00)":1,"size":2}', text)
    strings:add('inner', numbers)
    text = strings:__tojson()
    assert(text:find('"inner":{', 1, true) and text:find('"size":2}}', 1, true), text)
  )lua"),
            "");
}

using GermanObjectMaps = GermanDmScriptTest;

// A German locale would write 1234.5 with a decimal comma and could group the thousands with a
// point. Inside "(x, y, z)" such a comma could not be told from the separators, so the key must
// come out the same under every locale.
TEST_F(GermanObjectMaps, PointKeysInJsonKeepTheirDecimalPoint) {
  auto points = std::static_pointer_cast<vdm::Point3Map>(store_->AllocObject(9));
  Set("points", points);
  EXPECT_EQ(Run(R"lua(
    points:add(_veldrin.csg.Point3(1, -2.5, 1234.5), 0.5)
    local text = points:__tojson()
    assert(text == '{"(1.00, -2.50, 1234.50)":0.5,"size":1}', text)
  )lua"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::dm::testing
