/*
 * Loads materials from JSON text and checks the tables built from it: samplers with their texture
 * flags and animation frames, inputs bound to shader contexts, and links to other materials. A
 * test registers an empty material by name, loads text into it, and reads it through getters or
 * element parameters. Links are resolved at a query and not by the load, so sampler counts differ
 * before and after the first one. Textures and shaders live in the same resource manager, where
 * their reference counts show whether a material let go of them.
 */
#include "kiln3d/material_resource.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/shader_resource.h"
#include "kiln3d/shader_state_resource.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/texture_formats.h"
#include "kiln3d/texture_resource.h"
#include "lib/json/invalid_json.h"

namespace Kiln3D {
namespace {

using testing::EngineTest;
using veldrin::testing::LogFile;
namespace E = MaterialElems;

// Matches part of a line, so whatever the log writes around the message does not matter.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class MaterialTest : public EngineTest {
 protected:
  // Registers the name without its loader, so the content comes from the test's own load call. The
  // pointer is not the caller's to delete.
  MaterialResource* Material(const std::string& name) {
    Modules::resMan().addResource(MaterialResource::kType, name, ResourceFlags::SkipLoader, false);
    return static_cast<MaterialResource*>(
        Modules::resMan().findResource(MaterialResource::kType, name));
  }
  // The result of the load is dropped when ok is null. An exception passes straight through, which
  // is why the test of bad documents calls load itself.
  MaterialResource* Load(const std::string& name, const std::string& json, bool* ok = nullptr) {
    MaterialResource* material = Material(name);
    const bool loaded = material->load(json.data(), int32_t(json.size()));
    if (ok) *ok = loaded;
    return material;
  }
  Resource* Find(int32_t type, const std::string& name) {
    return Modules::resMan().findResource(type, name);
  }
  // Gives a missing texture a printable name, so a failed check shows "(null)" instead of
  // crashing.
  std::string TextureName(const Resource* texture) {
    return texture ? texture->getName() : "(null)";
  }
};

TEST_F(MaterialTest, DocumentTables) {
  bool ok = false;
  // The three samplers spell "mipmaps" as a number, a string and an array to fix how each type
  // reads as a flag. The input "tint" appears twice on purpose, and "w" binds to a name that no
  // input has.
  MaterialResource* m = Load("m", R"({
    "samplers": [
      {"name": "albedo", "map": "t/a.png", "mipmaps": 0, "sRGB": true, "allowCompression": false},
      {"name": "mask", "map": "t/b.png", "mipmaps": "false"},
      {"name": "plain", "map": "t/c.png", "mipmaps": [1]}],
    "inputs": [{"name": "tint", "default": [1, 0.5]}, {"name": "tint", "default": [2]},
               {"name": "many", "default": [1, 2, 3, 4, 5, 6]}, {"name": "none"}],
    "shaders": {
      "LIGHTING": {"shader": "s/lit.shader", "state": "s/lit.state",
                   "inputs": [{"name": "u", "bind_to_material_input": "tint", "default": [9]},
                              {"name": "v", "default": [3, 4]},
                              {"name": "w", "bind_to_material_input": "missing"}]}}
  })",
                             &ok);
  ASSERT_TRUE(ok);
  const auto& samplers = m->getSamplers();
  ASSERT_EQ(samplers.size(), 3u);
  EXPECT_EQ(samplers[0].textureFlags,
            uint32_t(TextureResFlags::NoTexMipmaps | TextureResFlags::TexSRGB |
                     TextureResFlags::NoTexCompression));
  // The string "false" turns mipmaps off just as the number 0 does.
  EXPECT_EQ(samplers[1].textureFlags, uint32_t(TextureResFlags::NoTexMipmaps));
  // An array is not read as false, so no flag is set.
  EXPECT_EQ(samplers[2].textureFlags, 0u);
  EXPECT_EQ(TextureName(samplers[0].texture.get()), "t/a.png");
  EXPECT_EQ(
      Find(TextureResource::kType, "t/a.png")->getFlags(),
      TextureResFlags::NoTexMipmaps | TextureResFlags::TexSRGB | TextureResFlags::NoTexCompression);

  MaterialInput* u = m->findInput("LIGHTING", "u");
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->values[0], 2);  // the later "tint"; the context default is never used
  // Without a binding the context input keeps its own default.
  EXPECT_EQ(m->findInput("LIGHTING", "v")->values[1], 4);
  // A binding to an unknown name still produces an input, filled with zeros. It can be set under
  // the name it was bound to, so setUniform("missing") below succeeds and the change shows through
  // "w".
  MaterialInput* w = m->findInput("LIGHTING", "w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->values[3], 0);
  EXPECT_TRUE(m->setUniform("missing", 1, 2, 3, 4));
  EXPECT_EQ(m->findInput("LIGHTING", "w")->values[3], 4);
  EXPECT_EQ(m->findInput("LIGHTING", "x"), nullptr);
  EXPECT_EQ(m->findInput("SHADOW", "u"), nullptr);
  EXPECT_FALSE(m->setUniform("nothing", 1, 2, 3, 4));
  const float array[] = {1, 2, 3};
  // The array is set under the material's name and read back through the context's "u", since the
  // binding makes both one input.
  EXPECT_TRUE(m->setUniformArray("tint", array, 3));
  EXPECT_EQ(m->findInput("LIGHTING", "u")->arrayValues, (std::vector<float>{1, 2, 3}));

  EXPECT_EQ(m->getShader("LIGHTING"), Find(ShaderResource::kType, "s/lit.shader"));
  EXPECT_EQ(m->getShaderState("LIGHTING"), Find(ShaderStateResource::kType, "s/lit.state"));
  EXPECT_EQ(m->getShader("SHADOW"), nullptr);
  EXPECT_EQ(m->getContextIds(),
            (std::vector<uint8_t>{uint8_t(renderer().getRenderContextId("LIGHTING"))}));
  EXPECT_EQ(Find(ShaderResource::kType, "s/lit.shader")->getRefCount(), 2u);  // refs and table
  m->unload();
  // Unloading drops the references but leaves the resources registered, so Find still returns
  // them.
  EXPECT_EQ(Find(ShaderResource::kType, "s/lit.shader")->getRefCount(), 0u);
  EXPECT_EQ(Find(TextureResource::kType, "t/a.png")->getRefCount(), 0u);

  // A document with no sections is valid and gives a material without contexts.
  MaterialResource* empty = Load("empty", "{}", &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(empty->getContextIds().empty());
  EXPECT_EQ(empty->getShader("LIGHTING"), nullptr);
}

TEST_F(MaterialTest, BadDocumentsLeaveItEmpty) {
  // In several cases a valid sampler with map "x" comes before the fault, so a load that fails
  // late must also release the texture it already took.
  const struct {
    const char* json;
    const char* message;  // null: a JSON error
  } cases[] = {
      {R"({"samplers": [{"map": "x"}]})", "Missing Sampler attribute 'name'"},
      {R"({"samplers": [{"name": "a", "map": "x"}, {"name": "b"}]})",
       "Missing Sampler attribute 'map'"},
      {R"({"samplers": [{"name": "a", "map": "x"}], "inputs": [{"default": [1]}]})",
       "Missing input field 'name'"},
      {R"({"samplers": [{"name": "a", "map": "x"}], "inputs": [{"name": "t", "default": ["1"]}]})",
       nullptr},
      {R"({"samplers": [{"name": "a", "map": "x"}], "inputs": 3})", nullptr},
      {R"({"samplers": [{"name": "a", "map": "x"}], "shaders": {"L": {"inputs": "no"}}})", nullptr},
      {R"({"samplers": [)", nullptr},
      {"not json", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    LogFile log;
    // A new name for each case keeps an earlier material from affecting the result.
    const std::string name = "bad" + std::to_string(n++);
    MaterialResource* m = Material(name);
    // Failures come in two kinds: a missing required field makes load return false with a log
    // line, while malformed JSON or a value of the wrong type throws.
    if (c.message) {
      EXPECT_FALSE(m->load(c.json, int32_t(std::strlen(c.json)))) << c.json;
      EXPECT_TRUE(HasLine(log.Lines(), "Material resource '" + name + "': " + c.message)) << c.json;
    } else {
      EXPECT_THROW(m->load(c.json, int32_t(std::strlen(c.json))), veldrin::json::InvalidJson)
          << c.json;
    }
    // A failed material still counts as loaded; it is just empty.
    EXPECT_TRUE(m->isLoaded()) << c.json;
    EXPECT_EQ(m->getElemCount(E::SamplerElem), 0) << c.json;
    // Some documents fail before "x" is ever registered, so an absent texture counts as zero
    // references.
    EXPECT_EQ(
        Find(TextureResource::kType, "x") ? Find(TextureResource::kType, "x")->getRefCount() : 0u,
        0u)
        << c.json;
  }
}

// A context without "state" or "shader" and a link without "name" ask for
// the empty name, which the resource manager refuses with its line.
TEST_F(MaterialTest, EmptyNamesAreAskedForAndRefused) {
  // Set before the load, so that the refusal lines get past the category's level into the log.
  veldrin::testing::ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  bool ok = false;
  MaterialResource* m = Load("unnamed", R"({"shaders": {"L": {}}, "materials": {"k": {}}})", &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(m->getShader("L"), nullptr);
  EXPECT_EQ(m->getShaderState("L"), nullptr);
  std::vector<std::string> refused;
  for (const std::string& line : log.Messages()) {
    // Keeps the text from the message on, dropping any prefix so that whole strings can be
    // compared.
    const size_t at = line.find("Invalid name for added resource of type ");
    if (at != std::string::npos) refused.push_back(line.substr(at));
  }
  // Comparing the whole list fixes order and count. It is collected after the getters ran, so a
  // second request for an empty name would show up as an extra line.
  EXPECT_EQ(refused, (std::vector<std::string>{"Invalid name for added resource of type 13",
                                               "Invalid name for added resource of type 6",
                                               "Invalid name for added resource of type 4"}));
}

TEST_F(MaterialTest, LinksFillWhatTheMaterialLacks) {
  // This material links to "a", which links back to "b" and to itself, so resolving has to end in
  // spite of the cycles.
  MaterialResource* b = Load("b", R"({
    "samplers": [{"name": "albedo", "map": "b/albedo.png"}, {"name": "detail", "map": "b/detail.png"}],
    "inputs": [{"name": "C"}],
    "shaders": {
      "L": {"shader": "b/l.shader", "state": "b/l.state",
            "inputs": [{"name": "U", "bind_to_material_input": "C"}]},
      "S": {"shader": "b/s.shader", "state": "b/s.state", "inputs": [{"name": "bias", "default": [7]}]}},
    "materials": {"back": {"name": "a"}}
  })");
  // Supplies only part of what is needed: its own "albedo", input "T" and context "L". The link to
  // "b" also feeds that material's input "C" from "T".
  MaterialResource* a = Load("a", R"({
    "samplers": [{"name": "albedo", "map": "a/albedo.png"}],
    "inputs": [{"name": "T", "default": [5]}],
    "shaders": {"L": {"shader": "a/l.shader", "state": "a/l.state"}},
    "materials": {"base": {"name": "b", "inputs": [{"name": "C", "bind_to_material_input": "T"}]},
                  "self": {"name": "a"}}
  })");
  // Before any query only the document's own samplers count.
  EXPECT_EQ(a->getElemCount(E::SamplerElem), 1);
  // This query resolves the links. Context "L" is its own and "S" comes from "b", hence two ids.
  const auto& ids = a->getContextIds();
  EXPECT_EQ(ids.size(), 2u);
  // The linked "detail" is added after the material's own samplers; the linked "albedo" is left
  // out because the name is taken.
  EXPECT_EQ(a->getElemCount(E::SamplerElem), 2);
  EXPECT_EQ(TextureName(a->getSamplers()[0].texture.get()), "a/albedo.png");
  EXPECT_EQ(TextureName(a->getSamplers()[1].texture.get()), "b/detail.png");
  EXPECT_EQ(a->getShader("L"), Find(ShaderResource::kType, "a/l.shader"));
  EXPECT_EQ(a->getShader("S"), Find(ShaderResource::kType, "b/s.shader"));
  EXPECT_EQ(a->getShaderState("S"), Find(ShaderStateResource::kType, "b/s.state"));
  EXPECT_EQ(a->findInput("S", "bias")->values[0], 7);
  // The material's own "L" declares no inputs, yet "U" is found: a context defined on both sides
  // keeps its own shader and gains the linked inputs.
  ASSERT_NE(a->findInput("L", "U"), nullptr);
  // The value passes through two bindings: "U" reads "C", the link ties "C" to "T", and the
  // default of "T" is 5.
  EXPECT_EQ(a->findInput("L", "U")->values[0], 5);  // A's T through the link
  // Resolving "a" must not change the material it borrowed from.
  EXPECT_EQ(b->getShader("L"), Find(ShaderResource::kType, "b/l.shader"));

  // A uniform location comes from the combination of the context's shader.
  EXPECT_EQ(a->getUniformLocation(ids[0], "worldMat", 0), -1);  // no code loaded

  // After release and a new load the links resolve again.
  a->unload();
  const std::string again = R"({"materials": {"base": {"name": "b"}}})";
  ASSERT_TRUE(a->load(again.data(), int32_t(again.size())));
  // Both contexts now come from the link, so nothing left from the first load may mark it as
  // already resolved.
  EXPECT_EQ(a->getContextIds().size(), 2u);
}

TEST_F(MaterialTest, AnimatedSamplers) {
  // Frame names are made by putting a number of at least two digits before the extension:
  // "textures/fire.png" with 3 frames gives fire00 to fire02. The count of 101 checks that frame
  // 100 gets three digits.
  MaterialResource* m = Load("anim", R"({"samplers": [
      {"name": "fire", "map": "textures/fire.png", "numAnimationFrames": 3},
      {"name": "fire", "map": "fx/smoke.anim.png", "numAnimationFrames": 1},
      {"name": "n", "map": "noise", "numAnimationFrames": 101},
      {"name": "d", "map": "/my.mod/t/x.png", "numAnimationFrames": 2},
      {"name": "d", "map": "/my.mod/t/x", "numAnimationFrames": 1}]})");
  const auto& s = m->getSamplers();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].frames.size(), 3u);
  EXPECT_EQ(TextureName(s[0].frames[2].get()), "textures/fire02.png");
  // The sampler's texture starts as the first frame.
  EXPECT_EQ(TextureName(s[0].texture.get()), "textures/fire00.png");
  // The rate when the document gives none.
  EXPECT_FLOAT_EQ(s[0].frameRate, 24);
  // Split at the file name's last dot: folders and stems keep theirs.
  EXPECT_EQ(TextureName(s[1].texture.get()), "fx/smoke.anim00.png");
  EXPECT_EQ(TextureName(s[3].frames[1].get()), "/my.mod/t/x01.png");
  // The dot in "my.mod" belongs to a folder and must not split the name. A file name without an
  // extension still gets the dot after its number.
  EXPECT_EQ(TextureName(s[4].texture.get()), "/my.mod/t/x00.");
  EXPECT_EQ(TextureName(s[2].frames[0].get()), "noise00.");
  EXPECT_EQ(TextureName(s[2].frames[100].get()), "noise100.");

  struct Step {
    int loops;
    float rate;
    std::vector<float> times;
    int frame;      // shown after the last time
    int loopsLeft;  // after the last time
  };
  // With 4 frames at rate 10, a time of 0.45 gives 4.5, whose whole part 4 wraps to frame 0, and
  // 0.35 gives frame 3. A loop count of -1 never runs down, and at 0 the last frame stays,
  // whatever time follows. Zero or negative rates, a negative time and infinity show frame 0, and
  // the huge time must still end on a valid index.
  const Step steps[] = {
      {-1, 10, {0.45f}, 0, -1},     {-1, 10, {0.35f}, 3, -1},
      {1, 10, {0.1f, 0.35f}, 3, 0}, {1, 10, {0.1f, 0.35f, 0.05f}, 3, 0},
      {0, 10, {0.2f}, 3, 0},        {-1, 0, {0.2f}, 0, -1},
      {-1, -5, {0.2f}, 0, -1},      {-1, 10, {-0.15f}, 0, -1},
      {-1, 10, {1e30f}, 3, -1},     {-1, 10, {std::numeric_limits<float>::infinity()}, 0, -1},
  };
  for (const Step& step : steps) {
    // Setting the sampler again restores the first frame and the loop count, so no step depends on
    // the one before.
    ASSERT_TRUE(m->setSampler("n", "f.png", 4, step.rate, step.loops));
    for (float t : step.times) m->setElemParamF(E::SamplerElem, 2, E::SampTimeF, 0, t);
    const MaterialSampler& n = m->getSamplers()[2];
    // Compares pointers: the shown texture must be the very resource held in the frame list.
    EXPECT_EQ(n.texture.get(), n.frames[size_t(step.frame)].get())
        << step.rate << " " << step.times.back();
    EXPECT_EQ(n.loopsLeft, step.loopsLeft) << step.times.back();
  }
  // Time does not read back: the last step wrote infinity, yet the answer is 0.
  EXPECT_FLOAT_EQ(m->getElemParamF(E::SamplerElem, 2, E::SampTimeF, 0), 0);

  // Back to a still texture: both samplers named "fire" change.
  EXPECT_TRUE(m->setSampler("fire", "still.png", 0, 0, 0));
  EXPECT_TRUE(m->getSamplers()[0].frames.empty());
  EXPECT_EQ(TextureName(m->getSamplers()[1].texture.get()), "still.png");
  // With no frames left, setting a time must leave the still texture alone rather than index an
  // empty list.
  m->setElemParamF(E::SamplerElem, 0, E::SampTimeF, 0, 2);
  EXPECT_EQ(TextureName(m->getSamplers()[0].texture.get()), "still.png");
  // An unknown sampler name still returns true, unlike setUniform, which reports an unknown input
  // with false.
  EXPECT_TRUE(m->setSampler("nobody", "x.png", 0, 0, 0));
  // A negative frame count is a still texture too.
  EXPECT_TRUE(m->setSampler("fire", "neg.png", -3, 10, 1));
  EXPECT_EQ(TextureName(m->getSamplers()[0].texture.get()), "neg.png");
  EXPECT_TRUE(m->getSamplers()[0].frames.empty());

  // Listed names are used as they stand, without numbering, and no "map" is needed.
  EXPECT_TRUE(m->setSamplerJson(
      R"({"name": "fire", "numAnimationFrames": 2, "animation_frames": ["f/a.png", "f/b.png"]})"));
  EXPECT_EQ(TextureName(m->getSamplers()[0].frames[1].get()), "f/b.png");
  EXPECT_FLOAT_EQ(m->getSamplers()[0].frameRate, 24);
  // A frame name that is not a string is a JSON type error, even though the sampler itself exists.
  EXPECT_THROW(
      m->setSamplerJson(R"({"name": "fire", "numAnimationFrames": 1, "animation_frames": [3]})"),
      veldrin::json::InvalidJson);
  // Frame names past 255 bytes get no texture.
  m->setSampler("n", std::string(300, 'x') + ".png", 2, 10, -1);
  EXPECT_EQ(m->getSamplers()[2].texture.get(), nullptr);
  // Advances over frames that have no texture; the test passes if the call returns.
  m->setElemParamF(E::SamplerElem, 2, E::SampTimeF, 0, 0.15f);
}

