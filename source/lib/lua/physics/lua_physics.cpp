/*
 * Exposes the side's OctTree to Lua as the class Physics, with free functions that carry geometry
 * between local and world space. Single points from scripts are turned into integer cells by
 * Nearest or Containing before the tree's NavGrid is asked, and cells go back to scripts through
 * ToFloat. Line of sight, shoot_ray and walk_line share one walk, WalkLine, whose visitor returns
 * true to stop it. Entities arrive as weak references, locked for the length of a call. Script
 * callbacks run on the script host's callback thread, not on the calling one. Open registers
 * everything and publishes the tree.
 */
#include "lib/lua/physics/lua_physics.h"

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include <luabind/exception_handler.hpp>

#include "core/guard.h"
#include "csg/cube.h"
#include "csg/util.h"
#include "lib/lua/bound_member_bypass.h"
#include "lib/lua/csg_arguments.h"
#include "lib/lua/luabind.h"
#include "lib/lua/register.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/lua/value_instances.h"
#include "om/components/mob.h"
#include "om/components/region_collision_shape.h"
#include "om/entity.h"
#include "physics/local_to_world.h"
#include "physics/nav_grid.h"
#include "physics/nav_grid_tile.h"
#include "physics/oct_tree.h"
#include "simulation/jobs/movement_helpers.h"

