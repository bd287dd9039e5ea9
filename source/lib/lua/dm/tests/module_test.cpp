// `_veldrin.dm` as a whole: its constants, its own classes and one trace
// wrapper class per container type of the data model's lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/lua/dm/tests/dm_script_fixture.h"
#include "lib/marshall/lua_maps.h"
#include "om/store_save_state.h"

namespace veldrin::lua::dm::testing {
namespace {

using DmModule = DmScriptTest;

// The fixture creates its tracers under kSync = 4 and kBuffered = 5, so these constants let a
// script name the same categories as the C++ side. A renumbering on one side alone would send
// traces to the wrong tracer or to none.
TEST_F(DmModule, TraceCategories) {
  EXPECT_EQ(Run(R"(
    local c = _veldrin.dm.TraceCategories
    assert(c.SYNC_TRACE == 4 and c.ASYNC_TRACE == 5)
  )"),
            "");
}

// Rows counted from the list itself, the record aside (it has the plain
// wrapper): a row added there must show up as a class without an edit here.
int ListedContainers() {
  // Each macro turns a row of the included list into the statement `++count;`, so the list expands
  // right inside this function body. The macros must therefore stand before the include, and the
  // include between the declaration of count and the return.
  int count = 0;
#define VELDRIN_DM_BOXED(T, N) ++count;
#define VELDRIN_DM_MAP(...) ++count;
#define VELDRIN_DM_SET(T) ++count;
#define VELDRIN_LUA_BOXED(T, N) ++count;
#define VELDRIN_LUA_MAP(...) ++count;
#define VELDRIN_OM_BOXED(T, N) ++count;
#define VELDRIN_OM_MAP(...) ++count;
#define VELDRIN_OM_SET(T) ++count;
#include "dm/container_types.def"
  return count;
}

TEST_F(DmModule, EveryListedContainerHasItsWrapperClassAndEachIteratorClassItsOwnName) {
  // The three counters are globals, not locals, because C++ reads two of them back after the chunk
  // has ended. The `true` argument of find asks for a literal search, and the `or` counts an
  // iterator class once even if its name holds both texts.
  ASSERT_EQ(Run(R"(
    wrappers, iterators, names = 0, 0, {}
    for name, class in pairs(_veldrin.dm) do
      assert(not names[name])
      names[name] = true
      if name:find('TraceWrapper', 1, true) then wrappers = wrappers + 1 end
      if name:find('IteratorWrapper', 1, true) or name:find('SetIterator', 1, true) then
        iterators = iterators + 1
      end
    end
  )"),
            "");
  // The search for 'TraceWrapper' also hits the plain class of exactly that name, hence one more
  // than the rows: 55 listed containers would need 56 classes.
  const int listed = ListedContainers();
  // The plain TraceWrapper besides.
  EXPECT_EQ(luabind::object_cast<int>(luabind::globals(L)["wrappers"]), listed + 1);
  // The list says nothing about iterator classes, so there is no exact number to compare with;
  // this just proves that the name search above found some.
  EXPECT_GT(luabind::object_cast<int>(luabind::globals(L)["iterators"]), 0);
}

TEST_F(DmModule, MapClassesHaveTheirTextsIdsAndNoConstructor) {
  // AllocObject picks the class by its type number: 6 is the NumberMap, 7 the StringMap and 9 the
  // Point3Map. The casts below are static and check nothing at run time, so number and cast must
  // be changed together.
  auto numbers = store_->AllocObject(6);
  auto strings = store_->AllocObject(7);
  auto points = store_->AllocObject(9);
  Set("numbers", std::static_pointer_cast<::veldrin::dm::NumberMap>(numbers));
  Set("strings", std::static_pointer_cast<::veldrin::dm::StringMap>(strings));
  Set("points", std::static_pointer_cast<::veldrin::dm::Point3Map>(points));
  // The text names the class and stays the same after an entry is added. The type functions are
  // called both with '.' and with ':', so they must work with and without an instance as argument.
  // At the end, calling each class as a constructor has to raise an error, which pcall turns into
  // false.
  EXPECT_EQ(Run(R"(
    local dm = _veldrin.dm
    assert(tostring(numbers) == '[NumberMap]')
    numbers:add(1, 'x')
    assert(tostring(numbers) == '[NumberMap]')
    assert(tostring(strings) == '[StringMap]')
    assert(tostring(points) == '[Point3Map]')
    assert(numbers.__get_userdata_type_id() == 402)
    assert(numbers:__get_userdata_type_id() == 402)
    assert(strings:__get_userdata_type_id() == 403)
    assert(points:__get_userdata_type_id() == 405)
    assert(dm.NumberMap.get_type_name() == numbers:get_type_name())
    assert(dm.NumberMap.get_type_id() == numbers:get_type_id())
    assert(dm.NumberMap.get_type_name() ~= dm.StringMap.get_type_name())
    assert(dm.NumberMap.get_type_id() ~= dm.StringMap.get_type_id())
    assert(type(dm.NumberMap.get_type_id()) == 'number')
    for _, class in ipairs({dm.NumberMap, dm.StringMap, dm.Point2Map, dm.Point3Map, dm.SaveState}) do
      assert(not pcall(class))
    end
  )"),
            "");
}

// A save state that was never filled reports id 0 and size 0. For the filled one the expected text
// is built from the real id and byte count, so a change of the saved format doesn't break the
// test: id 3 with 40 bytes would read '[SaveState id:3 size:40 bytes]'.
TEST_F(DmModule, SaveStateText) {
  Set("empty", std::make_shared<::veldrin::dm::StoreSaveState>());
  auto box = store_->AllocObject(6);
  auto saved = std::make_shared<::veldrin::dm::StoreSaveState>();
  saved->Save(*store_, box->GetObjectId());
  Set("saved", saved);
  Set("expected", "[SaveState id:" + std::to_string(box->GetObjectId()) +
                      " size:" + std::to_string(saved->GetBytes().size()) + " bytes]");
  // The second argument of assert becomes the error text that Run returns, so a failure shows the
  // text that was really produced.
  EXPECT_EQ(Run(R"(
    assert(tostring(empty) == '[SaveState id:0 size:0 bytes]', tostring(empty))
    assert(tostring(saved) == expected, tostring(saved))
    assert(_veldrin.dm.SaveState.get_type_name() == empty:get_type_name())
  )"),
            "");
}

}  // namespace
}  // namespace veldrin::lua::dm::testing
