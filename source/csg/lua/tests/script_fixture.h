#pragma once

#include <memory>
#include <string>

#include "core/tests/config_fixture.h"
#include "core/tests/german_locale.h"
#include "core/tests/log_file.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua::csg::testing {

// A real script host ("server") with `_veldrin.csg` and `_veldrin.math`
// opened, and a few Lua helpers for the scripts of the tests:
//   near(a, b[, tolerance])       numbers within 1e-9 (or the tolerance)
//   fails(text, f, ...)           f(...) raises an error containing text
//   walk(step, state, control)    the texts of what a generic for over
//                                 the three values yields, joined by ' '

class ScriptTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs `code` as one chunk; "" when it succeeded, else the error.
  std::string Run(const std::string& code);

  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<ScriptHost> host_;
  lua_State* L = nullptr;
};

// The same under a German global locale, as start-up leaves it when the
// user's locale has a decimal comma but its numbers were not put back.
class GermanScriptTest : public ScriptTest {
 protected:
  void SetUp() override;
  void TearDown() override;

 private:
  veldrin::testing::GermanLocale german_;
};

}  // namespace veldrin::lua::csg::testing
