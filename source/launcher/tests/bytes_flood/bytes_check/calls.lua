-- The functions of the bytes check (the manifest names the side of each):
-- each call gets a new handler.
return function()
  local handler = {}

  -- An answer JSON cannot hold.
  function handler:infinity(session, future)
    return { 1, math.huge }
  end

  -- Answers a page must not get as something else.
  function handler:answer_function(session, future)
    return { 1, function() end }
  end

  function handler:answer_bytes(session, future)
    return { 'a\255\254' }
  end

  -- Progress, then the answer, in the one call.
  function handler:notify_then_answer(session, future)
    future:notify({ step = 1 })
    future:resolve({ answered = true })
  end

  -- What the page's calls were answered: logged for the test.
  function handler:page_report(session, future, name, status, text)
    veldrin.log.create_logger('bytes_check')
      :write(0, 'bytes page: %s: %s %s', tostring(name), tostring(status), tostring(text))
    return {}
  end

  return handler
end
