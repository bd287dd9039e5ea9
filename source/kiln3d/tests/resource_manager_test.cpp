/*
 * Exercises the resource manager with fake textures and materials. The manager finds resources by
 * type and name, runs a loader when one is added, offers unloaded ones to a resource loop, and on
 * request frees those without references. A resource has two counts, one for API users and one for
 * counted references, and either keeps it alive through such a request. The fixture's loader loads
 * at once and records the handle, while the fakes count live objects so that its destructor can
 * expect zero. The last two tests check the reference class and the handle counters directly.
 */
#include "kiln3d/resource_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/failed_checks.h"
#include "core/tests/log_file.h"
#include "kiln3d/counted_resource_ref.h"
#include "kiln3d/handle_counters.h"
#include "kiln3d/tests/core_modules.h"

namespace Kiln3D {
namespace {

using veldrin::testing::LogFile;
using veldrin::testing::ScopedCategoryLevel;

// Both numbers appear in expected log texts, as "type 7" and "type 4", so a change here must be
// repeated there.
constexpr int32_t kTexture = 7;
constexpr int32_t kMaterial = 4;

// Counts live objects, so double frees and leaks show.
struct Live {
  static inline int count = 0;
};

// A texture that can clone itself.
class FakeTexture : public Resource {
 public:
  FakeTexture(const std::string& name, int32_t flags) : Resource(kTexture, name, flags) {
    ++Live::count;
  }
  // Copies must be counted too: clone() comes through here, and the destructor subtracts one for a
  // copy as for an original.
  FakeTexture(const FakeTexture& other) : Resource(other) { ++Live::count; }
  ~FakeTexture() override { --Live::count; }
  Resource* clone() override { return new FakeTexture(*this); }
  // Counts its calls, so a test can see that unload() got here exactly once.
  void release() override { ++releases; }
  int releases = 0;
};

// A material that holds a counted reference on its texture until released.
class FakeMaterial : public Resource {
 public:
  FakeMaterial(const std::string& name, int32_t flags) : Resource(kMaterial, name, flags) {
    ++Live::count;
  }
  ~FakeMaterial() override { --Live::count; }
  // Gives the texture's count back on release. If the material is destroyed while still holding
  // it, the member's own destructor does so.
  void release() override { texture.reset(); }
  CountedResourceRef<> texture;
};

// Sets up a manager with two types. Textures have init and release callbacks; materials pass null
// for both, and their factory can refuse.
class ResourceManagerTest : public testing::CoreModulesTest {
 protected:
  ResourceManagerTest() {
    manager_.registerType(
        kTexture, "Texture", [this] { events_.push_back("texture init"); },
        [this] { events_.push_back("texture release"); },
        [](const std::string& name, int32_t flags) { return new FakeTexture(name, flags); });
    manager_.registerType(kMaterial, "Material", nullptr, nullptr,
                          [](const std::string& name, int32_t flags) -> Resource* {
                            return name == "refused" ? nullptr : new FakeMaterial(name, flags);
                          });
    // Runs inside addResource. The result of load() decides what that call returns: with answer_
    // false the data is null, the load fails and the caller gets 0.
    manager_.setLoader([this](uint32_t handle) {
      loads_.push_back(handle);
      Resource* resource = manager_.resolveResHandle(handle);
      return resource->load(answer_ ? "x" : nullptr, answer_ ? 1 : 0);
    });
  }
  // Frees what the manager still holds; the reset does nothing if the test already destroyed it. A
  // positive count afterwards is a leak, a negative one a double free. Resources on a test's stack
  // are gone by now.
  ~ResourceManagerTest() override {
    owner_.reset();
    EXPECT_EQ(Live::count, 0);
  }

