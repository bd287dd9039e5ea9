/*
** Coroutines on their own C stack: they may yield beneath native calls
** (C functions, metamethods, protected calls) and go on where they
** stopped when resumed.
*/
#ifndef lcstack_h
#define lcstack_h

#include <stdint.h>

#include "lua.h"

struct luaX_CStack;

/* Where the own C stack the running code is on gets short, or 0 while
** the code runs on its thread's stack (there only the call depth guards
** it, as in stock Lua). Below `soft' calls are refused with "C stack
** overflow"; below `hard' not even an error handler runs. */
LUAI_DATA __thread uintptr_t luaX_cstacksoft
    __attribute__((tls_model("initial-exec")));
LUAI_DATA __thread uintptr_t luaX_cstackhard
    __attribute__((tls_model("initial-exec")));

/* true when the running code's C stack reaches below `limit' */
static inline int luaX_cstackbelow (uintptr_t limit) {
  char here;
  return (uintptr_t)&here < limit;
}

/* checked where the call depth is, and by the pattern matcher */
#define luaX_cstackshort()	luaX_cstackbelow(luaX_cstacksoft)

/* the coroutine gets its own C stack at its next start */
LUAI_FUNC void luaX_wantcstack (lua_State *co);
/* true while `L' runs on its own C stack */
LUAI_FUNC int luaX_oncstack (lua_State *L);
/* lua_resume's protected part, run on the coroutine's stack */
LUAI_FUNC int luaX_resumecstack (lua_State *L, int nargs);
/* switches back to the resumer; returns the number of values of the
** resume that continues the coroutine, on top of its stack */
LUAI_FUNC int luaX_yieldcstack (lua_State *L, int nresults);
LUAI_FUNC void luaX_freecstack (lua_State *L);

#endif
