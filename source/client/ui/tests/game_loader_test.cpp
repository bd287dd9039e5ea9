/*
 * Drives the game loader through save loads, restarts and failures, and compares the ordered steps
 * that the fixture's client records. A load has stages: LoadGame, or RunPendingLoad for a queued
 * request, runs the opening steps at once, the server's outcome later adds a restore or initialize
 * step, and CompleteLoad shows the final screen and settles the deferred. Tests therefore wait
 * with PassUntil between starting a load and completing it. The step list accumulates, so it is
 * cleared wherever a count or a whole-list comparison must start afresh.
 */
#include "client/ui/game_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "client/core/tests/json_text.h"
#include "client/ui/debug_saves.h"
#include "client/ui/tests/save_load_fixture.h"
#include "core/deferred.h"
#include "core/path_text.h"
#include "core/tests/log_file.h"
#include "resources/read_stream.h"

namespace veldrin::client::testing {
namespace {

namespace fs = std::filesystem;

using Steps = std::vector<std::string>;

// What every load does before the server answers.
Steps Started(const std::string& mod) {
  // These are four entries, which is why tests wait for more than four steps: the fifth is the
  // first that depends on the server's answer.
  return {"prepare " + mod, "server veldrin:server:restart", "screen 2 reload", "recreate"};
}

bool Waiting(const rpc::ReactorDeferredPtr& deferred) {
  return core::DeferredBase::IsWaiting(deferred->GetState());
}

// The first list is taken by value, so appending to it leaves the caller's list alone.
Steps Concat(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class GameLoaderTest : public SaveLoadTest {
 protected:
  // A finished save of the filled authoring store.
  void SaveSlot(const std::string& id) {
    ASSERT_EQ(Settle(saves_->SaveGame(id, json::Node())), "resolved");
    // Saving records a step of its own, "server veldrin:server:save"; dropping it lets the counts
    // in a test begin with the load.
    client_->steps.clear();
  }
  // Parses the reply and writes it out again, so comparing it with {"progress":100} does not
  // depend on the spacing of the reply.
  std::string Progress(const rpc::ReactorDeferredPtr& deferred) {
    json::Node node;
    std::string error;
    json::Node::Parse(ReplyText(deferred), node, error);
    return node.Write();
  }
};

TEST_F(GameLoaderTest, LoadingASaveRestoresTheClientStateAfterTheServer) {
  SaveSlot("slot");
  const rpc::ReactorDeferredPtr load = loader_->LoadGame("slot", true);
  EXPECT_TRUE(loader_->IsBlockingInput());
  // The opening steps are complete when LoadGame returns, so they are checked before the
  // connection gets a pass.
  EXPECT_EQ(client_->steps, Started("brindlemoor"));
  EXPECT_TRUE(Waiting(load));

  ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > 4; }, connection_.get()));
  EXPECT_EQ(client_->steps, Concat(Started("brindlemoor"), {"restore"}));
  ASSERT_EQ(client_->restoredEntityIds.size(), 2u);  // the root and the other entity
  // The root entity, id 1, has to come first in the restored list.
  EXPECT_EQ(client_->restoredEntityIds[0], 1);
  EXPECT_TRUE(Waiting(load));  // until the first update

  loader_->CompleteLoad();
  EXPECT_EQ(client_->steps.back(), "screen 1");
  EXPECT_EQ(Progress(load), R"({"progress":100})");
  EXPECT_FALSE(loader_->IsLoading());
  EXPECT_FALSE(loader_->IsBlockingInput());
}

