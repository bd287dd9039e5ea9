#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/config_fixture.h"
#include "core/tests/german_locale.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/lua/luabind.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua::dm::testing {

// A real script host ("server") with `_veldrin.csg`, `_veldrin.math` and
// `_veldrin.dm` opened, and a real store whose Lua state is the host's
// callback thread: category 4 is a synchronous tracer, 5 a buffered one
// (Flush() delivers). Lua helpers for the scripts:
//   fails(text, f, ...)   f(...) raises an error containing text
//   seen                  a list that the trace functions of the tests fill
//   note(...)             appends its arguments' texts, joined by ',', to seen
//   heard()               seen joined by ' ', and empties it
class DmScriptTest : public veldrin::testing::ConfigFixture {
 protected:
  static constexpr int kSync = 4;
  static constexpr int kBuffered = 5;

  void SetUp() override;
  void TearDown() override;

  // Runs `code` as one chunk; "" when it succeeded, else the error.
  std::string Run(const std::string& code);
  void Flush() { buffered_->Flush(); }
  // The "lua.code" messages logged so far.
  std::vector<std::string> CodeErrors() const;
  // Sets the global `name`.
  template <typename T>
  void Set(const char* name, const T& value) {
    luabind::globals(L)[name] = value;
  }

  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<ScriptHost> host_;
  lua_State* L = nullptr;
  std::unique_ptr<::veldrin::dm::Store> store_;
  std::shared_ptr<::veldrin::dm::TracerBuffered> buffered_;

 private:
  uint32_t codeLevel_ = 0;
};

// The same under a German global locale.
class GermanDmScriptTest : public DmScriptTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  veldrin::testing::GermanLocale german_;
};

}  // namespace veldrin::lua::dm::testing
