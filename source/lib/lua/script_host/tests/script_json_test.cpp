/*
 * Checks how a script host turns Lua values into JSON and back, and how the configuration uses
 * both directions. Most tests run a short Lua chunk on the fixture's state L, hand its result to
 * the host and compare the written text. The opposite direction parses a text, stores the
 * converted value in a global and lets Lua assertions inspect it; Run gives back the error text,
 * so an empty string means that they held. MakeHost has to come before the first conversion.
 * Several tests compare the stack height before and after, because a conversion must leave nothing
 * behind, even when it throws.
 */
#include <stdexcept>
#include <string>

#include <luabind/luabind.hpp>

#include "core/static_string.h"
#include "core/tests/category_level.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"

namespace veldrin::lua::testing {
namespace {

class ScriptJsonTest : public ScriptHostTest {
 protected:
  // The value the chunk returns, as the host converts it.
  json::Node Convert(const std::string& chunk) {
    // EXPECT and not ASSERT, which needs a function returning void. If the chunk fails, its error
    // message is on top of the stack and is converted in place of a result.
    EXPECT_EQ(luaL_loadstring(L, chunk.c_str()), 0) << chunk;
    EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << chunk;
    // The object keeps its own reference to the value, so the pop cannot free it and the stack is
    // level before the conversion starts.
    luabind::object value(luabind::from_stack(L, -1));
    lua_pop(L, 1);
    return host_->LuaToJson(value);
  }
  std::string ConvertToText(const std::string& chunk) { return Convert(chunk).Write(); }

  static json::Node Parse(const std::string& text) {
    json::Node node;
    std::string error;
    EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
    return node;
  }
  // Sets the global `value` to the JSON text converted to Lua.
  void SetFromJson(const std::string& text) {
    luabind::globals(L)["value"] = host_->JsonToLua(Parse(text));
  }
};

TEST_F(ScriptJsonTest, LuaValuesBecomeJson) {
  MakeHost();
  // A native string for the chunk that returns {text}; it has to come out as a plain JSON string.
  luabind::globals(L)["text"] = core::StaticString("abc");
  // A hole ends an array, so {1, 2, nil, 4} loses its 4, and one text key turns the whole table
  // into an object with "1" as a key. A count in n vanishes from {n = 2, 'a'}, but n = 42 stays a
  // member, as does n = 2 when entry 1 is absent. 2.0000001 collapses to 2 while 0.9999999 is
  // kept. A table met a second time is replaced by a marker even without a cycle, as {s, s} shows.
  // A hook's text is trimmed, yet only an exact 'null' becomes null: ' null' stays a string.
  const std::pair<const char*, const char*> cases[] = {
      {"return {}", "{}"},
      {"return {n = 0}", "[]"},
      {"return {n = 2, 'a'}", "[\"a\"]"},
      {"return {1, 2, nil, 4}", "[1,2]"},
      {"return {1, x = 5}", "{\"1\":1,\"x\":5}"},
      {"return {n = 42}", "{\"n\":42}"},
      {"return {n = 2, [2] = 'b'}", "{\"2\":\"b\",\"n\":2}"},
      {"return {[2] = 'b'}", "{\"2\":\"b\"}"},
      {"return {[true] = 1}", "{\"true\":1}"},
      {"return {[2.5] = 1}", "{\"2.5\":1}"},
      {"return {{1, {2, {3, {x = {}}}}}}", "[[1,[2,[3,{\"x\":{}}]]]]"},
      {"return {3.0, 1.5, 0/0, -0.0000005, 2.0000001, 0.9999999, 2^31, -2^31, 1e300}",
       "[3,1.5,-123456789,0,2,0.9999999,2147483648,-2147483648,1e+300]"},
      {"return {'a\\0b', '\"\\n'}", "[\"a\\u0000b\",\"\\\"\\n\"]"},
      {"return {true, false}", "[true,false]"},
      {"return {print}", "[\"function\"]"},
      {"return {coroutine.create(function() end)}", "[\"\\\"invalid lua type 8\\\"\"]"},
      {"local t = {} t[1] = t return t", "[\"INVALID -- DUPLICATE TABLE ENTRY\"]"},
      {"local s = {1} return {s, s}", "[[1],\"INVALID -- DUPLICATE TABLE ENTRY\"]"},
      {"return {__saved_variables = {7}}", "[7]"},
      {"return setmetatable({1}, {__index = {__tojson = function() return {5} end}})", "[5]"},
      {"return setmetatable({1}, {__index = {__tojson = function() return false end}})", "[1]"},
      {"return {setmetatable({}, {__index = {__tojson = function() return ' \\t{\"a\": [1]} ' "
       "end}})}",
       "[{\"a\":[1]}]"},
      {"return {setmetatable({}, {__index = {__tojson = function() return '  hi ' end}})}",
       "[\"hi\"]"},
      {"return {text}", "[\"abc\"]"},
      // What an expired reference answers: null, so it reads back as nil.
      {"return {setmetatable({}, {__index = {__tojson = function() return 'null' end}}), 1}",
       "[null,1]"},
      {"return {setmetatable({}, {__index = {__tojson = function() return ' null' end}})}",
       "[\"null\"]"},
  };
  const int top = lua_gettop(L);
  for (const auto& [chunk, expected] : cases) {
    EXPECT_EQ(ConvertToText(chunk), expected) << chunk;
  }
  // Checked once after the loop: a single value left behind by one of the cases would show here.
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ScriptJsonTest, ScalarsAndMembersKeepTheirKinds) {
  MakeHost();
  EXPECT_EQ(Convert("return nil").GetType(), json::JSON_NULL);
  EXPECT_EQ(Convert("return 'x'").As<std::string>(), "x");
  EXPECT_EQ(Convert("return 7").As<int>(), 7);

  const json::Node object = Convert("return {a = 1, b = {c = 'd'}, e = {}}");
  ASSERT_EQ(object.GetType(), json::JSON_NODE);
  // Counts direct members only: a, b and e, not the nested c, which the dotted path "b.c" reaches.
  EXPECT_EQ(object.GetSize(), 3u);
  EXPECT_EQ(object.Get<int>("a"), 1);
  EXPECT_EQ(object.Get<std::string>("b.c"), "d");
  EXPECT_EQ(object.FindMember("e")->GetType(), json::JSON_NODE);
}

TEST_F(ScriptJsonTest, UserdataWithoutAHookIsNamedAndLogged) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 1);
  MakeHost();
  // The inner quotes are part of the string's content, as with the marker for a coroutine above.
  EXPECT_EQ(ConvertToText("return {_host}"), "[\"\\\"userdata\\\"\"]");
  EXPECT_EQ(
      MessagesWith("lua userdata object of type ScriptHost does not implement __tojson").size(),
      1u);
}

