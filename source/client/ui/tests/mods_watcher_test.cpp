/*
 * Checks how file changes turn into one request to flush and load, which TakeDueFlushAndLoad hands
 * out once. Two tests report changes directly through OnModFileChanged; the last writes a real
 * file and relies on Poll. The delays run on real time, so the sleeps are part of the checks.
 */
#include "client/ui/mods_watcher.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace veldrin::client {
namespace {

using Action = platform::FileWatcher::Action;

TEST(ModsWatcher, OnlyAddedOrChangedLuaAndJsonFilesAskForAFlushAndLoad) {
  struct Case {
    const char* file;
    Action action;
    bool asks;
  };
  // The ending must match exactly, including case: "MAIN.LUA" and "main.lua.bak" do not ask, nor
  // does deleting a Lua file.
  const Case cases[] = {
      {"main.lua", Action::MODIFIED, true}, {"manifest.json", Action::ADD, true},
      {"main.lua", Action::DELETE, false},  {"MAIN.LUA", Action::MODIFIED, false},
      {"notes.txt", Action::ADD, false},    {"main.lua.bak", Action::MODIFIED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ModsWatcher watcher;
    // A delay of 0 makes the request due at once; the short sleep below lets the clock move past
    // it.
    watcher.Start("no such folder", 0);
    watcher.OnModFileChanged(1, "mods/x", c.file, c.action);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(watcher.TakeDueFlushAndLoad(), c.asks);
    EXPECT_FALSE(watcher.TakeDueFlushAndLoad());  // once
  }
}

TEST(ModsWatcher, ChangesWithinTheDelayMakeOneFlushAndLoadCountedFromTheLast) {
  ModsWatcher watcher;
  watcher.Start("no such folder", 60);
  watcher.OnModFileChanged(1, "mods/x", "a.lua", Action::MODIFIED);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  // Starts the 60 ms again: the request falls due 40 + 60 = 100 ms after the first change, between
  // the checks at about 80 and 120 ms.
  watcher.OnModFileChanged(1, "mods/x", "a.lua", Action::MODIFIED);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  // 80 ms after the first change, 40 after the second: not yet.
  EXPECT_FALSE(watcher.TakeDueFlushAndLoad());
  EXPECT_TRUE(watcher.IsFlushAndLoadPending());
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_TRUE(watcher.TakeDueFlushAndLoad());
  EXPECT_FALSE(watcher.TakeDueFlushAndLoad());
}

TEST(ModsWatcher, AFileWrittenBelowTheFolderIsReportedWhenPolled) {
  // The process id keeps test runs that overlap out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("veldrin_mods_watch_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "mod" / "lib");
  ModsWatcher watcher;
  watcher.Start(folder.string(), 0);
  std::ofstream(folder / "mod" / "lib" / "a.lua") << "return 1";
  bool due = false;
  // Notice of the write may take a while, so this polls up to 100 times, 5 ms apart, and stops at
  // the first due request, since taking it clears it.
  for (int i = 0; i < 100 && !due; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    watcher.Poll();
    due = watcher.TakeDueFlushAndLoad();
  }
  EXPECT_TRUE(due);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace veldrin::client
