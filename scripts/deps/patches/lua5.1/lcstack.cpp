/*
** Coroutines on their own C stack, switched with Boost.Context.
**
** Rules kept here: no C++ exception crosses a stack switch (a Lua error
** stays inside the coroutine's own protected call; any other exception is
** caught at the coroutine's base and rethrown on the resumer's side), and
** no switch happens inside a catch block. While a coroutine is suspended
** its error handler chain is detached, so an error raised on it from
** outside behaves as for a suspended coroutine of stock Lua.
*/
#include <sys/mman.h>

#include <exception>
#include <new>

#include <boost/context/detail/fcontext.hpp>

extern "C" {
#include "lua.h"
}
#include "ldo.h"
#include "lstate.h"
#include "lcstack.h"

namespace bctx = boost::context::detail;

/* AddressSanitizer's fiber annotations; present only in sanitized
** processes. */
extern "C" {
void __sanitizer_start_switch_fiber(void **fake_stack_save, const void *bottom,
                                    size_t size) __attribute__((weak));
void __sanitizer_finish_switch_fiber(void *fake_stack_save,
                                     const void **bottom_old,
                                     size_t *size_old) __attribute__((weak));
}

/* Only the pages a coroutine touches get memory; the rest is address
** space. The stack holds the call depth limit's worth of the largest
** library callback frames (string.gsub's, about 9 KiB a level) twice, so
** such recursions end where a plain coroutine's do. What the depth does
** not bound (large native frames, threads resumed from native code, long
** patterns) the reserves end: below the soft one calls fail with "C stack
** overflow", leaving room for an error handler; below the hard one not
** even that runs, leaving room to raise the error. The guard catches a
** frame that jumps past both unprobed. */
namespace {

const size_t kStackSize = 4 * 1024 * 1024;
const size_t kSoftReserve = 256 * 1024;  /* calls refused below this */
const size_t kHardReserve = 128 * 1024;  /* error handlers refused below */
const size_t kGuardSize = 64 * 1024;

void StartSwitch(void **fakeStack, const void *bottom, size_t size) {
  if (__sanitizer_start_switch_fiber)
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
}

void FinishSwitch(void *fakeStack, const void **bottomOld, size_t *sizeOld) {
  if (__sanitizer_finish_switch_fiber)
    __sanitizer_finish_switch_fiber(fakeStack, bottomOld, sizeOld);
}

}  // namespace

struct luaX_CStack {
  lua_State *L;
  char *mapping;        /* guard followed by the stack */
  size_t mappingSize;
  bctx::fcontext_t fiber;   /* where the coroutine goes on */
  bctx::fcontext_t caller;  /* where it returns to */
  bool running;
  bool finished;
  int nargs;   /* values passed by the current resume */
  int status;  /* result of the coroutine's protected run */
  std::exception_ptr foreign;
  /* the coroutine's own bookkeeping, kept while it is suspended */
  unsigned short nCcalls;
  unsigned short baseCcalls;
  struct lua_longjmp *errorJmp;
  /* sanitizer state */
  void *fiberFakeStack;
  const void *callerBottom;
  size_t callerSize;

  const void *stackBottom;  /* usable part, above the guard */
  size_t stackSize;
  uintptr_t soft;  /* luaX_cstacksoft and luaX_cstackhard while on it */
  uintptr_t hard;
};

__thread uintptr_t luaX_cstacksoft = 0;
__thread uintptr_t luaX_cstackhard = 0;

