-- Values the engine and the game's scripts share.
return {
  ai = {
    -- Activities whose frames start their units one at a time when
    -- "mods.brindlemoor.enable_ai_slow_start" is on.
    SLOW_START_ACTIVITIES = {
      'brindlemoor:wander',
    },
  },
  storage = {
    -- Items a storage holds unless told otherwise.
    DEFAULT_CAPACITY = 8,
  },
}
