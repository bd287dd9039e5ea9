/*
 * Loads pipeline descriptions given as XML text and checks what comes out: render targets with
 * their sizes and shared buffers, stages with typed command parameters, and log messages for bad
 * input. Load registers a resource, finds it again and hands it the text directly, so a test sees
 * the result of load itself. Two tests read the same kPipeline text by index, so adding or moving
 * an element there shifts the numbers in both. The last two tests feed broken files and expect a
 * failed load to leave neither targets nor stages.
 */
#include "kiln3d/pipeline_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "kiln3d/engine_config.h"
#include "kiln3d/material_resource.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/engine_fixture.h"
#include "kiln3d/texture_formats.h"

namespace Kiln3D {
namespace {

using testing::EngineTest;
using veldrin::testing::LogFile;
namespace E = PipelineElems;
namespace C = PipelineCommands;

// Looks for a part of a line, since log lines carry a prefix before the message.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The spellings are test cases. "1" and "TRUE" switch a flag on, while "yes" does not; a stage
// goes off with "FALSE" or "0", but "no" leaves it on. HALF names LATER before that target is
// declared, and Setup stands after the commands that refer to it. <Unknown/> must be passed over
// without failing the load.
const std::string kPipeline = R"(<?xml version="1.0"?>
<!-- forward pipeline of the tests -->
<Pipeline name="forward">
  <CommandQueue>
    <Stage id="Geometry" link="pipelines/globals.json">
      <SwitchTarget target="GBUF"/>
      <ClearTarget depthBuf="1" colBuf0="TRUE" colBuf1="yes" col_R="0.5" col_A="1" stencilBuf="3"/>
      <DrawGeometry context="ATTRIBPASS" order="front_to_back" frustum_end="0.41" cached="no"/>
      <Unknown/>
      <BindBuffer sampler="depthBuf" sourceRT="GBUF" bufIndex="32"/>
      <UnbindBuffers/>
      <DrawOverlays context="OVERLAY"/>
      <DrawQuad material="m/quad.json" context="COPY"/>
      <DoForwardLightLoop noShadows="TRUE" order="STATE" forceLodLevel="1"/>
      <DoDeferredLightLoop material="m/light.json"/>
      <SetUniform material="m/quad.json" uniform="gain" a="1" b="2" c="3" d="4"/>
      <BuildMipmaps rt="HALF" index="1"/>
      <DrawProjections context="PROJ" userFlags="6"/>
      <DrawSelected context="SEL" order="BACK_TO_FRONT"/>
      <SwitchTarget/>
      <SwitchTarget target="FogOfWarRT"/>
    </Stage>
    <Stage id="Off" enabled="FALSE"/>
    <Stage id="Zero" enabled="0"/>
    <Stage id="No" enabled="no"/>
  </CommandQueue>
  <Setup>
    <RenderTarget id="GBUF" depthBuf="TRUE" numColBufs="2" format="RGBA8" scale="0.5"/>
    <RenderTarget id="HALF" depthBufAlias="GBUF" numColBufs="2" colBuf0="GBUF[1]"
                  colBuf1="LATER[0]" width="7" height="5" scale="0.5" mipLevels="2"/>
    <RenderTarget id="WIDE" depthBuf="yes" numColBufs="1" colBuf0="GBUF" width="100" scale="1.5"
                  maxSamples="8"/>
    <RenderTarget id="LATER" depthBuf="false" numColBufs="1" format="rgba8"/>
    <GlobalRenderTarget id="FogOfWarRT"/>
  </Setup>
</Pipeline>
)";

class PipelineTest : public EngineTest {
 protected:
  PipelineResource* Load(const std::string& name, const std::string& text, bool* ok = nullptr) {
    // SkipLoader keeps the resource loader out of it, so the content comes from the load call
    // below.
    Modules::resMan().addResource(PipelineResource::kType, name, ResourceFlags::SkipLoader, true);
    auto* pipeline = static_cast<PipelineResource*>(
        Modules::resMan().findResource(PipelineResource::kType, name));
    const bool loaded = pipeline->load(text.data(), int32_t(text.size()));
    // The resource is returned even when loading failed, so that tests can look at what a failed
    // load leaves behind.
    if (ok) *ok = loaded;
    return pipeline;
  }
  // Two targets share a buffer exactly when these texture ids are equal, which is how the alias
  // tests tell.
  uint32_t ColourTexture(const RenderTarget& target, uint32_t index) {
    return device().getRenderBufferTex(target.renderBuffer, index);
  }
  std::pair<int32_t, int32_t> Size(const RenderTarget& target, uint32_t index = 0) {
    const RDITexture& texture = device().getTexture(ColourTexture(target, index));
    return {texture.width, texture.height};
  }
};

TEST_F(PipelineTest, TargetsAndTheirSizes) {
  // Set before the load creates the targets. WIDE asks for up to 8 samples and gets the 4
  // configured here; GBUF names no maximum and gets 0.
  Modules::config().sampleCount = 4;
  bool ok = false;
  PipelineResource* p = Load("forward.xml", kPipeline, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p->pipelineName(), "forward");
  const auto& targets = p->renderTargets();
  // FogOfWarRT is not among these four, as global targets are kept in a list of their own.
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_TRUE(targets[0].hasDepthBuffer);
  // HALF has no depthBuf attribute and gets its depth buffer through depthBufAlias.
  EXPECT_TRUE(targets[1].hasDepthBuffer);
  EXPECT_FALSE(targets[2].hasDepthBuffer);
  EXPECT_EQ(targets[2].samples, 4);
  EXPECT_EQ(targets[0].samples, 0);
  // Format names ignore case ("rgba8"), and RGBA8 in a file ends up as the BGRA8 texture format.
  EXPECT_EQ(targets[3].format, uint32_t(TextureFormats::BGRA8));
  EXPECT_EQ(Size(targets[0]), std::make_pair(160, 120));  // 320 x 240 halved
  // 7 x 5 at scale 0.5 is 3.5 x 2.5, and halves go to the even neighbour: 4 and 2. Rounding halves
  // up would give 3 for the height.
  EXPECT_EQ(Size(targets[1], 1), std::make_pair(4, 2));   // 3.5 and 2.5 to even
  EXPECT_EQ(Size(targets[2]).first, 150);
  // HALF's colour 0 is GBUF's colour 1; a lender later in the file lends nothing.
  EXPECT_EQ(ColourTexture(targets[1], 0), ColourTexture(targets[0], 1));
  EXPECT_NE(ColourTexture(targets[1], 1), ColourTexture(targets[3], 0));
  EXPECT_EQ(targets[1].aliases.back().targetName, "GBUF");
  // A depth alias is stored last, with buffer index 32, the same index BindBuffer uses for a depth
  // buffer.
  EXPECT_EQ(targets[1].aliases.back().bufferIndex, 32);
  // "GBUF" without an index cannot be split: WIDE keeps its own buffer.
  EXPECT_EQ(targets[2].aliases[0].bufferIndex, -1);

  // Targets without a width or height follow the new base size, 1280 x 720 halved for GBUF, while
  // WIDE keeps 100 times 1.5. The shared buffers have to be joined again after the resize, which
  // the last check covers.
  ASSERT_TRUE(p->resize(1280, 720));
  EXPECT_EQ(Size(p->renderTargets()[0]), std::make_pair(640, 360));
  EXPECT_EQ(Size(p->renderTargets()[2]).first, 150);
  EXPECT_EQ(ColourTexture(p->renderTargets()[1], 0), ColourTexture(p->renderTargets()[0], 1));

  // A target that cannot be made after a resize is reported.
  LogFile log;
  // Four times the largest texture size is still twice the limit after GBUF's scale of 0.5, so
  // creation has to fail.
  EXPECT_FALSE(p->resize(device().caps().maxTexSize * 4, 16));
  EXPECT_TRUE(
      HasLine(log.Lines(), "Pipeline resource 'forward.xml': Failed to create render target"));
  p->unload();
  EXPECT_TRUE(p->renderTargets().empty());
  // Unloading also takes the base width back from the resized value to 320.
  EXPECT_EQ(p->baseWidth(), 320);
}

TEST_F(PipelineTest, StagesAndCommands) {
  PipelineResource* p = Load("forward.xml", kPipeline);
  ASSERT_EQ(p->getElemCount(E::StageElem), 4);
  const PipelineStage& stage = *p->stages()[0];
  // The label is built from the stage id in lower case.
  EXPECT_EQ(stage.profileLabel, "render stage geometry");
  EXPECT_EQ(stage.linkedMaterial.get(),
            Modules::resMan().findResource(MaterialResource::kType, "pipelines/globals.json"));
  std::vector<int32_t> kinds;
  for (const PipelineCommand& command : stage.commands) kinds.push_back(command.kind);
  // <Unknown/> gives no command, so from there on the indices are one lower than the positions in
  // the file: BindBuffer is the fifth element but command 3.
  EXPECT_EQ(kinds, (std::vector<int32_t>{C::SwitchTarget, C::ClearTarget, C::DrawGeometry,
                                         C::BindBuffer, C::UnbindBuffers, C::DrawOverlays,
                                         C::DrawQuad, C::DoForwardLightLoop, C::DoDeferredLightLoop,
                                         C::SetUniform, C::BuildMipmaps, C::DrawProjections,
                                         C::DrawSelected, C::SwitchTarget, C::SwitchTarget}));
  const auto& c = stage.commands;
  // Commands point straight at elements of the target list, so the targets have to be known before
  // a command can be resolved, and moving the list's storage would leave these pointers dangling.
  EXPECT_EQ(c[0].params[0].target, &p->renderTargets()[0]);
  const auto& clear = c[1].params;
  // A clear has fixed slots whatever the file gives: 0 is depthBuf, 1 and 2 are colBuf0 and
  // colBuf1, 5 is col_R, 8 is col_A and 9 is stencilBuf.
  ASSERT_EQ(clear.size(), 10u);
  EXPECT_TRUE(clear[0].b);
  EXPECT_TRUE(clear[1].b);
  EXPECT_FALSE(clear[2].b);
  EXPECT_FLOAT_EQ(clear[5].f, 0.5f);
  EXPECT_FLOAT_EQ(clear[8].f, 1);
  EXPECT_EQ(clear[9].i, 3);
  const auto& geometry = c[2].params;
  EXPECT_EQ(geometry[0].text, "ATTRIBPASS");
  // Orders are stored as numbers and read without regard to case: front_to_back is 1,
  // BACK_TO_FRONT is 2 and STATE is 3.
  EXPECT_EQ(geometry[1].i, 1);
  EXPECT_FLOAT_EQ(geometry[4].f, 0.41f);
  // -1 is the value when the file forces no level of detail.
  EXPECT_EQ(geometry[5].i, -1);
  EXPECT_FALSE(geometry[6].b);
  EXPECT_EQ(c[3].params[2].i, 32);
  EXPECT_EQ(c[6].params[0].resource.get(),
            Modules::resMan().findResource(MaterialResource::kType, "m/quad.json"));
  EXPECT_TRUE(c[7].params[1].b);
  EXPECT_EQ(c[7].params[2].i, 3);
  // The element gives no context, so the forward loop falls back to this one.
  EXPECT_EQ(c[7].params[0].text, "FORWARD");
  // Slots 2 to 5 hold a to d, after the material and the uniform name.
  EXPECT_FLOAT_EQ(c[9].params[5].f, 4);
  EXPECT_EQ(c[10].params[0].target, &p->renderTargets()[1]);
  EXPECT_EQ(c[11].params[1].i, 6);
  EXPECT_EQ(c[12].params[1].i, 2);
  // Without frustum_end the draw reaches to the end of the frustum, 1.
  EXPECT_FLOAT_EQ(c[12].params[4].f, 1);
  // A SwitchTarget without a name is valid and stores null, unlike one whose name can't be found.
  EXPECT_EQ(c[13].params[0].target, nullptr);
  EXPECT_EQ(c[14].params[0].target, &p->globalRenderTargets()[0]);

  EXPECT_EQ(p->getElemParamStr(E::StageElem, 1, E::StageNameStr), "Off");
  EXPECT_EQ(p->getElemParamI(E::StageElem, 1, E::StageActivationI), 0);
  EXPECT_EQ(p->getElemParamI(E::StageElem, 2, E::StageActivationI), 0);
  EXPECT_EQ(p->getElemParamI(E::StageElem, 3, E::StageActivationI), 1);
  // The value is kept as on or off, so 5 reads back as 1.
  p->setElemParamI(E::StageElem, 1, E::StageActivationI, 5);
  EXPECT_EQ(p->getElemParamI(E::StageElem, 1, E::StageActivationI), 1);
  // Reading the error clears it. Without this call an earlier error could satisfy the check after
  // the read of stage 4, one past the last.
  Modules::getError();
  EXPECT_EQ(p->getElemParamI(E::StageElem, 4, E::StageActivationI), INT32_MIN);
  EXPECT_TRUE(Modules::getError());
  p->setElemParamStr(E::RenderBufferByName, 0, 77, "FogOfWarRT");
  EXPECT_EQ(p->globalRenderTargets()[0].renderBuffer, 77u);
  // An unknown target name, and an element that doesn't take this parameter, are ignored without
  // raising an error; the buffer stays 77.
  p->setElemParamStr(E::RenderBufferByName, 0, 78, "nowhere");
  p->setElemParamStr(E::StageElem, 0, 78, "FogOfWarRT");
  EXPECT_FALSE(Modules::getError());
  EXPECT_EQ(p->globalRenderTargets()[0].renderBuffer, 77u);
  // 77 is a number made up by the test, not a buffer of the device, so it is taken out again
  // before teardown.
  p->setElemParamStr(E::RenderBufferByName, 0, 0, "FogOfWarRT");
}

TEST_F(PipelineTest, ForcedLodLevelsAboveOneDrawLodOne) {
  LogFile log;
  PipelineResource* p = Load("p/lod.xml", R"(<Pipeline name="lod"><CommandQueue><Stage id="S">
  <DrawGeometry context="A" forceLodLevel="7"/>
  <DoForwardLightLoop forceLodLevel="1"/>
  <DrawSelected context="B" forceLodLevel="-3"/>
</Stage></CommandQueue></Pipeline>)");
  const auto& commands = p->stages()[0]->commands;
  ASSERT_EQ(commands.size(), 3u);
  // Only the upper side is limited: 7 becomes 1, 1 stays, and -3 is passed on as it is.
  EXPECT_EQ(commands[0].params[5].i, 1);
  EXPECT_EQ(commands[1].params[4].i, 1);
  EXPECT_EQ(commands[2].params[5].i, -3);
  EXPECT_TRUE(HasLine(log.Lines(), "Pipeline resource 'p/lod.xml': forceLodLevel 7 drawn as 1"));
}

// A command's material without a name is asked for and refused by the
// resource manager; a stage without "link" asks for none.
TEST_F(PipelineTest, EmptyMaterialNamesAreAskedForAndRefused) {
  // Opens the category far enough for the refusals to be logged; they are counted below.
  veldrin::testing::ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile log;
  PipelineResource* p = Load("p/unnamed.xml", R"(<Pipeline name="u"><CommandQueue><Stage id="S">
  <DrawQuad context="A"/>
  <DoDeferredLightLoop/>
  <SetUniform uniform="u"/>
</Stage></CommandQueue></Pipeline>)");
  const auto& commands = p->stages()[0]->commands;
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].params[0].resource.get(), nullptr);
  EXPECT_EQ(commands[1].params[1].resource.get(), nullptr);
  EXPECT_EQ(commands[2].params[0].resource.get(), nullptr);
  EXPECT_EQ(p->stages()[0]->linkedMaterial.get(), nullptr);
  size_t refused = 0;
  for (const std::string& line : log.Messages()) {
    if (line.find("Invalid name for added resource of type 4") != std::string::npos) ++refused;
  }
  // One refusal for each of the three commands. A fourth would mean that the stage had asked for
  // its missing link as well.
  EXPECT_EQ(refused, 3u);
}

