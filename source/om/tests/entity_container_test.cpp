// The entity container: adding, moving and removing entities, their Mobs'
// parents and bones, and entries that go with their entities.
#include "om/components/entity_container.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/failed_checks.h"
#include "dm/map_trace.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "lib/json/node.h"
#include "om/components/mob.h"
#include "om/components/register_object_types.h"
#include "om/loaded_containers.h"
#include "om/om_containers.h"
#include "om/tests/component_fixture.h"
#include "om/tests/save_file.h"
#include "protocols/store.pb.h"

namespace veldrin::om {
namespace {

class EntityContainerTest : public testing::ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    holder_ = NewEntity();
    container_ = holder_->AddComponent<EntityContainer>();
    Listen("veldrin:mob:parent_changed");
  }

  // The two lines of one parent change of `entity`.
  static std::vector<std::string> ParentChanged(const std::shared_ptr<Entity>& entity) {
    const std::string id = std::to_string(entity->GetObjectId());
    return {"veldrin:mob:parent_changed " + id + " " + id,
            "veldrin:mob:parent_changed veldrin " + id};
  }
  static std::vector<std::string> Twice(const std::vector<std::string>& lines) {
    std::vector<std::string> twice = lines;
    twice.insert(twice.end(), lines.begin(), lines.end());
    return twice;
  }

  std::shared_ptr<Entity> holder_;
  std::shared_ptr<EntityContainer> container_;
};

TEST_F(EntityContainerTest, AChildGainsAMobWhoseParentIsTheContainer) {
  const auto child = NewEntity();
  container_->AddChild(child);
  const auto mob = child->GetComponent<Mob>();
  ASSERT_TRUE(mob);
  EXPECT_EQ(mob->GetParent().lock(), holder_);
  EXPECT_EQ(mob->GetBone(), "");
  EXPECT_TRUE(container_->GetChildren().Contains(child->GetObjectId()));
  EXPECT_TRUE(container_->GetAttachedItems().IsEmpty());
  EXPECT_EQ(Heard(), ParentChanged(child));

  container_->RemoveChild(child->GetObjectId());
  EXPECT_TRUE(container_->GetChildren().IsEmpty());
  EXPECT_TRUE(mob->GetParent().expired());
  EXPECT_EQ(Heard(), ParentChanged(child));
}

TEST_F(EntityContainerTest, AnEntityMovesBetweenContainersAndMapsWithItsBone) {
  const auto otherHolder = NewEntity();
  const auto other = otherHolder->AddComponent<EntityContainer>();
  const auto child = NewEntity();
  other->AddChild(child);
  Heard();

  container_->AddChildToBone(child, "right_hand");
  const int id = child->GetObjectId();
  EXPECT_FALSE(other->GetChildren().Contains(id));
  EXPECT_TRUE(container_->GetAttachedItems().Contains(id));
  const auto mob = child->GetComponent<Mob>();
  EXPECT_EQ(mob->GetBone(), "right_hand");
  EXPECT_EQ(mob->GetParent().lock(), holder_);
  EXPECT_EQ(Heard(), Twice(ParentChanged(child)));  // cleared, then set

  // From a bone to the children of the same container: the bone goes.
  container_->AddChild(child);
  EXPECT_TRUE(container_->GetChildren().Contains(id));
  EXPECT_FALSE(container_->GetAttachedItems().Contains(id));
  EXPECT_EQ(mob->GetBone(), "");
  EXPECT_EQ(mob->GetParent().lock(), holder_);
}

TEST_F(EntityContainerTest, ADestroyedEntityLeavesItsMapWithoutTouchingAnyMob) {
  auto child = NewEntity();
  auto item = NewEntity();
  container_->AddChild(child);
  container_->AddChildToBone(item, "head");
  const auto mob = child->GetComponent<Mob>();
  Heard();
  child.reset();
  item.reset();
  EXPECT_TRUE(container_->GetChildren().IsEmpty());
  EXPECT_TRUE(container_->GetAttachedItems().IsEmpty());
  EXPECT_EQ(mob->GetParent().lock(), holder_);  // the orphaned Mob is left alone
  EXPECT_TRUE(Heard().empty());
}

