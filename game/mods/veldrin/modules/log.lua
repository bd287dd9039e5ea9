-- Loggers of the mods. Each writes through the host under its own category
-- ("mod " and the category in the log's category column); the level comes
-- from "logging.mods.<category>" unless set_log_level overrides it.
local log = {}

local LEVELS = {
  always = 0,
  error = 1,
  warning = 3,
  info = 5,
  debug = 7,
  detail = 8,
  spam = 9,
}
log.LEVELS = LEVELS

local Logger = {}
Logger.__index = Logger

-- string.format's %s takes only strings and numbers in this Lua.
local function format_message(format, ...)
  local count = select('#', ...)
  if count == 0 then
    return tostring(format)
  end
  local args = { ... }
  for i = 1, count do
    local value = args[i]
    if type(value) ~= 'number' and type(value) ~= 'string' then
      args[i] = tostring(value)
    end
  end
  return string.format(tostring(format), unpack(args, 1, count))
end

function log.create_logger(category)
  assert(type(category) == 'string', 'create_logger: the category must be a string')
  local logger = setmetatable({
    _category = category,
    _level = _host:get_log_level(category),
    _prefix = '',
    _entity_text = '',
  }, Logger)
  return logger
end

function Logger:set_prefix(prefix)
  if prefix == nil or prefix == '' then
    self._prefix = ''
  else
    self._prefix = '[' .. tostring(prefix) .. '] '
  end
  return self
end

function Logger:set_entity(entity)
  if entity == nil then
    self._entity_text = ''
  else
    self._entity_text = tostring(entity) .. ' '
  end
  return self
end

function Logger:set_log_level(level)
  self._level = level
  return self
end

function Logger:get_log_level()
  return self._level
end

function Logger:is_enabled(level)
  return level == 0 or level <= self._level
end

-- The message is built only when the line is written.
function Logger:write(level, format, ...)
  if not self:is_enabled(level) then
    return
  end
  local text = self._prefix .. self._entity_text .. format_message(format, ...)
  _host:log(self._category, level, text)
end

for name, level in pairs(LEVELS) do
  Logger[name] = function(self, format, ...)
    self:write(level, format, ...)
  end
end

return log