  // Declared before owner_, so that these lists outlive the manager, whose release callback writes
  // to events_ during its destruction.
  std::vector<std::string> events_;
  std::vector<uint32_t> loads_;
  bool answer_ = true;
  // Held by pointer so that a test can destroy the manager early and look at what remains.
  // manager_ refers to this object, so it must be declared after it and not be used once it is
  // reset.
  std::unique_ptr<ResourceManager> owner_ = std::make_unique<ResourceManager>();
  ResourceManager& manager_ = *owner_;
};

TEST_F(ResourceManagerTest, SameTypeAndNameIsOneResourceWithAUserReferencePerCall) {
  const uint32_t first = manager_.addResource(kTexture, "stone.png", 0, true);
  const uint32_t second = manager_.addResource(kTexture, "stone.png", ResourceFlags::NoQuery, true);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(second, first);
  Resource* texture = manager_.resolveResHandle(first);
  EXPECT_EQ(texture->getUserRefCount(), 2u);
  EXPECT_EQ(texture->getFlags(), 0);  // the second call's flags are ignored
  EXPECT_EQ(loads_.size(), 1u);       // and it is not loaded again
  // The same name under another type is a separate resource. Passing false takes no user
  // reference, so its count stays 0.
  const uint32_t other = manager_.addResource(kMaterial, "stone.png", 0, false);
  EXPECT_NE(other, first);
  EXPECT_EQ(manager_.resolveResHandle(other)->getUserRefCount(), 0u);
}

TEST_F(ResourceManagerTest, UnknownTypesRefusedFactoriesAndEmptyNamesGiveZero) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile file;
  // All three calls fail, but just the empty name is logged; an unknown type and a refusing
  // factory stay silent even at level 4.
  EXPECT_EQ(manager_.addResource(12, "buffer", 0, true), 0u);
  EXPECT_EQ(manager_.addResource(kMaterial, "refused", 0, true), 0u);
  EXPECT_EQ(manager_.addResource(kTexture, "", 0, true), 0u);
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("| Invalid name for added resource of type 7"), std::string::npos);
}

TEST_F(ResourceManagerTest, AFailedLoadLeavesTheResourceRegisteredAndNoQuery) {
  answer_ = false;
  // The 0 reports the failed load, not a missing registration, so the resource has to be looked up
  // by name.
  EXPECT_EQ(manager_.addResource(kTexture, "missing.png", 0, true), 0u);
  Resource* texture = manager_.findResource(kTexture, "missing.png");
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(texture->isNoQuery());
  EXPECT_EQ(manager_.queryUnloadedResource(0), 0u);
  // Asked again: the handle, without a second load.
  EXPECT_EQ(manager_.addResource(kTexture, "missing.png", 0, true), texture->getHandle());
  EXPECT_EQ(loads_.size(), 1u);
}

TEST_F(ResourceManagerTest, WithoutALoaderAddingActsAsAFailedLoad) {
  manager_.setLoader(nullptr);
  // The result is 0 as after a failed load, but the resource is not marked no-query and so still
  // waits for the loop. With SkipLoader the handle comes back although nothing is loaded.
  EXPECT_EQ(manager_.addResource(kTexture, "a.png", 0, false), 0u);
  const uint32_t skipped =
      manager_.addResource(kTexture, "b.png", ResourceFlags::SkipLoader, false);
  EXPECT_NE(skipped, 0u);
  // Both wait for the resource loop.
  std::vector<uint32_t> unloaded;
  for (uint32_t handle; (handle = manager_.queryUnloadedResource(0)) != 0;) {
    unloaded.push_back(handle);
    // The empty load marks the resource no-query, so the next query moves on. Without it the same
    // handle would keep coming back and the loop would not end.
    manager_.resolveResHandle(handle)->load(nullptr, 0);
  }
  EXPECT_EQ(unloaded.size(), 2u);
}

TEST_F(ResourceManagerTest, QueryingAnotherIndexIsAnInvariant) {
  veldrin::testing::FailedChecks checks;
  manager_.queryUnloadedResource(1);
  // The failed check's text is collected for the test to read. It must hold the violated condition
  // and the source path, compared as far as egResource.
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("index == 0"), std::string::npos);
  EXPECT_NE(checks.texts[0].find("source/kiln3d/Source/Kiln3DEngine/egResource"),
            std::string::npos);
}