// A child's end takes it out of the container, and a notice of that may end
// another child, and innermost take the container from its entity or
// destroy the entity, one, two and three deep: every removal under way
// finishes on the container it holds, which goes once the last is done.
TEST_F(EntityContainerTest, ANoticeOfAChildsEndThatEndsTheContainerLetsEveryRemovalFinish) {
  for (const bool destroyEntity : {false, true}) {
    for (int depth = 1; depth <= 3; ++depth) {
      SCOPED_TRACE(std::to_string(depth) + (destroyEntity ? ", entity destroyed" : ""));
      holder_ = NewEntity();
      container_ = holder_->AddComponent<EntityContainer>();
      std::vector<std::shared_ptr<Entity>> children;
      for (int i = 0; i < 4; ++i) {
        children.push_back(NewEntity());
        container_->AddChild(children.back());
      }
      const std::weak_ptr<EntityContainer> container = container_;
      int heard = 0;
      auto trace = container_->TraceChildren("test", kSync);
      trace->OnRemoved([&](const int&) {
        if (++heard < depth) {
          children[heard].reset();
          return;
        }
        container_.reset();
        if (destroyEntity) {
          holder_.reset();
        } else {
          holder_->RemoveComponent(EntityContainer::kClassName);
        }
      });
      children[0].reset();
      EXPECT_EQ(heard, depth);
      EXPECT_TRUE(container.expired());
      // The children left are whole: another container takes them.
      const auto other = NewEntity();
      const auto taker = other->AddComponent<EntityContainer>();
      for (int i = depth; i < 4; ++i) taker->AddChild(children[i]);
      EXPECT_EQ(taker->GetChildren().GetSize(), 4 - depth);
      Heard();
    }
  }
}

TEST_F(EntityContainerTest, RemovingAnUnknownIdChangesNothing) {
  const auto child = NewEntity();
  container_->AddChild(child);
  Heard();
  container_->RemoveChild(child->GetObjectId() + 100);
  container_->RemoveChild(holder_->GetObjectId());
  EXPECT_EQ(container_->GetChildren().GetSize(), 1);
  EXPECT_EQ(child->GetComponent<Mob>()->GetParent().lock(), holder_);
  EXPECT_TRUE(Heard().empty());
}

TEST_F(EntityContainerTest, TheContainersOwnEntityFailsItsCheckAndIsNotAdded) {
  veldrin::testing::FailedChecks checks;
  container_->AddChild(holder_);
  ASSERT_EQ(checks.texts.size(), 1u);
  EXPECT_NE(checks.texts[0].find("childId != GetEntityRef().lock()->GetObjectId()"),
            std::string::npos);
  EXPECT_TRUE(container_->GetChildren().IsEmpty());
  EXPECT_FALSE(holder_->GetComponent<Mob>());
  container_->AddChild(std::weak_ptr<Entity>());  // gone: ignored
  EXPECT_TRUE(container_->GetChildren().IsEmpty());
}

TEST_F(EntityContainerTest, DebugJsonListsTheLiveEntriesById) {
  std::vector<std::shared_ptr<Entity>> children;
  for (int i = 0; i < 3; ++i) {
    children.push_back(NewEntity());
    container_->AddChild(children.back());
  }
  const auto item = NewEntity();
  container_->AddChildToBone(item, "back");
  json::Node node;
  container_->GetDebugJson(node);
  EXPECT_EQ(node.Get<std::string>("__type"), "entity_container");
  std::vector<std::string> ids;
  for (const json::Node& entry : node.Get<json::Node>("children")) {
    ids.push_back(entry.GetName());
    EXPECT_EQ(entry.As<std::string>(), "object://game/" + entry.GetName());
  }
  std::vector<std::string> expected;
  for (const auto& child : children) expected.push_back(std::to_string(child->GetObjectId()));
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(node.Get<json::Node>("attached_items").GetSize(), 1u);
}

