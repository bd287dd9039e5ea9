// JSON strings that are object addresses of a bound store arrive in Lua as
// the live objects; every other string stays a string.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "lib/json/node.h"
#include "lib/lua/luabind.h"
#include "lib/lua/om/tests/side_fixture.h"
#include "lib/marshall/lua_maps.h"
#include "om/components/component.h"
#include "om/components/data_store.h"
#include "om/components/register_object_types.h"
#include "om/error_browser_record.h"

namespace veldrin::lua::om::testing {
namespace {

// Parses small JSON texts, converts them through the host into the Lua global `value`, and lets
// Lua asserts compare the result with live objects. The fixture's entity is held strongly here and
// is also the Lua global `e`, so a test can use it, or drop it to see its address go stale. An
// empty string from Run means the asserts held; conversion problems are looked for in the logged
// messages instead. Each test runs once as server and once as client, and some expectations depend
// on the side.
class JsonToLuaTest : public SideTest {
 protected:
  void SetUp() override {
    SideTest::SetUp();
    Define("plain", R"({"components": {"item": {}}})");
    entity_ = Make("plain");
    Push("e", entity_);
  }
  void TearDown() override {
    // The entity is let go before the base teardown, so the fixture holds no reference into what
    // that teardown ends.
    entity_.reset();
    SideTest::TearDown();
  }

  // `json` as Lua sees it, in the global `value`.
  void Convert(const std::string& json) {
    // A failed parse ends only this helper, since a fatal assertion returns from the function it
    // stands in; `value` then keeps what the previous conversion left there.
    json::Node node;
    std::string error;
    ASSERT_TRUE(json::Node::Parse(json, node, error)) << error;
    luabind::globals(L)["value"] = host_->JsonToLua(node);
  }
  std::string Address(const ::veldrin::dm::Object& object) { return object.GetObjectAddress(); }

  std::shared_ptr<::veldrin::om::Entity> entity_;
};

TEST_P(JsonToLuaTest, AddressesOfLiveObjectsBecomeTheObjects) {
  const std::string address = Address(*entity_);
  const std::string item = Address(*entity_->GetComponent("item"));
  // The same address stands as a member name, as a list element and as a nested value, because a
  // member name is treated differently from a value.
  Convert(R"({")" + address + R"(": 1, "list": [")" + address + R"(", ")" + item +
          R"(", 3, true, null], "o": {"e": ")" + address + R"("}})");
  // Lua counts the list from 1, so the null, fifth in the JSON, is read as list[5] and must be
  // nil.
  EXPECT_EQ(Run(R"(
    assert(value.list[1] == e and value.list[1]:is_valid() and value.o.e == e)
    assert(value.list[2] == e:get_component('item') and tostring(value.list[2]) == '[Item]')
    assert(value.list[3] == 3 and value.list[4] == true and value.list[5] == nil)
    assert(value[e:get_address()] == 1, 'member names stay texts')
  )"),
            "");
  const std::string id = std::to_string(entity_->GetObjectId());
  // The name must belong to no store bound on this side: "tmp" serves on the server, but the
  // client has such a store, so another name is used there.
  const std::string other = GetParam() == Side::kServer ? "tmp" : "other";
  // Near misses, one flaw each: a trailing space, an id that is no number, a foreign store name,
  // and two ids without an object. An id of 12, for instance, becomes 120000 in the fourth.
  Convert(R"([")" + address + R"( ", "object://game/x", "object://)" + other + "/" + id +
          R"(", "object://game/)" + id + R"(0000", "object://game/9999"])");
  EXPECT_EQ(Run(R"(
    for i = 1, 5 do assert(type(value[i]) == 'string', i) end
    assert(value[1] == e:get_address() .. ' ')
  )"),
            "");
  // The entity is gone, its address a text.
  entity_.reset();
  Convert("[\"" + address + "\"]");
  EXPECT_EQ(Run("assert(value[1] == '" + address + "', tostring(value[1]))"), "");
}