TEST_F(ResourceManagerTest, LoadingOnceAndWithoutData) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 2);
  LogFile file;
  // Not registered with the manager; load() works on a resource by itself.
  FakeTexture texture("t", 0);
  EXPECT_TRUE(texture.load("abc", 3));
  // A second load is refused without a log line, as the single message below shows.
  EXPECT_FALSE(texture.load("abc", 3));
  FakeTexture empty("e", 0);
  // A size of 0 counts as no data, even with a valid pointer.
  EXPECT_FALSE(empty.load("abc", 0));
  EXPECT_TRUE(empty.isNoQuery());
  const auto messages = file.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("|  2 |"), std::string::npos);
  EXPECT_NE(messages[0].find("| Resource 'e' of type 7: No data loaded (file not found?)"),
            std::string::npos);
}

TEST_F(ResourceManagerTest, UserReferencesDropToZeroWithoutFreeing) {
  const uint32_t handle = manager_.addResource(kTexture, "t", 0, true);
  Resource* texture = manager_.resolveResHandle(handle);
  // The count drops from 1 to 0 and stays there on the second call instead of wrapping. The
  // resource can still be resolved until unused ones are released.
  EXPECT_EQ(manager_.removeResource(texture, true), 0u);
  EXPECT_EQ(manager_.removeResource(texture, true), 0u);
  EXPECT_EQ(manager_.resolveResHandle(handle), texture);
  manager_.releaseUnusedResources();
  EXPECT_EQ(manager_.resolveResHandle(handle), nullptr);
  EXPECT_EQ(manager_.findResource(kTexture, "t"), nullptr);
  EXPECT_EQ(manager_.resolveResHandle(0), nullptr);
}

TEST_F(ResourceManagerTest, ReleasingFreesChainsInLaterPasses) {
  // Two materials share a texture; only one is still used by the API.
  const uint32_t texture = manager_.addResource(kTexture, "t", 0, false);
  const uint32_t unused = manager_.addResource(kMaterial, "unused", 0, false);
  const uint32_t used = manager_.addResource(kMaterial, "used", 0, true);
  for (uint32_t handle : {unused, used}) {
    auto* material = static_cast<FakeMaterial*>(manager_.resolveResHandle(handle));
    material->texture.reset(manager_.resolveResHandle(texture));
  }
  // Frees "unused", which takes the texture's count from 2 to 1. The other material keeps it
  // alive.
  manager_.releaseUnusedResources();
  EXPECT_EQ(manager_.resolveResHandle(unused), nullptr);
  ASSERT_NE(manager_.resolveResHandle(texture), nullptr);
  EXPECT_EQ(manager_.resolveResHandle(texture)->getRefCount(), 1u);

  manager_.removeResource(manager_.resolveResHandle(used), true);
  // This one call has to free the material and then the texture, whose count reaches 0 only
  // through that, so a single sweep may not be enough.
  manager_.releaseUnusedResources();
  EXPECT_EQ(manager_.resolveResHandle(used), nullptr);
  EXPECT_EQ(manager_.resolveResHandle(texture), nullptr);
}

TEST_F(ResourceManagerTest, ClonesTakeTheirHandleInTheirNameUnlessNamed) {
  const uint32_t source =
      manager_.addResource(kTexture, "materials/debug_shape.material.json", 0, false);
  Resource* original = manager_.resolveResHandle(source);
  // Set by hand to show that a clone copies this count, while its user count starts at 1 rather
  // than at the source's 0.
  original->setRefCount(3);
  // Peeking does not use the handle up, so the clone must receive this one. If it were 12, the
  // clone's name would end in ".json|12".
  const uint32_t expected = peekResourceHandle();
  const uint32_t copy = manager_.cloneResource(original, "");
  ASSERT_EQ(copy, expected);
  Resource* clone = manager_.resolveResHandle(copy);
  EXPECT_EQ(clone->getName(), "materials/debug_shape.material.json|" + std::to_string(expected));
  EXPECT_EQ(clone->getInitialName(), "materials/debug_shape.material.json");
  EXPECT_EQ(clone->getUserRefCount(), 1u);
  EXPECT_EQ(clone->getRefCount(), 3u);
  EXPECT_TRUE(clone->isLoaded());
  // The loader ran for the source alone; the clone takes over the loaded state.
  EXPECT_EQ(loads_.size(), 1u);

  EXPECT_NE(manager_.cloneResource(original, "named"), 0u);
  EXPECT_EQ(manager_.cloneResource(original, "named"), 0u);  // the copy is destroyed
  // No references stand behind the 3, so the count is put back.
  original->setRefCount(0);
}