namespace veldrin::lua::physics {
namespace {

using csg::Cube3;
using csg::Cube3i;
using csg::Point3;
using csg::Point3i;
using csg::Region3;
using csg::Region3i;
using phys::NavGrid;
using phys::NavGridQueries;
using phys::NavGridTiles;
using phys::OctTree;
using EntityPtr = std::shared_ptr<om::Entity>;
using EntityRef = std::weak_ptr<om::Entity>;
using CellFilter = std::function<bool(const Point3i&)>;

// Points come from scripts: a coordinate no int holds is refused.
constexpr const char* kWhat = "a physics query";
// Cell queries and the ends of lines use Nearest; tile lookups and the speed modifier use
// Containing. The two can pick different cells for one fractional point, so swapping them changes
// answers.
Point3i Nearest(const Point3& p) { return lua::ToClosestIntArgument(p, kWhat); }
Point3i Containing(const Point3& p) { return lua::ToIntArgument(p, kWhat); }

NavGrid& Grid(OctTree& tree) { return tree.GetNavGrid(); }

// Keyed by object id, so an entity over several tiles is listed once.
NavGridTiles::EntityCallback TableVisitor(luabind::object& table) {
  // The visitor holds the table by reference and must not outlive the caller's local. It stores
  // weak references, so a table a script keeps does not keep its entities alive.
  return [&table](const EntityPtr& entity) {
    table[entity->GetObjectId()] = EntityRef(entity);
    return false;
  };
}

void WalkLine(const Point3i& from, const Point3i& to,
              const std::function<bool(const Point3i&)>& visit) {
  simulation::MovementHelper(0).ForEachPointOnLine(from, to, visit);
}

// The end cells never obstruct.
bool HasLineOfSight(NavGrid& grid, const Point3& from, const Point3& to, const CellFilter& filter) {
  // Both ends are rounded before anything is compared. From (0.2, 0, 0) to (3.1, 0, 0) gives the
  // cells (0, 0, 0) and (3, 0, 0), so only x = 1 and x = 2 can obstruct.
  const Point3i a = Nearest(from);
  const Point3i b = Nearest(to);
  bool blocked = false;
  const auto obstructs = [&](const Point3i& cell) {
    return cell != a && cell != b && grid.GetQueries().IsBlocked(cell);
  };
  // An empty std::function throws when called, so the form without a filter needs its own walk.
  if (filter) {
    // The assignment is also the visitor's answer: the first obstructing cell stops the walk and
    // leaves blocked true. The filter is asked only about cells the grid already blocks.
    WalkLine(a, b, [&](const Point3i& cell) { return blocked = obstructs(cell) && filter(cell); });
  } else {
    WalkLine(a, b, [&](const Point3i& cell) { return blocked = obstructs(cell); });
  }
  return !blocked;
}

// The entity's grid location and its region in world cells; false when it
// is not in the world.
bool PlaceInWorld(const EntityPtr& entity, const Region3& region, const Point3* standAt,
                  Point3& location, Region3i& world) {
  std::weak_ptr<om::Entity> top;
  // The entity counts as placed only when the top of its chain, filled in by this call, is the
  // root entity. On false, location and world are left as they were.
  const Point3 grid = entity->AddComponent<om::Mob>()->GetWorldGridLocation(top);
  if (!om::IsRootEntity(top)) return false;
  Region3 placed = phys::LocalToWorld(region, entity);
  location = standAt ? *standAt : grid;
  // LocalToWorld has placed the region where the entity really is, so a standAt elsewhere needs
  // only the difference. With grid (10, 0, 5) and standAt (12, 0, 5) the region shifts by (2, 0,
  // 0). Without standAt the difference is zero and nothing moves.
  const Point3 moved = location - grid;
  if (moved != Point3(0, 0, 0)) placed.Translate(moved);
  world = lua::ToIntArgument(placed, kWhat);
  return true;
}

// Physics members.

Region3 ClipRegion(OctTree& tree, const Region3& region, int mode) {
  // mode has to be one of the CLIP_ constants that Open registers on the class, since scripts hand
  // it over as a plain integer.
  return Grid(tree).GetQueries().ClipRegion(region,
                                            static_cast<NavGridQueries::ClippingMode>(mode));
}
Cube3i GetWorldBounds(OctTree& tree) { return Grid(tree).GetTiles().GetWorldBounds(); }
Region3 ClipRegionToWorldBounds(OctTree& tree, const Region3& region) {
  // Intersected returns a new region, so the script's own region keeps its shape.
  return region.Intersected(csg::ToFloat(Grid(tree).GetTiles().GetWorldBounds()));
}
Region3 ProjectRegion(OctTree& tree, const Region3& region, int mode) {
  return Grid(tree).GetQueries().ProjectRegion(region,
                                               static_cast<NavGridQueries::ClippingMode>(mode));
}

// A reference whose entity is gone answers false, and p is then never converted, so even a
// coordinate no int holds raises nothing. The blocked, supported and occupied forms that take an
// entity work the same way.
bool IsStandableEntity(OctTree& tree, const EntityRef& ref, const Point3& p) {
  const EntityPtr entity = ref.lock();
  return entity && Grid(tree).GetQueries().IsStandable(entity, Nearest(p));
}
bool IsStandable(OctTree& tree, const Point3& p) {
  return Grid(tree).GetQueries().IsStandable(Nearest(p));
}
bool IsBlockedEntity(OctTree& tree, const EntityRef& ref, const Point3& p) {
  const EntityPtr entity = ref.lock();
  return entity && Grid(tree).GetQueries().IsBlocked(entity, Nearest(p));
}
bool IsBlocked(OctTree& tree, const Point3& p) {
  return Grid(tree).GetQueries().IsBlocked(Nearest(p));
}
bool IsSupportedEntity(OctTree& tree, const EntityRef& ref, const Point3& p) {
  const EntityPtr entity = ref.lock();
  return entity && Grid(tree).GetQueries().IsSupported(entity, Nearest(p));
}
bool IsSupported(OctTree& tree, const Point3& p) {
  return Grid(tree).GetQueries().IsSupported(Nearest(p));
}
bool IsSupport(OctTree& tree, const Point3& p) {
  return Grid(tree).GetQueries().IsSupport(Nearest(p));
}
bool IsTerrain(OctTree& tree, const Point3& p) {
  return Grid(tree).GetQueries().IsTerrain(Nearest(p));
}
bool IsOccupiedEntity(OctTree& tree, const EntityRef& ref, const Point3& p) {
  const EntityPtr entity = ref.lock();
  return entity && Grid(tree).GetQueries().IsOccupied(entity, Nearest(p));
}
bool IsOccupied(OctTree& tree, const Point3& p) {
  return Grid(tree).GetQueries().IsOccupied(Nearest(p));
}
Point3 GetStandablePointEntity(OctTree& tree, const EntityRef& ref, const Point3& p) {
  const EntityPtr entity = ref.lock();
  // No point would be a neutral answer for a missing entity, so this form throws where the
  // yes-or-no queries return false.
  if (!entity) throw std::logic_error("invalid entity reference in get_standable_point");
  return csg::ToFloat(Grid(tree).GetQueries().GetStandablePoint(entity, Nearest(p)));
}
Point3 GetStandablePoint(OctTree& tree, const Point3& p) {
  return csg::ToFloat(Grid(tree).GetQueries().GetStandablePoint(Nearest(p)));
}

// Only a cell above a support inside the world's bounds is supported, so
// the walk covers no more of a box than the world's.
Region3 GetSupportedRegion(OctTree& tree, const Region3& region) {
  NavGrid& grid = Grid(tree);
  const Cube3i world = grid.GetTiles().GetWorldBounds();
  // Cube maxima are exclusive, and a supported cell lies one above its support, so the bounds are
  // shifted up by one. With world y from 0 to 64 the walk covers y = 1 to 64, whose supports are y
  // = 0 to 63.
  const Cube3i above(world.min + Point3i(0, 1, 0), world.max + Point3i(0, 1, 0));
  Region3i supported;
  for (const Cube3& box : region.GetContents()) {
    // Clipping comes before the loops because their cost grows with the volume: a script may pass
    // a huge box, and each remaining cell costs one grid query.
    const Cube3i cells = lua::ToIntArgument(box, kWhat) & above;
    for (int x = cells.min.x; x < cells.max.x; ++x)
      for (int y = cells.min.y; y < cells.max.y; ++y)
        for (int z = cells.min.z; z < cells.max.z; ++z) {
          // A cell is the unit cube from its own corner to the next one on each axis: cell (2, 1,
          // 3) adds the cube from (2, 1, 3) to (3, 2, 4).
          const Point3i cell(x, y, z);
          if (grid.GetQueries().IsSupported(cell))
            supported.AddUnique(Cube3i(cell, cell + Point3i(1, 1, 1), 0));
        }
  }
  return csg::ToFloat(supported);
}

// Each call builds a fresh table, which stays empty rather than becoming nil when nothing is
// found. The other entity queries below keep to this.
luabind::object GetEntitiesInCube(OctTree& tree, lua_State* L, const Cube3& box) {
  luabind::object table = luabind::newtable(L);
  Grid(tree).GetTiles().GetEntitiesInCube(box, TableVisitor(table));
  return table;
}
luabind::object GetEntitiesInTile(OctTree& tree, lua_State* L, const Point3& p) {
  luabind::object table = luabind::newtable(L);
  Grid(tree).GetTiles().GetEntitiesInTile(Containing(p), TableVisitor(table));
  return table;
}
luabind::object GetPhysicsEntitiesInTile(OctTree& tree, lua_State* L, const Point3& p) {
  luabind::object table = luabind::newtable(L);
  // With no tile at that place the lookup gives null and the table stays empty. The tile's own map
  // is already keyed by id, so it is copied without TableVisitor.
  if (phys::NavGridTile* tile = Grid(tree).GetTiles().FindGridTile(Containing(p))) {
    // Scripts get weak references, as from every other entity query.
    for (const auto& [id, entity] : tile->GetPhysicsEntities()) table[id] = EntityRef(entity);
  }
  return table;
}
luabind::object GetPhysicsEntitiesInCube(OctTree& tree, lua_State* L, const Cube3& box) {
  luabind::object table = luabind::newtable(L);
  Grid(tree).GetTiles().GetPhysicsEntitiesInCube(box, TableVisitor(table));
  return table;
}
luabind::object GetEntitiesInRegion(OctTree& tree, lua_State* L, const Region3& region) {
  luabind::object table = luabind::newtable(L);
  // This is the overload that takes a region. An entity reported for more than one of its boxes
  // still fills a single entry, because the table is keyed by id.
  Grid(tree).GetTiles().GetEntitiesInCube(region, TableVisitor(table));
  return table;
}
luabind::object GetBlockingEntities(OctTree& tree, lua_State* L, const EntityRef& ref,
                                    const Point3& p) {
  luabind::object table = luabind::newtable(L);
  // An entity that is gone has nothing blocking it: the script gets the empty table, not an error.
  if (const EntityPtr entity = ref.lock()) {
    Grid(tree).GetQueries().ForEachBlockingEntity(entity, Nearest(p), TableVisitor(table));
  }
  return table;
}
float GetMovementSpeedModifier(OctTree& tree, const Point3& p) {
  return Grid(tree).GetQueries().GetMovementSpeedModifier(Containing(p));
}

// Lines of sight, rays and line walks.

Point3 GetVisionOffsetOf(OctTree&, const EntityRef& ref) {
  // The tree is not consulted: the offset depends on the collision region alone, so an entity
  // outside the world has one too.
  const EntityPtr entity = ref.lock();
  if (!entity) throw std::logic_error("invalid entity reference in get_vision_offset");
  return GetVisionOffset(GetCollisionRegion(entity));
}

bool HasLineOfSightPoints(OctTree& tree, const Point3& from, const Point3& to) {
  return HasLineOfSight(Grid(tree), from, to, nullptr);
}

// _physics:has_line_of_sight(from, to) with two points, the form scripts
// ask in loops, without luabind weighing the entity forms against it. Two
// values luabind takes as points can be no entity, so luabind would choose
// this form too; every other call goes to luabind.
int HasLineOfSightEntry(lua_State* L) {
  // A nil entity is an empty reference, answered false by luabind's forms.
  OctTree* const tree = lua_gettop(L) == 3 ? BoundSelf<OctTree>(L) : nullptr;
  // Each lookup runs only if the one before it succeeded, so the single test of `to` covers the
  // self argument and both points. A plain method call puts self, from and to at stack slots 1, 2
  // and 3.
  const Point3* const from = tree ? BoundValue<Point3>(L, 2) : nullptr;
  const Point3* const to = from ? BoundValue<Point3>(L, 3) : nullptr;
  if (!to) return CallLuabindEntry(L);
  bool clear = false;
  bool error = false;
  // As luabind's entry: an exception becomes the Lua error luabind makes
  // of it.
  try {
    // Nearest throws here for a coordinate no int holds, and no C++ exception may cross into Lua's
    // C frames.
    clear = HasLineOfSightPoints(*tree, *from, *to);
  } catch (...) {
    error = true;
    luabind::detail::handle_exception_aux(L);
  }
  // lua_error does not return and may leave by longjmp, so it is called after the catch block has
  // ended and the exception object is destroyed. It raises the value that the handler left on the
  // stack.
  if (error) return lua_error(L);
  lua_pushboolean(L, clear);
  return 1;
}

bool EntitiesSeeEachOther(OctTree& tree, const EntityPtr& a, const EntityPtr& b, const Point3* atA,
                          const Point3* atB) {
  // The local regions serve twice: PlaceInWorld turns them into the bodies to ignore, and
  // GetVisionOffset takes the eye heights from them.
  const Region3 rA = GetCollisionRegion(a);
  const Region3 rB = GetCollisionRegion(b);
  Point3 pA, pB;
  Region3i worldA, worldB;
  // An entity outside the world sees nothing and is not seen, so one failed placement settles the
  // answer before any line is walked.
  if (!PlaceInWorld(a, rA, atA, pA, worldA)) return false;
  if (!PlaceInWorld(b, rB, atB, pB, worldB)) return false;
  // The entities' own bodies never obstruct.
  return HasLineOfSight(
      Grid(tree), pA + GetVisionOffset(rA), pB + GetVisionOffset(rB),
      [&](const Point3i& cell) { return !worldA.Contains(cell) && !worldB.Contains(cell); });
}
// Null positions mean that both entities are judged where they stand.
bool HasLineOfSightEntities(OctTree& tree, const EntityRef& refA, const EntityRef& refB) {
  const EntityPtr a = refA.lock();
  const EntityPtr b = refB.lock();
  return a && b && EntitiesSeeEachOther(tree, a, b, nullptr, nullptr);
}
bool HasLineOfSightEntitiesAt(OctTree& tree, const EntityRef& refA, const EntityRef& refB,
                              const Point3& atA, const Point3& atB) {
  const EntityPtr a = refA.lock();
  const EntityPtr b = refB.lock();
  // The given points replace the grid locations for this question only; the shift is applied to a
  // copy of each region and neither entity moves.
  return a && b && EntitiesSeeEachOther(tree, a, b, &atA, &atB);
}
bool HasLineOfSightToPoint(OctTree& tree, const EntityRef& ref, const Point3& to) {
  const EntityPtr entity = ref.lock();
  if (!entity) return false;
  const Region3 region = GetCollisionRegion(entity);
  Point3 location;
  Region3i world;
  if (!PlaceInWorld(entity, region, nullptr, location, world)) return false;
  // Only this entity's body is ignored. A body standing around the target point can still
  // obstruct, except in the end cell itself.
  return HasLineOfSight(Grid(tree), location + GetVisionOffset(region), to,
                        [&](const Point3i& cell) { return !world.Contains(cell); });
}

luabind::object ShootRay(OctTree& tree, lua_State* L, const Point3& from, const Point3& to,
                         bool includeBlocked) {
  NavGrid& grid = Grid(tree);
  bool found = false;
  Point3i last;
  // last trails the walk by remembering the latest clear cell. If the walk visits x = 0 to 5 and x
  // = 3 is blocked, the result is 2, or 3 with includeBlocked; with nothing blocked it is 5.
  WalkLine(Nearest(from), Nearest(to), [&](const Point3i& cell) {
    if (grid.GetQueries().IsBlocked(cell)) {
      if (includeBlocked) {
        last = cell;
        found = true;
      }
      return true;
    }
    last = cell;
    found = true;
    return false;
  });
  // found stays false when the first visited cell is blocked and includeBlocked is off; the result
  // is then an empty object rather than a made-up point.
  return found ? luabind::object(L, csg::ToFloat(last)) : luabind::object();
}

// A luabind object remembers the lua_State it was made on. Rebuilding it on the callback thread
// means that a stored callback does not depend on the calling coroutine, which may be collected
// first.
luabind::object OnCallbackThread(lua_State* L, const luabind::object& function) {
  lua_State* thread = ScriptHost::GetScriptHost(L)->GetCallbackThread();
  function.push(thread);
  luabind::object bound(luabind::from_stack(thread, -1));
  // bound holds its own registry reference, so the function survives this pop and the thread's
  // stack is left as it was found.
  lua_pop(thread, 1);
  return bound;
}

// A walk_line call, handed to the walk that runs protected on the callback
// thread.
struct LuaLineWalk {
  Point3i from;
  Point3i to;
  // Borrowed from WalkLineLua's argument, which outlives the walk because the protected call
  // finishes before that function returns.
  const luabind::object* function;
};

// The whole walk is one protected call: each cell is a plain call, whose
// error leaves the walk as a lua_exception, and each cell's point a fresh
// Point3 the script may keep.
int WalkLineOnThread(lua_State* thread) {
  return ProtectBoundCall(thread, [thread] {
    // lua_cpcall passes the pointer it was given as the only argument, a light userdata in slot 1.
    const auto& walk = *static_cast<const LuaLineWalk*>(lua_touserdata(thread, 1));
    walk.function->push(thread);
    // lua_call consumes the function it calls, so one copy stays in this slot and is duplicated
    // for each cell.
    const int function = lua_gettop(thread);
    const ValueInstances<Point3> points(thread);
    // Taken after points is built, so resetting to this height keeps the function and whatever
    // points has put on the stack.
    const int top = lua_gettop(thread);
    WalkLine(walk.from, walk.to, [&](const Point3i& cell) {
      lua_pushvalue(thread, function);
      points.Push(thread, csg::ToFloat(cell));
      lua_call(thread, 1, 1);
      // Nothing, nil and false go on; any other answer stops.
      const bool stop = lua_toboolean(thread, -1) != 0;
      // Drops the answer after every cell; otherwise the stack would grow with the length of the
      // line.
      lua_settop(thread, top);
      return stop;
    });
    return 0;
  });
}

// The function's errors end the walk and reach the caller, carried over
// from the callback thread as the message text.
void WalkLineLua(OctTree&, lua_State* L, const Point3& from, const Point3& to,
                 const luabind::object& function) {
  lua_State* thread = ScriptHost::GetScriptHost(L)->GetCallbackThread();
  // Both ends are converted before the guard and the call, so a refused coordinate throws with the
  // callback thread untouched.
  LuaLineWalk walk{Nearest(from), Nearest(to), &function};
  CallGuard guard(thread);
  if (lua_cpcall(thread, &WalkLineOnThread, &walk) != 0) {
    // The text belongs to Lua and is read while it is still on the stack; runtime_error copies it
    // before the guard unwinds. An error value that is neither string nor number, such as a table,
    // gives null and so the fallback text.
    const char* message = lua_tostring(thread, -1);
    throw std::runtime_error(message ? message : "error in walk_line callback");
  }
}

std::shared_ptr<core::Guard> AddNotifyDirtyTileFn(OctTree& tree, lua_State* L,
                                                  const luabind::object& function) {
  ScriptHost* host = ScriptHost::GetScriptHost(L);
  lua_State* thread = host->GetCallbackThread();
  // The lambda below keeps a copy of this object, which holds the script's function alive for as
  // long as the registration lasts.
  luabind::object callback = OnCallbackThread(L, function);
  // One failing script must not stop the grid's notification; the failure
  // leaves nothing on the thread. A Lua error is reported with its
  // traceback by ProtectedCall's message handler, then as the native
  // failure of the call.
  core::Guard registration =
      Grid(tree).GetTiles().OnTileDirty([host, thread, callback](const Point3i& spot) {
        try {
          // The guard lives inside this inner block, so it has already unwound when the handler
          // reports the failure.
          try {
            CallGuard guard(thread);
            callback.push(thread);
            // The function is pushed first and its argument second, the order a Lua call expects;
            // the count of 1 below is this point.
            luabind::object(thread, csg::ToFloat(spot)).push(thread);
            host->ProtectedCall(thread, 1, 0);
          } catch (const std::exception& error) {
            host->ReportCStackException(thread, error);
          }
        } catch (const std::exception&) {
          // Thrown on when the host does not filter exceptions. Not past
          // here: the grid calls this from its own bookkeeping, trackers'
          // destructors among it, where the throw would end the process.
        }
      });
  // Lua may release the guard after the grid is gone; then the
  // registration went with its slot and must not be touched.
  auto held = std::make_shared<std::unique_ptr<core::Guard>>(
      std::make_unique<core::Guard>(std::move(registration)));
  // Held weakly, so a script that keeps the guard does not prolong the life of the grid's slot.
  // Expiry is the sign that the slot is gone.
  std::weak_ptr<const void> token = Grid(tree).GetTiles().GetSlotToken();
  // The unique_ptr lets the registration be either destroyed or abandoned, and the shared_ptr
  // around it keeps this lambda copyable.
  return std::make_shared<core::Guard>([held, token] {
    // release gives up the pointer without running the inner Guard's destructor, which would reach
    // for the vanished slot. reset does run it and so ends the notifications.
    if (token.expired()) {
      (void)held->release();
    } else {
      held->reset();
    }
  });
}

// Free functions.

// Things move by whole cells: a placement no int holds would saturate.
EntityPtr LockPlacing(const EntityRef& ref) {
  EntityPtr entity = ref.lock();
  // Called only for its exception; the converted offset is dropped. A null entity skips the check
  // and is passed on for the caller to handle.
  if (entity) lua::ToIntArgument(phys::GetPlacementOffset(entity), "local_to_world");
  return entity;
}
Cube3 CubeLocalToWorld(const Cube3& box, const EntityRef& ref) {
  const EntityPtr entity = LockPlacing(ref);
  // With no entity there is no frame to convert from, so the box comes back unchanged. The point
  // and region forms, and world_to_local, do the same.
  return entity ? phys::LocalToWorld(box, entity) : box;
}
Point3 PointLocalToWorld(const Point3& point, const EntityRef& ref) {
  const EntityPtr entity = LockPlacing(ref);
  return entity ? phys::LocalToWorld(point, entity) : point;
}
Region3 RegionLocalToWorld(const Region3& region, const EntityRef& ref) {
  const EntityPtr entity = LockPlacing(ref);
  return entity ? phys::LocalToWorld(region, entity) : region;
}
Point3 PointWorldToLocal(const Point3& point, const EntityRef& ref) {
  const EntityPtr entity = ref.lock();
  return entity ? phys::WorldToLocal(point, entity) : point;
}

}  // namespace

csg::Region3 GetCollisionRegion(const std::shared_ptr<om::Entity>& entity) {
  // Fetched before the shape is looked at, so the Mob exists afterwards even when the shape
  // supplies the region.
  const auto mob = entity->AddComponent<om::Mob>();
  if (const auto shape = entity->GetComponent<om::RegionCollisionShape>()) {
    // A shape with no region, or with an empty one, does not count, and the Mob's own region is
    // used instead.
    if (const auto& region = shape->GetRegion(); region && !region->Get().IsEmpty()) {
      return region->Get();
    }
  }
  return mob->GetMobCollisionRegion();
}

csg::Point3 GetVisionOffset(const csg::Region3& region) {
  // An empty region has no volume to take a centroid from, so the view starts at the entity's own
  // location.
  if (region.IsEmpty()) return Point3(0, 0, 0);
  // Rounded down to a whole cell, with no sideways part. A box from y = 0 to y = 3 has its
  // centroid at 1.5, so the offset is (0, 1, 0).
  return Point3(0, std::floor(csg::GetCentroid(region).y), 0);
}

void Open(lua_State* L, phys::OctTree& tree) {
  using luabind::def;
  using luabind::value;
  // Members registered under one name are overloads that luabind tells apart by argument types, so
  // two forms sharing a name must differ in their parameters.
  luabind::module(L, "_veldrin")[luabind::namespace_(
      "physics")[def("world_to_local", &PointWorldToLocal),
                 def("local_to_world", &CubeLocalToWorld),
                 def("local_to_world", &PointLocalToWorld),
                 def("local_to_world", &RegionLocalToWorld),
                 luabind::class_<OctTree>("Physics")
                     .enum_("constants")[value("CLIP_SOLID", NavGridQueries::CLIP_SOLID),
                                         value("CLIP_TERRAIN", NavGridQueries::CLIP_TERRAIN),
                                         value("CLIP_STANDABLE", NavGridQueries::CLIP_STANDABLE)]
                     .def("clip_region", &ClipRegion)
                     .def("get_world_bounds", &GetWorldBounds)
                     .def("clip_region_to_world_bounds", &ClipRegionToWorldBounds)
                     .def("project_region", &ProjectRegion)
                     .def("is_standable", &IsStandableEntity)
                     .def("is_standable", &IsStandable)
                     .def("is_blocked", &IsBlockedEntity)
                     .def("is_blocked", &IsBlocked)
                     .def("is_supported", &IsSupportedEntity)
                     .def("is_supported", &IsSupported)
                     .def("is_support", &IsSupport)
                     .def("is_terrain", &IsTerrain)
                     .def("is_occupied", &IsOccupiedEntity)
                     .def("is_occupied", &IsOccupied)
                     .def("get_standable_point", &GetStandablePointEntity)
                     .def("get_standable_point", &GetStandablePoint)
                     .def("get_supported_region", &GetSupportedRegion)
                     .def("get_entities_in_cube", &GetEntitiesInCube)
                     .def("get_entities_in_tile", &GetEntitiesInTile)
                     .def("get_physics_entities_in_tile", &GetPhysicsEntitiesInTile)
                     .def("get_physics_entities_in_cube", &GetPhysicsEntitiesInCube)
                     .def("get_entities_in_region", &GetEntitiesInRegion)
                     .def("get_blocking_entities", &GetBlockingEntities)
                     .def("get_movement_speed_modifier", &GetMovementSpeedModifier)
                     .def("add_notify_dirty_tile_fn", &AddNotifyDirtyTileFn)
                     .def("get_vision_offset", &GetVisionOffsetOf)
                     .def("has_line_of_sight", &HasLineOfSightPoints)
                     .def("has_line_of_sight", &HasLineOfSightEntities)
                     .def("has_line_of_sight", &HasLineOfSightEntitiesAt)
                     .def("has_line_of_sight", &HasLineOfSightToPoint)
                     .def("shoot_ray", &ShootRay)
                     .def("walk_line", &WalkLineLua)]];
  // Has to follow the registration above, since it replaces a member that must already exist. The
  // has_line_of_sight overloads stay necessary: HasLineOfSightEntry hands them every call it does
  // not answer itself.
  ReplaceBoundMember(L, typeid(OctTree), "has_line_of_sight", &HasLineOfSightEntry);
  // Luabind can wrap the pointer only once the class is registered. It is a bare pointer, so the
  // tree must outlive every script use of _physics.
  luabind::globals(L)["_physics"] = &tree;
}

}  // namespace veldrin::lua::physics
