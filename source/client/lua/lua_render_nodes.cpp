/*
 * Builds the Lua classes for scene nodes and the helpers that other node bindings can share.
 * Chainable setters take the raw Lua argument, get the C++ node out of it, change it and return
 * the same Lua value, so a script can write several calls in a row. Getters, node factories and
 * downcasts take the node by reference and return a result of their own. RenderNodeClasses only
 * describes the classes; they come into being when the caller puts the returned scope into a
 * luabind module, as OpenRenderer does at the top level.
 */
#include "client/lua/lua_render_nodes.h"

#include <memory>
#include <stdexcept>

#include "csg/cube.h"
#include "csg/matrix4.h"
#include "csg/point.h"
#include "game_engine/billboard.h"
#include "game_engine/camera.h"
#include "game_engine/debug_shapes_node.h"
#include "game_engine/game_engine.h"
#include "game_engine/light.h"
#include "game_engine/material.h"
#include "game_engine/render_model.h"
#include "game_engine/render_node.h"
#include "game_engine/text_node.h"
#include "lib/lua/register.h"

namespace veldrin::lua::client {
namespace {

using game_engine::Billboard;
using game_engine::RenderModel;
using game_engine::RenderNode;
using game_engine::TextNode;

// Returns string literals, so the pointer stays valid. With no default label a compiler can warn
// about an enumerator that is not handled; UNKNOWN and values outside the enum end at "unknown".
const char* TypeName(RenderNode::NodeType type) {
  switch (type) {
    case RenderNode::GROUP:
      return "group";
    case RenderNode::MODEL:
      return "model";
    case RenderNode::MESH:
      return "mesh";
    case RenderNode::JOINT:
      return "joint";
    case RenderNode::LIGHT:
      return "light";
    case RenderNode::CAMERA:
      return "camera";
    case RenderNode::PARTICLE_SYSTEM:
      return "particle_system";
    case RenderNode::BILLBOARD:
      return "billboard";
    case RenderNode::TEXT:
      return "text";
    case RenderNode::DEBUG_SHAPES:
      return "debug_shapes";
    case RenderNode::UNKNOWN:
      break;
  }
  return "unknown";
}

std::string GetType(RenderNode& node) { return TypeName(node.GetType()); }

std::string GetName(RenderNode& node) {
  // Building a std::string from a null pointer is undefined, so a null name becomes the empty
  // string.
  const char* name = node.GetName();
  return name ? name : "";
}

std::string ToString(RenderNode& node) { return NodeText(node); }

// Takes the argument rather than a RenderNode&, because a reference would lose the Lua value that
// has to be returned. With it, `node:set_name("a"):set_visible(false)` acts on one node.
luabind::object SetName(const luabind::argument& self, const std::string& name) {
  NodeOf(self).SetName(name.c_str());
  return Itself(self);
}

luabind::object SetPosition(const luabind::argument& self, const csg::Point3& position) {
  NodeOf(self).SetPosition(position);
  return Itself(self);
}

luabind::object SetRotation(const luabind::argument& self, const csg::Point3& degrees) {
  NodeOf(self).SetRotation(degrees);
  return Itself(self);
}

luabind::object SetScale(const luabind::argument& self, const csg::Point3& scale) {
  NodeOf(self).SetScale(scale);
  return Itself(self);
}

// Shares the Lua name set_transform with SetTransformMatrix; luabind tells them apart by their
// arguments, nine numbers here and one matrix there.
luabind::object SetTransformParts(const luabind::argument& self, float tx, float ty, float tz,
                                  float rx, float ry, float rz, float sx, float sy, float sz) {
  NodeOf(self).SetTransform(tx, ty, tz, rx, ry, rz, sx, sy, sz);
  return Itself(self);
}

luabind::object SetTransformMatrix(const luabind::argument& self, const csg::Matrix4& matrix) {
  NodeOf(self).SetTransform(matrix);
  return Itself(self);
}

luabind::object SetVisible(const luabind::argument& self, bool visible) {
  NodeOf(self).SetVisible(visible);
  return Itself(self);
}

luabind::object SetCastsShadows(const luabind::argument& self, bool on) {
  NodeOf(self).SetCastsShadows(on);
  return Itself(self);
}

luabind::object SetCanQuery(const luabind::argument& self, bool on) {
  NodeOf(self).SetCanQuery(on);
  return Itself(self);
}

csg::Cube3 GetAabb(RenderNode& node) {
  csg::Cube3 box = node.GetAABB();
  // Cleared on the local copy, so scripts see the tag 0 whatever the node's own box carries.
  box.tag = 0;
  return box;
}

luabind::object SetAabb(const luabind::argument& self, const csg::Cube3& box) {
  // Rebuilt from the two corners, so a tag set on the script's box is not passed to the node.
  NodeOf(self).SetAABB(csg::Cube3(box.min, box.max));
  return Itself(self);
}

void Destroy(RenderNode& node) { node.Destroy(); }

std::shared_ptr<RenderNode> AddGroupNode(RenderNode& node, const std::string& name) {
  return node.AddGroupNode(name.c_str());
}

std::shared_ptr<game_engine::DebugShapesNode> AddDebugShapesNode(RenderNode& node,
                                                                 const std::string& name) {
  return node.AddDebugShapesNode(name.c_str());
}

std::shared_ptr<game_engine::Light> AddDirectionalLight(RenderNode& node, const std::string& name) {
  return node.AddDirectionalLight(name.c_str());
}

std::shared_ptr<game_engine::Light> AddAnimatedLight(RenderNode& node, const std::string& name,
                                                     const std::string& resource) {
  return node.AddAnimatedLight(name.c_str(), resource.c_str());
}

std::shared_ptr<TextNode> AddTextNode(RenderNode& node, const std::string& name) {
  return node.AddTextNode(name.c_str());
}

// The same facade node as a kind; empty when it is not one.
template <typename Kind>
std::shared_ptr<Kind> As(RenderNode& node) {
  // Shares ownership with the pointers that already hold the node, so the result is another view
  // of it and not a second owner with its own count. shared_from_this needs the node to be held by
  // a shared pointer already.
  return std::dynamic_pointer_cast<Kind>(node.shared_from_this());
}

void SetModelScale(RenderModel& model, float scale) { model.SetModelScale(scale); }

luabind::object SetMaterial(const luabind::argument& self, const std::string& path) {
  // Cast straight to RenderModel, since NodeOf yields the base class and its error would not name
  // the member.
  auto* model = luabind::object_cast<RenderModel*>(self);
  if (!model) throw std::invalid_argument("set_material: no render model");
  // Without an engine no material is made: the model is left as it is and the call still returns
  // the object, so a chain of calls goes on.
  game_engine::GameEngine* engine = game_engine::GameEngine::FindInstance();
  // Shared by path: the facade hands every model of one path one material.
  if (engine) model->SetMaterial(engine->CreateMaterial(path.c_str()));
  return Itself(self);
}

std::shared_ptr<game_engine::Material> GetMaterial(Billboard& billboard) {
  return billboard.GetMaterial();
}

}  // namespace

RenderNode& NodeOf(const luabind::argument& self) {
  // A RenderModel, TextNode or Billboard value converts as well, because those classes are
  // registered with RenderNode as their base. The test below catches a value that converts to a
  // null pointer.
  auto* node = luabind::object_cast<RenderNode*>(self);
  if (!node) throw std::invalid_argument("no render node");
  return *node;
}

luabind::object Itself(const luabind::argument& self) {
  lua_State* L = self.interpreter();
  // Pushed so that from_stack can take its own reference to the value. The pop then removes the
  // stack copy, which leaves the stack as high as before while the returned object stays valid.
  self.push(L);
  luabind::object value(luabind::from_stack(L, -1));
  lua_pop(L, 1);
  return value;
}

std::string NodeText(const RenderNode& node) {
  const char* name = node.GetName();
  // A group node 12 with a null name gives [RenderNode(group)  #12 ""], so the quotes are there
  // even without a name.
  return std::string("[RenderNode(") + TypeName(node.GetType()) + ")  #" + ToText(node.GetNode()) +
         " \"" + (name ? name : "") + "\"]";
}

luabind::scope RenderNodeClasses() {
  using luabind::bases;
  using luabind::class_;
  // Comes first here and in the returned scope: luabind has to know a base class before it
  // registers a class derived from it.
  class_<RenderNode, std::shared_ptr<RenderNode>> node(ClassName("RenderNode"));
  node.def("__tostring", &ToString)
      .def("get_type", &GetType)
      .def("get_name", &GetName)
      .def("set_name", &SetName)
      .def("set_position", &SetPosition)
      .def("set_rotation", &SetRotation)
      .def("set_scale", &SetScale)
      .def("set_transform", &SetTransformParts)
      .def("set_transform", &SetTransformMatrix)
      .def("set_visible", &SetVisible)
      .def("set_casts_shadows", &SetCastsShadows)
      .def("set_can_query", &SetCanQuery)
      .def("get_aabb", &GetAabb)
      .def("set_aabb", &SetAabb)
      .def("destroy", &Destroy)
      .def("add_group_node", &AddGroupNode)
      .def("add_debug_shapes_node", &AddDebugShapesNode)
      .def("add_directional_light", &AddDirectionalLight)
      .def("add_animated_light", &AddAnimatedLight)
      .def("add_text_node", &AddTextNode)
      .def("as_model", &As<RenderModel>)
      .def("as_debug_shapes", &As<game_engine::DebugShapesNode>)
      .def("as_camera", &As<game_engine::Camera>)
      .def("as_light", &As<game_engine::Light>)
      .def("as_billboard", &As<Billboard>);

  // Naming the base gives a model the members registered above, including the chainable setters,
  // which reach it through NodeOf.
  class_<RenderModel, bases<RenderNode>, std::shared_ptr<RenderModel>> model(
      ClassName("RenderModel"));
  model.def("set_model_scale", &SetModelScale).def("set_material", &SetMaterial);

  // Adds no members of its own; the class has to exist so that the result of add_text_node can be
  // handed to Lua.
  class_<TextNode, bases<RenderNode>, std::shared_ptr<TextNode>> text(ClassName("TextNode"));

  class_<Billboard, bases<RenderNode>, std::shared_ptr<Billboard>> billboard(
      ClassName("Billboard"));
  billboard.def("get_material", &GetMaterial);

  // luabind overloads the comma operator to join the four into one scope, in the order written.
  return std::move(node), std::move(model), std::move(text), std::move(billboard);
}

}  // namespace veldrin::lua::client