TEST_F(ResourceManagerTest, TypesWithoutCloningGiveZero) {
  ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 4);
  LogFile file;
  const uint32_t material = manager_.addResource(kMaterial, "m", 0, false);
  // FakeMaterial does not override clone(), so the base version answers, and the manager returns
  // 0.
  EXPECT_EQ(manager_.cloneResource(manager_.resolveResHandle(material), ""), 0u);
  ASSERT_EQ(file.Messages().size(), 1u);
  EXPECT_NE(file.Messages()[0].find("| Resource cloning not implemented for type 4"),
            std::string::npos);
}

TEST_F(ResourceManagerTest, NonExistingResourcesNeedAFreeName) {
  // Allocated with new, because an accepted resource belongs to the manager, which deletes it.
  auto* fresh = new FakeTexture("$Tex2D", 0);
  EXPECT_NE(manager_.addNonExistingResource(fresh, true), 0u);
  EXPECT_EQ(fresh->getUserRefCount(), 1u);
  // Can live on the stack because a refused resource stays with the caller: the manager neither
  // deletes it nor leaves a user reference on it.
  FakeTexture duplicate("$Tex2D", 0);
  EXPECT_EQ(manager_.addNonExistingResource(&duplicate, true), 0u);
  EXPECT_EQ(duplicate.getUserRefCount(), 0u);
  FakeTexture unnamed("", 0);
  EXPECT_EQ(manager_.addNonExistingResource(&unnamed, false), 0u);
  EXPECT_TRUE(loads_.empty());
}

TEST_F(ResourceManagerTest, WalksOneTypeUntilItsEnd) {
  // True continues a walk and false starts one. Continuing without a start gives null, as does
  // starting on a type without resources.
  EXPECT_EQ(manager_.getNextResource(kTexture, true), nullptr);  // never started
  EXPECT_EQ(manager_.getNextResource(0, false), nullptr);
  for (const char* name : {"a", "b", "c"}) manager_.addResource(kTexture, name, 0, false);
  manager_.addResource(kMaterial, "m", 0, false);
  std::vector<std::string> names;
  for (Resource* r = manager_.getNextResource(kTexture, false); r;
       r = manager_.getNextResource(kTexture, true))
    names.push_back(r->getName());
  // Sorted so that the test does not depend on the order of the walk.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ResourceManagerTest, DestructionRunsReleaseFunctionsAfterTheResourcesAreGone) {
  const uint32_t handle = manager_.addResource(kTexture, "t", 0, true);
  const FakeTexture* texture = static_cast<FakeTexture*>(manager_.resolveResHandle(handle));
  EXPECT_EQ(texture->releases, 0);
  // The user reference does not keep the texture alive past its manager. After this line texture
  // and manager_ dangle, so the checks read just the counter and the event list.
  owner_.reset();
  EXPECT_EQ(Live::count, 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"texture init", "texture release"}));
}

TEST_F(ResourceManagerTest, BaseSlotsReportAndAnswerNeutrally) {
  FakeMaterial material("m", 0);
  // FakeMaterial overrides none of these calls, so the base class gives a neutral answer. Reading
  // getError() also clears it, which lets the test ask again after later calls.
  EXPECT_EQ(material.findElem(1, 2, "x"), -1);
  EXPECT_TRUE(Modules::getError());
  EXPECT_EQ(material.getElemParamI(0, 0, 0), INT32_MIN);
  EXPECT_TRUE(Modules::getError());
  EXPECT_TRUE(std::isnan(material.getElemParamF(0, 0, 0, 0)));
  EXPECT_EQ(material.getElemParamStr(0, 0, 0), "");
  EXPECT_EQ(material.mapStream(0, 0, 0, true, true), nullptr);
  EXPECT_TRUE(Modules::getError());
  // Returns false without raising an error, unlike the calls before it.
  EXPECT_FALSE(material.copyBufferData(nullptr, 0, 0, 0, 0));
  EXPECT_FALSE(Modules::getError());
  // Counts the name's capacity, not its length, and the size of the base class, so the member
  // FakeMaterial adds is left out.
  EXPECT_EQ(material.getMemoryUsage(), material.getName().capacity() * 2 + sizeof(Resource));
}