// The metadata is echoed as the load starts; the page may have named the
// save with megabytes.
TEST_F(GameLoaderTest, TheMetadataEchoedAtALoadIsClipped) {
  SaveSlot("slot");
  // The name alone is 1 << 20 = 1048576 characters on one line. With the braces, the 100 numbered
  // keys and "end", the file has 104 lines, so both the length of a line and the number of lines
  // must be clipped.
  std::string metadata = "{\n\"name\": \"" + std::string(1 << 20, 'n') + "\",\n";
  for (int i = 0; i < 100; ++i) metadata += "\"k" + std::to_string(i) + "\": 1,\n";
  metadata += "\"end\": 0\n}\n";
  std::ofstream(Saves() / "slot" / "metadata.json", std::ios::binary) << metadata;
  veldrin::testing::LogFile log;
  loader_->LoadGame("slot", true);
  std::vector<std::string> echoed;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "client.core" && entry.level == 0) echoed.push_back(entry.message);
  }
  // One heading, 40 lines of metadata and one closing note make 42 entries; 104 - 40 leaves the 64
  // lines that the note counts.
  ASSERT_EQ(echoed.size(), 42u);
  EXPECT_EQ(echoed[0], "loading save \"slot\":");
  EXPECT_EQ(echoed[1], "{");
  // The text before the name takes 9 characters, and 9 + 111 = 120 are kept before the dots.
  EXPECT_EQ(echoed[2], "\"name\": \"" + std::string(111, 'n') + "...");
  EXPECT_EQ(echoed[41], "... (64 more lines)");
}

// Both cases pass an empty save id, so the flag decides: true starts "brindlemoor" and ends on the
// reloaded screen 0, false starts the configured main mod and ends on screen 1.
TEST_F(GameLoaderTest, RestartsEndOnTheirScreens) {
  core::Config::GetInstance().Set("game.main_mod", "fixture");
  const struct {
    const char* name;
    bool toTitle;
    const char* mod;
    const char* screen;
  } cases[] = {
      {"return to main menu", true, "brindlemoor", "screen 0 reload"},
      {"restart", false, "fixture", "screen 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_->steps.clear();
    loader_->RequestLoad("", c.toTitle);
    EXPECT_TRUE(client_->steps.empty());  // the next frame runs it
    loader_->RunPendingLoad();
    EXPECT_EQ(client_->steps, Started(c.mod));
    // RequestLoad returns no deferred here, so the test fetches it from the loader once the
    // pending load has started.
    const rpc::ReactorDeferredPtr load = loader_->GetLoadProgressDeferred();
    ASSERT_TRUE(load);
    ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > 4; }, connection_.get()));
    // With no save to restore, the step after the server's answer is "initialize" with the mod's
    // name instead of "restore".
    EXPECT_EQ(client_->steps.back(), std::string("initialize ") + c.mod);
    loader_->CompleteLoad();
    EXPECT_EQ(client_->steps.back(), c.screen);
    EXPECT_EQ(load->GetStateName(), std::string("resolved"));
  }
}

TEST_F(GameLoaderTest, ASecondLoadIsRefusedWhileOneRuns) {
  SaveSlot("slot");
  const rpc::ReactorDeferredPtr first = loader_->LoadGame("slot", true);
  const Steps before = client_->steps;
  // Asks for a different load, one without a save, so the refusal does not depend on the same id
  // being repeated.
  const rpc::ReactorDeferredPtr second = loader_->LoadGame("", true);
  EXPECT_EQ(ErrorOf(second), "ignoring load request when already loading");
  EXPECT_EQ(client_->steps, before);
  // The refusal must leave the running load as it was: its deferred stays the loader's own, and it
  // still resolves below.
  EXPECT_EQ(loader_->GetLoadProgressDeferred(), first);
  ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > 4; }, connection_.get()));
  loader_->CompleteLoad();
  EXPECT_EQ(first->GetStateName(), std::string("resolved"));
}