TEST_F(PipelineTest, BadFilesReleaseEverything) {
  const std::string target = R"(<RenderTarget id="A" depthBuf="true" numColBufs="1"/>)";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"<Pipeline>", "XML parsing error"},
      {"", "XML parsing error"},
      {"<Pipe/>", "Not a pipeline resource file"},
      {R"(<Pipeline><Setup><RenderTarget id="A" numColBufs="1"/></Setup></Pipeline>)",
       "Missing RenderTarget attribute 'depthBuf'"},
      {R"(<Pipeline><Setup><RenderTarget id="A" depthBuf="true"/></Setup></Pipeline>)",
       "Missing RenderTarget attribute 'numColBufs'"},
      {R"(<Pipeline><Setup><RenderTarget id="A" depthBuf="true" numColBufs="1" format="RGB8"/></Setup></Pipeline>)",
       "Unknown RenderTarget format"},
      {R"(<Pipeline><Setup><RenderTarget id="A" depthBuf="true" numColBufs="9"/></Setup></Pipeline>)",
       "Failed to create render target"},
      {"<Pipeline><Setup>" + target +
           R"(</Setup><CommandQueue><Stage id="S"><SwitchTarget target="B"/></Stage></CommandQueue></Pipeline>)",
       "Error in stage 'S': Reference to undefined render target in SwitchTarget"},
      {R"(<Pipeline><CommandQueue><Stage id="T"><BindBuffer sampler="x"/></Stage></CommandQueue></Pipeline>)",
       "Error in stage 'T': Reference to undefined render target in BindBuffer"},
      {R"(<Pipeline><CommandQueue><Stage id="U"><BuildMipmaps rt="Q"/></Stage></CommandQueue></Pipeline>)",
       "Error in stage 'U': Reference to undefined render target in BuildMipmaps"},
  };
  int n = 0;
  for (const auto& c : cases) {
    LogFile log;
    // A new name for each case, so that findResource can't return the resource of an earlier one.
    const std::string name = "bad" + std::to_string(n++);
    // Starts as true, so the check below passes only if load really returned false.
    bool ok = true;
    // An empty case is passed as one space, so that load gets at least one byte of text.
    PipelineResource* p = Load(name, c.text.empty() ? std::string(" ") : c.text, &ok);
    EXPECT_FALSE(ok) << c.text;
    // Some cases fail late. With the undefined target "B", for example, target A has already been
    // read when the stage fails, and it must be gone again.
    EXPECT_TRUE(p->renderTargets().empty()) << c.text;
    EXPECT_EQ(p->getElemCount(E::StageElem), 0) << c.text;
    EXPECT_TRUE(HasLine(log.Lines(), "Pipeline resource '" + name + "': " + c.message)) << c.text;
  }
  // Malformed aliases are ignored and read nothing past their value.
  const std::string aliases =
      R"(<Pipeline><Setup><RenderTarget id="A" depthBuf="true" numColBufs="1"/>)"
      R"(<RenderTarget id="B" depthBuf="true" numColBufs="4" colBuf0="A[" colBuf1="]A[0" colBuf2="" colBuf3=")" +
      std::string(300, 'A') + R"([0]"/></Setup></Pipeline>)";
  bool ok = false;
  // The four values have an opening bracket without an index, brackets in the wrong order, nothing
  // at all, and a name of 300 letters. Each must give index -1 without failing the load.
  PipelineResource* p = Load("aliases", aliases, &ok);
  ASSERT_TRUE(ok);
  for (const RenderTargetAlias& alias : p->renderTargets()[1].aliases)
    EXPECT_EQ(alias.bufferIndex, -1) << alias.targetName;
}

