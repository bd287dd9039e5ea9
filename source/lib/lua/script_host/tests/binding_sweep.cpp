/*
 * Calls the bindings of a Lua state with fitting and unfitting arguments and reports calls that
 * crash, hang, fail a check or let a C++ exception out. The parent, SweepBindings, forks children
 * through RunChild; in a child, RunSweep runs the Lua text kSweep with C helpers that share one
 * Sweep object. The child announces a call on a pipe before making it, so the parent knows where a
 * dead child stood, leaves that call out and starts another from the same state. Faults gather
 * over all children; counts and names come from the one that finishes.
 */
#include "lib/lua/script_host/tests/binding_sweep.h"

#include <cxxabi.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <utility>

#include "lib/lua/luabind.h"  // NOLINT(build/include_order)

#include <luabind/class_info.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/class_rep.hpp>
#include <luabind/function_introspection.hpp>
#include <luabind/make_function.hpp>

#include "core/log.h"
#include "core/log_categories.h"
#include "core/tests/failed_checks.h"
#include "lib/lua/script_host/tests/fixture_mods.h"
#include "lib/voxel/qubicle_writer.h"

namespace veldrin::lua::testing {
namespace {

// The sweep in the state's own Lua. It gets the helpers' table and
// returns what it walked; faults go to the helpers as they happen.
const char* const kSweep = R"(
local S = ...
local pcall, type, pairs, ipairs, unpack, tostring = pcall, type, pairs, ipairs, unpack, tostring
local sort, concat, insert, remove = table.sort, table.concat, table.insert, table.remove
local class_info, class_names = class_info, class_names
local overloads = function_info.get_function_overloads
function_info = nil

local skipped, forked = S.skipped, S.forked
local function is_skipped(t)
  return skipped[t.name] or (t.member and skipped['*:' .. t.member])
end
local function is_forked(t)
  return forked[t.name] or (t.member and forked['*:' .. t.member])
end
local pool = {}        -- class name -> an instance handed out
local class_reps = {}  -- class name -> the class, for its constructor

local function sorted_keys(t)
  local keys = {}
  for k in pairs(t) do
    if type(k) == 'string' then keys[#keys + 1] = k end
  end
  sort(keys)
  return keys
end

local function instance_class(v)
  if type(v) ~= 'userdata' or S.is_class(v) then return nil end
  local ok, info = pcall(class_info, v)
  if ok and info.name ~= 'userdata' then return info.name end
  return nil
end

-- Numbers and texts scripts hand over that few bindings expect: each is
-- tried in every place, and named in the call's row.
local mega = string.rep('x', 1024 * 1024)
local odd = { 0 / 0, 1 / 0, -1 / 0, 0 * -1, 2 ^ 53 + 1, 1e308, -1e308, 1e-308, 5e-324, mega, 'a\0b' }
local function odd_name(v)
  if type(v) == 'number' then
    if v ~= v then return 'nan' end
    if v == 1 / 0 then return 'inf' end
    if v == -1 / 0 then return '-inf' end
    if v == 0 and 1 / v < 0 then return '-0' end
    if v == 2 ^ 53 then return '2^53+1' end
    if v == 1e308 or v == -1e308 or v == 1e-308 or v == 5e-324 then return tostring(v) end
  elseif type(v) == 'string' then
    if v == mega then return 'a 1 MB string' end
    if v:find('\0', 1, true) then return 'a string with NUL bytes' end
  end
  return nil
end

local function kind_of(v)
  if type(v) == 'userdata' and S.is_class(v) then return 'class ' .. class_info(v).name end
  return odd_name(v) or instance_class(v) or type(v)
end

local function keep(v, depth, replace)
  local name = instance_class(v)
  if name then
    if replace or pool[name] == nil then pool[name] = v end
  elseif type(v) == 'table' and depth < 2 then
    -- All of the seeds; a few of what a call returns.
    local n = 0
    for _, item in pairs(v) do
      keep(item, depth + 1, replace)
      n = n + 1
      if depth > 0 and n >= 8 then break end
    end
  end
end

-- `fn` run in a coroutine that has ended and been collected by the time
-- this returns, as an AI thread is: what the call kept of its thread is
-- gone.
local function in_gone_coroutine(fn)
  return function(...)
    local co = coroutine.create(function(...) return fn(...) end)
    local results = { coroutine.resume(co, ...) }
    co = nil
    S.collect()
    if not results[1] then error(results[2], 0) end
    return unpack(results, 2, table.maxn(results))
  end
end

-- `fn` run in a coroutine, its errors raised again as they are.
local function in_coroutine(fn)
  return function(...)
    local co = coroutine.create(function(...) return fn(...) end)
    local results = { coroutine.resume(co, ...) }
    if not results[1] then error(results[2], 0) end
    return unpack(results, 2, table.maxn(results))
  end
end

-- The seeds again; with `gone`, made in a coroutine that has ended.
local function refresh(gone)
  sweep_seeds = nil
  S.before('the seeds')
  local ok, err = pcall(gone and in_gone_coroutine(S.seeds) or S.seeds)
  S.after('the seeds', ok, err)
  if not ok then error('the seeds failed: ' .. tostring(err)) end
  keep(sweep_seeds or {}, 0, true)
end

-- What is walked, read from the state.
local targets, functions, methods = {}, 0, 0
local seen = {}
local function walk(t, prefix)
  if seen[t] then return end
  seen[t] = true
  for _, k in ipairs(sorted_keys(t)) do
    local v, name = rawget(t, k), prefix .. k
    if type(v) == 'function' then
      if S.is_c(v) then
        targets[#targets + 1] = { name = name, fn = v }
        functions = functions + 1
      end
    elseif type(v) == 'table' then
      walk(v, name .. '.')
    elseif type(v) == 'userdata' then
      if S.is_class(v) then class_reps[class_info(v).name] = v else keep(v, 0) end
    end
  end
end
walk(_veldrin, '_veldrin.')
for k, v in pairs(S.globals()) do
  if type(v) == 'userdata' then
    if S.is_class(v) then class_reps[class_info(v).name] = v else keep(v, 0) end
  end
end
local classes = S.classes()
for _, cname in ipairs(sorted_keys(classes)) do
  local members = classes[cname]
  for _, mname in ipairs(sorted_keys(members)) do
    if mname == '__init' then
      -- A class no table holds has no constructor scripts can reach.
      if class_reps[cname] then
        targets[#targets + 1] = { name = cname .. '()', fn = class_reps[cname],
                                  init = members[mname], class = cname }
        methods = methods + 1
      end
    else
      targets[#targets + 1] = { name = cname .. ':' .. mname, fn = members[mname],
                                class = cname, method = true, member = mname }
      methods = methods + 1
    end
  end
end

-- Values of each declared kind, and the wrong ones.
local numbers = {}
for _, n in ipairs({ 'char', 'short', 'int', 'long', 'long long' }) do
  numbers[n] = true
  numbers['unsigned ' .. n] = true
end
for c in ('fdeahstjmxylisc'):gmatch('.') do numbers['custom [' .. c .. ']'] = true end

local function strip(t)
  t = t:gsub('^%s+', ''):gsub('%s+$', ''):gsub(' const', '')
  return (t:gsub('[&*]+$', ''))
end

local function sample(param)
  if param:match('^%s*char const%*') then return 'a', 'string' end
  local base = strip(param)
  if numbers[base] then return 1, 'number' end
  if base == 'bool' then return true, 'boolean' end
  if base == 'std::string' or base:match('basic_string') then return 'a', 'string' end
  if base == 'luabind::object' or base == 'luabind::argument' or base == 'table' then
    return {}, 'any'
  end
  if pool[base] ~= nil then return pool[base], base end
  local held = S.held_class(base)
  if held and pool[held] ~= nil then return pool[held], held end
  return nil, held or base
end

-- The parameters at the top level of the list: a template's arguments
-- (`Boxed<Region<double, 2>, 1025>`) hold commas of their own.
local function split_params(inside)
  local list, depth, from = {}, 0, 1
  for i = 1, #inside do
    local c = inside:sub(i, i)
    if c == '<' or c == '[' or c == '(' then
      depth = depth + 1
    elseif c == '>' or c == ']' or c == ')' then
      depth = depth - 1
    elseif c == ',' and depth == 0 then
      list[#list + 1] = inside:sub(from, i - 1)
      from = i + 1
    end
  end
  if inside:find('%S', from) then list[#list + 1] = inside:sub(from) end
  return list
end

local function params_of(sig, constructor)
  local list = {}
  local inside = sig:match('%((.*)%)%s*$') or ''
  for _, param in ipairs(split_params(inside)) do
    if not strip(param):match('^lua_State$') then list[#list + 1] = param end
  end
  if constructor then remove(list, 1) end  -- the object being made
  return list
end

-- Beside the plain kinds, values no store can write: a coroutine, a bare
-- userdata and a table whose fields raise.
local raising = setmetatable({}, { __index = function() error('sweep: a field that raises', 0) end })
local wrongs = { 7, 'x', false, {}, function() end, coroutine.create(function() end),
                 newproxy(true), raising }
if S.wrongs then wrongs = S.wrongs() end
local a_class
for _, name in ipairs(sorted_keys(class_reps)) do a_class = a_class or class_reps[name] end

local function wrong_for(kind)
  local list = {}
  for _, w in ipairs(wrongs) do
    if type(w) ~= kind then list[#list + 1] = w end
  end
  for _, name in ipairs(sorted_keys(pool)) do
    if name ~= kind then
      list[#list + 1] = pool[name]
      break
    end
  end
  list[#list + 1] = a_class
  return list
end

-- The selfs a constructor is handed besides its own new instance, and
-- how many: nil comes first.
local function selves_for(cname)
  local list = { 7, 'x', {}, a_class, newproxy(true) }
  if io and io.tmpfile then list[#list + 1] = io.tmpfile() end
  for _, name in ipairs(sorted_keys(pool)) do
    if name ~= cname then
      list[#list + 1] = pool[name]
      break
    end
  end
  if pool[cname] ~= nil then list[#list + 1] = pool[cname] end
  insert(list, 1, false)
  local n = #list
  list[1] = nil
  return list, n
end

local calls = 0
local function canary()
  local ok, names = pcall(class_names)
  return ok and type(names) == 'table' and names[1] ~= nil
end

-- While set, what calls hand out takes the place of what the pool held.
local replace = false

local function checked_call(row, main, fn, forked, n, ...)
  calls = calls + 1
  if not S.before(row, calls, main) then return nil end
  local results = { S.call(fn, forked, n, ...) }
  S.after(row, results[1], results[2])
  if not canary() then
    S.fault(row .. ': the state no longer runs a call')
    error('the state is unusable after ' .. row)
  end
  if results[1] then
    for i = 2, table.maxn(results) do keep(results[i], 0, replace) end
    -- What a call stored must survive the game's next pass.
    if n > 0 then S.pass(row) end
  end
  return results
end

-- A call that hands out an iterator (each_point, each_edge, each_<field>)
-- is stepped a few times, for the values the steps hand out: an edge, a
-- point, an item of a container.
local function step(results, row, main)
  local f, state, var = results[2], results[3], results[4]
  for i = 1, 8 do
    local r = checked_call(row .. ' step ' .. i, main, f, false, 2, state, var)
    if not r or not r[1] or r[2] == nil then return end
    var = r[2]
  end
end

-- `fn` in place of the target's own, `row` in place of the call's text.
local function call(t, args, n, main, fn, row)
  if not row then
    local parts = {}
    for i = 1, n do parts[i] = kind_of(args[i]) end
    row = t.name .. '(' .. concat(parts, ', ') .. ')'
  end
  fn = fn or t.fn
  if S.from_coroutine and main then fn, row = in_coroutine(fn), row .. ' in a coroutine' end
  local results = checked_call(row, main, fn, is_forked(t), n, unpack(args, 1, n))
  if results and results[1] and type(results[2]) == 'function' and S.is_c(results[2]) then
    step(results, row, main)
  end
end

local function copy(list, n)
  local c = {}
  for i = 1, n do c[i] = list[i] end
  return c
end

local function signatures(t)
  local fn = t.init or t.fn
  local ok, sigs = pcall(overloads, fn)
  if ok and type(sigs) == 'table' then return sigs end
  return nil
end

local function prepared(t, sig)
  local params = params_of(sig, t.init ~= nil)
  local n, valid, kinds = #params, {}, {}
  for i = 1, n do valid[i], kinds[i] = sample(params[i]) end
  if t.method and n >= 1 and pool[t.class] ~= nil then
    valid[1], kinds[1] = pool[t.class], t.class
  end
  return n, valid, kinds
end

-- First every call with values of the declared kinds, for the instances
-- they hand out.
refresh()
for round = 1, 2 do
  for _, t in ipairs(targets) do
    local sigs = not is_skipped(t) and not is_forked(t) and signatures(t)
    for _, sig in ipairs(sigs or {}) do
      local n, valid = prepared(t, sig)
      call(t, valid, n)
    end
    if sigs == nil and t.method and pool[t.class] ~= nil then
      -- A plain C method (each_ and first_ of a container): its self.
      call(t, { pool[t.class] }, 1)
    end
  end
end

-- Every call of the declared kinds made from a coroutine that then ends
-- and is collected, and made again: the second call replaces, and the
-- game's pass after it uses, what the first one kept.
replace = true
for _, t in ipairs(targets) do
  local sigs = not is_skipped(t) and not is_forked(t) and signatures(t)
  for _, sig in ipairs(sigs or {}) do
    local n, valid, kinds = prepared(t, sig)
    local parts = {}
    for i = 1, n do parts[i] = kinds[i] end
    local row = t.name .. '(' .. concat(parts, ', ') .. ')'
    call(t, valid, n, true, in_gone_coroutine(t.fn), row .. ' from a coroutine that is gone')
    call(t, valid, n, true, t.fn, row .. ' again after it')
  end
  if sigs == nil and not is_skipped(t) and not is_forked(t) then
    -- A plain C function: its self, or a function, the value most kept.
    local args = { t.method and pool[t.class] or function() end }
    local row = t.name .. '(' .. kind_of(args[1]) .. ')'
    call(t, args, 1, true, in_gone_coroutine(t.fn), row .. ' from a coroutine that is gone')
    call(t, args, 1, true, t.fn, row .. ' again after it')
  end
end
replace = false

local last_class, class_count = nil, 0
for index, t in ipairs(targets) do
  if not is_skipped(t) then
    if t.class ~= last_class then
      -- Every other class's methods are called on objects made in a
      -- coroutine that is gone.
      class_count = class_count + 1
      refresh(class_count % 2 == 0)
      last_class = t.class
    end
    S.name(t.name)
    call(t, {}, 0, true)
    local sigs = signatures(t)
    if sigs == nil then
      -- A plain C function: its arity is its own. A method's is also
      -- called on its class's instance, with the wrong kinds after it.
      local self = t.method and pool[t.class] or nil
      if self ~= nil then call(t, { self }, 1, true) end
      for n = 1, 3 do
        call(t, {}, n, true)
        for i = 1, n do
          for _, w in ipairs(wrong_for('any')) do
            local args = {}
            args[i] = w
            call(t, args, n, true)
            if self ~= nil and i > 1 then
              args[1] = self
              call(t, args, n, true)
            end
          end
          for _, v in ipairs(odd) do
            local args = { self }
            args[i] = v
            call(t, args, n, true)
          end
        end
      end
    else
      for _, sig in ipairs(sigs) do
        local n, valid, kinds = prepared(t, sig)
        for i = 1, n do
          local args = copy(valid, n)
          args[i] = nil
          call(t, args, n, true)
          for _, w in ipairs(wrong_for(kinds[i])) do
            args = copy(valid, n)
            args[i] = w
            call(t, args, n, true)
          end
          for _, v in ipairs(odd) do
            args = copy(valid, n)
            args[i] = v
            call(t, args, n, true)
          end
        end
        if t.init then
          -- The constructor as scripts reach it, with a self of every
          -- kind but the new instance its class hands it.
          local selves, count = selves_for(t.class)
          for k = 1, count do
            local self = selves[k]
            local args = { self }
            for i = 1, n do args[i + 1] = valid[i] end
            local parts = { kind_of(self) }
            for i = 1, n do parts[i + 1] = kinds[i] end
            call(t, args, n + 1, true, t.init,
                 t.class .. '.__init(' .. concat(parts, ', ') .. ')')
          end
        end
      end
    end
    if index % 100 == 0 then collectgarbage('collect') end
  end
end

-- Every property of every class with an instance: read, then written
-- with nil and with each wrong kind.
local properties = S.properties()
refresh()
for _, cname in ipairs(sorted_keys(properties)) do
  local object = pool[cname]
  if object ~= nil then
    for _, pname in ipairs(properties[cname]) do
      local t = { name = cname .. '.' .. pname, member = pname }
      if not is_skipped(t) then
        S.name(t.name)
        call(t, { object }, 1, true, function(o) return o[pname] end, t.name)
        local values = wrong_for(cname)
        for _, v in ipairs(odd) do values[#values + 1] = v end
        for k = 0, #values do
          local value = values[k]  -- nil first
          call(t, { object, value }, 2, true, function(o, v) o[pname] = v end,
               t.name .. ' = ' .. kind_of(value))
        end
      end
    end
  end
end
sweep_seeds = nil
collectgarbage('collect')

local without = {}
for _, cname in ipairs(sorted_keys(classes)) do
  if pool[cname] == nil then without[#without + 1] = cname end
end
return { functions = functions, methods = methods, calls = calls, without = without }
)";

// A sweep whose children end more often than this has lost its way.
constexpr int kMaxChildren = 500;

// What the parent learns of a child's sweep, one line at a time on a pipe:
// "row <index> <text>" as each call starts, "fault <text>", "name <text>",
// and at the end "count <functions> <methods> <calls>", "without <class>"
// and "done".
struct Sweep {
  SweepReport report;  // the child's own, sent as it grows
  veldrin::testing::FailedChecks checks{veldrin::testing::FailedChecks::Then::Throw};
  // How many of `checks.texts` have been sent. After and Pass both go on from here, so a text is
  // reported once, under the row that finds it.
  size_t checksSeen = 0;
  // The pipe's write end, set by RunChild before the sweep starts.
  int out = -1;
  // Calls left out: those that ended an earlier child, and on a rerun
  // every call of the main walk before the one that did.
  std::set<std::string> crashed;
  // Main-walk calls with a lower index are left out. The two opening rounds are not marked as main
  // and run again in each child, because they fill the pool of instances that later calls take
  // their arguments from.
  int resumeAt = 0;
  // The game's pass that Pass runs; empty when the caller gave none.
  std::function<void()> step;

  // A newline ends a message, so those inside the text become spaces. The line goes out through
  // write() with no buffer in between: it has left the process before the call it announces can
  // end that process.
  void Send(const char* kind, const std::string& text) {
    std::string line = std::string(kind) + " " + text;
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    line += '\n';
    // write() may take only a part of a line, so the loop goes on from the first byte not yet
    // taken.
    for (size_t done = 0; done < line.size();) {
      const ssize_t n = write(out, line.data() + done, line.size() - done);
      // Without the pipe nothing more can be told. The child ends at once, and its status, not
      // being 0, marks the sweep as unfinished for a parent that still waits.
      if (n <= 0) _exit(3);
      done += static_cast<size_t>(n);
    }
  }
  void Add(const std::string& fault) { Send("fault", fault); }
};

// For the helpers that RunSweep registers only: it gives each the Sweep as a light userdata in its
// first upvalue. Lua does not own the object, which lives on the child's stack for as long as the
// sweep runs.
Sweep& SweepOf(lua_State* L) {
  return *static_cast<Sweep*>(lua_touserdata(L, lua_upvalueindex(1)));
}

int IsClass(lua_State* L) {
  // Classes and instances are both userdata to a script. The walk needs this to tell a class,
  // which it can construct, from an instance, which it keeps for later arguments.
  lua_pushboolean(L, luabind::detail::is_class_rep(L, 1));
  return 1;
}

int IsC(lua_State* L) {
  // False for functions written in Lua, so the walk through the tables takes up only native ones
  // as targets.
  lua_pushboolean(L, lua_iscfunction(L, 1));
  return 1;
}

int Globals(lua_State* L) {
  // The table is handed over as a value, so the sweep can look through it for classes and
  // instances that are not below `_veldrin`.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  return 1;
}

// Class name -> its members: the functions (`properties` false) or the
// names of its properties in a list (true), for every class luabind has
// registered, reachable from a table or not.
void PushMembers(lua_State* L, bool properties) {
  lua_newtable(L);
  for (const auto& entry : luabind::detail::class_registry::get_registry(L)->get_classes()) {
    const luabind::detail::class_rep* crep = entry.second;
    // A class without a name has no key to be listed under, and a null name would be pushed as
    // nil, which a Lua table refuses as a key.
    if (!crep->name()) continue;
    lua_pushstring(L, crep->name());
    lua_newtable(L);
    // Pushes the class's own table. From here the stack holds, from the bottom, the result, the
    // class name, its member table and this table; lua_next adds a key and a value on top.
    crep->get_table(L);
    lua_pushnil(L);
    int count = 0;
    while (lua_next(L, -2)) {
      // luabind stores a property as a C closure over property_tag, so comparing the function
      // pointer tells properties from methods.
      const bool isProperty = lua_tocfunction(L, -1) == &luabind::detail::property_tag;
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TFUNCTION &&
          isProperty == properties) {
        if (properties) {
          // Only the name is wanted. The value goes, and a copy of the key is appended to the
          // member table at -4; rawseti takes the copy, and the key itself stays on top for the
          // next lua_next.
          lua_pop(L, 1);
          lua_pushvalue(L, -1);
          lua_rawseti(L, -4, ++count);
        } else {
          // Stores the function under its name. A copy of the key is slipped below the value,
          // which puts the member table at -5; settable takes copy and value and leaves the
          // original key, which lua_next needs.
          lua_pushvalue(L, -2);
          lua_insert(L, -2);
          lua_settable(L, -5);
        }
      } else {
        // Drops the value alone: lua_next goes on from the key.
        lua_pop(L, 1);
      }
    }
    // With the class's own table gone, name and member table are on top and are stored in the
    // result at -3. Of two classes with one name, the one visited later stays.
    lua_pop(L, 1);
    lua_settable(L, -3);
  }
}

int Classes(lua_State* L) {
  PushMembers(L, false);
  return 1;
}

int Properties(lua_State* L) {
  PushMembers(L, true);
  return 1;
}

// The short class name a "custom [...]" parameter of a smart pointer
// holds ("custom [St10shared_ptrIN7veldrin2om6EntityEE]" -> "Entity").
int HeldClass(lua_State* L) {
  const std::string param = luaL_checkstring(L, 1);
  const size_t open = param.find('[');
  const size_t close = param.rfind(']');
  // No result reads as nil in the script, where `sample` then falls back on the parameter's own
  // type name.
  if (param.rfind("custom [", 0) != 0 || close == std::string::npos) return 0;
  // The type's name, mangled or, where luabind wrote it so, already not.
  std::string name = param.substr(open + 1, close - open - 1);
  int status = 0;
  // Null when the text is not a mangled name, and `name` then stays as it was.
  // "St10shared_ptrIN7veldrin2om6EntityEE" becomes "std::shared_ptr<veldrin::om::Entity>". The
  // text comes from malloc, so free() must release it.
  if (char* text = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
    if (status == 0) name = text;
    std::free(text);
  }
  for (const char* holder : {"std::shared_ptr<", "std::weak_ptr<"}) {
    // Tests that the name starts with the holder; rfind from position 0 looks nowhere else.
    if (name.rfind(holder, 0) != 0) continue;
    // Cuts off the holder and the closing bracket: "std::shared_ptr<veldrin::om::Entity>" leaves
    // "veldrin::om::Entity". A name that ends in "> >" leaves a trailing space, which the next
    // loop removes so that the comparison below can match.
    name = name.substr(strlen(holder), name.size() - strlen(holder) - 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    // The class luabind registered for the held type, by its C++ name: a
    // template's own (Boxed<Region<double, 3>, 1025>) is not its last part.
    for (const auto& entry : luabind::detail::class_registry::get_registry(L)->get_classes()) {
      const luabind::detail::class_rep* crep = entry.second;
      if (crep->name() && crep->type().name() == name) {
        lua_pushstring(L, crep->name());
        return 1;
      }
    }
    // No registered class has this C++ name, so the part after the last "::" is offered:
    // "veldrin::om::Entity" gives "Entity". A name without "::" is passed on whole.
    const size_t colons = name.rfind("::");
    if (colons != std::string::npos) name = name.substr(colons + 2);
    lua_pushstring(L, name.c_str());
    return 1;
  }
  // A parameter of some other custom type, which names no held class.
  return 0;
}

// (row, index, main): whether the call is made. The parent hears of it
// first, so that a call that ends the child is named.
int Before(lua_State* L) {
  Sweep& sweep = SweepOf(L);
  const std::string row = luaL_checkstring(L, 1);
  // The seeds are announced without index or flag, which reads as index 0 outside the main walk.
  const int index = static_cast<int>(luaL_optinteger(L, 2, 0));
  const bool main = lua_toboolean(L, 3);
  // A row that ended a child is left out wherever its text turns up, while the index counts only
  // in the main walk. With resumeAt at 120, main call 119 is left out and 120 is made, and an
  // opening call with index 5 is made as well.
  const bool made = !sweep.crashed.count(row) && !(main && index < sweep.resumeAt);
  if (made) sweep.Send("row", std::to_string(index) + " " + row);
  lua_pushboolean(L, made);
  return 1;
}

int After(lua_State* L) {
  Sweep& sweep = SweepOf(L);
  const std::string row = luaL_checkstring(L, 1);
  // Failed checks gathered since the last look belong to the call that has just returned, whether
  // it succeeded or raised.
  while (sweep.checksSeen < sweep.checks.texts.size()) {
    sweep.Add(row + ": failed check: " + sweep.checks.texts[sweep.checksSeen++]);
  }
  // The arguments are the row, whether the call succeeded, and its first result or error. An error
  // value that is not a string, a table or nil for example, is a fault of its own.
  if (!lua_toboolean(L, 2) && lua_type(L, 3) != LUA_TSTRING) {
    sweep.Add(row + ": raised a " + luaL_typename(L, 3) + ", not a text");
  }
  return 0;
}

// Calls the function at 1 with the `n` arguments after the flag at 2, as
// pcall does. With the flag, the call is made in a child process of its
// own (it ends the process by design, or would take the sweep's down):
// only a signal there is a fault.
int Call(lua_State* L) {
  Sweep& sweep = SweepOf(L);
  const bool forked = lua_toboolean(L, 2);
  const int n = static_cast<int>(luaL_checkinteger(L, 3));
  // Taking out the flag and then the count, both already read, leaves the function directly below
  // its arguments, as lua_pcall wants them. The count comes from the script because nil arguments
  // at the end have to be passed too.
  lua_remove(L, 2);
  lua_remove(L, 2);
  if (forked) {
    const std::string threadName = log::GetCurrentThreadName();
    const pid_t child = fork();
    if (child == 0) {
      log::SetCurrentThreadName(threadName);
      try {
        // The results are dropped and the status is not looked at: a call that returns and one
        // that raises both end with 0 below. _exit keeps this process from running exit handlers
        // or flushing buffers it copied from its parent.
        lua_pcall(L, n, 0, 0);
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // To the script this looks like a call that raised a text: After finds nothing wrong with it,
    // and no results are kept or followed by a pass.
    lua_settop(L, 0);
    if (WIFSIGNALED(status)) {
      sweep.Add("in a child process of its own: the process ends with signal " +
                std::to_string(WTERMSIG(status)));
    }
    lua_pushboolean(L, false);
    lua_pushstring(L, "the call was made in a child process");
    return 2;
  }
  // A binding has to turn its exceptions into Lua errors, which lua_pcall catches. One that gets
  // through lua_pcall to this handler is a fault, whatever it says.
  try {
    const int status = lua_pcall(L, n, LUA_MULTRET, 0);
    // The outcome goes below the results, so the script gets true and the values, or false and the
    // error, just as from pcall. lua_pcall has consumed function and arguments, so the whole stack
    // is the answer.
    lua_pushboolean(L, status == 0);
    lua_insert(L, 1);
    return lua_gettop(L);
  } catch (const std::exception& e) {
    sweep.Add("a C++ exception left it: " + std::string(e.what()));
  } catch (...) {
    sweep.Add("a C++ exception left it");
  }
  // What a foreign exception unwound through Lua cannot be trusted again.
  return luaL_error(L, "the sweep stops: a C++ exception crossed Lua");
}

int Fault(lua_State* L) {
  SweepOf(L).Add(luaL_checkstring(L, 1));
  return 0;
}

int Name(lua_State* L) {
  // Sent when the sweep comes to a target, even if its calls are then left out. The child that
  // finishes has therefore named the targets an earlier one had done, and UnreachedClasses can go
  // by its list alone.
  SweepOf(L).Send("name", luaL_checkstring(L, 1));
  return 0;
}

// (row): the game's next pass, after a call that stored what it was given.
int Pass(lua_State* L) {
  Sweep& sweep = SweepOf(L);
  // Without a pass to run there is nothing to do. The script comes here only after a call that
  // succeeded and had arguments.
  if (!sweep.step) return 0;
  const std::string row = luaL_checkstring(L, 1);
  std::string failure;
  // Exceptions end here and do not cross the Lua frames above, so the fault is told under the row
  // whose stored values may have caused it and the sweep goes on.
  try {
    sweep.step();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception of no known kind";
  }
  while (sweep.checksSeen < sweep.checks.texts.size()) {
    sweep.Add(row +
              ": the game's next pass: failed check: " + sweep.checks.texts[sweep.checksSeen++]);
  }
  if (!failure.empty()) sweep.Add(row + ": the game's next pass: " + failure);
  return 0;
}

// Collects what is unreachable, the threads of ended coroutines among it.
int Collect(lua_State* L) {
  // Twice, because a userdata with a finalizer outlives the cycle that finds it unreachable: the
  // first cycle runs the finalizer, and the second frees the object and what it alone still held.
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

// The swept state's frees, held back poisoned for a while: a block the
// state gave up is not handed out again at once, so a pointer kept into
// it (a collected coroutine's thread, say) reads the poison and fails
// where it is used, not some later object's memory.
struct Quarantine {
  // 268,435,456 bytes; more than this is not held back.
  static constexpr size_t kHeldBytes = size_t{256} << 20;
  // The allocator the state had before, with its data. Requests still end there, frees only later.
  lua_Alloc inner = nullptr;
  void* innerData = nullptr;
  // Oldest first, each with its size, which the inner allocator is given when the block is freed
  // at last.
  std::deque<std::pair<void*, size_t>> held;
  size_t bytes = 0;

  static void* Alloc(void* data, void* block, size_t oldSize, size_t newSize) {
    Quarantine& q = *static_cast<Quarantine*>(data);
    // Only a true free is held back. New blocks and changes of size go straight on, so a block
    // that a resize moves is released by the inner allocator without a stay here.
    if (newSize != 0 || block == nullptr) return q.inner(q.innerData, block, oldSize, newSize);
    // Overwritten over its full old size before it is queued, while the block still belongs to
    // this allocator.
    std::memset(block, 0xdb, oldSize);
    q.held.emplace_back(block, oldSize);
    q.bytes += oldSize;
    // Releases from the oldest end until the limit holds again. With 255 MB held, a block of 2 MB
    // makes 257, and the oldest go until at most 256 are left. A single block above the limit is
    // queued and released in the same call.
    while (q.bytes > kHeldBytes) {
      // Copies of both values, since pop_front destroys the pair they come from.
      const auto [oldest, size] = q.held.front();
      q.held.pop_front();
      q.bytes -= size;
      q.inner(q.innerData, oldest, size, 0);
    }
    // What Lua expects from its allocator for a freed block.
    return nullptr;
  }
  // Blocks handed out earlier stay valid, as they came from the inner allocator that is still
  // behind this one. The object must outlive the state's use of it: Lua keeps a pointer to it.
  void Install(lua_State* L) {
    inner = lua_getallocf(L, &innerData);
    lua_setallocf(L, &Alloc, this);
  }
};

// Gives each leaf category, and the default, the level kSpam; entries of other kinds are passed
// over. RunChild calls it after the fork, so the parent's levels stay as they are.
void SetMostVerboseLevels() {
  for (const log::CategoryEntry& entry : log::GetCategoryTree()) {
    if (entry.kind == log::CategoryEntry::Kind::Leaf) entry.category->level = log::kSpam;
  }
  log::SetDefaultLevel(log::kSpam);
}

// The sweep in the calling process; what it finds goes to `sweep.out`.
void RunSweep(lua_State* L, const BindingSweep& options, Sweep& sweep) {
  const int top = lua_gettop(L);
  // Provides the global `function_info`, from which the sweep reads the declared signatures. The
  // text takes the function it needs and then clears the global, so this has to run before it.
  luabind::bind_function_introspection(L);
  if (luaL_loadstring(L, kSweep) != 0) {
    sweep.Add(std::string("the sweep does not load: ") + lua_tostring(L, -1));
    return;
  }
  // The helpers' table is the one argument of the sweep, whose compiled chunk lies just below it.
  // The code that follows adds fields and leaves the table on top, ready for the lua_pcall.
  lua_newtable(L);
  const std::pair<const char*, lua_CFunction> helpers[] = {{"is_class", IsClass},
                                                           {"is_c", IsC},
                                                           {"globals", Globals},
                                                           {"classes", Classes},
                                                           {"properties", Properties},
                                                           {"held_class", HeldClass},
                                                           {"before", Before},
                                                           {"after", After},
                                                           {"fault", Fault},
                                                           {"call", Call},
                                                           {"name", Name},
                                                           {"pass", Pass},
                                                           {"collect", Collect}};
  for (const auto& [name, helper] : helpers) {
    lua_pushlightuserdata(L, &sweep);
    // Takes the pointer just pushed as the closure's only upvalue, where SweepOf looks for it.
    lua_pushcclosure(L, helper, 1);
    lua_setfield(L, -2, name);
  }
  // Both lists become tables from name to reason. The sweep only asks whether a name is there, and
  // any string counts as true in Lua, an empty one too. A name is a target's own, such as
  // "Class:method", or "*:method" for that member of any class.
  for (const auto& [field, names] :
       {std::pair{"skipped", &options.skipped}, std::pair{"forked", &options.forked}}) {
    lua_newtable(L);
    for (const auto& [name, reason] : *names) {
      lua_pushstring(L, reason.c_str());
      lua_setfield(L, -2, name.c_str());
    }
    lua_setfield(L, -2, field);
  }
  lua_pushboolean(L, options.fromCoroutine);
  lua_setfield(L, -2, "from_coroutine");
  // Compiled here but not run: the sweep calls it each time it wants fresh instances, and reads
  // the global `sweep_seeds` that it leaves behind.
  if (luaL_loadstring(L, options.seeds.c_str()) != 0) {
    sweep.Add(std::string("the seeds do not load: ") + lua_tostring(L, -1));
    return;
  }
  lua_setfield(L, -2, "seeds");
  // Without this field the sweep keeps its built-in list of wrong values.
  if (!options.wrongs.empty()) {
    if (luaL_loadstring(L, options.wrongs.c_str()) != 0) {
      sweep.Add(std::string("the wrong values do not load: ") + lua_tostring(L, -1));
      return;
    }
    lua_setfield(L, -2, "wrongs");
  }

  int status = 0;
  try {
    status = lua_pcall(L, 1, 1, 0);
  } catch (...) {
    // Call reported it; nothing more can be run on the state.
    return;
  }
  if (status != 0) {
    // Null when the error value is neither a string nor a number, so it must not go into a
    // std::string untested.
    const char* text = lua_tostring(L, -1);
    sweep.Add(std::string("the sweep stopped: ") + (text ? text : "?"));
    return;
  }
  // object_cast throws when a value does not fit, which becomes a fault here and does not leave
  // the child.
  try {
    luabind::object result(luabind::from_stack(L, -1));
    // The order of functions, methods and calls is the one RunChild reads them back in.
    sweep.Send("count", std::to_string(luabind::object_cast<int>(result["functions"])) + " " +
                            std::to_string(luabind::object_cast<int>(result["methods"])) + " " +
                            std::to_string(luabind::object_cast<int>(result["calls"])));
    // A default-constructed luabind iterator marks the end of the table.
    for (luabind::iterator name(result["without"]), end; name != end; ++name) {
      sweep.Send("without", luabind::object_cast<std::string>(*name));
    }
  } catch (const std::exception& e) {
    sweep.Add(std::string("the sweep's report: ") + e.what());
  }
  lua_settop(L, top);
}

// One child's sweep as the parent reads it.
struct ChildRun {
  SweepReport report;
  // Set by the child's closing line, and taken back if the process then does not end with status
  // 0.
  bool done = false;
  // The number sent with the last row; SweepBindings resumes after it. It stays -1 while no row
  // has come.
  int lastIndex = -1;
  std::string lastRow;  // the call under way when the child ended
  std::string end;      // how it ended, when not by finishing
};

ChildRun RunChild(lua_State* L, const BindingSweep& options, const std::set<std::string>& crashed,
                  int resumeAt) {
  ChildRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    run.end = "no pipe to a child";
    return run;
  }
  // The child gets a copy of the stdio buffers. Text still waiting in them could otherwise be
  // written by both processes.
  std::fflush(nullptr);
  // Thread names go by the thread's id, which the child's thread does not
  // share: the child takes the name over, as code that asks for it (the
  // server's data stores) must see the same thread.
  const std::string threadName = log::GetCurrentThreadName();
  const pid_t child = fork();
  if (child == 0) {
    log::SetCurrentThreadName(threadName);
    // The child only writes and the parent only reads, so each closes the end it does not use.
    close(fds[0]);
    Sweep sweep;
    sweep.out = fds[1];
    sweep.crashed = crashed;
    sweep.resumeAt = resumeAt;
    sweep.step = options.step;
    Quarantine quarantine;
    // Put in place before any code of the sweep runs. It changes the child's copy of the state;
    // the parent's keeps its allocator.
    quarantine.Install(L);
    if (options.mostVerbose) SetMostVerboseLevels();
    RunSweep(L, options, sweep);
    // Also sent when RunSweep gave up with a fault, such as seeds that do not load. The parent
    // then takes the sweep as finished, with that fault in its report, and starts no further
    // child.
    sweep.Send("done", "");
    close(fds[1]);
    // Ends the copy without exit handlers or static destructors, which would act a second time on
    // what the parent still uses.
    _exit(0);
  }
  // Needed for the loop below to end: read() reports the end of the pipe only when no process
  // holds its write end open.
  close(fds[1]);
  const auto take = [&run](const std::string& text) {
    // The first word is the kind and the remainder its text. "row 12 Entity:get_id(Entity)" gives
    // the kind "row", the index 12 and the row "Entity:get_id(Entity)".
    const size_t space = text.find(' ');
    const std::string kind = text.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    if (kind == "row") {
      const size_t at = rest.find(' ');
      run.lastIndex = std::atoi(rest.substr(0, at).c_str());
      run.lastRow = rest.substr(at + 1);
    } else if (kind == "fault") {
      // A fault of the call under way names it.
      run.report.faults.push_back(rest.rfind(run.lastRow, 0) == 0 || run.lastRow.empty()
                                      ? rest
                                      : run.lastRow + ": " + rest);
    } else if (kind == "name") {
      run.report.names.push_back(rest);
    } else if (kind == "count") {
      std::sscanf(rest.c_str(), "%d %d %d", &run.report.functions, &run.report.methods,
                  &run.report.calls);
    } else if (kind == "without") {
      run.report.withoutInstance.push_back(rest);
    } else if (kind == "done") {
      run.done = true;
    }
  };
  // A child that says nothing for this long hangs in its call (a lock
  // another thread held at the fork, say): it is ended, as a crash is.
  const int quietMs = options.quietSeconds * 1000;
  // Remembered because the kill below would otherwise look like a crash of the child's own.
  bool hung = false;
  std::string pending;
  char buffer[65536];
  for (;;) {
    pollfd ready = {fds[0], POLLIN, 0};
    // 0 means that the time ran out with nothing to read. The wait starts anew for each read, so a
    // long sweep that keeps sending is not cut off.
    if (poll(&ready, 1, quietMs) == 0) {
      hung = true;
      kill(child, SIGKILL);
      break;
    }
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    // A signal that interrupts the read says nothing about the child, so the wait is repeated.
    if (n < 0 && errno == EINTR) continue;
    // The end of the pipe, reached when the child is gone, or an error; either way nothing more
    // can be read.
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // A read may stop in the middle of a line or bring many. Complete lines are handled in order
    // and the rest waits for its newline; a last line that a crash cut short is never handled.
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      take(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  close(fds[0]);
  int status = 0;
  // Collects the child's status and with it the ended process, also after the kill.
  waitpid(child, &status, 0);
  // The closing line alone does not count: the process must also have ended by itself with status
  // 0.
  if (!run.done || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.done = false;
    // The hang is asked about first, since a child ended for its silence also shows a signal. The
    // exit status is left for a child that ended by itself, as with 3 from Send.
    run.end = hung                  ? "no word for " + std::to_string(options.quietSeconds) + " s"
              : WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                    : "exit status " + std::to_string(WEXITSTATUS(status));
  }
  return run;
}

}  // namespace

// A Lua chunk that fills the global `sweep_seeds`, which the sweep reads after running it. Each
// seed is made under pcall, so one that fails is printed and the others still arrive. The model
// and animation paths are those WriteSeedFiles writes. `seed`, `csg` and `native_components` are
// locals of the chunk, so only text joined to this one can use them.
const char* const kSharedSeeds = R"(
sweep_seeds = {}
local function seed(make)
  local ok, value = pcall(make)
  if not ok then
    print('sweep seed: ' .. tostring(value))
  elseif type(value) == 'table' then
    for _, v in ipairs(value) do sweep_seeds[#sweep_seeds + 1] = v end
  elseif value ~= nil then
    sweep_seeds[#sweep_seeds + 1] = value
  end
end
local csg = _veldrin.csg
-- Every native component, for the entities of the states' own seeds.
local native_components = {
  'clock', 'destination', 'effect_list', 'entity_container', 'item', 'mob', 'mod_list',
  'model_variants', 'movement_guard_shape', 'movement_modifier_shape', 'region_collision_shape',
  'render_info', 'sensor_list', 'terrain', 'unit_info', 'vertical_pathing_region',
}
seed(function()
  local P1, P2, P3 = csg.Point1, csg.Point2, csg.Point3
  local made = {}
  local r1, r2, r3 = csg.Region1(), csg.Region2(), csg.Region3()
  r1:add_cube(csg.Line1(P1(0), P1(2)))
  r2:add_cube(csg.Rect2(P2(0, 0), P2(2, 2)))
  r3:add_cube(csg.Cube3(P3(0, 0, 0), P3(2, 2, 2)))
  for _, r in ipairs({ r1, r2, r3, r1:to_int(), r2:to_int(), r3:to_int() }) do
    made[#made + 1] = r
    if r.get_edge_list then
      local edges = r:get_edge_list()
      made[#made + 1] = edges
      for edge in edges:each_edge() do
        made[#made + 1] = edge
        made[#made + 1] = edge.min
        break
      end
    end
  end
  return made
end)
seed(function() return _veldrin.voxel.create_qubicle_brush('/fixture/models/sweep.qb') end)
seed(function() return _veldrin.voxel.create_nine_grid_brush('/fixture/models/sweep.qb') end)
seed(function() return _veldrin.res.load_animation('/fixture/animations/sweep.json') end)
seed(function() return class_info(csg.Point3()) end)
seed(function()
  local got = {}
  sweep_object = { greet = function(self, session, future) got.future = future end }
  return { _veldrin.call_obj('sweep_object', 'greet'), got.future }
end)
)";

// Writes the model and the animation that kSharedSeeds loads under "/fixture". The two file names
// must match the ones there, and the files have to exist before the seeds run.
void WriteSeedFiles(const std::filesystem::path& root) {
  WriteModFile(root, "fixture", "models/sweep.qb",
               voxel::WriteQubicle({{"sweep", {2, 1, 1}, {0, 0, 0}, {0xff0000ffu, 0xffff0000u}}}));
  WriteModFile(
      root, "fixture", "animations/sweep.json",
      R"({"type": "animation", "frames": [{"b": {"pos": [0, 0, 0], "rot": [1, 0, 0, 0]}}]})");
}

SweepReport SweepBindings(lua_State* L, const BindingSweep& options) {
  SweepReport report;
  // Children repeat the opening calls and so find some faults again. The set lets each text
  // through once, while the vector keeps the order in which they were found.
  std::set<std::string> faulted;
  const auto add = [&](const std::string& fault) {
    if (faulted.insert(fault).second) report.faults.push_back(fault);
  };
  // Some bindings write the file their argument names (dump_region): the
  // calls run in a folder of their own.
  namespace fs = std::filesystem;
  // Noted before the working directory changes, to return to it at the end.
  const fs::path home = fs::current_path();
  std::string scratch = (fs::temp_directory_path() / "binding_sweep_XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so it needs the string's own buffer. On
  // failure nothing has been changed yet and there is nothing to undo.
  if (!mkdtemp(scratch.data())) {
    add("no scratch folder for the calls");
    return report;
  }
  // The children inherit this working directory from the fork, so files they write by relative
  // path land here.
  fs::current_path(scratch);
  // Restores the working directory and removes the folder on every way out below, an exception
  // included. It goes home first, so the folder is no longer the current one when it is removed.
  // The error_code forms report failures without throwing, as a destructor must not.
  struct Return {
    fs::path home, scratch;
    ~Return() {
      std::error_code error;
      fs::current_path(home, error);
      fs::remove_all(scratch, error);
    }
  } back{home, scratch};

  // Each child sweeps from the state as it stands here; one that ends names
  // the call it ended in, and the next leaves that call out and goes on
  // from the one after it.
  std::set<std::string> crashed;
  int resumeAt = 0;
  for (int attempt = 0;; ++attempt) {
    ChildRun run = RunChild(L, options, crashed, resumeAt);
    // Faults count even from a child that did not finish: what it sent before it ended is still
    // true of those calls.
    for (const std::string& fault : run.report.faults) add(fault);
    if (run.done) {
      // Taken from the finishing child alone, not summed. It walks the targets from the start, and
      // its number of calls includes those that were left out.
      report.functions = run.report.functions;
      report.methods = run.report.methods;
      report.calls = run.report.calls;
      report.names = std::move(run.report.names);
      report.withoutInstance = std::move(run.report.withoutInstance);
      break;
    }
    // Three cases in which another child would not help: it ended before any call; it ended in a
    // row that was already left out; or the limit is reached. The second can happen with the
    // seeds, which are run whatever Before answers.
    if (run.lastRow.empty() || crashed.count(run.lastRow) || attempt >= kMaxChildren) {
      add("the sweep stopped: its process ends with " + run.end +
          (run.lastRow.empty() ? std::string(" before the first call") : " in " + run.lastRow));
      break;
    }
    add(run.lastRow + ": the process ends with " + run.end);
    // Leaves the row out by its text, which also covers the opening rounds, where the index has no
    // say.
    crashed.insert(run.lastRow);
    // The maximum keeps the start from moving back. A crash at main call 120 sets it to 121; if a
    // later child then ends in an opening call with index 30, it stays at 121.
    resumeAt = std::max(resumeAt, run.lastIndex + 1);
  }
  return report;
}

std::vector<std::string> UnreachedClasses(const SweepReport& report,
                                          const std::vector<std::string>& classes) {
  std::vector<std::string> unreached;
  for (const std::string& name : classes) {
    // The colon ends the class name, so "Point:" does not match "Point3:get". Only methods carry
    // it: a constructor is named "Point()" and a property "Point.x", so a class known by those
    // alone counts as not walked.
    const std::string method = name + ":";
    // True when no name starts with the prefix, for an empty list of names as well.
    if (std::none_of(report.names.begin(), report.names.end(),
                     [&](const std::string& n) { return n.rfind(method, 0) == 0; })) {
      unreached.push_back(name + " is no class the sweep walked");
    } else if (std::find(report.withoutInstance.begin(), report.withoutInstance.end(), name) !=
               report.withoutInstance.end()) {
      // Its methods were walked, but without an object of the class to call them on. The two cases
      // exclude each other, so an entry of `classes` yields at most one line.
      unreached.push_back(name + " has no instance");
    }
  }
  return unreached;
}

}  // namespace veldrin::lua::testing
