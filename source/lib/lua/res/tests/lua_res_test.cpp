// `_veldrin.res` in a server host over the fixture mods, with animations
// and documents written into the fixture mod by the tests.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "csg/lua/lua_csg.h"
#include "lib/lua/luabind.h"
#include "lib/lua/res/lua_res.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/lua/script_host/tests/script_host_fixture.h"
#include "resources/animation.h"
#include "resources/resource_manager.h"

namespace veldrin::lua::res {
namespace {

using ::veldrin::res::Animation;

// `frames` frames of one bone.
std::string AnimationText(int frames, const std::string& more = "") {
  // `more` is spliced in as it stands, so it must bring its own leading comma, as in `,
  // "reposition": [1.5, 0, -2]`.
  std::string text = "{\"type\": \"animation\"" + more + ", \"frames\": [";
  for (int i = 0; i < frames; ++i) {
    text += std::string(i ? ", " : "") + "{\"b\": {\"pos\": [0, 0, 0], \"rot\": [1, 0, 0, 0]}}";
  }
  return text + "]}";
}

// Gives each test a host with the csg and res bindings over freshly written fixture files. SetUp
// uses default settings; a test that needs others drops host_ and calls SetUpHost again.
class LuaResTest : public testing::ScriptHostTest {
 protected:
  void SetUp() override {
    ScriptHostTest::SetUp();
    SetUpHost({});
  }

  void SetUpHost(std::vector<std::string> settings) {
    MakeHost(std::move(settings));
    csg::Open(L);
    Open(L);
    testing::InstallFixtureMods(root_);
    testing::WriteModFile(root_, "fixture", "data/plain.json",
                          R"({"name": "plain", "__comment": "dropped", "list": [1, 2]})");
    // Cut off after the colon: the file is found but cannot be parsed, which sets it apart from a
    // missing one.
    testing::WriteModFile(root_, "fixture", "data/broken.json", "{\"name\": ");
    testing::WriteModFile(root_, "fixture", "data/folder/folder.json", "{}");
    // The frame counts 31, 4 and 1 lead to the durations 999, 100 and 0 expected below; a single
    // frame takes no time.
    testing::WriteModFile(root_, "fixture", "animations/long.json", AnimationText(31));
    testing::WriteModFile(root_, "fixture", "animations/short.json",
                          AnimationText(4, ", \"reposition\": [1.5, 0, -2]"));
    testing::WriteModFile(root_, "fixture", "animations/still.json", AnimationText(1));
    // Sound JSON of another type, for an animation look-up that must fail although the file
    // exists.
    testing::WriteModFile(root_, "fixture", "animations/entity.json", R"({"type": "entity"})");
    ::veldrin::res::ResourceManager::GetInstance().Reset();
  }

