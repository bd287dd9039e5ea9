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

/* Below this address calls on the running code's C stack are refused
** with "C stack overflow". On an own stack, until the stack is used beyond
** the part a pooled stack keeps, it is that part's end, and
** luaX_cstackdeeper moves it to the real limit. On a thread's stack it is
** the highest address until luaX_cstackdeeper has measured that stack. */
LUAI_DATA __thread uintptr_t luaX_cstacksoft __attribute__((tls_model("initial-exec")));

/* true when the running code's C stack reaches below `limit' */
static inline int luaX_cstackbelow(uintptr_t limit) {
  char here;
  return (uintptr_t)&here < limit;
}

/* below luaX_cstacksoft: true when below the real limit */
LUAI_FUNC int luaX_cstackdeeper(void);

/* checked where the call depth is, and by the pattern matcher */
#define luaX_cstackshort() (luaX_cstackbelow(luaX_cstacksoft) && luaX_cstackdeeper())

/* true when the own C stack is too short even for an error handler */
LUAI_FUNC int luaX_cstackspent(void);

/* the coroutine gets its own C stack at its next start */
LUAI_FUNC void luaX_wantcstack(lua_State* co);
/* true while `L' runs on its own C stack */
LUAI_FUNC int luaX_oncstack(lua_State* L);
/* lua_resume's protected part, run on the coroutine's stack */
LUAI_FUNC int luaX_resumecstack(lua_State* L, int nargs);
/* switches back to the resumer; returns the number of values of the
** resume that continues the coroutine, on top of its stack */
LUAI_FUNC int luaX_yieldcstack(lua_State* L, int nresults);
/* lua_yield for a C function that returns the result at once
** (coroutine.yield): where a plain coroutine could yield, one on its own
** stack yields as that does, by returning -1 */
LUAI_FUNC int luaX_yieldbyreturn(lua_State* L, int nresults);
LUAI_FUNC void luaX_freecstack(lua_State* L);

#endif
