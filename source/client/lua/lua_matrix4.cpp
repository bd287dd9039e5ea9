/*
 * Binds the 4x4 matrix for scripts, with element access by a single index that is checked first.
 */
#include "client/lua/lua_matrix4.h"

#include <stdexcept>

#include "csg/matrix4.h"
#include "lib/lua/register.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Matrix4", veldrin::csg::Matrix4)

namespace veldrin::lua::client {
namespace {

using csg::Matrix4;

// An index past the 16 elements would read or write beside the matrix.
int Checked(int index) {
  // 0 to 15 pass; -1 and 16 throw, which luabind hands to the script as a Lua error.
  if (index < 0 || index > 15) throw std::out_of_range("matrix element index out of range");
  return index;
}

float Get(const Matrix4& m, int index) { return m[Checked(index)]; }
void Set(Matrix4& m, int index, float value) { m[Checked(index)] = value; }

}  // namespace

luabind::scope Matrix4Class() {
  luabind::class_<Matrix4> bound(ClassName("Matrix4"));
  AddTypeMembers(bound);
  // The empty constructor lets scripts make a matrix themselves and fill it with `set`.
  bound.def(luabind::constructor<>()).def("get", &Get).def("set", &Set);
  return std::move(bound);
}

}  // namespace veldrin::lua::client
