-- The handler maker of the manifest's functions: every call gets a new
-- handler, which counts how many were made.
handlers_made = 0

return function()
  handlers_made = handlers_made + 1
  local handler = {}
  last_handler = handler

  -- Answers with what it was given: the session's player, the number of
  -- arguments and the arguments (up to the first nil).
  function handler:echo(session, future, ...)
    return { session and session.player_id or 'none', select('#', ...), ... }
  end

  -- Whether self is the handler just made, and what it was given.
  function handler:self_check(session, future, ...)
    return { same = self == last_handler, count = select('#', ...) }
  end

  -- Keeps the future for the test to settle.
  function handler:answer_later(session, future, how)
    kept_future = future
  end

  function handler:fails(session, future)
    error('handler failed on purpose')
  end

  handler['with:colon'] = function(self, session, future)
    return 'colon served'
  end

  function handler:client_only(session, future)
    return 'client'
  end

  function handler:client_infinity(session, future)
    return { -math.huge }
  end

  return handler
end