TEST_F(ResourceManagerTest, UnloadKeepsIdentityAndCounts) {
  const uint32_t handle = manager_.addResource(kTexture, "t", 0, true);
  auto* texture = static_cast<FakeTexture*>(manager_.resolveResHandle(handle));
  // Gives up the data but keeps handle and user count. Neither loaded nor no-query now, the
  // texture is offered to the loop again.
  texture->unload();
  EXPECT_FALSE(texture->isLoaded());
  EXPECT_EQ(texture->releases, 1);
  EXPECT_EQ(texture->getHandle(), handle);
  EXPECT_EQ(texture->getUserRefCount(), 1u);
  EXPECT_EQ(manager_.queryUnloadedResource(0), handle);
}

// The resource loop is offered a resource from the first moment it is
// neither loaded nor no-query, however that came about.
TEST_F(ResourceManagerTest, TheLoopIsOfferedEveryResourceWhoseLoadedStateFalls) {
  const uint32_t handle = manager_.addResource(kTexture, "t", 0, true);
  // Unloaded but no-query from the start, so it must not turn up in the queries below.
  manager_.addResource(kTexture, "skipped", ResourceFlags::NoQuery | ResourceFlags::SkipLoader,
                       true);
  Resource* texture = manager_.resolveResHandle(handle);
  ASSERT_TRUE(texture->isLoaded());
  EXPECT_EQ(manager_.queryUnloadedResource(0), 0u);
  texture->unload();
  EXPECT_EQ(manager_.queryUnloadedResource(0), handle);
  texture->load("x", 1);
  EXPECT_EQ(manager_.queryUnloadedResource(0), 0u);
  // Unloaded a second time, to show that an offer comes back after a load has withdrawn it.
  texture->unload();
  EXPECT_EQ(manager_.queryUnloadedResource(0), handle);
  texture->load(nullptr, 0);  // no-query now
  EXPECT_EQ(manager_.queryUnloadedResource(0), 0u);

  // Registered already unloaded, and offered until it is freed.
  auto* made = new FakeTexture("made", 0);
  const uint32_t madeHandle = manager_.addNonExistingResource(made, false);
  EXPECT_EQ(manager_.queryUnloadedResource(0), madeHandle);
  // Nothing references the texture, so this frees it. Its handle must leave the query as well, or
  // the loop would be sent to a resource that is gone.
  manager_.releaseUnusedResources();
  EXPECT_EQ(manager_.resolveResHandle(madeHandle), nullptr);
  EXPECT_EQ(manager_.queryUnloadedResource(0), 0u);
}