// A save holds every object its entities name: a component or a child it
// does not hold fails the load, naming the map, the key and the id, where
// it once loaded as an empty reference that the world later followed.
TEST_F(EntityContainerTest, ASavedReferenceToAnObjectTheSaveDoesNotHoldFailsTheLoad) {
  const auto& entity = holder_;
  const auto& container = container_;
  const auto child = NewEntity();
  container->AddChild(child);
  const auto mob = entity->AddComponent<Mob>();
  const struct {
    const char* name;
    dm::ObjectId holder;
    dm::ObjectId map;
    std::string entry;
    dm::ObjectId named;
  } kCases[] = {
      {"component", entity->GetObjectId(), entity->GetComponents().GetObjectId(), "\"mob\"",
       mob->GetObjectId()},
      {"child", container->GetObjectId(), container->GetChildren().GetObjectId(),
       std::to_string(child->GetObjectId()), child->GetObjectId()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::string holder = store_->SaveObject(c.holder, error);
    const std::string map = store_->SaveObject(c.map, error);
    ASSERT_FALSE(holder.empty() || map.empty()) << error;
    // Only the entity and its container: neither the mob nor the child.
    dm::Store loaded{1, "game"};
    RegisterObjectTypes(loaded);
    const auto entityCopy =
        loaded.AllocObject(Entity::GetObjectTypeStatic(), entity->GetObjectId());
    const auto containerCopy =
        loaded.AllocObject(EntityContainer::kObjectType, container->GetObjectId());
    ASSERT_TRUE(loaded.LoadObject(holder, error)) << error;
    EXPECT_FALSE(loaded.LoadObject(map, error));
    const std::string id = std::to_string(c.map);
    EXPECT_EQ(error, "could not load object " + id + ": map " + id + " entry " + c.entry +
                         " names object " + std::to_string(c.named) +
                         ", which the save does not hold");
  }
}

// A save's containers hold what no script makes: a child that is not in
// the file, one under another id, the container's own entity, one named in
// both of its maps or by a second container. Each is the load's error,
// naming the container, the entry and the entity, where it once loaded as
// an empty entry or a world with one entity in two places.
TEST_F(EntityContainerTest, ASaveWhoseContainerHoldsWhatNoScriptMakesFailsTheLoad) {
  const auto child = NewEntity();
  container_->AddChild(child);
  const auto otherHolder = NewEntity();
  const auto other = otherHolder->AddComponent<EntityContainer>();
  const auto otherChild = NewEntity();
  other->AddChild(otherChild);
  const std::string childId = std::to_string(child->GetObjectId());
  const std::string holderId = std::to_string(holder_->GetObjectId());
  // Adds an entry `key` naming `named` to the map.
  const auto add = [](testing::SaveFile& save, const EntityContainer::EntityMap& map, int key,
                      dm::ObjectId named) {
    Protocol::Map::Entry* entry = save.ObjectOf(map.GetObjectId())
                                      .mutable_value()
                                      ->MutableExtension(Protocol::Map::extension)
                                      ->add_added();
    entry->mutable_key()->SetExtension(Protocol::integer, key);
    dm::SaveObjectRef(entry->mutable_value(), named);
  };
  // The load's error for what `container` holds.
  const auto refused = [](const EntityContainer& container, const std::string& what) {
    const std::string id = std::to_string(container.GetObjectId());
    return "could not load object " + id + ": entity container " + id + " " + what;
  };
  const struct {
    const char* name;
    std::function<void(testing::SaveFile&)> damage;
    std::string error;
  } kCases[] = {
      {"a child the file does not hold",
       [&](testing::SaveFile& save) { add(save, container_->GetChildren(), 99999, 99999); },
       "could not load object " + std::to_string(container_->GetChildren().GetObjectId()) +
           ": map " + std::to_string(container_->GetChildren().GetObjectId()) +
           " entry 99999 names object 99999, which the save does not hold"},
      {"a child under another id",
       [&](testing::SaveFile& save) {
         add(save, container_->GetChildren(), 4242, child->GetObjectId());
       },
       refused(*container_, "children entry 4242 holds entity " + childId)},
      {"the container's own entity",
       [&](testing::SaveFile& save) {
         add(save, container_->GetChildren(), holder_->GetObjectId(), holder_->GetObjectId());
       },
       refused(*container_,
               "children entry " + holderId + " holds the container's own entity " + holderId)},
      {"a child in both maps",
       [&](testing::SaveFile& save) {
         add(save, container_->GetAttachedItems(), child->GetObjectId(), child->GetObjectId());
       },
       refused(*container_,
               "attached_items entry " + childId + " names entity " + childId + " a second time")},
      {"a child of two containers",
       [&](testing::SaveFile& save) {
         add(save, other->GetChildren(), child->GetObjectId(), child->GetObjectId());
       },
       refused(*other, "children entry " + childId + " names entity " + childId +
                           ", which the container of entity " + holderId + " holds too")},
  };
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("om_container_" + std::to_string(::getpid()) + ".bin");
  std::string error;
  ASSERT_TRUE(store_->Save(file.string(), error)) << error;
  const std::string pristine = file.string() + ".pristine";
  std::filesystem::copy_file(file, pristine, std::filesystem::copy_options::overwrite_existing);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(pristine, file, std::filesystem::copy_options::overwrite_existing);
    {
      testing::SaveFile save(file);
      c.damage(save);
      save.Write();
    }
    dm::Store loaded{2, "game"};
    RegisterObjectTypes(loaded);
    dm::Store::ObjectMap objects;
    error.clear();
    if (loaded.Load(file.string(), error, objects, nullptr)) error = FindDamagedContainer(objects);
    EXPECT_EQ(error, c.error);
  }
  // The save as written loads.
  dm::Store loaded{2, "game"};
  RegisterObjectTypes(loaded);
  dm::Store::ObjectMap objects;
  ASSERT_TRUE(loaded.Load(pristine, error, objects, nullptr)) << error;
  EXPECT_EQ(FindDamagedContainer(objects), "");
  std::filesystem::remove(file);
  std::filesystem::remove(pristine);
}

