/*
 * Runs the Kiln3DUtils helpers against a recorded engine: overlay text and statistics, TGA
 * encoding, geometry building, resource loading from folders, and pick rays. Overlay tests read
 * the queued vertices back from the renderer and turn them into text again. Builders are compared
 * byte for byte with separately written files, or by whether a resource of that name exists
 * afterwards. Loading tests use a temporary folder tree. Several tests change state that outlives
 * a call, such as queued overlays, the global locale, resource paths and the working directory, so
 * they clear or restore it as they go.
 */
#include "kiln3d/engine_utils.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiln3d/camera_node.h"
#include "kiln3d/code_resource.h"
#include "kiln3d/k3d_api.h"
#include "kiln3d/k3d_node_api.h"
#include "kiln3d/renderer.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/screenshots.h"
#include "kiln3d/stat_manager.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/tests/recorded_engine.h"
#include "kiln3d/text_overlays.h"

namespace Kiln3D::testing {
namespace {

namespace fs = std::filesystem;
using Kiln3DUtils::showText;

class UtilsTest : public RecordedEngineTest {
 protected:
  int32_t root() const { return k3dGetSceneRootNode(0); }
  int32_t font() { return k3dAddResource(4, "font.material.json", 256); }

  // Text may be spread over several batches, so their counts are added up.
  static uint32_t queuedVertices() {
    uint32_t count = 0;
    for (const OverlayBatch& batch : Modules::renderer().overlayBatches()) count += batch.vertCount;
    return count;
  }
  // The character of each queued quad, read back from its texture cell.
  static std::string queuedText() {
    // A vertex is four floats (x, y, u, v) and a quad four vertices, hence the step of 16. The
    // first corner is the top left one, and the font is a grid of 16 by 16 cells, each 0.0625
    // wide, with v running upwards. For u = 0.0625 and v = 0.75 the column is 1 and the row 0.25 /
    // 0.0625 = 4, giving 4 * 16 + 1 = 65, 'A'. Rounding absorbs float error that a plain cast
    // would turn into the neighbouring cell.
    std::string text;
    const float* v = Modules::renderer().overlayVertices();
    for (uint32_t quad = 0; quad < queuedVertices() / 4; ++quad) {
      const float u = v[quad * 16 + 2], vTop = v[quad * 16 + 3];
      const int column = static_cast<int>(std::lround(u / 0.0625f));
      const int row = static_cast<int>(std::lround((1.0f - vTop) / 0.0625f));
      text += static_cast<char>(row * 16 + column);
    }
    return text;
  }
};

TEST_F(UtilsTest, TextQueuesOneCellPerCharacterUpToSixtyFour) {
  const int32_t material = font();
  showText(nullptr, 0, 0, 0.1f, 1, 1, 1, material);
  EXPECT_EQ(queuedVertices(), 0u);

  // 100 characters are cut to 64, at four vertices each.
  showText(std::string(100, 'x').c_str(), 0, 0, 0.1f, 1, 1, 1, material);
  EXPECT_EQ(queuedVertices(), 256u);
  // Overlays pile up until cleared; without this the next count would include the 256 vertices
  // above.
  k3dClearOverlays();

  // Unlike null, an empty string still queues one quad, showing character 0.
  showText("", 0, 0, 0.1f, 1, 1, 1, material);
  EXPECT_EQ(queuedVertices(), 4u);
  EXPECT_EQ(queuedText(), std::string(1, '\0'));
  k3dClearOverlays();

  showText("AB", 0.5f, 0.25f, 0.2f, 1, 0, 0, material);
  ASSERT_EQ(queuedVertices(), 8u);
  const float* v = Modules::renderer().overlayVertices();
  // 'A' is cell (1, 4): left, top, then left, bottom; right, bottom; right, top.
  const float a[16] = {0.5f, 0.25f, 0.0625f, 0.75f,   0.5f, 0.45f, 0.0625f, 0.6875f,
                       0.7f, 0.45f, 0.125f,  0.6875f, 0.7f, 0.25f, 0.125f,  0.75f};
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(v[i], a[i]) << i;
  EXPECT_FLOAT_EQ(v[16], 0.6f);  // half a size further on
  EXPECT_EQ(queuedText(), "AB");
  // The call passes three colour components; alpha comes out as 1.
  EXPECT_EQ(Modules::renderer().overlayBatches()[0].colRGBA[3], 1.0f);
}

TEST_F(UtilsTest, FrameStatsShowTheirPanelsWithTheNumberFormat) {
  // A comma-decimal locale must not reach the numbers.
  std::locale previous;
  // The German locale may not be installed, in which case the constructor throws and the test goes
  // on with the classic one. Either way the former global locale is kept for the end.
  try {
    previous = std::locale::global(std::locale("de_DE.UTF-8"));
  } catch (const std::runtime_error&) {
    previous = std::locale::global(std::locale::classic());
  }
  const int32_t material = font();
  // 16.666 ms per frame gives 1000 / 16.666 = 60.00 frames per second, and appears again below as
  // 16.67ms.
  Modules::stats().incStat(105, 16.666f);
  Modules::stats().incStat(100, 1234.0f);
  Modules::stats().incStat(113, 2.0f);

  Kiln3DUtils::showFrameStats(material, material, 0);
  EXPECT_EQ(queuedVertices(), 0u);

  Kiln3DUtils::showFrameStats(material, material, 1);
  const std::string one = queuedText();
  EXPECT_NE(one.find("Frame Stats"), std::string::npos);
  // Label and value are separate texts on screen, but the read-back drops positions, so they run
  // together without a blank.
  EXPECT_NE(one.find("FPS60.00"), std::string::npos);
  EXPECT_NE(one.find("Tris1234"), std::string::npos);
  EXPECT_NE(one.find("Shadow Passes2"), std::string::npos);
  EXPECT_EQ(one.find("VMem"), std::string::npos);
  k3dClearOverlays();

  Kiln3DUtils::showFrameStats(material, material, 2);
  const std::string all = queuedText();
  EXPECT_NE(all.find("VMem"), std::string::npos);
  const size_t textures = all.find("Textures");
  ASSERT_NE(textures, std::string::npos);
  // Cuts out what stands between the label, 8 characters long, and the next "mb".
  const std::string megabytes = all.substr(textures + 8, all.find("mb", textures) - textures - 8);
  EXPECT_EQ(megabytes.find_first_not_of("0123456789."), std::string::npos) << megabytes;
  // Counts the point and two decimals: for "1.25" that is 4 - 1 = 3.
  EXPECT_EQ(megabytes.size() - megabytes.find('.'), 3u) << megabytes;
  EXPECT_NE(all.find("Frame Total16.67ms"), std::string::npos);
  EXPECT_NE(all.find("CPU Time"), std::string::npos);
  // The global locale belongs to the whole process, so later tests would inherit the change.
  std::locale::global(previous);
}

TEST_F(UtilsTest, TgaBuffersCarryTheirHeader) {
  const uint8_t pixels[2 * 3 * 4] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                     13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  // Marker values that no encoder would produce, to tell an untouched output from a cleared one.
  void* data = reinterpret_cast<void*>(1);
  int size = 7;
  EXPECT_FALSE(Kiln3DUtils::encodeTGA(nullptr, 2, 3, 24, &data, &size));
  EXPECT_EQ(size, 7);  // nothing written
  // The two refusals differ: null pixels leave the outputs alone, whereas an unsupported depth
  // resets them to null and 0.
  EXPECT_FALSE(Kiln3DUtils::encodeTGA(pixels, 2, 3, 16, &data, &size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0);

  for (int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    ASSERT_TRUE(Kiln3DUtils::encodeTGA(pixels, 2, 3, bits, &data, &size));
    const int bytes = 2 * 3 * bits / 8;
    ASSERT_EQ(size, 18 + bytes);
    const auto* file = static_cast<const uint8_t*>(data);
    // Bytes 12 to 15 hold width 2 and height 3, low byte first, and byte 16 the depth. The file is
    // 18 + 18 = 36 bytes at 24 bits and 18 + 24 = 42 at 32.
    const uint8_t header[18] = {
        0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 3, 0, static_cast<uint8_t>(bits), 0};
    EXPECT_EQ(std::memcmp(file, header, 18), 0);
    // Pixel bytes are copied in the order given; no channels are swapped and no rows turned over.
    EXPECT_EQ(std::memcmp(file + 18, pixels, static_cast<size_t>(bytes)), 0);
    // Takes the address of the pointer so that it can null it, which leaves the caller no stale
    // pointer.
    Kiln3DUtils::freeImageBuffer(&data);
    EXPECT_EQ(data, nullptr);
  }
  Kiln3DUtils::freeImageBuffer(nullptr);
}

TEST_F(UtilsTest, GeometryFileMatchesTheReferenceWriter) {
  const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const uint32_t indices[] = {0, 1, 2};
  // The same directions as the short arrays below, where 32767 stands for 1.0; the reference
  // writer takes floats, the tested one shorts.
  const std::vector<Vec3f> up(3, Vec3f(0, 0, 1)), right(3, Vec3f(1, 0, 0)),
      ahead(3, Vec3f(0, 1, 0));
  const int16_t upShorts[] = {0, 0, 32767, 0, 0, 32767, 0, 0, 32767};
  const int16_t rightShorts[] = {32767, 0, 0, 32767, 0, 0, 32767, 0, 0};
  const int16_t aheadShorts[] = {0, 32767, 0, 0, 32767, 0, 0, 32767, 0};
  const float uvs[] = {0, 0, 1, 0, 0, 1};
  const std::vector<std::pair<float, float>> uvPairs = {{0, 0}, {1, 0}, {0, 1}};

  H3dgSpec spec = TriangleSpec();
  // Null for both texture sets leaves those streams out.
  EXPECT_EQ(Kiln3DUtils::geometryFile(3, 3, positions, indices, upShorts, rightShorts, aheadShorts,
                                      nullptr, nullptr),
            H3dgFile(spec));

  // Tangents without bitangents write neither; both texture sets come last.
  spec.streams = {PositionStream({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), ShortVectorStream(1, up),
                  TexCoordStream(6, uvPairs), TexCoordStream(7, uvPairs)};
  const std::string file =
      Kiln3DUtils::geometryFile(3, 3, positions, indices, upShorts, rightShorts, nullptr, uvs, uvs);
  EXPECT_EQ(file, H3dgFile(spec));
  // Adds up to 36 + 36 + 26 + 64 + 12 = 174 bytes; the normals and each texture set cost 8 bytes
  // on top of their data.
  EXPECT_EQ(file.size(), 36u + 12 * 3 + (8 + 6 * 3) + 2 * (8 + 8 * 3) + 4 * 3);

  const int32_t geo = Kiln3DUtils::createGeometryResource("tri.geo", 3, 3, positions, indices,
                                                          upShorts, nullptr, nullptr, uvs, nullptr);
  ASSERT_NE(geo, 0);
  EXPECT_TRUE(k3dIsResLoaded(geo));
  // A zero in either count is refused with handle 0, although the arrays themselves are valid.
  EXPECT_EQ(Kiln3DUtils::createGeometryResource("none.geo", 0, 3, positions, indices, nullptr,
                                                nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(Kiln3DUtils::createGeometryResource("none.geo", 3, 0, positions, indices, nullptr,
                                                nullptr, nullptr, nullptr, nullptr),
            0);
  // A refusal must not leave a half-made resource registered under the name.
  EXPECT_EQ(k3dFindResource(2, "none.geo"), 0);
}

TEST_F(UtilsTest, LevelBuildersRefuseLevelTablesTheyCannotHold) {
  // Three vertices of 11 floats each.
  std::vector<float> vertices(11 * 3, 0.0f);
  const uint32_t indices[] = {0, 1, 2};
  // Level i covers entries i to i + 1, so n levels need n + 1 offsets. Here level 0 holds 3
  // elements and the later ones none. Six entries are enough even for the five-level case, which
  // is therefore refused for its count and not for a short table.
  const uint32_t good[] = {0, 3, 3, 3, 3, 3};
  // Level 0 runs from 0 to 0 and is empty; the 3 elements belong to level 1, which a count of 1
  // leaves out.
  const uint32_t emptyFirst[] = {0, 0, 3};
  struct Case {
    const char* name;
    const uint32_t* vertexOffsets;
    const uint32_t* indexOffsets;
    int numLods;
  };
  const Case refused[] = {
      {"no levels", good, good, 0},
      {"five levels", good, good, 5},
      {"no vertices in level 0", emptyFirst, good, 1},
      {"no indices in level 0", good, emptyFirst, 1},
      {"no offsets", nullptr, good, 1},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Kiln3DUtils::createInstanceGeometryResource("inst", vertices.data(), c.vertexOffsets,
                                                          indices, c.indexOffsets, c.numLods),
              0);
    EXPECT_EQ(Kiln3DUtils::createVoxelGeometryResource("voxel", vertices.data(), c.vertexOffsets,
                                                       indices, c.indexOffsets, c.numLods),
              0);
  }
  EXPECT_EQ(k3dFindResource(11, "inst"), 0);
  EXPECT_EQ(k3dFindResource(10, "voxel"), 0);
  const int32_t voxel =
      Kiln3DUtils::createVoxelGeometryResource("voxel", vertices.data(), good, indices, good, 4);
  EXPECT_NE(voxel, 0);
  EXPECT_EQ(k3dGetResType(voxel), 10);
}

TEST_F(UtilsTest, TrimPathDropsBlanksAndTrailingSeparators) {
  // Blanks go from both ends but separators only from the back, so "\x\" keeps its leading one. A
  // text of nothing but blanks and separators becomes empty.
  const std::pair<const char*, const char*> cases[] = {
      {"  content/ \\", "content"}, {"a/b", "a/b"}, {"", ""}, {" / \\ ", ""}, {"\\x\\", "\\x"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(Kiln3DUtils::trimPath(in), out) << in;
  Kiln3DUtils::setResourceTypePath(5, "  shaders// ");
  EXPECT_STREQ(Kiln3DUtils::resourceTypePath(5), "shaders");
  // An unknown type reads as an empty string, not as null.
  EXPECT_STREQ(Kiln3DUtils::resourceTypePath(99), "");
  Kiln3DUtils::setResourceTypePath(5, nullptr);
}

TEST_F(UtilsTest, UnloadedResourcesLoadFromTheFirstFolderThatHoldsThem) {
  // The process id keeps test programs running at the same time out of each other's folders.
  const fs::path base = fs::temp_directory_path() / ("kiln_load_" + std::to_string(::getpid()));
  fs::create_directories(base / "first" / "code");
  fs::create_directories(base / "second" / "code");
  auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  // a.glsl exists only in the second folder, so the search must move on; b.glsl exists in both
  // with different texts, which shows whose copy was taken.
  write(base / "second" / "code" / "a.glsl", "second a");
  write(base / "first" / "code" / "b.glsl", "first b");
  write(base / "second" / "code" / "b.glsl", "second b");
  write(base / "first" / "code" / "empty.glsl", "");
  Kiln3DUtils::setResourceTypePath(5, "code/");

  for (const char* name : {"a.glsl", "b.glsl"}) k3dAddResource(5, name, 0);
  // Folders are separated by '|'. The stray blanks and the trailing slash are there on purpose:
  // each folder has to be trimmed before the path is joined.
  const std::string dirs = " " + (base / "first").string() + "/ |" + (base / "second").string();
  EXPECT_TRUE(Kiln3DUtils::loadUnloadedResources(dirs.c_str()));
  const int32_t a = k3dFindResource(5, "a.glsl"), b = k3dFindResource(5, "b.glsl");
  EXPECT_TRUE(k3dIsResLoaded(a));
  EXPECT_TRUE(k3dIsResLoaded(b));
  // Being loaded does not tell which folder was used; only the content does.
  auto* code = static_cast<CodeResource*>(Modules::resMan().resolveResHandle(uint32_t(b)));
  EXPECT_EQ(code->getCode(), "first b");

  // Missing, empty and escaping names load without data; the loop goes on.
  for (const char* name :
       {"missing.glsl", "empty.glsl", "../first/code/b.glsl", "/etc/hostname", "x//b.glsl"})
    k3dAddResource(5, name, 0);
  // One failure makes the result false, but the remaining names are still worked through.
  EXPECT_FALSE(Kiln3DUtils::loadUnloadedResources(dirs.c_str()));
  // 0 means nothing is waiting any more. Failed names must leave the queue too, or a caller
  // looping until it is empty would never finish.
  EXPECT_EQ(k3dQueryUnloadedResource(0), 0);
  EXPECT_FALSE(k3dIsResLoaded(k3dFindResource(5, "../first/code/b.glsl")));

  // An empty list is the one empty folder: typePath, a slash and the name.
  fs::create_directories(base / "code");
  write(base / "code" / "c.glsl", "c");
  const fs::path previous = fs::current_path();
  // The path built from an empty folder is relative, "code/c.glsl", so it is found only from
  // inside base.
  fs::current_path(base);
  Kiln3DUtils::setResourceTypePath(5, "code");
  k3dAddResource(5, "c.glsl", 0);
  EXPECT_TRUE(Kiln3DUtils::loadUnloadedResources(""));
  EXPECT_TRUE(k3dIsResLoaded(k3dFindResource(5, "c.glsl")));
  // Leaves the temporary tree before it is deleted, and gives later tests their working directory
  // back.
  fs::current_path(previous);
  Kiln3DUtils::setResourceTypePath(5, nullptr);
  fs::remove_all(base);
}

TEST_F(UtilsTest, PickRayRunsFromThePerspectiveCameraAlongItsAxis) {
  const int32_t camera = k3dAddCameraNode(root(), "cam");
  ASSERT_TRUE(k3dSetNodeTransform(camera, 1, 2, 3, 0, 0, 0, 1, 1, 1));
  float o[3], d[3];
  // Screen positions run from 0 to 1, so 0.5, 0.5 is the centre. A perspective ray starts at the
  // camera's own position.
  Kiln3DUtils::pickRay(camera, 0.5f, 0.5f, &o[0], &o[1], &o[2], &d[0], &d[1], &d[2]);
  EXPECT_NEAR(o[0], 1.0f, 1e-5f);
  EXPECT_NEAR(o[1], 2.0f, 1e-5f);
  EXPECT_NEAR(o[2], 3.0f, 1e-5f);
  EXPECT_NEAR(d[0], 0.0f, 1e-2f);
  EXPECT_NEAR(d[1], 0.0f, 1e-2f);
  // The direction is not normalized: its length spans the depth from near to far plane, here 999.9
  // along negative z.
  EXPECT_NEAR(d[2], -999.9f, 2.0f);  // single precision over a 10^4 depth range
  // The right edge leans right by the frustum's half width at the far plane.
  Kiln3DUtils::pickRay(camera, 1.0f, 0.5f, nullptr, nullptr, nullptr, &d[0], nullptr, nullptr);
  // The half width 0.0552 at the near plane grows 10000 times to 552.28 at the far one; less the
  // near value, x is about 552.23.
  EXPECT_NEAR(d[0], 0.055228457f * 10000.0f - 0.055228457f, 2.0f);

  k3dSetNodeParamI(camera, CameraNodeParams::OrthoI, 1);
  Kiln3DUtils::pickRay(camera, 1.0f, 0.0f, &o[0], &o[1], &o[2], nullptr, nullptr, nullptr);
  // An orthographic ray starts at the picked point instead of the camera. Here that is the bottom
  // right corner: x moves right by the half width, y down by the half height, and z stays.
  EXPECT_NEAR(o[0], 1.0f + 0.055228457f, 1e-5f);
  EXPECT_NEAR(o[1], 2.0f - 0.041421354f, 1e-5f);
  EXPECT_NEAR(o[2], 3.0f, 1e-5f);

  // No node under the point gives 0, the same value that a failed creation returns.
  EXPECT_EQ(Kiln3DUtils::nodeAtScreenPos(camera, 0.5f, 0.5f), 0);
}

}  // namespace
}  // namespace Kiln3D::testing