TEST_F(PipelineTest, EveryCutAndBitFlipOfAFileEnds) {
  const std::string file =
      R"(<Pipeline name="p"><Setup><RenderTarget id="A" depthBuf="true" numColBufs="1" width="8" height="8"/>)"
      R"(<RenderTarget id="B" depthBufAlias="A" numColBufs="1" colBuf0="A[0]" width="8" height="8"/></Setup>)"
      R"(<CommandQueue><Stage id="S"><SwitchTarget target="B"/><ClearTarget colBuf0="true"/>)"
      R"(<BindBuffer sampler="s" sourceRT="A" bufIndex="0"/></Stage></CommandQueue></Pipeline>)";
  int n = 0;
  // A damaged file may still load, for instance when only a letter in a name changed, so success
  // is not checked. What must hold is that a failure leaves nothing behind and that a loaded
  // target has a buffer.
  const auto check = [&](const std::string& text) {
    bool ok = false;
    PipelineResource* p = Load("t" + std::to_string(n++), text.empty() ? " " : text, &ok);
    if (!ok) {
      EXPECT_TRUE(p->renderTargets().empty());
      EXPECT_TRUE(p->stages().empty());
    }
    for (const RenderTarget& target : p->renderTargets()) EXPECT_NE(target.renderBuffer, 0u);
    // Hundreds of variants run in this one test, so each gives its buffers back before the next is
    // loaded.
    p->unload();
    Modules::resMan().removeResource(p, true);
  };
  // Starts with a cut at 0, the empty file, and goes on in steps of three bytes.
  for (size_t cut = 0; cut < file.size(); cut += 3) check(file.substr(0, cut));
  for (size_t at = 0; at < file.size(); at += 2) {
    // Flips bits 0, 3 and 6 in turn, so '<' becomes '=', '4' and '|'.
    for (unsigned bit = 0; bit < 8; bit += 3) {
      std::string flipped = file;
      flipped[at] = char(flipped[at] ^ (1u << bit));
      check(flipped);
    }
  }
  Modules::resMan().releaseUnusedResources();
}

}  // namespace
}  // namespace Kiln3D
