/*
 * Ties C++ types to fixed strings through VELDRIN_LUA_TYPE_NAME, so that a name does not depend on
 * how a compiler spells typeid. The text need not match the type beside it: the names of Array2D,
 * HeightMap, Edge and EdgePoint go to wrapper types of the Lua layer. Most entries are written out
 * one by one, while the edge types get theirs from a local macro that is expanded for int and
 * double in one to three dimensions and then undefined. The strings are visible to scripts, so
 * renaming or moving a C++ class should leave its string alone.
 */
#pragma once

// The run-time names scripts see for the geometry classes, in the form the
// engine has always printed them; the short texts of __tostring come from
// the part after the last ':'. Included by every binding unit before it
// registers a class.
#include "csg/array_2d.h"
#include "csg/color.h"
#include "csg/cube.h"
#include "csg/edge_tools.h"
#include "csg/iterators.h"
#include "csg/lua/edge_values.h"
#include "csg/lua/grid_values.h"
#include "csg/lua/lua_point_iterator.h"
#include "csg/mesh.h"
#include "csg/point.h"
#include "csg/quaternion.h"
#include "csg/ray3.h"
#include "csg/region.h"
#include "csg/transform.h"
#include "lib/lua/register.h"

// Spelling counts, down to the class or struct prefix and the missing space after a comma. A type
// such as Cube<int, 3> has a comma of its own, which the preprocessor sees as an argument
// separator, so the macro has to accept the type in several pieces. In the iterator entries the
// adjacent literals join into one name, and the space after the inner "class" belongs to it; their
// second template argument exists only in the text. In the edge macro #S and #D drop surrounding
// spaces, so (int, 3) gives "struct veldrin::csg::Edge<int,3>".
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Cube<int,3>", veldrin::csg::Cube<int, 3>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Cube<double,3>", veldrin::csg::Cube<double, 3>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Cube<double,2>", veldrin::csg::Cube<double, 2>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Cube<double,1>", veldrin::csg::Cube<double, 1>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Region<int,3>", veldrin::csg::Region<int, 3>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Region<double,3>", veldrin::csg::Region<double, 3>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Region<double,2>", veldrin::csg::Region<double, 2>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Region<double,1>", veldrin::csg::Region<double, 1>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Point<double,1>", veldrin::csg::Point<double, 1>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Point<double,2>", veldrin::csg::Point<double, 2>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Point<int,3>", veldrin::csg::Point<int, 3>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Point<double,3>", veldrin::csg::Point<double, 3>)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Transform", veldrin::csg::Transform)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Quaternion", veldrin::csg::Quaternion)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Ray3", veldrin::csg::Ray3)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Color3", veldrin::csg::Color3)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Color4", veldrin::csg::Color4)
VELDRIN_LUA_TYPE_NAME("struct CsgVoxelVertex", veldrin::csg::CsgVoxelVertex)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Mesh", veldrin::csg::Mesh)
VELDRIN_LUA_TYPE_NAME("class veldrin::csg::Array2D<int>", veldrin::lua::csg::Array2DValue)
VELDRIN_LUA_TYPE_NAME("struct veldrin::csg::HeightMap<double>", veldrin::lua::csg::HeightMapValue)

VELDRIN_LUA_TYPE_NAME(
    "class veldrin::lua::csg::LuaPointIterator<class veldrin::csg::Cube<double,3>,class "
    "veldrin::csg::Cube3fPointIterator>",
    veldrin::lua::csg::LuaPointIterator<veldrin::csg::Cube<double, 3>>)
VELDRIN_LUA_TYPE_NAME(
    "class veldrin::lua::csg::LuaPointIterator<class veldrin::csg::Cube<double,2>,class "
    "veldrin::csg::Rect2fPointIterator>",
    veldrin::lua::csg::LuaPointIterator<veldrin::csg::Cube<double, 2>>)
VELDRIN_LUA_TYPE_NAME(
    "class veldrin::lua::csg::LuaPointIterator<class veldrin::csg::Region<double,2>,class "
    "veldrin::csg::Region2fPointIterator>",
    veldrin::lua::csg::LuaPointIterator<veldrin::csg::Region<double, 2>>)
VELDRIN_LUA_TYPE_NAME(
    "class veldrin::lua::csg::LuaPointIterator<class veldrin::csg::Region<double,3>,class "
    "veldrin::csg::Region3fPointIterator>",
    veldrin::lua::csg::LuaPointIterator<veldrin::csg::Region<double, 3>>)

#define VELDRIN_CSG_EDGE_NAMES(S, D)                                     \
  VELDRIN_LUA_TYPE_NAME("struct veldrin::csg::Edge<" #S "," #D ">",      \
                        veldrin::lua::csg::EdgeValue<S, D>)              \
  VELDRIN_LUA_TYPE_NAME("struct veldrin::csg::EdgePoint<" #S "," #D ">", \
                        veldrin::lua::csg::EdgePointValue<S, D>)         \
  VELDRIN_LUA_TYPE_NAME("class veldrin::csg::EdgeMap<" #S "," #D ">", veldrin::csg::EdgeMap<S, D>)
VELDRIN_CSG_EDGE_NAMES(int, 1)
VELDRIN_CSG_EDGE_NAMES(int, 2)
VELDRIN_CSG_EDGE_NAMES(int, 3)
VELDRIN_CSG_EDGE_NAMES(double, 1)
VELDRIN_CSG_EDGE_NAMES(double, 2)
VELDRIN_CSG_EDGE_NAMES(double, 3)
#undef VELDRIN_CSG_EDGE_NAMES