// States scripts can make: containers that hold each other in a ring
// (each add moves the entity out of its old place), an entity two
// containers hold once its parent was cleared, mobs whose parents lead
// back to themselves. The running game bounds its walks over them; a load
// refuses them naming the first container or mob of the ring, from its
// lowest id, with the ring, where the world it built held the ring
// nowhere. A chain that ends loads.
TEST_F(EntityContainerTest, ASaveOfHoldersOrParentsInARingFailsTheLoad) {
  using Entities = std::vector<std::shared_ptr<Entity>>;
  const auto id = [](const std::shared_ptr<dm::Object>& object) {
    return std::to_string(object->GetObjectId());
  };
  const auto refused = [&](const std::shared_ptr<dm::Object>& object, const std::string& what) {
    return "could not load object " + id(object) + ": " + what;
  };
  const struct {
    const char* name;
    // Makes the state, keeping what it made alive; the load's error.
    std::function<std::string(Entities&)> make;
  } kCases[] = {
      {"two containers holding each other",
       [&](Entities& made) {
         const auto a = NewEntity(), b = NewEntity();
         made = {a, b};
         const auto ca = a->AddComponent<EntityContainer>();
         const auto cb = b->AddComponent<EntityContainer>();
         ca->AddChild(b);
         cb->AddChild(a);
         return refused(ca, "entity container " + id(ca) + " children entry " + id(b) +
                                " holds entity " + id(b) +
                                ", whose containers lead back to the container's own entity " +
                                id(a) + ": a ring of entities " + id(a) + ", " + id(b));
       }},
      {"three containers in a ring, one on a bone, named from the lowest container",
       [&](Entities& made) {
         const auto a = NewEntity(), b = NewEntity(), c = NewEntity();
         made = {a, b, c};
         const auto cc = c->AddComponent<EntityContainer>();
         const auto ca = a->AddComponent<EntityContainer>();
         const auto cb = b->AddComponent<EntityContainer>();
         ca->AddChild(b);
         cb->AddChild(c);
         cc->AddChildToBone(a, "hand");
         return refused(cc, "entity container " + id(cc) + " attached_items entry " + id(a) +
                                " holds entity " + id(a) +
                                ", whose containers lead back to the container's own entity " +
                                id(c) + ": a ring of entities " + id(c) + ", " + id(a) + ", " +
                                id(b));
       }},
      {"an entity in two containers, its parent naming neither",
       [&](Entities& made) {
         const auto a = NewEntity(), b = NewEntity(), x = NewEntity();
         made = {a, b, x};
         const auto ca = a->AddComponent<EntityContainer>();
         const auto cb = b->AddComponent<EntityContainer>();
         ca->AddChild(x);
         x->GetComponent<Mob>()->SetParent({});
         cb->AddChild(x);
         x->GetComponent<Mob>()->SetParent({});
         return refused(cb, "entity container " + id(cb) + " children entry " + id(x) +
                                " names entity " + id(x) + ", which the container of entity " +
                                id(a) + " holds too");
       }},
      {"a mob whose parent is its own entity",
       [&](Entities& made) {
         const auto x = NewEntity();
         made = {x};
         const auto mob = x->AddComponent<Mob>();
         mob->SetParent(x);
         return refused(mob,
                        "mob " + id(mob) + " field parent names the mob's own entity " + id(x));
       }},
      {"parents in a ring of three with a chain into it, named from the lowest mob on it",
       [&](Entities& made) {
         const auto t = NewEntity(), a = NewEntity(), b = NewEntity(), c = NewEntity();
         made = {t, a, b, c};
         const auto mt = t->AddComponent<Mob>();
         const auto mb = b->AddComponent<Mob>();
         const auto ma = a->AddComponent<Mob>();
         const auto mc = c->AddComponent<Mob>();
         mt->SetParent(a);
         ma->SetParent(b);
         mb->SetParent(c);
         mc->SetParent(a);
         return refused(mb, "mob " + id(mb) + " field parent names entity " + id(c) +
                                ", whose parents lead back to the mob's own entity " + id(b) +
                                ": a ring of entities " + id(b) + ", " + id(c) + ", " + id(a));
       }},
      {"chains of holders and parents that end",
       [&](Entities& made) {
         const auto a = NewEntity(), b = NewEntity(), c = NewEntity(), d = NewEntity();
         made = {a, b, c, d};
         a->AddComponent<EntityContainer>()->AddChild(b);
         b->AddComponent<EntityContainer>()->AddChild(c);
         d->AddComponent<Mob>()->SetParent(c);
         return std::string();
       }},
  };
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("om_ring_" + std::to_string(::getpid()) + ".bin");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Entities made;
    const std::string expected = c.make(made);
    std::string error;
    ASSERT_TRUE(store_->Save(file.string(), error)) << error;
    dm::Store loaded{2, "game"};
    RegisterObjectTypes(loaded);
    dm::Store::ObjectMap objects;
    ASSERT_TRUE(loaded.Load(file.string(), error, objects, nullptr)) << error;
    error = FindDamagedContainer(objects);
    if (error.empty()) error = FindParentRing(objects);
    EXPECT_EQ(error, expected);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace veldrin::om
