-- The server function of the flood check: answers at once.
return function()
  local handler = {}

  function handler:ping(session, future, n)
    return { n }
  end

  return handler
end
