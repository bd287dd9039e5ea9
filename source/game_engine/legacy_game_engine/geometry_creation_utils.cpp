/*
 * Builds engine geometry from meshes, OBJ text and generator callbacks, and keeps finished results
 * in two caches: single geometries by key, and whole material-to-geometry maps by an extended key.
 * The cached paths look the key up first; on a miss they build through the installed factory and
 * store the result. Offsets are filled in before the factory call, because the factory receives
 * the info together with the arrays, and its answer then completes the info. A miss therefore
 * needs a factory, while a hit does not.
 */
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"

#include <algorithm>
#include <istream>
#include <string>

#include "core/assert.h"
#include "core/log.h"
#include "game_engine/assert_sites.h"
#include "game_engine/legacy_game_engine/obj_reader.h"

namespace veldrin::game_engine {
namespace {

// Three offsets per list hold two levels.
constexpr int kMaxLods = 2;

// Bytes of an unordered map: its bucket array and one node per entry.
template <typename Map>
uint64_t TableBytes(const Map& map) {
  // An estimate: one pointer per bucket, and per entry the stored pair plus one link. Heap memory
  // owned by keys or values is not included, so ComputeMemoryUsage adds the key texts itself.
  return map.bucket_count() * sizeof(void*) +
         map.size() * (sizeof(typename Map::value_type) + sizeof(void*));
}

void SetFirstLevel(GeometryInfo& info, uint32_t vertexCount, uint32_t indexCount,
                   bool noInstancing) {
  // Offset 0 is not written, so the info must arrive with zeros there. A mesh of 24 vertices and
  // 36 indices gives vertex offsets 0, 24 and index offsets 0, 36.
  info.vertexOffsets[1] = vertexCount;
  info.indexOffsets[1] = indexCount;
  info.lodCount = 1;
  info.noInstancing = noInstancing;
}

// A material's arrays while its levels are gathered.
struct LodArrays {
  std::vector<csg::CsgVoxelVertex> vertices;
  // Already shifted to count from the start of vertices, across levels.
  std::vector<uint32_t> indices;
};

}  // namespace

std::shared_ptr<Material> GeometryCreationUtils::CreateMaterial(const char* name) {
  ASSERT(_factory);
  return _factory->CreateMaterial(name);
}

std::shared_ptr<Geometry> GeometryCreationUtils::CreateGeometry(const csg::CsgVoxelVertex* vertices,
                                                                const uint32_t* indices,
                                                                const GeometryInfo& info) {
  ASSERT(_factory);
  return _factory->CreateGeometry(vertices, indices, info);
}

bool GeometryCreationUtils::GetSharedGeometry(const GeometryKey& key, GeometryInfo& out) const {
  const auto found = _geometryCache.find(key);
  if (found == _geometryCache.end()) {
    LOG(renderer.pipeline, log::kSpam)
        << "(!!) could not find shared geometry for key" << key.GetText();
    return false;
  }
  LOG(renderer.pipeline, log::kSpam) << "found shared geometry for key" << key.GetText();
  // The copy shares the engine geometry through its pointer. On a miss out stays untouched, which
  // lets the callers go on to fill the same info.
  out = found->second;
  return true;
}

void GeometryCreationUtils::CacheGeometry(const GeometryKey& key, const GeometryInfo& info) {
  LOG(renderer.pipeline, log::kSpam) << "caching geometry for key " << key.GetText();
  ASSERT_SITE(_geometryCache.find(key) == _geometryCache.end(), kCacheGeometryUnique);
  _geometryCache.insert_or_assign(key, info);
}

void GeometryCreationUtils::CreateMeshGeometry(GeometryInfo& info, csg::Mesh& mesh,
                                               bool noInstancing) {
  const csg::Mesh::Geometry g = mesh.GetGeometry();
  SetFirstLevel(info, g.vertexCount, g.indexCount, noInstancing);
  info.geometry = CreateGeometry(g.vertices, g.indices, info);
}

void GeometryCreationUtils::CreateCachedMeshGeometry(GeometryInfo& info, const GeometryKey& key,
                                                     csg::Mesh& mesh, bool noInstancing) {
  // On a hit the mesh and noInstancing are ignored and the flag cached with the key applies, so
  // whatever must differ has to be part of the key.
  if (GetSharedGeometry(key, info)) return;
  CreateMeshGeometry(info, mesh, noInstancing);
  CacheGeometry(key, info);
}

void GeometryCreationUtils::CreateCachedObjGeometry(GeometryInfo& info, const GeometryKey& key,
                                                    std::istream& in, bool noInstancing) {
  // A hit returns before anything is read from the stream.
  if (GetSharedGeometry(key, info)) return;
  const ObjMesh obj = ReadObj(in);
  SetFirstLevel(info, static_cast<uint32_t>(obj.vertices.size()),
                static_cast<uint32_t>(obj.indices.size()), noInstancing);
  info.geometry = CreateGeometry(obj.vertices.data(), obj.indices.data(), info);
  CacheGeometry(key, info);
}

void GeometryCreationUtils::GetSharedGeometryMap(std::shared_ptr<GeometryByMaterial>& result,
                                                 const GeometryKey& key,
                                                 const MaterialOverrides& overrides,
                                                 const ColorReplacements& replacements,
                                                 const MeshGenerator& generator, bool noInstancing,
                                                 int lodCount) {
  GeometryKey full = key;
  // The map iterates in colour order, so equal overrides always extend the key in the same way.
  for (const auto& [color, material] : overrides) {
    full.Add("color", color);
    full.Add("material", material.c_str());
  }
  // Replacements are baked into the vertex colours, so they tell geometry
  // apart as much as the matrices do.
  ColorReplacements sorted = replacements;
  // Callers may pass the pairs in any order; sorting makes (5, 1), (2, 9) and (2, 9), (5, 1) yield
  // the same key.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [from, to] : sorted) {
    full.Add("replace", csg::Color3(from));
    full.Add("with", csg::Color3(to));
  }
  const auto found = _sharedGeometry.find(full);
  if (found != _sharedGeometry.end()) {
    LOG(renderer.pipeline, log::kSpam)
        << "(generator) found shared geometry for key" << key.GetText();
    result = found->second;
    return;
  }
  // The replacements go into the key only, so the generator has to apply them to the colours
  // itself.
  BuildLodGeometry(result, overrides, generator, noInstancing, lodCount);
  // The cache and its callers hold the same map object; a change made through one holder shows up
  // for all.
  _sharedGeometry.emplace(full, result);
  LOG(renderer.pipeline, log::kSpam)
      << "(generator) saving shared geometry for key" << key.GetText();
}