TEST_P(JsonToLuaTest, DataStoresComeAsWrappersOtherObjectsStayTexts) {
  auto dataStore = Game().AllocObject<::veldrin::om::DataStore>();
  // The number map needs an allocator under type 6 before the store can make one; it stands for an
  // object that the conversion does not recognize.
  Game().RegisterAllocator(6, [] { return std::make_shared<::veldrin::dm::NumberMap>(); });
  auto map = std::static_pointer_cast<::veldrin::dm::NumberMap>(Game().AllocObject(6));
  Convert(R"([")" + Address(*dataStore) + R"(", ")" + Address(*map) + R"("])");
  EXPECT_EQ(Run(R"(
    assert(value[1].__get_userdata_type_id() == 10000 and value[1]:is_valid())
    assert(value[2] == ')" +
                Address(*map) +
                R"(')
  )"),
            "");
  // One message for two addresses: the data store was converted without complaint.
  EXPECT_EQ(MessagesWith("unrecognized object type 'numbermap' in json_to_lua!").size(), 1u);
}

TEST_P(JsonToLuaTest, FailuresAreLoggedAndTheTextStays) {
  auto browser = Game().AllocObject<::veldrin::om::ErrorBrowser>();
  // 2147483648 is one more than a 32-bit int holds, so reading the id throws. The second address
  // is well formed and its object alive, but its class is unknown to Lua.
  Convert(R"(["object://game/2147483648", ")" + Address(*browser) + R"("])");
  EXPECT_EQ(Run("assert(value[1] == 'object://game/2147483648' and type(value[2]) == 'string')"),
            "");
  EXPECT_EQ(MessagesWith("critical error in json_to_lua: stoi argument out of range").size(), 1u);
  EXPECT_EQ(MessagesWith("critical error in json_to_lua: Trying to use unregistered class: "
                         "veldrin::om::ErrorBrowser")
                .size(),
            1u);
  // And handed to the host's report of native failures.
  EXPECT_EQ(MessagesWith("c++ exception: stoi argument out of range").size(), 1u);
}

TEST_P(JsonToLuaTest, EachStoreConvertsItsOwnAddresses) {
  if (GetParam() == Side::kServer) {
    // A store nobody bound: its addresses stay texts.
    ::veldrin::dm::Store other(3, "tmp");
    ::veldrin::om::RegisterObjectTypes(other);
    auto stranger = other.AllocObject<::veldrin::om::Entity>();
    Convert(R"([")" + Address(*stranger) + R"("])");
    EXPECT_EQ(Run("assert(value[1] == '" + Address(*stranger) + "')"), "");
    return;
  }
  auto authored = Make("plain", Tmp());
  Push("authored", authored);
  Convert(R"([")" + Address(*authored) + R"(", ")" + Address(*entity_) + R"("])");
  EXPECT_EQ(Run(R"(
    assert(value[1] == authored and value[1]:get_store_id() == 3)
    assert(value[2] == e and value[2]:get_store_id() == 2)
  )"),
            "");
  // A converter outlives its store only as one that declines.
  const std::string address = Address(*authored);
  // The object goes before its store does, and the address was copied to a text beforehand because
  // it can't be asked for afterwards.
  authored.reset();
  stores_.back().reset();
  Convert("[\"" + address + "\"]");
  EXPECT_EQ(Run("assert(value[1] == '" + address + "')"), "");
}

// A Lua value with objects in it goes to JSON as addresses and comes back
// with the objects.
TEST_P(JsonToLuaTest, ObjectsSurviveTheTripThroughJson) {
  // Serializing gives a table whose __self is the live object itself, which is why a way from
  // objects to JSON is needed at all.
  EXPECT_EQ(Run(R"(
    local item = e:get_component('item')
    local saved = item:serialize()
    assert(saved.__self == item and saved.__type == 'item' and saved.stacks == 1)
  )"),
            "");
  luabind::object table = luabind::newtable(L);
  table["who"] = luabind::globals(L)["e"];
  const json::Node node = host_->LuaToJson(table);
  // Checked halfway, so that a table passed through unchanged could not satisfy the round trip.
  EXPECT_EQ(node.Get<std::string>("who"), Address(*entity_));
  luabind::globals(L)["value"] = host_->JsonToLua(node);
  EXPECT_EQ(Run("assert(value.who == e)"), "");
}

INSTANTIATE_TEST_SUITE_P(Sides, JsonToLuaTest, ::testing::Values(Side::kServer, Side::kClient),
                         SideName);

}  // namespace
}  // namespace veldrin::lua::om::testing
