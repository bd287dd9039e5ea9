/*
 * Makes read-only region boxes from a component's JSON, taken either from a region written out or
 * from the voxels of a Qubicle model. LoadRegionFromJson picks the source, and each path that
 * builds a box ends in MakeBox. GetSharedRegion puts the store's cache in front of the same
 * loading path.
 */
#include "om/region_from_model.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

#include "csg/json.h"
#include "csg/region.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "om/component_json.h"
#include "resources/resource_manager.h"

namespace veldrin::om {
namespace {

csg::Region3 ReadRegion(const json::Node& node) {
  if (node.GetType() != json::JSON_ARRAY) return {};
  // Only std::invalid_argument counts as unreadable; any other exception goes on to the caller.
  try {
    return node.As<csg::Region3>();
  } catch (const std::invalid_argument&) {
    return {};
  }
}

csg::Region3 ReadModelRegion(const voxel::QubicleFile& file, const json::Node& fromModel) {
  csg::Region3 region;
  const json::Node* matrices = FindJsonMember(fromModel, "matrices");
  const bool listed =
      matrices &&
      (matrices->GetType() == json::JSON_ARRAY || matrices->GetType() == json::JSON_NODE) &&
      matrices->GetSize() > 0;
  if (!listed) {
    for (const voxel::QubicleMatrix* matrix : file.GetMatrices())
      AddModelMatrixToRegion(region, matrix);
    return region;
  }
  // A name for which the file returns null adds nothing, because AddModelMatrixToRegion skips a
  // null matrix.
  for (const json::Node& name : *matrices)
    AddModelMatrixToRegion(region, file.GetMatrix(name.As<std::string>(std::string())));
  return region;
}

dm::SharedRegion3Box MakeBox(dm::Store& store, csg::Region3 region) {
  const auto box = store.AllocObject<dm::Region3Box>();
  region.MarkReadOnly();
  box->Set(region);
  return box;
}

}  // namespace

dm::SharedRegion3Box LoadRegionBox(const json::Node& value, dm::Store& store) {
  return MakeBox(store, ReadRegion(value));
}

dm::SharedRegion3Box LoadRegionFromJson(const json::Node& node, dm::Store& store) {
  // The member's presence decides, not its content: an unreadable "region" still gives an empty
  // box, and the model is not tried.
  if (const json::Node* region = FindJsonMember(node, "region"))
    return LoadRegionBox(*region, store);
  const json::Node* fromModel = FindJsonMember(node, "region_from_model");
  if (!fromModel) return nullptr;
  const std::string model = GetJsonMember(*fromModel, "model", std::string());
  const std::shared_ptr<voxel::QubicleFile> file =
      res::ResourceManager::GetInstance().LookupQubicleFile(model);
  if (!file) return nullptr;
  return MakeBox(store, ReadModelRegion(*file, *fromModel));
}

dm::SharedRegion3Box GetSharedRegion(const std::string& name, const json::Node& node,
                                     dm::Store& store) {
  // A hit ignores `node`: while the shared box is found, different JSON under the same name has no
  // effect.
  if (dm::SharedRegion3Box shared = store.FetchCachedObject<dm::Region3Box>(name)) return shared;
  dm::SharedRegion3Box loaded = LoadRegionFromJson(node, store);
  // Null is not cached, so the next call with this name examines its JSON again.
  if (loaded) store.CacheObject(loaded, name);
  return loaded;
}

void AddModelMatrixToRegion(csg::Region3& region, const voxel::QubicleMatrix* matrix) {
  if (!matrix) return;
  csg::Region3i painted = voxel::QubicleBrush(matrix, 0)
                              .SetPaintMode(voxel::QubicleBrush::Opaque)
                              .SetPositionMode(0)
                              .PaintOnce();
  const csg::Point3i& size = matrix->GetSize();
  const csg::Point3i& position = matrix->GetPosition();
  // In unsigned arithmetic: the sizes come from the file.
  const uint32_t width = static_cast<uint32_t>(size.x) + 2u * static_cast<uint32_t>(position.x);
  // The shift is minus (size.x + 2 * position.x). With size 4 at position 1 that is -6, which
  // takes the span 1 to 5 to -5 to -1, its mirror image about x = 0.
  painted.Translate(csg::Point3i(static_cast<int>(0u - width), 0, 0));
  region.Add(csg::ToFloat(painted));
}

}  // namespace veldrin::om