// Each way an unused resource comes about, for a resource that was in use
// when it was registered.
TEST_F(ResourceManagerTest, ReleasingFreesAResourceHoweverItsCountsReachedZero) {
  struct Case {
    const char* what;
    std::function<Resource*()> make;  // a registered resource still in use
    std::function<void(Resource&)> drop;
  };
  // Declared outside the table because the lambdas capture it by reference and run later, in the
  // loop.
  CountedResourceRef<> held;
  const std::vector<Case> cases = {
      {"the last user reference removed",
       [&] { return manager_.resolveResHandle(manager_.addResource(kTexture, "a", 0, true)); },
       [&](Resource& r) { manager_.removeResource(&r, true); }},
      {"the last counted reference reset",
       [&] {
         held.reset(new FakeTexture("b", 0));
         manager_.addNonExistingResource(held.get(), false);
         return held.get();
       },
       [&](Resource&) { held.reset(); }},
      {"the engine's count set by hand",
       [&] {
         auto* r = new FakeTexture("c", 0);
         r->setRefCount(2);
         manager_.addNonExistingResource(r, false);
         return r;
       },
       [](Resource& r) { r.setRefCount(0); }},
      {"a clone's user reference taken back",
       [&] {
         Resource* source = manager_.resolveResHandle(manager_.addResource(kTexture, "d", 0, true));
         return manager_.resolveResHandle(manager_.cloneResource(source, "d clone"));
       },
       [&](Resource& r) {
         // The source is in use too, so both references are taken back; otherwise the check for
         // leftovers would find "d".
         r.setUserRefCount(0);
         manager_.removeResource(manager_.findResource(kTexture, "d"), true);
       }},
  };
  // The first release runs while the resource is in use and must spare it; the one after drop must
  // free it. Having been spared once must not keep it alive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Resource* resource = c.make();
    ASSERT_NE(resource, nullptr);
    const uint32_t handle = resource->getHandle();
    manager_.releaseUnusedResources();
    ASSERT_EQ(manager_.resolveResHandle(handle), resource);
    c.drop(*resource);
    manager_.releaseUnusedResources();
    EXPECT_EQ(manager_.resolveResHandle(handle), nullptr);
    EXPECT_EQ(manager_.getNextResource(kTexture, false), nullptr);  // nothing else left either
  }
}

// The copy takes a user reference before it is refused and destroyed; that
// must not count against its unused source.
TEST_F(ResourceManagerTest, ARefusedCloneLeavesItsUnusedSourceToBeFreed) {
  // The source has no user reference and "taken" has one, so the release must free the first and
  // keep the second.
  const uint32_t source = manager_.addResource(kTexture, "e", 0, false);
  const uint32_t taken = manager_.addResource(kTexture, "taken", 0, true);
  EXPECT_EQ(manager_.cloneResource(manager_.resolveResHandle(source), "taken"), 0u);
  manager_.releaseUnusedResources();
  EXPECT_EQ(manager_.resolveResHandle(source), nullptr);
  EXPECT_NE(manager_.resolveResHandle(taken), nullptr);
}

TEST(CountedResourceRef, HoldsOneCountPerReference) {
  // On the stack, since a count of 0 does not delete the texture; freeing is the manager's work.
  FakeTexture texture("t", 0);
  {
    CountedResourceRef<> first(&texture);
    CountedResourceRef<> copy = first;
    EXPECT_EQ(texture.getRefCount(), 2u);
    // The move takes over the count that copy held, so the total stays 2; copying would make it 3.
    CountedResourceRef<> moved = std::move(copy);
    EXPECT_EQ(texture.getRefCount(), 2u);
    moved = moved;
    EXPECT_EQ(texture.getRefCount(), 2u);
    first.reset();
    EXPECT_EQ(texture.getRefCount(), 1u);
  }
  EXPECT_EQ(texture.getRefCount(), 0u);
}

TEST(HandleCounters, RefuseWhenUsedUp) {
  // initCore's scene root takes the last serial.
  detail::setNextHandles(0xFFFFFFFFu, kMaxNodeSerial - 1);
  EXPECT_EQ(takeResourceHandle(), 0xFFFFFFFFu);
  // A used-up counter keeps answering 0, the handle that resolves to nothing, instead of wrapping
  // round to numbers already given out.
  EXPECT_EQ(takeResourceHandle(), 0u);
  EXPECT_EQ(takeResourceHandle(), 0u);
  EXPECT_EQ(takeNodeSerial(), kMaxNodeSerial - 1);
  {
    ScopedCategoryLevel level(veldrin::log::categories.kiln.general, 1);
    LogFile file;
    Modules::initCore();
    // initCore has taken the last serial by now, so this gives 0 and logs one message at level 1.
    EXPECT_EQ(takeNodeSerial(), 0u);
    Modules::release();
    ASSERT_EQ(file.Messages().size(), 1u);
    EXPECT_NE(file.Messages()[0].find("|  1 |"), std::string::npos);
  }
  // The counters outlive this test; left used up, they would give later tests in the same process
  // no handles.
  detail::setNextHandles(1000, 1000);
}

}  // namespace
}  // namespace Kiln3D
