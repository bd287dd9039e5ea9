#include "csg/lua/lua_math.h"

#include <string>

#include "core/exception.h"
#include "core/random_number_generator.h"
#include "core/simplex_noise.h"
#include "lib/lua/register.h"
#include "lib/typeinfo/type.h"

VELDRIN_LUA_TYPE_NAME("class veldrin::math::RandomNumberGenerator",
                      veldrin::math::RandomNumberGenerator)

namespace veldrin::lua::math {

namespace {

using Generator = ::veldrin::math::RandomNumberGenerator;

void SetSeed(Generator& rng, unsigned int seed) { rng.SetSeed(seed); }
int GetInt(Generator& rng, int min, int max) { return rng.GetInt(min, max); }
double GetReal(Generator& rng, double min, double max) { return rng.GetReal<double>(min, max); }
double GetGaussian(Generator& rng, double mean, double stddev) {
  return rng.GetGaussian(mean, stddev);
}

std::string ToJson(const Generator&) {
  throw core::Exception("cannot convert RandomNumberGenerator to json");
}

// Its address keys, in the registry, the table of the default generators'
// Lua values.
const char kDefaultValuesKey = 0;

// The calling thread's generator, which the engine owns; Lua holds a
// reference. A thread's generator lives until the process ends, so its
// value is made once a Lua state and kept, keyed by the generator's
// address: a game draws from it many times a step, and each new value
// would be garbage with a finalizer.
luabind::object GetDefaultRng(lua_State* L) {
  Generator* const rng = &::veldrin::math::GetDefaultRng();
  lua_pushlightuserdata(L, const_cast<char*>(&kDefaultValuesKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushlightuserdata(L, const_cast<char*>(&kDefaultValuesKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  lua_pushlightuserdata(L, rng);
  lua_rawget(L, -2);
  if (lua_type(L, -1) == LUA_TNIL) {
    lua_pop(L, 1);
    luabind::object(L, rng).push(L);
    lua_pushlightuserdata(L, rng);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  luabind::object value(luabind::from_stack(L, -1));
  lua_pop(L, 2);
  return value;
}

// Octave counts outside 1 to 30 are refused by the noise itself.
float SimplexNoise2D(int octaves, float persistence, float scale, float mid, float range,
                     float ratio, unsigned int seed, float x, float y) {
  return ::veldrin::math::SimplexNoise::LuaNoise2D(octaves, persistence, scale, mid, range, ratio,
                                                   static_cast<int>(seed), x, y);
}

}  // namespace

void Open(lua_State* L) {
  luabind::class_<Generator> rng("RandomNumberGenerator");
  AddTypeMembers(rng);
  AddUserdataTypeId<typeinfo::Type<Generator>::id>(rng);
  rng.def(luabind::constructor<>())
      .def(luabind::constructor<unsigned int>())
      .def("set_seed", &SetSeed)
      .def("get_int", &GetInt)
      .def("get_real", &GetReal)
      .def("get_gaussian", &GetGaussian)
      .def("__tojson", &ToJson);
  luabind::module(
      L,
      "_veldrin")[luabind::namespace_("math")[rng, luabind::def("get_default_rng", &GetDefaultRng),
                                              luabind::def("simplex_noise_2d", &SimplexNoise2D)]];
}

}  // namespace veldrin::lua::math