TEST_F(GameLoaderTest, LoadsAskedThroughTheReactorWaitForTheNextFrame) {
  SaveSlot("slot");
  // The lambda is called on the spot, because the call takes its arguments as a finished JSON
  // array, here holding the save id alone.
  const rpc::Function call(nullptr, rpc::NextCallId(), "veldrin:client:load_game", [] {
    json::Node args(json::JSON_ARRAY);
    args.Add<std::string>("slot");
    return args;
  }());
  const rpc::ReactorDeferredPtr load = loader_->CallLoadGame(call);
  EXPECT_TRUE(Waiting(load));
  EXPECT_TRUE(client_->steps.empty());
  // A queued load already counts as loading, so a second call is refused even though no step has
  // run yet.
  EXPECT_EQ(ErrorOf(loader_->CallLoadGame(call)), "ignoring load request when already loading");

  loader_->RunPendingLoad();
  // The deferred given to the caller is the one the load then settles; with a new one, the caller
  // would wait without end.
  EXPECT_EQ(loader_->GetLoadProgressDeferred(), load);
  ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > 4; }, connection_.get()));
  loader_->CompleteLoad();
  EXPECT_EQ(Progress(load), R"({"progress":100})");
}

TEST_F(GameLoaderTest, AFailedServerLoadEndsOnTheTitleScreen) {
  fs::create_directories(Saves() / "corrupt");
  // The folder exists, so LoadGame accepts the save and records the opening steps; the failure
  // comes later, with the server's answer.
  std::ofstream(Saves() / "corrupt" / "server_state.bin") << "not a store";
  const rpc::ReactorDeferredPtr load = loader_->LoadGame("corrupt", true);
  ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > 4; }, connection_.get()));
  EXPECT_EQ(client_->steps, Concat(Started("brindlemoor"), {"initialize brindlemoor"}));
  // Read before CompleteLoad so that it can be compared with the error the deferred is rejected
  // with afterwards.
  const std::string serverError = loader_->GetLoadErrorText();
  EXPECT_FALSE(serverError.empty());
  loader_->CompleteLoad();
  EXPECT_EQ(client_->steps.back(), "screen 0 reload");
  EXPECT_EQ(ErrorOf(load), serverError);
}

// In these cases the server's half of the save is good and the client's half fails, so the server
// has to be restarted a second time to leave the save's world.
TEST_F(GameLoaderTest, AClientStateThatCannotBeUsedFailsTheLoad) {
  SaveSlot("slot");
  // The copy lies beside the slot, not in it, so the damage done to the slot cannot reach it.
  fs::copy_file(Saves() / "slot" / "client_state.bin", Saves() / "state.bak");
  const struct {
    const char* name;
    std::function<void()> damage;
    const char* error;
  } cases[] = {
      {"missing", [&] { fs::remove(Saves() / "slot" / "client_state.bin"); },
       "failed to load client state: no client state in "},
      {"unreadable", [&] { std::ofstream(Saves() / "slot" / "client_state.bin") << "garbage"; },
       "failed to load client state: "},
      {"refused by the client", [&] { client_->failRestore = true; },
       "failed to load client state: no mod list"},
      {"without a root entity",
       [&] {
         // This file is a readable store with no entities, so it gets past the parsing that stops
         // "garbage" and fails on the missing root.
         dm::Store empty(3, "empty");
         std::string error;
         ASSERT_TRUE(empty.Save((Saves() / "slot" / "client_state.bin").string(), error)) << error;
       },
       "failed to load client state: the client state has no root entity"},
  };
  // The log keeps the lines of earlier cases, so this counts how often a reason has come up: a new
  // reason expects 1 matching line, a repeated one expects 2.
  std::map<std::string, size_t> refusals;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the damage of the case before. Overwriting must be allowed, since a case may leave a
    // damaged file in place instead of none.
    fs::copy_file(Saves() / "state.bak", Saves() / "slot" / "client_state.bin",
                  fs::copy_options::overwrite_existing);
    client_->failRestore = false;
    c.damage();
    client_->steps.clear();
    // Taken before the load, so that the checks below measure what this case adds to the log.
    const size_t restarts = LogTextsWith("Restarting game.").size();
    const size_t savesLoaded = LogTextsWith("Loading save").size();
    const rpc::ReactorDeferredPtr load = loader_->LoadGame("slot", true);
    // The wait ends on the error text and not on a step count, because the number of steps
    // recorded before the failure can differ.
    ASSERT_TRUE(PassUntil(
        [&] {
          loader_->RunPendingLoad();  // the client's frame
          // The save's world may finish arriving in the frame its client
          // state failed in (the stores' second remaking): the load is not
          // done with that.
          const Steps& steps = client_->steps;
          if (loader_->GetLoadErrorText().empty() &&
              std::count(steps.begin(), steps.end(), "recreate") == 2) {
            loader_->CompleteLoad();
            EXPECT_TRUE(core::DeferredBase::IsWaiting(load->GetState()));
          }
          return loader_->GetLoadErrorText() != "";
        },
        connection_.get()));
    // The server had loaded the save: it goes back to the title's game too.
    const Steps tail(client_->steps.end() - 3, client_->steps.end());
    // The stores are remade before the server restarts, and the title's mod is initialized last.
    EXPECT_EQ(tail, Steps({"recreate", "server veldrin:server:restart", "initialize brindlemoor"}));
    // The load restarts the game once and the return to the title does so again, which makes 2;
    // the second restart names no save, so "Loading save" grows by 1.
    EXPECT_EQ(LogTextsWith("Restarting game.").size(), restarts + 2);
    EXPECT_EQ(LogTextsWith("Loading save").size(), savesLoaded + 1);
    loader_->CompleteLoad();
    EXPECT_EQ(client_->steps.back(), "screen 0 reload");
    // Finding the text at position 0 makes this a prefix check, as some errors go on with details
    // such as a path.
    EXPECT_EQ(ErrorOf(load).rfind(c.error, 0), 0u) << ErrorOf(load);
    // The log names the file and the reason, once.
    const std::string reason = ErrorOf(load).substr(std::string(c.error).find(": ") + 2);
    // The reason is what follows the first ": ", so "failed to load client state: no mod list"
    // gives "no mod list".
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(LogTextsWith("failed to load client state " +
                           core::QuotePath(Saves() / "slot" / "client_state.bin") + ": " + reason)
                  .size(),
              ++refusals[reason]);
  }
}