void GeometryCreationUtils::BuildLodGeometry(std::shared_ptr<GeometryByMaterial>& result,
                                             const MaterialOverrides& /*overrides*/,
                                             const MeshGenerator& generator, bool noInstancing,
                                             int lodCount) {
  result = std::make_shared<GeometryByMaterial>();
  std::unordered_map<core::StaticString, LodArrays, core::StaticString::Hash> arrays;
  // A lodCount of 3 runs the generator twice, for levels 0 and 1; zero or less leaves the result
  // empty.
  const int levels = std::min(lodCount, kMaxLods);
  for (int i = 0; i < levels; ++i) {
    // A material without meshes at this level gets an empty range.
    for (auto& entry : *result) {
      GeometryInfo& info = entry.second;
      info.vertexOffsets[i + 1] = info.vertexOffsets[i];
      info.indexOffsets[i + 1] = info.indexOffsets[i];
    }
    MeshesByMaterialName meshes;
    generator(meshes, i);
    for (const auto& [material, mesh] : meshes) {
      // Skipped before the lookup below, so a null mesh creates no entry for its material.
      if (!mesh) continue;
      const csg::Mesh::Geometry g = mesh->GetGeometry();
      GeometryInfo& info = (*result)[material];
      // The number of levels built, even if this material has meshes in only one of them.
      info.lodCount = levels;
      info.noInstancing = noInstancing;
      // With 100 vertices at level 0 and 40 at level 1 the offsets become 0, 100, 140. A material
      // first seen at level 1 still has 0 at offset 1, so its level 0 is empty.
      info.vertexOffsets[i + 1] = info.vertexOffsets[i] + g.vertexCount;
      info.indexOffsets[i + 1] = info.indexOffsets[i] + g.indexCount;
      LodArrays& out = arrays[material];
      // Must be taken before the insert: with 100 vertices already gathered, the new indices 0, 1,
      // 2 are stored as 100, 101, 102.
      const auto base = static_cast<uint32_t>(out.vertices.size());
      out.vertices.insert(out.vertices.end(), g.vertices, g.vertices + g.vertexCount);
      for (uint32_t k = 0; k < g.indexCount; ++k) out.indices.push_back(g.indices[k] + base);
    }
    // Back to the pool, cleared, unless the generator kept them too.
    for (auto& entry : meshes) {
      csg::PooledMesh back(std::move(entry.second));
    }
  }
  // Runs after the last level because one engine geometry covers all levels of a material, and its
  // arrays and offsets are complete only now.
  for (auto& [material, info] : *result) {
    const LodArrays& a = arrays[material];
    info.geometry = CreateGeometry(a.vertices.data(), a.indices.data(), info);
  }
}

void GeometryCreationUtils::ComputeMemoryUsage(dm::MemoryProfile& report) const {
  uint64_t bytes = sizeof(*this) + TableBytes(_geometryCache) + TableBytes(_sharedGeometry);
  for (const auto& entry : _geometryCache) bytes += entry.first.GetText().capacity();
  for (const auto& [key, shared] : _sharedGeometry) {
    bytes += key.GetText().capacity();
    // Counts a shared map in full even when callers hold it too; the vertex and index data of the
    // geometries is not part of the sum.
    if (shared) bytes += TableBytes(*shared);
  }
  report["Pipeline"][this] = bytes;
}

// Maps already handed out stay valid for their holders, but the next request for an equal key
// builds new geometry that is not shared with them.
void GeometryCreationUtils::ClearCaches() {
  _geometryCache.clear();
  _sharedGeometry.clear();
}

}  // namespace veldrin::game_engine
