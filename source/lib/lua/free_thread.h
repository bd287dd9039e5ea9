#pragma once

#include "lib/lua/lua_headers.h"

// A protected call (lua_pcall) that native code makes on a thread in the middle of a
// script's coroutine.resume (or a coroutine.wrap function) would run on top
// of the resume: the callee would see the resumer's frames as its own, and
// what it leaves behind meets the resume on its way back. Such calls run on
// a spare thread of the same state instead, and their results, or error,
// come back to the thread they were made on.
namespace veldrin::lua {

// Notes the coroutine library's resuming functions; called once the
// libraries are open, before any script can replace them. Until then no
// thread counts as resuming.
void NoteCoroutineLibrary(lua_State* L);

namespace detail {

// Whether the innermost call of `L` is a script's resume of a coroutine,
// which is then running (or resuming another) above it.
bool IsResuming(lua_State* L);

// lua_pcall of a resuming thread, made on a spare one.
int ProtectedCallOnSpareThread(lua_State* L, int nargs, int nresults, int errfunc);

}  // namespace detail
}  // namespace veldrin::lua