// A save that cannot be loaded is refused and changes nothing; the log
// says why, naming the path.
TEST_F(GameLoaderTest, AMissingSaveChangesNothing) {
  const std::string slot = "\"" + (Saves() / "slot").string() + "\"";
  const struct {
    const char* name;
    std::function<void()> make;
    std::string saveId;
    std::string line;
  } kCases[] = {
      {"no such save", [] {}, "slot", "save slot does not exist: " + slot},
      {"an id that names no save", [] {}, "a/b", "save a/b does not exist"},
      {"a file in the save's place",
       [this] {
         fs::create_directories(Saves());
         std::ofstream(Saves() / "slot") << "not a save";
       },
       "slot", "save slot does not exist, no folder: " + slot},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a saves folder, and its make function adds just what it needs.
    fs::remove_all(Saves());
    c.make();
    const rpc::ReactorDeferredPtr load = loader_->LoadGame(c.saveId, true);
    // The caller gets the same short text in all three cases; what tells them apart is the log
    // line.
    EXPECT_EQ(ErrorOf(load), "save " + c.saveId + " does not exist");
    EXPECT_EQ(LogTextsWith("cannot load: " + c.line).size(), 1u);
    EXPECT_TRUE(client_->steps.empty());
    EXPECT_FALSE(loader_->IsLoading());
    EXPECT_FALSE(loader_->IsBlockingInput());
  }
  fs::remove_all(Saves());
}