TEST_F(ScriptJsonTest, FailingHookIsReportedAndIgnored) {
  veldrin::testing::ScopedCategoryLevel verbose(log::categories.lua.code, 1);
  MakeHost();
  const int top = lua_gettop(L);
  // The error does not reach the caller; the table's own content is converted as if it had no
  // hook, which gives [4].
  EXPECT_EQ(ConvertToText("return setmetatable({4}, {__index = {__tojson = function() "
                          "error('hook broke') end}})"),
            "[4]");
  EXPECT_EQ(MessagesWith("hook broke").size(), 1u);
  EXPECT_EQ(MessagesWith("call to __to_json failed: ").size(), 1u);
  EXPECT_EQ(MessagesWith("c++ exception: ").size(), 1u);
  EXPECT_EQ(lua_gettop(L), top);

  // With the filter off the same kind of failure leaves the conversion as an exception. The height
  // taken from the first host still serves, since a new host starts with an equally high stack.
  host_.reset();
  MakeHost({"lua.filter_exceptions=false"});
  EXPECT_THROW(
      Convert("return setmetatable({}, {__index = {__tojson = function() error('x') end}})"),
      std::exception);
  EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ScriptJsonTest, BadHookTextAndDeepNestingAreRefused) {
  MakeHost();
  const int top = lua_gettop(L);
  EXPECT_THROW(
      Convert("return setmetatable({}, {__index = {__tojson = function() return '{bad' end}})"),
      json::InvalidJson);
  EXPECT_THROW(Convert("local t = {} for i = 1, 2000 do t = {t} end return t"), json::InvalidJson);
  EXPECT_EQ(lua_gettop(L), top);
  // 100 wrappers give 100 pairs of brackets around the innermost {}, so 200 + 2 = 202 characters.
  // Together with the refusal above, this puts the nesting limit somewhere between the two depths.
  EXPECT_EQ(ConvertToText("local t = {} for i = 1, 100 do t = {t} end return t").size(), 202u);
}

TEST_F(ScriptJsonTest, JsonBecomesLuaValues) {
  MakeHost();
  // The null inside the array must leave a gap without shifting the 3 to index 2, the zero byte
  // must not cut the string short, and of the two members named d the last one wins.
  SetFromJson(R"({"__comment": "dropped", "a": [1, null, 3], "s": "a\u0000b", "o": {},
                  "b": true, "n": 5, "z": null, "d": 1, "d": 2})");
  EXPECT_EQ(Run(R"(
    assert(value.__comment == nil)
    assert(value.a[1] == 1 and value.a[2] == nil and value.a[3] == 3)
    assert(#value.s == 3 and value.s:byte(2) == 0)
    assert(type(value.o) == 'table' and next(value.o) == nil)
    assert(value.b == true and value.n == 5 and value.z == nil and value.d == 2)
  )"),
            "");
}

TEST_F(ScriptJsonTest, DocumentsSurviveARoundTripThroughLua) {
  MakeHost();
  // Compared as text, so each document is written without blanks and no object has more than one
  // member, which keeps the order of members out of the test.
  const char* documents[] = {
      // An empty array would come back as an empty object.
      R"([1,"a\u0000b",[true,false],{"k":[2.5,-3]},{},"\"quoted\""])",
      R"({"deep":{"er":{"est":[[["x"]]]}}})",
  };
  for (const char* text : documents) {
    SetFromJson(text);
    EXPECT_EQ(ConvertToText("return value"), text);
  }
}

