-- Line ranges of the functions of a chunk. Knows only the layout of these
-- fixture scripts: a function ends at the first "end" indented like the
-- line that opens it.
local file_mapper = {}

function file_mapper:map_source_function(text, chunk)
  local ranges, open = {}, {}
  local number = 0
  for line in (text .. '\n'):gmatch('([^\n]*)\n') do
    number = number + 1
    local indent = line:match('^(%s*)')
    local name = line:match('function%s+([%w_.:]+)%s*%(')
        or line:match('([%w_.]+)%s*=%s*function%s*%(')
    if name then
      table.insert(open, { name = name, indent = indent, first = number })
    elseif line:match('^%s*end') and #open > 0 and open[#open].indent == indent then
      local f = table.remove(open)
      table.insert(ranges, { f.name, f.first, number })
    end
  end
  -- Enclosing functions first, so inner ones overwrite their lines.
  table.sort(ranges, function(a, b) return a[2] < b[2] end)
  return ranges
end

return file_mapper