// A save's first write is staged and moves in whole once done: a load of
// it before then says that it is not written yet, naming both folders,
// where it said the save did not exist. Once the save is done it loads.
TEST_F(GameLoaderTest, ALoadOfASaveStillBeingWrittenSaysSo) {
  // The server's half of the save has not answered yet.
  auto pending = std::make_shared<rpc::ReactorDeferred>("server save");
  // The save gets this unsettled deferred as the server's answer, which holds it open for as long
  // as the test needs.
  client_->serverOverride = [&pending](const std::string&) { return pending; };
  const rpc::ReactorDeferredPtr save = saves_->SaveGame("slot", json::Node());
  ASSERT_TRUE(saves_->IsSaving());
  const rpc::ReactorDeferredPtr early = loader_->LoadGame("slot", true);
  EXPECT_EQ(ErrorOf(early), "save slot is not written yet");
  EXPECT_EQ(LogTextsWith("cannot load: save slot is not written yet: no folder " +
                         core::QuotePath(Saves() / "slot") +
                         "; a save is still being written, or was left unfinished, in " +
                         core::QuotePath(Saves() / "tmp_save"))
                .size(),
            1u);
  EXPECT_FALSE(loader_->IsLoading());
  // Ends the held save as a failure, so that SaveSlot can start a new one under the same id.
  pending->RejectWithMsg("stopped");
  // Without this reset the next save would be given the deferred that was just rejected.
  client_->serverOverride = nullptr;
  SaveSlot("slot");
  const rpc::ReactorDeferredPtr load = loader_->LoadGame("slot", true);
  EXPECT_TRUE(Waiting(load));
  EXPECT_EQ(client_->steps, Started("brindlemoor"));
  ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > 4; }, connection_.get()));
  loader_->CompleteLoad();
  EXPECT_EQ(Progress(load), R"({"progress":100})");
}

std::string SaveName(const fs::path& folder) {
  std::ifstream in;
  if (!res::OpenRegularFile(folder / "metadata.json", in)) return "<none>";
  json::Node node;
  std::string error;
  json::Node::Parse(res::ReadStreamContents(in), node, error);
  return node.Get<std::string>("name", "<unnamed>");
}

TEST_F(GameLoaderTest, ShiftF5SavesThenReloadsAndIgnoresRepeats) {
  DebugSaves keys(*saves_, *loader_);
  keys.SaveAndReload();
  // The save is in place as soon as SaveAndReload returns, and the load has begun; no pass of the
  // connection is needed in between.
  EXPECT_EQ(SaveName(Saves() / "shift_f5_save"), "Shift+F5 Save");
  EXPECT_TRUE(keys.IsReloading());
  EXPECT_TRUE(loader_->IsLoading());
  const Steps started = client_->steps;
  EXPECT_EQ(started, Concat({"server veldrin:server:save"}, Started("brindlemoor")));

  keys.SaveAndReload();  // its reload runs: nothing
  EXPECT_EQ(client_->steps, started);
  // The save step comes before the four opening steps, so the list already holds five; the test
  // compares with its recorded size.
  ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > started.size(); }, connection_.get()));
  loader_->CompleteLoad();
  // Completing the load ends the reloading state, and the next press works again.
  EXPECT_FALSE(keys.IsReloading());
  keys.SaveAndReload();
  EXPECT_TRUE(keys.IsReloading());
}

TEST_F(GameLoaderTest, QuickKeysAndTimedReloadsUseTheirSaves) {
  DebugSaves keys(*saves_, *loader_);
  keys.QuickSave();
  EXPECT_EQ(SaveName(Saves() / "hotkey_save"), "F6 Save");
  keys.QuickLoad();
  EXPECT_TRUE(loader_->IsLoading());
  // The step of the quick save was not cleared: 1 + 4 = 5 entries exist once the load starts, and
  // the sixth shows the server's outcome.
  ASSERT_TRUE(PassUntil([&] { return client_->steps.size() > 5; }, connection_.get()));
  loader_->CompleteLoad();

  // A save made for the first time is loaded once it is in place.
  client_->steps.clear();
  keys.SaveAndLoad("filewatcher_save");  // the loaded client state again
  // The metadata file exists but holds no name, unlike the saves made by the two keys.
  EXPECT_EQ(SaveName(Saves() / "filewatcher_save"), "<unnamed>");
  EXPECT_EQ(client_->steps, Concat({"server veldrin:server:save"}, Started("brindlemoor")));
  ASSERT_TRUE(PassUntil([&] { return client_->steps.back() == "restore"; }, connection_.get()));
}

}  // namespace
}  // namespace veldrin::client::testing
