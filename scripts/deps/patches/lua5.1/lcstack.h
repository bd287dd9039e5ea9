/*
** Coroutines on their own C stack: they may yield beneath native calls
** (C functions, metamethods, protected calls) and go on where they
** stopped when resumed.
*/
#ifndef lcstack_h
#define lcstack_h

#include "lua.h"

struct luaX_CStack;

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