TEST_F(MaterialTest, SamplerParameters) {
  MaterialResource* m = Load("p", R"({"samplers": [{"name": "albedo", "map": "p.png"}]})");
  EXPECT_EQ(m->getElemCount(E::MaterialElem), 1);
  EXPECT_EQ(m->getElemParamStr(E::SamplerElem, 0, E::SampNameStr), "albedo");
  const uint32_t other = TextureResource::create("other", 4, 4, TextureFormats::BGRA8, 0);
  // Replaces the texture by handle, with no change to the name or map in the document.
  m->setElemParamI(E::SamplerElem, 0, E::SampTexResI, int32_t(other));
  EXPECT_EQ(m->getElemParamI(E::SamplerElem, 0, E::SampTexResI), int32_t(other));
  // Clears any earlier error, so the next check speaks only for the call after it.
  Modules::getError();
  // The handle is valid but names a material, not a texture. It is refused with an error and the
  // previous texture stays.
  m->setElemParamI(E::SamplerElem, 0, E::SampTexResI, int32_t(m->getHandle()));
  EXPECT_TRUE(Modules::getError());
  EXPECT_EQ(m->getElemParamI(E::SamplerElem, 0, E::SampTexResI), int32_t(other));
  // Reading past the last sampler returns INT32_MIN and raises the error.
  EXPECT_EQ(m->getElemParamI(E::SamplerElem, 1, E::SampTexResI), INT32_MIN);
  EXPECT_TRUE(Modules::getError());
  // Setting a time past the last sampler is ignored without an error, unlike the read above.
  m->setElemParamF(E::SamplerElem, 5, E::SampTimeF, 0, 1);
  EXPECT_FALSE(Modules::getError());
  // A sampler's name can be read through this interface but not set.
  m->setElemParamStr(E::SamplerElem, 0, E::SampNameStr, "x");
  EXPECT_TRUE(Modules::getError());

  const uint32_t clone = Modules::resMan().cloneResource(m, "p2");
  auto* copy = static_cast<MaterialResource*>(Modules::resMan().resolveResHandle(clone));
  ASSERT_NE(copy, nullptr);
  // The clone takes over the texture set at run time, not the "p.png" of the loaded text.
  EXPECT_EQ(copy->getElemParamI(E::SamplerElem, 0, E::SampTexResI), int32_t(other));
}

}  // namespace
}  // namespace Kiln3D
