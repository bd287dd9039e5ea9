/*
 * Gives Lua scripts three kinds of voxel brush and converts between the doubles scripts work with
 * and the integers the brushes take. A script creates a brush from a colour text or a model path,
 * adjusts a model brush through setters that hand back the same shared reference, and paints it
 * into a region. A model brush travels with its file, so the reference a script holds is enough to
 * keep both usable. A bad path, paint mode or out-of-range coordinate ends in an error instead of
 * reaching the brush.
 */
#include "lib/lua/voxel/lua_voxel.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "csg/color.h"
#include "csg/point.h"
#include "csg/region.h"
#include "csg/util.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/lua_values.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/voxel/color_brush.h"
#include "lib/voxel/nine_grid_brush.h"
#include "lib/voxel/qubicle_brush.h"
#include "lib/voxel/qubicle_file.h"
#include "resources/exception.h"
#include "resources/resource_manager.h"

// Scripts read these texts through get_type_name(), the leading "class" included, so changing one
// changes what they see.
VELDRIN_LUA_TYPE_NAME("class veldrin::voxel::ColorBrush", veldrin::voxel::ColorBrush)
VELDRIN_LUA_TYPE_NAME("class veldrin::voxel::QubicleBrush", veldrin::voxel::QubicleBrush)
VELDRIN_LUA_TYPE_NAME("class veldrin::voxel::NineGridBrush", veldrin::voxel::NineGridBrush)