namespace {

void FiberEntry(bctx::transfer_t t) {
  luaX_CStack *cs = static_cast<luaX_CStack *>(t.data);
  cs->caller = t.fctx;
  FinishSwitch(nullptr, &cs->callerBottom, &cs->callerSize);
  lua_State *L = cs->L;
  int status;
  try {
    status = luaD_rawrunprotected(L, luaD_resume, L->top - cs->nargs);
  } catch (...) {
    cs->foreign = std::current_exception();
    status = LUA_ERRRUN;
  }
  cs->status = status;
  cs->finished = true;
  StartSwitch(nullptr, cs->callerBottom, cs->callerSize);
  bctx::jump_fcontext(cs->caller, nullptr);
  /* never resumed after finishing */
}

luaX_CStack *NewCStack(lua_State *L) {
  const size_t size = kStackSize + kGuardSize;
  void *mem = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mem == MAP_FAILED) return nullptr;
  if (mprotect(mem, kGuardSize, PROT_NONE) != 0) {
    munmap(mem, size);
    return nullptr;
  }
  luaX_CStack *cs = new (std::nothrow) luaX_CStack();
  if (cs == nullptr) {
    munmap(mem, size);
    return nullptr;
  }
  cs->L = L;
  cs->mapping = static_cast<char *>(mem);
  cs->mappingSize = size;
  cs->stackBottom = cs->mapping + kGuardSize;
  cs->stackSize = kStackSize;
  const uintptr_t bottom = reinterpret_cast<uintptr_t>(cs->stackBottom);
  cs->soft = bottom + kSoftReserve;
  cs->hard = bottom + kHardReserve;
  cs->fiber = bctx::make_fcontext(cs->mapping + size, kStackSize, FiberEntry);
  return cs;
}

void DeleteCStack(luaX_CStack *cs) {
  munmap(cs->mapping, cs->mappingSize);
  delete cs;
}

/* a coroutine left by a foreign exception is dead; its frames are gone */
void MarkDead(lua_State *L) {
  L->status = LUA_ERRRUN;
  L->ci = L->base_ci;
  L->base = L->top = L->ci->base;
  L->nCcalls = L->baseCcalls;
  L->allowhook = 1;
  L->errfunc = 0;
  L->errorJmp = NULL;
  L->noyield = 0;
}

}  // namespace

void luaX_wantcstack(lua_State *co) { co->cstackwanted = 1; }

int luaX_oncstack(lua_State *L) {
  return L->cstack != nullptr && L->cstack->running;
}

int luaX_resumecstack(lua_State *L, int nargs) {
  luaX_CStack *cs = L->cstack;
  if (cs == nullptr) {
    cs = NewCStack(L);
    if (cs == nullptr) return LUA_ERRMEM;
    L->cstack = cs;
  }
  cs->nargs = nargs;
  cs->running = true;
  const uintptr_t resumerSoft = luaX_cstacksoft;
  const uintptr_t resumerHard = luaX_cstackhard;
  luaX_cstacksoft = cs->soft;
  luaX_cstackhard = cs->hard;
  void *callerFakeStack = nullptr;
  StartSwitch(&callerFakeStack, cs->stackBottom, cs->stackSize);
  bctx::transfer_t t = bctx::jump_fcontext(cs->fiber, cs);
  FinishSwitch(callerFakeStack, nullptr, nullptr);
  luaX_cstacksoft = resumerSoft;
  luaX_cstackhard = resumerHard;
  cs->fiber = t.fctx;
  cs->running = false;
  if (!cs->finished) return 0; /* yielded: L->status is LUA_YIELD */
  const int status = cs->status;
  std::exception_ptr foreign = cs->foreign;
  L->cstack = nullptr;
  DeleteCStack(cs);
  if (foreign) {
    MarkDead(L);
    std::rethrow_exception(foreign);
  }
  return status;
}

int luaX_yieldcstack(lua_State *L, int nresults) {
  luaX_CStack *cs = L->cstack;
  L->base = L->top - nresults; /* the values the resumer takes */
  L->status = LUA_YIELD;
  cs->nCcalls = L->nCcalls;
  cs->baseCcalls = L->baseCcalls;
  cs->errorJmp = L->errorJmp;
  L->errorJmp = NULL;
  StartSwitch(&cs->fiberFakeStack, cs->callerBottom, cs->callerSize);
  bctx::transfer_t t = bctx::jump_fcontext(cs->caller, nullptr);
  FinishSwitch(cs->fiberFakeStack, &cs->callerBottom, &cs->callerSize);
  cs->caller = t.fctx;
  L->nCcalls = cs->nCcalls;
  L->baseCcalls = cs->baseCcalls;
  L->errorJmp = cs->errorJmp;
  L->status = 0;
  L->base = L->ci->base;
  return cs->nargs;
}

void luaX_freecstack(lua_State *L) {
  /* a coroutine collected while suspended: its native frames are dropped
  ** without running their destructors */
  if (L->cstack != nullptr) {
    DeleteCStack(L->cstack);
    L->cstack = nullptr;
  }
}
