#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/tests/config_fixture.h"
#include "core/tests/log_file.h"
#include "lib/lua/script_host/script_host.h"

namespace veldrin::lua::testing {

// A configuration of the test's own, a log file to read back, and a host
// made on demand after the settings are in place.
class ScriptHostTest : public veldrin::testing::ConfigFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the configuration with `settings` ("key=value") and makes the
  // host.
  ScriptHost& MakeHost(std::vector<std::string> settings = {});
  // Runs `code` in the host's main state and returns its error text, ""
  // on success.
  std::string Run(const std::string& code);
  // The texts of the log lines, without their prefixes.
  std::vector<std::string> Texts() const;
  // Log texts that contain `text`.
  std::vector<std::string> MessagesWith(const std::string& text) const;
  // Texts from the first "-- Script Error" line on.
  std::vector<std::string> ReportLines() const;

  std::unique_ptr<veldrin::testing::LogFile> log_;
  std::unique_ptr<ScriptHost> host_;
  lua_State* L = nullptr;
};

// A failed check throws a CrashException* here (no debugger, no hook).
void ExpectCrash(const std::function<void()>& action);

}  // namespace veldrin::lua::testing