  // Counts the exception reports in the current log; a test that needs a count per case replaces
  // log_ first.
  size_t Reports() const { return MessagesWith("c++ exception: ").size(); }
};

TEST_F(LuaResTest, LoadJsonConvertsTheMergedDocument) {
  // Run hands back the script's error text, so comparing with "" means every assert in the script
  // held.
  EXPECT_EQ(Run(R"(
    local doc = _veldrin.res.load_json('/fixture/data/plain.json', false)
    assert(doc.name == 'plain' and doc.__comment == nil, tostring(doc.name))
    assert(#doc.list == 2 and doc.list[2] == 2)
    -- an alias goes through the fixture's manifest
    assert(_veldrin.res.load_json('fixture:scout', true) ~= nil)
  )"),
            "");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(LuaResTest, LoadJsonFailuresGiveNilAndReportByKind) {
  struct Case {
    const char* path;
    bool report;
    bool reported;
    const char* text;  // in the report
  };
  // Missing files and unknown aliases follow `report`, while the broken document is reported even
  // with false. A path that climbs out of the mods counts as a plain miss.
  const Case cases[] = {
      {"/fixture/data/missing.json", false, false, ""},
      {"/fixture/data/missing.json", true, true, "/fixture/data/missing.json"},
      {"fixture:no_such_alias", false, false, ""},
      {"fixture:no_such_alias", true, true, "no_such_alias"},
      {"/fixture/data/broken.json", false, true, "c++ exception: "},
      {"/fixture/../../outside.json", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.report ? " reported" : " quiet"));
    // The old log is dropped before the new one is made; a bare assignment would build the second
    // LogFile while the first still existed.
    log_.reset();
    log_ = std::make_unique<veldrin::testing::LogFile>();
    EXPECT_EQ(Run(std::string("assert(_veldrin.res.load_json('") + c.path + "', " +
                  (c.report ? "true" : "false") + ") == nil)"),
              "");
    const auto reports = MessagesWith("c++ exception: ");
    // ASSERT, not EXPECT, because reports[0] may only be read when the count is right.
    ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
    if (c.reported) {
      EXPECT_NE(reports[0].find(c.text), std::string::npos) << reports[0];
    }
  }
}

TEST_F(LuaResTest, LoadJsonRaisesWhenTheHostPassesExceptionsOn) {
  // The host made by SetUp goes before its replacement is built, and SetUpHost then opens the
  // bindings in the new state.
  host_.reset();
  SetUpHost({"lua.filter_exceptions=false"});
  const std::string error = Run("_veldrin.res.load_json('/fixture/data/broken.json', false)");
  EXPECT_NE(error, "");
  // The failure reaches the script as an error and is still logged, once.
  EXPECT_EQ(Reports(), 1u);
  // A quiet miss still raises nothing.
  EXPECT_EQ(Run("assert(_veldrin.res.load_json('/fixture/data/missing.json', false) == nil)"), "");
}

// luabind refuses a missing argument, a number for the boolean and a number for the string. It
// does so before the bound function runs, so no exception report is logged.
TEST_F(LuaResTest, WrongArgumentsMatchNoOverload) {
  EXPECT_EQ(Run(R"(
    local function fails(f, ...)
      local ok, err = pcall(f, ...)
      return not ok and string.find(err, 'No matching overload', 1, true) ~= nil
    end
    assert(fails(_veldrin.res.load_json, '/fixture/data/plain'))
    assert(fails(_veldrin.res.load_json, '/fixture/data/plain', 1))
    assert(fails(_veldrin.res.convert_to_canonical_path, 5))
    assert(fails(_veldrin.res.load_animation))
  )"),
            "");
  EXPECT_EQ(Reports(), 0u);
}

// Canonical paths carry no leading slash, and failures give nil without a report. An unknown mod
// yields an empty manifest table rather than nil, and select('#') shows that apply_manifest
// returns no value at all, not a nil.
TEST_F(LuaResTest, CanonicalPathsAndManifests) {
  EXPECT_EQ(Run(R"(
    local res = _veldrin.res
    assert(res.convert_to_canonical_path('fixture:scout') == 'fixture/entities/scout.json')
    assert(res.convert_to_canonical_path('/fixture/data/plain.json') == 'fixture/data/plain.json')
    -- a folder names the file of its own name, with the default extension
    assert(res.convert_to_canonical_path('/fixture/data/folder') == 'fixture/data/folder/folder.json')
    assert(res.convert_to_canonical_path('/fixture/data/missing') == nil)
    assert(res.convert_to_canonical_path('fixture:no_such_alias') == nil)
    assert(res.convert_to_canonical_path('/fixture/../../outside') == nil)

    local manifest = res.load_manifest('fixture')
    assert(manifest.info.version == 3 and manifest.aliases.scout == '/fixture/entities/scout.json')
    assert(next(res.load_manifest('no_such_mod')) == nil)
    assert(select('#', res.apply_manifest('fixture')) == 0)
  )"),
            "");
  EXPECT_EQ(Reports(), 0u);
}

TEST_F(LuaResTest, ResetDropsCachedDocuments) {
  // This first load is needed: without it nothing would be cached, and the later load would read
  // the changed file even if reset did nothing.
  EXPECT_EQ(
      Run("assert(_veldrin.res.load_json('/fixture/data/plain.json', false).name == 'plain')"), "");
  testing::WriteModFile(root_, "fixture", "data/plain.json", R"({"name": "changed"})");
  EXPECT_EQ(Run(R"(
    _veldrin.res.reset()
    assert(_veldrin.res.load_json('/fixture/data/plain.json', false).name == 'changed')
  )"),
            "");
}

// `long` and `again` are globals so that the C++ side can fetch them after the script ends. The
// text '[Animation long]' comes from Animation's own stream operator; without one, TextOf would
// give the short text '[Animation]'.
TEST_F(LuaResTest, AnimationsComeFromTheManagersCache) {
  EXPECT_EQ(Run(R"(
    local res = _veldrin.res
    long = res.load_animation('/fixture/animations/long.json')
    again = res.load_animation('fixture/animations/long.json')
    assert(long:get_duration() == 999, long:get_duration())
    assert(res.load_animation('/fixture/animations/short.json'):get_duration() == 100)
    assert(res.load_animation('/fixture/animations/still.json'):get_duration() == 0)
    assert(tostring(long) == '[Animation long]', tostring(long))
    local r = res.load_animation('/fixture/animations/short.json'):get_reposition()
    assert(r.x == 1.5 and r.y == 0 and r.z == -2)
    assert(long:get_type_id() == res.Animation.get_type_id())
    assert(long:get_type_name() == 'class veldrin::res::Animation')
    assert(res.Animation.get_type_name() == long:get_type_name())
  )"),
            "");
  // Comparing addresses shows that the path with a leading slash and the one without reach the
  // same cached object, which equal contents would not prove.
  const auto first = luabind::object_cast<std::shared_ptr<Animation>>(luabind::globals(L)["long"]);
  const auto second =
      luabind::object_cast<std::shared_ptr<Animation>>(luabind::globals(L)["again"]);
  EXPECT_EQ(first.get(), second.get());
}

TEST_F(LuaResTest, FailedAnimationLookUpsGiveNilAfterTheManagersLine) {
  // A missing file, a document of another type, an unknown alias and a path outside the mods.
  for (const char* path : {"/fixture/animations/missing", "/fixture/animations/entity",
                           "fixture:no_such_alias", "/fixture/../../outside"}) {
    SCOPED_TRACE(path);
    log_.reset();
    log_ = std::make_unique<veldrin::testing::LogFile>();
    EXPECT_EQ(Run(std::string("assert(_veldrin.res.load_animation('") + path + "') == nil)"), "");
    // The manager logs the path as the script gave it, once, and no exception report joins it,
    // since LoadAnimation only sees an empty pointer.
    EXPECT_EQ(MessagesWith(std::string("Error Looking up animation ") + path).size(), 1u);
    EXPECT_EQ(Reports(), 0u);
  }
}

}  // namespace
}  // namespace veldrin::lua::res