namespace veldrin::lua::voxel {
namespace {

using ::veldrin::voxel::ColorBrush;
using ::veldrin::voxel::NineGridBrush;
using ::veldrin::voxel::QubicleBrush;
using ::veldrin::voxel::QubicleFile;

using QubiclePtr = std::shared_ptr<QubicleBrush>;
using NineGridPtr = std::shared_ptr<NineGridBrush>;

// Both caught exceptions leave `file` null, as does a lookup that returns null, so these cases
// meet at the check below and give one error that names the path. Other exceptions pass through.
// The result is therefore never null, which WithModel needs because it dereferences the file.
std::shared_ptr<QubicleFile> LookUpModel(const std::string& path) {
  std::shared_ptr<QubicleFile> file;
  try {
    file = ::veldrin::res::ResourceManager::GetInstance().LookupQubicleFile(path);
  } catch (const ::veldrin::res::InvalidFilePath&) {
    // A damaged file keeps the reader's own error; a path that resolves to
    // no file (a missing file, an alias the manifest lacks) is turned into ours.
  } catch (const ::veldrin::res::InvalidAlias&) {
  }
  if (!file) throw std::logic_error("could not find qubicle file " + path);
  return file;
}

// The brushes point into their model file without owning it; one block
// holds both, so the brush Lua holds keeps its file alive.
template <typename Brush>
std::shared_ptr<Brush> WithModel(std::shared_ptr<QubicleFile> file) {
  struct Held {
    explicit Held(std::shared_ptr<QubicleFile> model) : file(std::move(model)), brush(*file) {}
    // The order of these two members matters. `file` is initialised first, so `*file` is valid
    // when the brush is built from it, and it is destroyed last, after the brush that points into
    // it.
    std::shared_ptr<QubicleFile> file;
    Brush brush;
  };
  auto held = std::make_shared<Held>(std::move(file));
  // The aliasing constructor: the pointer is to the brush, but the count is that of the whole
  // block. Dropping the last reference destroys the brush and then lets go of the file.
  return std::shared_ptr<Brush>(held, &held->brush);
}

// Nothing is refused here; FromString decides what a text means. The tests have 'red' give colour
// 0 and '#0a0b0cff' lose its last two digits.
std::shared_ptr<ColorBrush> CreateColorBrush(const std::string& color) {
  return std::make_shared<ColorBrush>(csg::Color3::FromString(color));
}
QubiclePtr CreateQubicleBrush(const std::string& path) {
  return WithModel<QubicleBrush>(LookUpModel(path));
}
NineGridPtr CreateNineGridBrush(const std::string& path) {
  return WithModel<NineGridBrush>(LookUpModel(path));
}

// Brushes paint integer regions while scripts hold Region3, so each paint result is converted on
// the way out and each stencil on the way in.
csg::Region3 ColorPaintOnce(const ColorBrush& brush) { return csg::ToFloat(brush.PaintOnce()); }
csg::Region3 ColorPaintThroughStencil(const ColorBrush& brush, const csg::Region3& stencil) {
  return csg::ToFloat(brush.PaintThroughStencil(ToIntArgument(stencil, "paint_through_stencil")));
}

// Only the modes the brush knows: an enum holds no other value.
template <typename Brush>
typename Brush::PaintMode PaintModeArgument(double mode) {
  // Compared as doubles, before any conversion to the enum. 2 and -1 match neither mode, and NaN
  // equals nothing, so all of them reach the throw.
  if (mode == Brush::Color) return Brush::Color;
  if (mode == Brush::Opaque) return Brush::Opaque;
  throw std::invalid_argument("set_paint_mode needs Color or Opaque");
}

// The setters take and give the shared reference, so that a chain started
// on a new brush keeps it alive.
QubiclePtr QubicleSetNormal(const QubiclePtr& brush, const csg::Point3& normal) {
  // Rounds each coordinate to the nearest integer, so (0.4, 0, -0.6) becomes (0, 0, -1).
  Dereference(brush, "set_normal", "brush").SetNormal(ToClosestIntArgument(normal, "set_normal"));
  return brush;
}
QubiclePtr QubicleSetOrigin(const QubiclePtr& brush, const csg::Point3& origin) {
  // Also rounds to the nearest: an x of 0.4 leaves the tiling where it was, while 0.5 moves it by
  // one voxel.
  Dereference(brush, "set_origin", "brush").SetOrigin(ToClosestIntArgument(origin, "set_origin"));
  return brush;
}
QubiclePtr QubicleSetPaintMode(const QubiclePtr& brush, double mode) {
  Dereference(brush, "set_paint_mode", "brush").SetPaintMode(PaintModeArgument<QubicleBrush>(mode));
  return brush;
}
QubiclePtr QubicleSetClipWhitespace(const QubiclePtr& brush, bool clip) {
  Dereference(brush, "set_clip_whitespace", "brush").SetClipWhitespace(clip);
  return brush;
}
csg::Region3 QubiclePaintOnce(const QubicleBrush& brush) { return csg::ToFloat(brush.PaintOnce()); }
csg::Region3 QubiclePaintThroughStencil(const QubicleBrush& brush, const csg::Region3& stencil) {
  return csg::ToFloat(brush.PaintThroughStencil(ToIntArgument(stencil, "paint_through_stencil")));
}

NineGridPtr NineGridSetNormal(const NineGridPtr& brush, const csg::Point3& normal) {
  // Takes the cell containing the point, not the nearest one as the model brush does: (0, 0, -0.5)
  // becomes (0, 0, -1).
  Dereference(brush, "set_normal", "brush").SetNormal(ToIntArgument(normal, "set_normal"));
  return brush;
}
NineGridPtr NineGridSetYOffset(const NineGridPtr& brush, double offset) {
  Dereference(brush, "set_y_offset", "brush").SetYOffset(ToIntArgument(offset, "set_y_offset"));
  return brush;
}
NineGridPtr NineGridSetPaintMode(const NineGridPtr& brush, double mode) {
  Dereference(brush, "set_paint_mode", "brush")
      .SetPaintMode(PaintModeArgument<NineGridBrush>(mode));
  return brush;
}
NineGridPtr NineGridSetGridShape(const NineGridPtr& brush, const csg::Region2& shape) {
  Dereference(brush, "set_grid_shape", "brush")
      .SetGridShape(ToIntArgument(shape, "set_grid_shape"));
  return brush;
}
NineGridPtr NineGridSetClipWhitespace(const NineGridPtr& brush, bool clip) {
  Dereference(brush, "set_clip_whitespace", "brush").SetClipWhitespace(clip);
  return brush;
}
NineGridPtr NineGridSetSlope(const NineGridPtr& brush, double slope) {
  // NaN is replaced by 1 first, because comparisons with NaN are false and cannot be relied on to
  // limit it. Other values are passed on, and the brush keeps them between 0.1 and 1.
  Dereference(brush, "set_slope", "brush")
      .SetSlope(std::isnan(slope) ? 1.0f : static_cast<float>(slope));
  return brush;
}
NineGridPtr NineGridSetMaxHeight(const NineGridPtr& brush, double height) {
  // 2^31 - 1 is accepted, while 2^31 and NaN raise an error that names the method.
  Dereference(brush, "set_max_height", "brush")
      .SetMaxHeight(ToIntArgument(height, "set_max_height"));
  return brush;
}
NineGridPtr NineGridSetGradientFlags(const NineGridPtr& brush, double flags) {
  // Only the integer range is checked, so bits outside the four named flags are passed on to the
  // brush.
  Dereference(brush, "set_gradient_flags", "brush")
      .SetGradientFlags(ToIntArgument(flags, "set_gradient_flags"));
  return brush;
}
NineGridPtr NineGridSetFlatMode(const NineGridPtr& brush, bool flat) {
  Dereference(brush, "set_flat_mode", "brush").SetFlatMode(flat);
  return brush;
}
NineGridPtr NineGridSetFillTransparent(const NineGridPtr& brush, bool fill) {
  Dereference(brush, "set_fill_transparent", "brush").SetFillTransparent(fill);
  return brush;
}
// Takes the brush by non-const reference, unlike the other two kinds, so do not assume that
// painting leaves it unchanged.
csg::Region3 NineGridPaintOnce(NineGridBrush& brush) { return csg::ToFloat(brush.PaintOnce()); }
csg::Region3 NineGridPaintThroughStencil(NineGridBrush& brush, const csg::Region3& stencil) {
  return csg::ToFloat(brush.PaintThroughStencil(ToIntArgument(stencil, "paint_through_stencil")));
}

}  // namespace

// The class objects only gather their definitions at first. Nothing reaches L until the module
// statement at the end, which takes the classes by move, so add further methods before it.
void Open(lua_State* L) {
  using luabind::def;
  using luabind::value;
  auto colorClass = RegisterType<ColorBrush, std::shared_ptr<ColorBrush>>("ColorBrush");
  colorClass.def("paint_once", &ColorPaintOnce)
      .def("paint_through_stencil", &ColorPaintThroughStencil);

  auto qubicleClass = RegisterType<QubicleBrush, QubiclePtr>("QubicleBrush");
  // Scripts see these as plain numbers on the class, which is why the setter takes a double and
  // checks it.
  qubicleClass.enum_(
      "PaintMode")[value("Color", QubicleBrush::Color), value("Opaque", QubicleBrush::Opaque)];
  qubicleClass.def("set_normal", &QubicleSetNormal)
      .def("set_origin", &QubicleSetOrigin)
      .def("set_paint_mode", &QubicleSetPaintMode)
      .def("set_clip_whitespace", &QubicleSetClipWhitespace)
      .def("paint_once", &QubiclePaintOnce)
      .def("paint_through_stencil", &QubiclePaintThroughStencil);

  auto nineGridClass = RegisterType<NineGridBrush, NineGridPtr>("NineGridBrush");
  nineGridClass.enum_(
      "PaintMode")[value("Color", NineGridBrush::Color), value("Opaque", NineGridBrush::Opaque)];
  // The values are separate bits (1, 2, 4, 8), so a script combines them by adding: Left + Front
  // is 5.
  nineGridClass.enum_(
      "GradientFlags")[value("Left", NineGridBrush::Left), value("Right", NineGridBrush::Right),
                       value("Front", NineGridBrush::Front), value("Back", NineGridBrush::Back)];
  nineGridClass.def("set_normal", &NineGridSetNormal)
      .def("set_y_offset", &NineGridSetYOffset)
      .def("set_paint_mode", &NineGridSetPaintMode)
      .def("set_grid_shape", &NineGridSetGridShape)
      .def("set_clip_whitespace", &NineGridSetClipWhitespace)
      .def("set_slope", &NineGridSetSlope)
      .def("set_max_height", &NineGridSetMaxHeight)
      .def("set_gradient_flags", &NineGridSetGradientFlags)
      .def("set_flat_mode", &NineGridSetFlatMode)
      .def("set_fill_transparent", &NineGridSetFillTransparent)
      .def("paint_once", &NineGridPaintOnce)
      .def("paint_through_stencil", &NineGridPaintThroughStencil);

  luabind::module(L, "_veldrin")[luabind::namespace_(
      "voxel")[std::move(nineGridClass), std::move(qubicleClass), std::move(colorClass),
               def("create_nine_grid_brush", &CreateNineGridBrush),
               def("create_qubicle_brush", &CreateQubicleBrush),
               def("create_color_brush", &CreateColorBrush)]];
}

}  // namespace veldrin::lua::voxel