TEST_F(ScriptJsonTest, ConvertersSeeEveryNodeUntilOneTakesIt) {
  MakeHost();
  int offered = 0;
  host_->AddJsonToLuaConverter([&](lua_State*, const json::Node&) {
    ++offered;
    // An empty object means that the converter declines, and the node goes on to the ordinary
    // conversion.
    return luabind::object();
  });
  SetFromJson(R"({"a": [1, 2], "b": {"c": 3}})");
  // The root, a, its two elements, b and c: containers are offered as well as scalars.
  EXPECT_EQ(offered, 6);
  EXPECT_EQ(Run("assert(value.a[2] == 2 and value.b.c == 3)"), "");

  host_->AddJsonToLuaConverter([](lua_State* thread, const json::Node& node) {
    if (node.GetName() != "b") return luabind::object();
    return luabind::object(thread, std::string("taken"));
  });
  offered = 0;
  SetFromJson(R"({"a": [1, 2], "b": {"c": 3}})");
  // The five are the root, a, 1, 2 and b itself; the converter added first is still asked about b
  // before the later one takes it.
  EXPECT_EQ(offered, 5);  // b's child is never visited
  EXPECT_EQ(Run("assert(value.b == 'taken' and value.a[1] == 1)"), "");
}

TEST_F(ScriptJsonTest, TruthFollowsLua) {
  MakeHost();
  EXPECT_FALSE(ScriptHost::CoerceToBool(luabind::object()));
  EXPECT_FALSE(ScriptHost::CoerceToBool(luabind::object(L, false)));
  EXPECT_TRUE(ScriptHost::CoerceToBool(luabind::object(L, true)));
  // Unlike in C++, zero is true in Lua; only nil and false are not.
  EXPECT_TRUE(ScriptHost::CoerceToBool(luabind::object(L, 0)));
  EXPECT_TRUE(ScriptHost::CoerceToBool(luabind::newtable(L)));
}

// A hook that rehashes the table being walked (empties and refills the
// parent of the value whose "__saved_variables" it answers) fails that
// walk with the error's text: a script's pcall gets it, and so does native
// code that converts outside any protected call.
TEST_F(ScriptJsonTest, AHookThatRehashesTheTableWalkedFailsTheWalk) {
  MakeHost();
  const int top = lua_gettop(L);
  // Clearing parent.a first matters: a key that is still present survives a rehash and the walk
  // could go on from it. The 100 new keys then outgrow the table, which drops the dead key that
  // the walk needs to find its next entry.
  const char* const kParent =
      "local parent = {}\n"
      "parent.a = setmetatable({}, { __index = function(_, key)\n"
      "  if key == '__saved_variables' then\n"
      "    parent.a = nil\n"
      "    for i = 1, 100 do parent['k' .. i] = i end\n"
      "  end\n"
      "end })\n";
  EXPECT_EQ(
      Run(std::string(kParent) +
          "local ok, error = pcall(_host.set_config, _host, 'x.rehashed', parent)\n"
          "assert(not ok)\n"
          "assert(type(error) == 'string' and error:find(\"invalid key to 'next'\", 1, true),\n"
          "       tostring(error))"),
      "");
  // The walk fails before the configuration is touched, so no partial value is stored.
  EXPECT_FALSE(core::Config::GetInstance().Has("x.rehashed"));
  // Written out instead of EXPECT_THROW because the message is checked as well.
  try {
    Convert(std::string(kParent) + "return parent");
    ADD_FAILURE() << "the walk did not fail";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("invalid key to 'next'"), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(lua_gettop(L), top);
  // The state must still run scripts after both failures.
  EXPECT_EQ(Run("assert(true)"), "");
}

TEST_F(ScriptJsonTest, ConfigurationReadsAndWritesThroughJson) {
  MakeHost({"a.b=3", "a.c=text"});
  EXPECT_EQ(Run(R"(
    assert(_host:get_config('missing.key') == nil)
    local a = _host:get_config('a')
    assert(a.b == 3 and a.c == 'text')
    _host:set_config('x.y', {1, {z = true}})
    local y = _host:get_config('x.y')
    assert(y[1] == 1 and y[2].z == true)
  )"),
            "");
  EXPECT_EQ(core::Config::GetInstance().Get<json::Node>("x.y").Write(), "[1,{\"z\":true}]");
  // Setting a value also saves it: the nested key is already in the user's file.
  EXPECT_NE(ReadFile(UserFile()).find("\"z\""), std::string::npos);

  // JSON cannot hold it, and a stored one would spoil every later save.
  const std::string error = Run("_host:set_config('x.inf', {math.huge})");
  EXPECT_NE(error.find("not finite"), std::string::npos) << error;
  EXPECT_FALSE(core::Config::GetInstance().Has("x.inf"));
}

}  // namespace
}  // namespace veldrin::lua::testing
