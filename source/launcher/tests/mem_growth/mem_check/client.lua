-- The client half of the memory check (mem_growth_test.sh copies it into
-- its game): plays the new game for a while, then saves it as "mem" and
-- loads that save, a number of times, playing on each loaded game for a
-- while, and then ends the game. Every few seconds of the whole run it
-- writes this state's Lua heap and the process's resident memory. A load
-- makes a new script host, so what the run is at lives in the
-- configuration, which outlives it. The test reads the "mem check:" lines.
local logger = veldrin.log.create_logger('mem_check')

local function setting(name, default)
  return _host:get_config('mods.mem_check.' .. name) or default
end

local FIRST_SECONDS = setting('first_seconds', 60)
local PLAY_SECONDS = setting('play_seconds', 20)
local LOADS = setting('loads', 4)
local REPORT_SECONDS = setting('report_seconds', 10)

local function state(name)
  return _host:get_config('mods.mem_check.at.' .. name)
end

local function set_state(name, value)
  _host:set_config('mods.mem_check.at.' .. name, value)
end

local function check(text, ...)
  logger:write(0, 'mem check: ' .. text, ...)
end

local function give_up(text, ...)
  check('failed: ' .. text, ...)
  _host:exit(1)
end

local function describe(result)
  if type(result) == 'table' then
    return tostring(result.error or result.msg)
  end
  return tostring(result)
end

local function resident_kb()
  local file = io.open('/proc/self/status')
  if file == nil then
    return -1
  end
  local status = file:read('*a')
  file:close()
  return tonumber(status:match('VmRSS:%s*(%d+)')) or -1
end

-- Frames of this script host.
local frames = 0

local function report(seconds)
  check('at %d s: lua heap %d KB, resident %d KB, loads %d, frames %d', seconds,
        math.floor(collectgarbage('count')), resident_kb(), state('loads') or 0, frames)
end

local busy = false

local function save_and_load()
  busy = true
  _veldrin.call('veldrin:client:save_game', 'mem', { name = 'mem' })
    :done(function()
      local loads = (state('loads') or 0) + 1
      set_state('loads', loads)
      set_state('segment_started', nil)
      check('load %d asked', loads)
      -- The load replaces this script host: its promise then ends
      -- without a value, which is no failure of the load.
      _veldrin.call('veldrin:client:load_game', 'mem'):fail(function(result)
        if result ~= nil then
          give_up('load %d: %s', loads, describe(result))
        end
      end)
    end)
    :fail(function(result)
      give_up('save: %s', describe(result))
    end)
end

veldrin.on_game_loop('mem_check', function()
  frames = frames + 1
  if busy then
    return
  end
  local now = _host:get_realtime()
  local started = state('started')
  if started == nil then
    started = now
    set_state('started', now)
    set_state('next_report', REPORT_SECONDS)
  end
  local segment = state('segment_started')
  if segment == nil then
    segment = now
    set_state('segment_started', now)
  end

  -- A load's seconds pass without frames: the next report is the first
  -- frame's after them.
  local elapsed = now - started
  if elapsed >= state('next_report') then
    report(math.floor(elapsed))
    set_state('next_report', (math.floor(elapsed / REPORT_SECONDS) + 1) * REPORT_SECONDS)
  end

  local loads = state('loads') or 0
  local length = loads == 0 and FIRST_SECONDS or PLAY_SECONDS
  if now - segment < length then
    return
  end
  if loads < LOADS then
    save_and_load()
  else
    busy = true
    report(math.floor(now - started))
    check('exiting')
    _veldrin.call('veldrin:exit')
  end
end)

return {}
