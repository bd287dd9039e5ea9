-- Finds the functions of a chunk for the CPU profiler's report: each
-- `function` paired with its `end`, with the lines Lua's debug information
-- gives it. Enclosing functions come before the ones inside them, so the
-- inner ones win the lines they share.
local file_mapper = {}

local find, sub, byte = string.find, string.sub, string.byte

local NEWLINE, CR = byte('\n'), byte('\r')

-- The tokens that matter here: names and keywords, and the punctuation
-- that names a function. Strings, numbers and comments only count lines.
local function tokenize(text)
  local tokens = {}
  local pos, line, length = 1, 1, #text

  local function newline_at(p)
    local c = byte(text, p)
    local d = byte(text, p + 1)
    if (c == NEWLINE and d == CR) or (c == CR and d == NEWLINE) then
      return p + 2
    end
    return p + 1
  end

  -- Counts the lines of text[from, to] (both included).
  local function count_lines(from, to)
    local p = from
    while true do
      local s = find(text, '[\r\n]', p)
      if s == nil or s > to then
        return
      end
      line = line + 1
      p = newline_at(s)
    end
  end

  -- A long bracket opening at p ("[", some "=", "["): the position after
  -- its closing bracket, or nil when p opens none.
  local function skip_long_bracket(p)
    local _, e, level = find(text, '^%[(=*)%[', p)
    if not e then
      return nil
    end
    local close = ']' .. level .. ']'
    local s, ce = find(text, close, e + 1, true)
    if not s then
      ce = length
    end
    count_lines(e + 1, ce)
    return ce + 1
  end

  while pos <= length do
    local c = sub(text, pos, pos)
    if c == '\n' or c == '\r' then
      line = line + 1
      pos = newline_at(pos)
    elseif find(c, '^%s') then
      pos = pos + 1
    elseif c == '-' and sub(text, pos + 1, pos + 1) == '-' then
      local after = skip_long_bracket(pos + 2)
      if after then
        pos = after
      else
        local s = find(text, '[\r\n]', pos)
        pos = s or length + 1
      end
    elseif find(c, '^[%a_]') then
      local _, e = find(text, '^[%w_]*', pos + 1)
      tokens[#tokens + 1] = { 'name', sub(text, pos, e), line }
      pos = e + 1
    elseif find(c, '^%d') or (c == '.' and find(text, '^%.%d', pos)) then
      local _, e = find(text, '^[%d%.]*', pos)
      if find(text, '^[eE]', e + 1) then
        e = e + 1
        if find(text, '^[%+%-]', e + 1) then
          e = e + 1
        end
      end
      local _, e2 = find(text, '^[%w_]*', e + 1)
      pos = e2 + 1
    elseif c == '"' or c == "'" then
      local p = pos + 1
      while p <= length do
        local d = sub(text, p, p)
        if d == '\\' then
          local e = sub(text, p + 1, p + 1)
          if e == '\n' or e == '\r' then
            line = line + 1
            p = newline_at(p + 1)
          else
            p = p + 2
          end
        elseif d == c then
          p = p + 1
          break
        elseif d == '\n' or d == '\r' then
          break -- an unfinished string: Lua refuses the chunk anyway
        else
          p = p + 1
        end
      end
      pos = p
    elseif c == '[' then
      local after = skip_long_bracket(pos)
      if after then
        pos = after
      else
        tokens[#tokens + 1] = { 'op', '[', line }
        pos = pos + 1
      end
    else
      local op = sub(text, pos, pos + 2) == '...' and '...' or sub(text, pos, pos + 1)
      if op ~= '==' and op ~= '~=' and op ~= '<=' and op ~= '>=' and op ~= '..' and op ~= '...' then
        op = c
      end
      tokens[#tokens + 1] = { 'op', op, line }
      pos = pos + #op
    end
  end
  return tokens
end

local function is_name(token)
  return token ~= nil and token[1] == 'name'
end

local function value(token)
  return token and token[2]
end

-- The name a function statement gives ("a.b:c"), read forward from i.
local function statement_name(tokens, i)
  local parts = { value(tokens[i]) }
  local j = i + 1
  while (value(tokens[j]) == '.' or value(tokens[j]) == ':') and is_name(tokens[j + 1]) do
    parts[#parts + 1] = value(tokens[j]) .. value(tokens[j + 1])
    j = j + 2
  end
  return table.concat(parts)
end

-- The name of a function expression: what it is assigned to, read back
-- from the "=" before it ("t.x = function", "local x = function",
-- "{ x = function").
local function assigned_name(tokens, i)
  if value(tokens[i - 1]) ~= '=' or not is_name(tokens[i - 2]) then
    return 'anonymous'
  end
  local parts = { value(tokens[i - 2]) }
  local j = i - 3
  while value(tokens[j]) == '.' and is_name(tokens[j - 1]) do
    table.insert(parts, 1, value(tokens[j - 1]) .. '.')
    j = j - 2
  end
  return table.concat(parts)
end

local OPENS = { ['do'] = true, ['if'] = true }

-- Returns { {name, first line, last line}, ... } in the order the functions
-- begin. The first argument is the module itself (a method call).
function file_mapper.map_source_function(self, text, chunk_name)
  if type(self) == 'string' then
    self, text, chunk_name = file_mapper, self, text
  end
  local tokens = tokenize(text)
  local results = {}
  local stack = {}
  for i, token in ipairs(tokens) do
    if token[1] == 'name' then
      local word = token[2]
      local previous = tokens[i - 1]
      local is_field = previous and previous[1] == 'op' and (previous[2] == '.' or previous[2] == ':')
      if is_field then
        -- a field named like a keyword cannot occur in valid Lua; ignore
      elseif word == 'function' then
        local name, first
        if value(previous) == 'local' and is_name(tokens[i + 1]) then
          name = value(tokens[i + 1])
          first = tokens[i + 2] and tokens[i + 2][3] or token[3]
        elseif is_name(tokens[i + 1]) then
          name = statement_name(tokens, i + 1)
          first = token[3]
        else
          name = assigned_name(tokens, i)
          first = tokens[i + 1] and tokens[i + 1][3] or token[3]
        end
        local entry = { name, first, first }
        results[#results + 1] = entry
        stack[#stack + 1] = entry
      elseif OPENS[word] or word == 'repeat' then
        stack[#stack + 1] = word
      elseif word == 'end' or word == 'until' then
        local top = stack[#stack]
        stack[#stack] = nil
        if type(top) == 'table' then
          top[3] = token[3]
        end
      end
    end
  end
  return results
end

return file_mapper
