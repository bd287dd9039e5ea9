/*
 * Creates render nodes and models beneath a parent node on behalf of scripts. Each function checks
 * the parent; those that need geometry or resources fetch the client's render services through
 * Process, which throws when they are absent. Voxel regions and script meshes are meshed or added
 * anew on each call, while OBJ files and Qubicle matrices go through a geometry cache, so repeated
 * calls share one geometry but get a model each. Bad arguments and missing services throw; a model
 * path that is invalid, or a matrix that is not in its file, gives a null result.
 */
#include "client/lua/lua_node_creation.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "client/lua/client_parts.h"
#include "client/lua/cubemitter_node.h"
#include "client/lua/lua_client.h"
#include "client/renderer/render_host.h"
#include "csg/color.h"
#include "csg/mesh.h"
#include "csg/point.h"
#include "csg/region.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/legacy_game_engine/geometry_creation_utils.h"
#include "game_engine/legacy_game_engine/geometry_info.h"
#include "game_engine/legacy_game_engine/geometry_key.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/register.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "resources/exception.h"
#include "resources/resource_manager.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::game_engine::DebugShapesNode",
                      veldrin::game_engine::DebugShapesNode)

namespace veldrin::lua::client {
namespace {

using game_engine::DebugShapesNode;
using game_engine::GeometryCreationUtils;
using game_engine::GeometryInfo;
using game_engine::GeometryKey;
using game_engine::RenderModel;
using game_engine::RenderNode;
using NodePtr = std::shared_ptr<RenderNode>;
using ModelPtr = std::shared_ptr<RenderModel>;

constexpr const char* kVoxelMaterial = "materials/voxel.material.json";

// A parent that is nil or whose node is gone would be used as null.
const NodePtr& Parent(const NodePtr& parent, const char* function) {
  // Hands the same reference back, so the check can stand inside an argument list.
  if (!parent) throw std::invalid_argument(std::string("invalid reference in ") + function);
  return parent;
}

// The render side's shared geometry and resources, as the client handed
// them to its render host.
const ::veldrin::client::RenderProcess& Process(lua_State* L, const char* function) {
  const ::veldrin::client::RenderProcess& process =
      GetClientParts(L, function).renderHost.GetProcess();
  // Both services are tested together, so callers may dereference either one without a check of
  // their own.
  if (!process.geometry || !process.resources) {
    throw std::logic_error(std::string(function) + ": the client has no render services");
  }
  return process;
}
// For callers that need only the geometry side; it throws as Process does, naming the script's
// function.
GeometryCreationUtils& Utils(lua_State* L, const char* function) {
  return *Process(L, function).geometry;
}

ModelPtr AddSharedGeometry(const NodePtr& parent, const GeometryInfo& info) {
  // The model starts without geometry and receives the shared one on the next line. The parent
  // must have passed Parent before this.
  ModelPtr model = parent->AddRenderModel(nullptr);
  model->AddVoxelMesh(info, kVoxelMaterial);
  return model;
}

ModelPtr CreateVoxelNode(lua_State* L, const NodePtr& parent, const csg::Region3& region,
                         const std::string& material, const csg::Point3& origin) {
  // Checked first, so that a bad parent costs no meshing.
  Parent(parent, "create_voxel_node");
  // A pooled scratch mesh, held only for this call.
  csg::PooledMesh mesh(csg::AcquireMesh());
  // The origin goes in negated: (1, 0, 2) is passed as (-1, 0, -2), so that point of the region
  // becomes the node's own zero.
  csg::RegionToMesh(ToIntArgument(region, "create_voxel_node"), *mesh, -origin, false, 0);
  return Utils(L, "create_voxel_node").AddMeshNode(parent, *mesh, material.c_str());
}

std::shared_ptr<::veldrin::client::CubemitterNode> CreateCubemitter(const NodePtr& parent,
                                                                    const std::string& path) {
  Parent(parent, "create_cubemitter");
  // The script holds this wrapper around the new particle system, not the system itself; its
  // methods are those of the `Cubemitter` class.
  return std::make_shared<::veldrin::client::CubemitterNode>(
      parent->AddParticleSystem(path.c_str()));
}

ModelPtr CreateObjRenderNode(lua_State* L, const NodePtr& parent, const std::string& path) {
  Parent(parent, "create_obj_render_node");
  res::ResourceManager& resources = *Process(L, "create_obj_render_node").resources;
  std::string canonical;
  std::shared_ptr<std::istream> stream;
  try {
    // Both steps sit in one try block, so a path that cannot be resolved and one that cannot be
    // opened as a resource end alike when they throw InvalidFilePath. Other exceptions go on to
    // the caller.
    canonical = resources.ConvertToCanonicalPath(path, ".obj");
    stream = resources.OpenResource(canonical);
  } catch (const res::InvalidFilePath&) {
    return nullptr;
  }
  GeometryKey key;
  // The canonical path is the key, so two spellings that resolve to the same file share one
  // geometry.
  key.Add("obj filename", canonical);
  GeometryInfo info;
  Utils(L, "create_obj_render_node").CreateCachedObjGeometry(info, key, *stream, false);
  return AddSharedGeometry(parent, info);
}

// One geometry per file, matrix and origin (to 2 decimals) for the whole
// run.
ModelPtr CreateQubicleMatrixNode(lua_State* L, const NodePtr& parent, const std::string& path,
                                 const std::string& matrixName, const csg::Point3& origin) {
  Parent(parent, "create_qubicle_matrix_node");
  std::shared_ptr<voxel::QubicleFile> file;
  try {
    // An invalid path gives null here too, but missing render services still throw, since only
    // InvalidFilePath is caught.
    file = Process(L, "create_qubicle_matrix_node").resources->LookupQubicleFile(path);
  } catch (const res::InvalidFilePath&) {
    return nullptr;
  }
  // `matrix` is a plain pointer into the file; the local `file` keeps it valid until the mesh is
  // built.
  const voxel::QubicleMatrix* matrix = file ? file->GetMatrix(matrixName) : nullptr;
  if (!matrix) return nullptr;

  GeometryKey key;
  // The origin is worked into the vertices below, so the same matrix with another origin needs a
  // geometry of its own.
  key.Add("origin", origin);
  // By name: a matrix read again after a resource reset may sit where
  // another model's matrix was.
  key.Add("matrix", file->GetPath() + "/" + matrix->GetName());
  GeometryInfo info;
  GeometryCreationUtils& utils = Utils(L, "create_qubicle_matrix_node");
  // On a hit `info` is already filled in and the painting and meshing are skipped.
  if (!utils.GetSharedGeometry(key, info)) {
    // Turns the matrix into a region of coloured voxels, the form RegionToMesh takes.
    const csg::Region3i painted = voxel::QubicleBrush(matrix).SetPositionMode(1).PaintOnce();
    csg::PooledMesh mesh(csg::AcquireMesh());
    csg::RegionToMesh(painted, *mesh, -origin, true, 0);
    utils.CreateMeshGeometry(info, *mesh, false);
    // Without this entry the next call with the same key would mesh the matrix again.
    utils.CacheGeometry(key, info);
  }
  return AddSharedGeometry(parent, info);
}

NodePtr CreateDesignationNodeWithFlag(lua_State* L, const NodePtr& parent,
                                      const csg::Region2& region, const csg::Color4& outline,
                                      const csg::Color4& stripes, int flag) {
  // C++17 evaluates Utils before the arguments, so missing render services are reported ahead of a
  // bad parent. In `create_voxel_node` it is the other way round.
  return Utils(L, "create_designation_node")
      .CreateDesignationNode(Parent(parent, "create_designation_node"), region, outline, stripes,
                             flag != 0);
}

NodePtr CreateDesignationNode(lua_State* L, const NodePtr& parent, const csg::Region2& region,
                              const csg::Color4& outline, const csg::Color4& stripes) {
  // The form without a flag behaves as flag 1. Any nonzero flag counts as true, so 2 gives the
  // same result.
  return CreateDesignationNodeWithFlag(L, parent, region, outline, stripes, 1);
}

NodePtr CreateSelectionNode(lua_State* L, const NodePtr& parent, const csg::Region2& region,
                            const csg::Color4& fill, const csg::Color4& border) {
  return Utils(L, "create_selection_node")
      .CreateSelectionNode(Parent(parent, "create_selection_node"), region, fill, border);
}

NodePtr CreateStockpileNode(lua_State* L, const NodePtr& parent, const csg::Region2& region,
                            const csg::Color4& fill, const csg::Color4& border) {
  return Utils(L, "create_stockpile_node")
      .CreateStockpileNode(Parent(parent, "create_stockpile_node"), region, fill, border);
}

NodePtr CreateRegionOutlineNode(lua_State* L, const NodePtr& parent, const csg::Region3& region,
                                const csg::Color4& first, const csg::Color4& second,
                                const std::string& material, int flag) {
  // The material is the script's choice here, unlike in `create_mesh_node`, which uses the fixed
  // voxel material. The c_str pointer is good only for the duration of the call.
  return Utils(L, "create_region_outline_node")
      .CreateRegionOutlineNode(Parent(parent, "create_region_outline_node"), region, first, second,
                               material.c_str(), flag != 0);
}

// Works on the script's own mesh by reference, without a pooled copy; its coordinates go in as
// they are, with no origin to subtract.
ModelPtr CreateMeshNode(lua_State* L, const NodePtr& parent, csg::Mesh& mesh) {
  return Utils(L, "create_mesh_node")
      .AddMeshNode(Parent(parent, "create_mesh_node"), mesh, kVoxelMaterial);
}

// The node's own operations answer whether the handle was a debug-shapes
// node; scripts get nothing back.
void DestroyShapes(DebugShapesNode& node) { node.Destroy(); }
void ClearShapes(DebugShapesNode& node) { node.Clear(); }
void AddLine(DebugShapesNode& node, const csg::Point3& from, const csg::Point3& to,
             const csg::Color4& colour) {
  node.AddLine(from, to, colour);
}
// Scripts know the node's Commit as `create_buffers`.
void CreateBuffers(DebugShapesNode& node) { node.Commit(); }

}  // namespace

luabind::scope NodeCreationFunctions() {
  using luabind::def;
  // Held by shared pointer, so a script's handle shares ownership of the node; `destroy` ends the
  // shapes without waiting for Lua to free the handle.
  auto shapes = RegisterType<DebugShapesNode, std::shared_ptr<DebugShapesNode>>("DebugShapesNode");
  shapes.def("destroy", &DestroyShapes)
      .def("clear", &ClearShapes)
      .def("add_line", &AddLine)
      .def("create_buffers", &CreateBuffers);
  // `create_designation_node` is listed twice on purpose: luabind picks the overload by the
  // arguments, four from the script or five with the flag. The lua_State parameter is filled in by
  // luabind and does not count.
  return def("create_voxel_node", &CreateVoxelNode), def("create_cubemitter", &CreateCubemitter),
         def("create_obj_render_node", &CreateObjRenderNode),
         def("create_qubicle_matrix_node", &CreateQubicleMatrixNode),
         def("create_designation_node", &CreateDesignationNode),
         def("create_designation_node", &CreateDesignationNodeWithFlag),
         def("create_selection_node", &CreateSelectionNode),
         def("create_region_outline_node", &CreateRegionOutlineNode),
         def("create_mesh_node", &CreateMeshNode),
         def("create_stockpile_node", &CreateStockpileNode), std::move(shapes);
}

}  // namespace veldrin::lua::client
