// ModelLayer: the strong form; its layer, transparency and models.
#include <memory>
#include <stdexcept>
#include <string>

#include "lib/lua/om/container_fields.h"
#include "lib/lua/om/lua_iteration.h"
#include "lib/lua/om/object_class.h"
#include "lib/lua/om/register_lua_type.h"
#include "om/components/model_layer.h"

// Binds ModelLayer to Lua as a class held by shared reference, so a script's handle keeps its
// layer alive. The setters work on the native fields by index and return the same reference, which
// lets calls be chained. RegisterLuaType binds the members, while AddLuaIteration puts the walks
// over the models on the class table.
VELDRIN_LUA_TYPE_NAME("class veldrin::om::ModelLayer", veldrin::om::ModelLayer)

namespace veldrin::lua::om {

namespace {

using ::veldrin::om::ModelLayer;
using LayerPtr = std::shared_ptr<ModelLayer>;

// Positions in ModelLayer::Fields(), from which FieldOf picks the member; they must follow that
// table's order.
constexpr size_t kLayer = 0;
constexpr size_t kModels = 1;
constexpr size_t kTransparent = 2;

// Returns the reference for use in one expression. The message is built only when the pointer is
// null.
LayerPtr Locked(const LayerPtr& layer, const char* member) {
  if (!layer) throw std::invalid_argument(NativeReferenceError("model_layer", member));
  return layer;
}

// Serves as __tostring, so a null layer yields a text here where the setters throw.
std::string LayerText(const LayerPtr& layer) {
  return layer ? ToText(*layer) : std::string("[ModelLayer]");
}

// Saves and the renderer name layers by number: only the five exist.
LayerPtr SetLayer(const LayerPtr& layer, int value) {
  // Checked first, so a null layer is reported before a bad number.
  Locked(layer, "set_layer");
  // NUM__LAYERS is a count and is refused although scripts can read it: 4 passes, 5 throws.
  if (value < ModelLayer::SKELETON || value >= ModelLayer::NUM__LAYERS) {
    throw std::invalid_argument("model layer " + std::to_string(value) + " is not between 0 and 4");
  }
  detail::FieldOf<ModelLayer, kLayer>(*layer) = static_cast<ModelLayer::Layer>(value);
  return layer;
}

LayerPtr SetTransparent(const LayerPtr& layer, bool transparent) {
  detail::FieldOf<ModelLayer, kTransparent>(*Locked(layer, "set_transparent")) = transparent;
  return layer;
}

LayerPtr AddModel(const LayerPtr& layer, const std::string& model) {
  auto& models = detail::FieldOf<ModelLayer, kModels>(*Locked(layer, "add_model"));
  // Adding a model twice leaves a single entry and does not reach Insert.
  if (!models.Contains(model)) models.Insert(model);
  return layer;
}

LayerPtr RemoveModel(const LayerPtr& layer, const std::string& model) {
  detail::FieldOf<ModelLayer, kModels>(*Locked(layer, "remove_model")).Remove(model);
  return layer;
}

}  // namespace

template <>
luabind::scope RegisterLuaType<ModelLayer>(lua_State* L) {
  auto bound = RegisterObjectClass<ModelLayer, ObjectForm::kStrong>(L, "ModelLayer", &LayerText);
  bound.enum_(
      "Layer")[luabind::value("SKELETON", ModelLayer::SKELETON),
               luabind::value("SKIN", ModelLayer::SKIN), luabind::value("HAT", ModelLayer::HAT),
               luabind::value("CLOTHING", ModelLayer::CLOTHING),
               luabind::value("ARMOR", ModelLayer::ARMOR),
               luabind::value("CLOAK", ModelLayer::CLOAK),
               luabind::value("NUM__LAYERS", ModelLayer::NUM__LAYERS)];
  bound.def("get_layer", &detail::GetField<ModelLayer, kLayer>)
      .def("set_layer", &SetLayer)
      .def("get_transparent", &detail::GetField<ModelLayer, kTransparent>)
      .def("set_transparent", &SetTransparent)
      .def("add_model", &AddModel)
      .def("remove_model", &RemoveModel);
  // Added in two steps, here the count and below the traces, which keeps the traces together after
  // the other members.
  AddContainerField<ModelLayer, kModels>(bound, "model", kNumItems);
  // Two overloads: one takes a category, the other passes 5 for it.
  bound.def("trace_layer", &detail::TraceField<ModelLayer, kLayer>)
      .def("trace_layer", &detail::TraceFieldAsync<ModelLayer, kLayer>);
  AddContainerField<ModelLayer, kModels>(bound, "model", kTraceItems);
  bound.def("trace_transparent", &detail::TraceField<ModelLayer, kTransparent>)
      .def("trace_transparent", &detail::TraceFieldAsync<ModelLayer, kTransparent>);
  return std::move(bound);
}

template <>
void AddLuaIteration<ModelLayer>(lua_State* L, const luabind::object& classTable) {
  SetContainerIteration<ModelLayer, kModels>(L, classTable, "model", kEachItem | kFirstItem);
}

}  // namespace veldrin::lua::om
