/*
 * Gives each test its own configuration and log file, and makes a host only when the test asks for
 * one with its settings. It also supplies the helpers that run Lua code in that host and read the
 * log back.
 */
#include "lib/lua/script_host/tests/script_host_fixture.h"

#include "lib/lua/tests/runtime_fixture.h"

#include <gtest/gtest.h>

#include "core/assert.h"

namespace veldrin::lua::testing {

void ScriptHostTest::SetUp() {
  ConfigFixture::SetUp();
  LoadRuntimeOnce();
  log_ = std::make_unique<veldrin::testing::LogFile>();
}

// The host goes first, while its settings and the log file are still there for what its destructor
// does.
void ScriptHostTest::TearDown() {
  host_.reset();
  Load(core::Config::GetInstance());
  log_.reset();
  ConfigFixture::TearDown();
}

// The new host is complete before the assignment destroys the old one. Pointers and luabind
// objects from the old state must not be used after this.
ScriptHost& ScriptHostTest::MakeHost(std::vector<std::string> settings) {
  Load(core::Config::GetInstance(), std::move(settings));
  host_ = std::make_unique<ScriptHost>("server");
  L = host_->GetInterpreter();
  return *host_;
}

std::string ScriptHostTest::Run(const std::string& code) {
  // Loading and running both leave one error value on failure. Its text is copied before the pop,
  // since Lua owns the string; an error that is a table gives "(no text)".
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    const char* text = lua_tostring(L, -1);
    std::string error = text ? text : "(no text)";
    lua_pop(L, 1);
    return error;
  }
  return "";
}

std::vector<std::string> ScriptHostTest::Texts() const {
  std::vector<std::string> texts;
  for (const std::string& message : log_->Messages()) {
    // " | thread | level | category | text"
    std::string::size_type start = 0;
    // Skips four separators; a line with fewer is returned whole.
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
      start = message.find(" | ", start);
      if (start != std::string::npos) start += 3;
    }
    texts.push_back(start == std::string::npos ? message : message.substr(start));
  }
  return texts;
}

std::vector<std::string> ScriptHostTest::MessagesWith(const std::string& text) const {
  std::vector<std::string> found;
  for (const std::string& message : Texts()) {
    if (message.find(text) != std::string::npos) found.push_back(message);
  }
  return found;
}

std::vector<std::string> ScriptHostTest::ReportLines() const {
  std::vector<std::string> lines;
  bool inReport = false;
  for (const std::string& message : Texts()) {
    if (message.find("-- Script Error (") != std::string::npos) inReport = true;
    if (inReport) lines.push_back(message);
  }
  return lines;
}

void ExpectCrash(const std::function<void()>& action) {
  try {
    action();
    ADD_FAILURE() << "no failed check";
  } catch (CrashException* crash) {
    delete crash;
  }
}

}  // namespace veldrin::lua::testing
