/*
 * Checks how animation files are read, using files built in memory from an H3daSpec. The bytes go
 * straight to AnimationResource::load, and the tests then read the entities back, by index or by
 * the hash of their name, which is also the order they are sorted in. Damaged files get the most
 * runs: a load that fails has to leave no entities, and one that succeeds may not hold more frames
 * than the file has bytes for.
 */
#include "kiln3d/animation_resource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/tests/log_file.h"
#include "kiln3d/resource_manager.h"
#include "kiln3d/tests/core_modules.h"
#include "kiln3d/tests/h3d_files.h"
#include "kiln3d/tests/recorded_engine.h"

namespace Kiln3D {
namespace {

using testing::CountEntries;
using testing::Exact;
using testing::H3daEntity;
using testing::H3daFile;
using testing::H3daFrame;
using testing::H3daSpec;
using veldrin::testing::LogFile;
namespace E = AnimationElems;

// Adds the animation type to the core modules that the base class sets up anew for each test.
class AnimationTest : public testing::CoreModulesTest {
 protected:
  AnimationTest() {
    // The base constructor has run initCore by now; the type has to be known before Load() can add
    // a resource of it.
    Modules::resMan().registerType(AnimationResource::kType, "Animation", nullptr, nullptr,
                                   AnimationResource::factoryFunc);
  }
  // Adds a resource under a fresh name and feeds it the file directly. The pointer is returned for
  // a failed load too, so that the tests can check what is left in it.
  AnimationResource* Load(const std::string& file, bool* loaded = nullptr) {
    const std::string name = "anim" + std::to_string(count_++);
    const uint32_t handle = Modules::resMan().addResource(AnimationResource::kType, name,
                                                          ResourceFlags::SkipLoader, false);
    auto* anim = static_cast<AnimationResource*>(Modules::resMan().resolveResHandle(handle));
    // This buffer ends with the call while the tests go on reading the resource, so the resource
    // may not keep pointers into it.
    const std::vector<char> data = Exact(file);
    const bool ok = anim->load(data.data(), static_cast<int32_t>(data.size()));
    if (loaded) *loaded = ok;
    return anim;
  }
  int count_ = 0;
};

// Sets only x, which makes the frame recognisable after loading: x is the number the test gave it.
H3daFrame Moved(float x) {
  H3daFrame frame;
  frame.translation = Vec3f(x, 0, 0);
  return frame;
}

// The hash in 64-bit arithmetic, reduced once per step.
uint32_t ReferenceHash(const std::string& name) {
  uint64_t h = 0;
  // h stays below 2^32 and 65599 below 2^17, so the product fits in 64 bits. A negative byte wraps
  // modulo 2^64, which leaves the remainder modulo 2^32 right. The cast to int8_t gives the same
  // sign on platforms where char is unsigned.
  for (char c : name) h = (h * 65599u + uint64_t(int64_t(int8_t(c)))) % (uint64_t{1} << 32);
  return uint32_t(h);
}

TEST(AnimationHash, WidensEachByteAsSignedAndWraps) {
  struct Case {
    std::string name;
    uint32_t hash;
  };
  // The short names are worked out by hand: "ab" is 97 * 65599 + 98 = 6363201. The long ones
  // overflow 32 bits many times and are compared with the reference instead.
  const Case cases[] = {
      {"", 0},
      {"a", 97},
      {"ab", 97u * 65599u + 98u},
      // The two bytes of an accented letter in UTF-8 count as -61 and -87.
      {"\xC3\xA9", uint32_t(-61) * 65599u + uint32_t(-87)},
      {"bone_upper_arm_left", ReferenceHash("bone_upper_arm_left")},
      {std::string(40, '\xFF'), ReferenceHash(std::string(40, '\xFF'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AnimationResource::hashName(c.name), c.hash);
  }
  // The name ends at its first zero byte.
  EXPECT_EQ(AnimationResource::hashName(std::string("a\0b", 3)), 97u);
}

TEST_F(AnimationTest, CompressedEntityKeepsOneFrameAndTheFileFrameCount) {
  H3daSpec spec;
  spec.frameCount = 30;
  // Marked as compressed, so the file holds a single frame for this entity although its frame
  // count is 30.
  spec.entities.push_back({"still", true, {Moved(4)}});
  std::vector<H3daFrame> frames;
  for (int f = 0; f < 30; ++f) frames.push_back(Moved(float(f)));
  spec.entities.push_back({"walker", false, frames});
  bool loaded = false;
  AnimationResource* anim = Load(H3daFile(spec), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(anim->getFrameCount(), 30u);
  EXPECT_EQ(anim->getElemCount(E::EntityElem), 2);
  // The parameter gives the frame count of the file, 30, even for an entity that stores one frame;
  // code that walks the frames has to go by the size of the vector.
  EXPECT_EQ(anim->getElemParamI(E::EntityElem, 0, E::EntFrameCountI), 30);
  const AnimEntity* still = anim->findEntity(AnimationResource::hashName("still"));
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->frames.size(), 1u);
  EXPECT_EQ(still->frames[0].transVec, Vec3f(4, 0, 0));
  const AnimEntity* walker = anim->findEntity(AnimationResource::hashName("walker"));
  ASSERT_NE(walker, nullptr);
  EXPECT_EQ(walker->frames.size(), 30u);
  // The last of the frames, numbered from 0, so its x is 29.
  EXPECT_EQ(walker->frames[29].transVec, Vec3f(29, 0, 0));
  EXPECT_EQ(anim->findEntity(AnimationResource::hashName("nobody")), nullptr);
  // Has to come before the bad query, so that the error seen after it is known to be from that
  // query.
  EXPECT_FALSE(Modules::getError());
  // An unknown parameter id returns INT32_MIN and raises the error flag.
  EXPECT_EQ(anim->getElemParamI(E::EntityElem, 0, 302), INT32_MIN);
  EXPECT_TRUE(Modules::getError());
}

TEST_F(AnimationTest, VersionTwoHasNoCompressedFlagAndEntitiesSortByHash) {
  H3daSpec spec;
  // Version 2 entities have no compressed flag. A loader that read one anyway would lose its
  // place, and the names and frames below would not match.
  spec.version = 2;
  spec.frameCount = 2;
  // Written in falling order. A name of one letter hashes to its character code, so c, b, a are
  // 99, 98, 97 and have to come out reversed.
  for (const char* name : {"c", "b", "a"})
    spec.entities.push_back({name, false, {Moved(1), Moved(2)}});
  AnimationResource* anim = Load(H3daFile(spec));
  ASSERT_EQ(anim->getEntities().size(), 3u);
  EXPECT_EQ(anim->getEntities()[0].nameId, 97u);
  EXPECT_EQ(anim->getEntities()[1].nameId, 98u);
  EXPECT_EQ(anim->getEntities()[2].nameId, 99u);
  EXPECT_EQ(anim->getEntities()[2].frames[1].transVec, Vec3f(2, 0, 0));
}

TEST_F(AnimationTest, FramesBakeTranslationRotationScale) {
  H3daFrame frame;
  // The square root of one half, which is both the sine and the cosine of 45 degrees; a quaternion
  // stores half of the turning angle.
  const float half = 0.70710677f;
  frame.rotation = Quaternion(0, 0, half, half);  // 90 degrees about z
  frame.translation = Vec3f(10, 20, 30);
  frame.scale = Vec3f(2, 3, 4);
  H3daSpec spec;
  spec.frameCount = 1;
  spec.entities.push_back({"j", false, {frame}});
  AnimationResource* anim = Load(H3daFile(spec));
  const AnimFrame& baked = anim->getEntities().at(0).frames.at(0);
  EXPECT_EQ(baked.bakedTransMat, Matrix4f::translation(10, 20, 30) *
                                     Matrix4f::rotation(frame.rotation) *
                                     Matrix4f::scaling(2, 3, 4));
  // Scaled first: x by 2, then turned onto y, then moved.
  const Vec3f p = baked.bakedTransMat * Vec3f(1, 0, 0);
  // (1, 0, 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved to (10, 22, 30). Turning
  // before scaling would use the y scale of 3 and give 23 for y.
  EXPECT_NEAR(p.x, 10, 1e-5);
  EXPECT_NEAR(p.y, 22, 1e-5);
  EXPECT_NEAR(p.z, 30, 1e-5);
}

TEST_F(AnimationTest, NameWithoutZeroByteStopsAtItsField) {
  H3daSpec spec;
  spec.frameCount = 1;
  // Longer than the name field, so the field is filled to its end with no zero byte in it.
  spec.entities.push_back({std::string(300, 'q'), false, {Moved(1)}});
  AnimationResource* anim = Load(H3daFile(spec));
  // The hash covers the 256 characters of the field and nothing of the data that follows it.
  EXPECT_NE(anim->findEntity(AnimationResource::hashName(std::string(256, 'q'))), nullptr);
}

// Has a plain entity with two frames and a compressed one with a single frame, so that cutting and
// flipping its bytes reaches both layouts.
std::string WalkFile() {
  H3daSpec spec;
  spec.frameCount = 2;
  spec.entities = {{"hip", false, {Moved(0), Moved(1)}}, {"head", true, {Moved(5)}}};
  return H3daFile(spec);
}

TEST_F(AnimationTest, BadHeadersFailWithTheirText) {
  struct Case {
    const char* name;
    std::string file;
    const char* text;
  };
  std::string version4 = WalkFile();
  // The version comes right after the four letters, so byte 4 turns it into version 4.
  version4[4] = 4;
  // The second file has wrong letters and the wrong version as well, yet the text for a bad file
  // is expected: the letters are checked first.
  const Case cases[] = {
      {"short", "H3DA", "Invalid animation resource"},
      {"magic", "H3DG" + version4.substr(4), "Invalid animation resource"},
      {"version", version4, "Unsupported version of animation resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFile log;
    bool loaded = true;
    AnimationResource* anim = Load(c.file, &loaded);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(anim->getEntities().empty());
    EXPECT_EQ(anim->getFrameCount(), 0u);
    EXPECT_EQ(CountEntries(log, "Animation resource '" + anim->getName() + "': " + c.text), 1);
  }
}

TEST_F(AnimationTest, EveryCutFailsAndEveryBitFlipLoadsWithinTheFile) {
  const std::string file = WalkFile();
  // Runs over the lengths from empty to one byte short. Even a cut in the last frame fails the
  // load as a whole instead of keeping the entities read so far.
  for (size_t size = 0; size < file.size(); ++size) {
    bool loaded = true;
    AnimationResource* anim = Load(file.substr(0, size), &loaded);
    EXPECT_FALSE(loaded) << size;
    EXPECT_TRUE(anim->getEntities().empty()) << size;
  }
  for (size_t at = 0; at < file.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = file;
      flipped[at] = char(flipped[at] ^ (1u << bit));
      bool loaded = false;
      AnimationResource* anim = Load(flipped, &loaded);
      // A flip may break the file or merely change a name or a number, so both results are
      // accepted; a failure must leave nothing half loaded.
      if (!loaded) {
        EXPECT_TRUE(anim->getEntities().empty());
        continue;
      }
      // Whatever the counts said, the frames came from the file's bytes.
      size_t frames = 0;
      for (const AnimEntity& entity : anim->getEntities()) frames += entity.frames.size();
      // A frame takes 40 bytes: a quaternion of four floats and two vectors of three, ten floats
      // in all. A count made huge by a flip must not produce frames the file has no bytes for.
      EXPECT_LE(frames * 40, flipped.size()) << at << ":" << bit;
      // A flip inside a name changes its hash, so the sorting has to hold for the changed value.
      // Equal hashes are allowed.
      for (size_t i = 1; i < anim->getEntities().size(); ++i)
        EXPECT_LE(anim->getEntities()[i - 1].nameId, anim->getEntities()[i].nameId);
    }
    // Nothing holds a reference to these resources, so they can go after each byte instead of
    // piling up over the whole file. Pointers from Load() are not used past this line.
    Modules::resMan().releaseUnusedResources();
  }
}

TEST_F(AnimationTest, CloneCopiesEveryEntity) {
  AnimationResource* anim = Load(WalkFile());
  // Gives the original a count that differs from that of a fresh resource, so that the last check
  // can tell whether cloning copied it.
  anim->setRefCount(1);
  const uint32_t handle = Modules::resMan().cloneResource(anim, "copy");
  auto* copy = static_cast<AnimationResource*>(Modules::resMan().resolveResHandle(handle));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getFrameCount(), 2u);
  ASSERT_EQ(copy->getEntities().size(), 2u);
  EXPECT_EQ(copy->getEntities()[0].frames.size(), anim->getEntities()[0].frames.size());
  EXPECT_EQ(copy->getRefCount(), 0u);
}

}  // namespace
}  // namespace Kiln3D
