#include "fuzz_types.h"

#include <memory>
#include <string>

#include "csg/color.h"
#include "csg/cube.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "csg/util.h"
#include "dm/boxed.h"
#include "dm/map.h"
#include "dm/record.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store.h"
#include "lib/json/node.h"

namespace veldrin::fuzz {
namespace {

using dm::ObjectType;

// Boxes of fields and the containers of a table share type ids; these
// give each a type id of its own so that a store allocates it by type.
template <typename Base, ObjectType Type>
struct Dynamic : Base {
  static constexpr int GetObjectTypeStatic() { return Type; }
  ObjectType GetObjectType() const override { return Type; }
};

class Sheet : public dm::Record {
 public:
  static constexpr ObjectType kType = 4900;
  static constexpr int GetObjectTypeStatic() { return kType; }
  ObjectType GetObjectType() const override { return kType; }
  int GetRecordFieldCount() const override { return 5; }
  // Each field starts empty, so a saved record that lacks one still loads.
  bool InitializeMissingRecordOnLoad(dm::Object&) override { return true; }
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("level", level, fieldCount);
    AddRecordField("title", title, fieldCount);
    AddRecordField("tags", tags, fieldCount);
    AddRecordField("notes", notes, fieldCount);
    AddRecordField("tiles", tiles, fieldCount);
  }

  dm::Boxed<int, 5> level;
  dm::Boxed<std::string, 5> title;
  dm::Set<std::string> tags;
  dm::Map<int, std::string> notes;
  dm::Map<csg::Point3i, dm::SharedRegion3iBox, csg::Point3i::Hash> tiles;
};

std::vector<ObjectType> types;

template <typename T>
void Allow(dm::Store& store) {
  store.RegisterAllocator(T::GetObjectTypeStatic(), [] { return std::make_shared<T>(); });
  for (ObjectType known : types)
    if (known == T::GetObjectTypeStatic()) return;
  types.push_back(T::GetObjectTypeStatic());
}

// A field box (type 5) gets its own id; a box that exists on its own (a
// region box, the JSON box) keeps its type, which references name.
template <typename T, int N, ObjectType Id>
void AllowBox(dm::Store& store) {
  if constexpr (N == 5) {
    Allow<Dynamic<dm::Boxed<T, N>, Id>>(store);
  } else {
    Allow<dm::Boxed<T, N>>(store);
  }
}

}  // namespace

void RegisterTypes(dm::Store& store) {
  using namespace veldrin;
  using namespace veldrin::dm;
#define VELDRIN_DM_BOXED(T, N) AllowBox<T, N, 5000 + __COUNTER__>(store);
#define VELDRIN_DM_MAP(...) Allow<Dynamic<__VA_ARGS__, 5000 + __COUNTER__>>(store);
#define VELDRIN_DM_SET(T) Allow<Dynamic<Set<T>, 5000 + __COUNTER__>>(store);
#include "dm/container_types.def"
#define VELDRIN_DM_PLAIN_MAP(...) Allow<Dynamic<__VA_ARGS__, 5000 + __COUNTER__>>(store);
#include "dm/tests/plain_maps.def"
  Allow<Sheet>(store);
}

const std::vector<ObjectType>& GetTypes() { return types; }

std::vector<std::shared_ptr<dm::Object>> Populate(dm::Store& store) {
  std::vector<std::shared_ptr<dm::Object>> objects;
  for (ObjectType type : types) objects.push_back(store.AllocObject(type));
  const std::shared_ptr<Sheet> sheet = store.AllocObject<Sheet>();
  objects.push_back(sheet);
  sheet->level.Set(12);
  sheet->title.Set("quarry");
  sheet->tags.Insert("stone");
  sheet->tags.Insert("deep");
  sheet->notes.Add(3, "flooded");
  const auto tile = store.AllocObject<dm::Region3iBox>();
  tile->Modify([](csg::Region3i& region) {
    region.Add(csg::Cube3i(csg::Point3i(0, 0, 0), csg::Point3i(4, 2, 1)));
  });
  sheet->tiles.Add(csg::Point3i(1, 0, 2), tile);
  objects.push_back(tile);
  return objects;
}

}  // namespace veldrin::fuzz
