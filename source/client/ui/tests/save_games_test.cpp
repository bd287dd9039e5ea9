/*
 * Runs SaveGames on a real save folder, with the fixture's client recording the calls and a live
 * simulation answering the server part. A save is staged in "tmp_save" next to the finished saves
 * and then swapped into place, so many tests end by comparing the names left under Saves(). A save
 * the simulation answers needs Settle() before its reply is read, while one refused on the spot is
 * checked right after the call. The folder swap is also tested directly through ReplaceSaveFolder,
 * with and without the exchange and with a remover that can fail.
 */
#include "client/ui/save_games.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "client/core/tests/json_text.h"
#include "client/ui/save_folder_swap.h"
#include "client/ui/tests/save_load_fixture.h"
#include "core/config.h"
#include "core/log.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "core/version.h"
#include "resources/read_stream.h"

namespace veldrin::client::testing {
namespace {

namespace fs = std::filesystem;

// args is the text of a JSON array holding the call's positional arguments: the id first, then the
// metadata.
rpc::Function SaveCall(const std::string& args) {
  return rpc::Function(nullptr, rpc::NextCallId(), "veldrin:client:save_game", ParseJson(args));
}

// A file that cannot be opened as a regular one reads as "<missing>", so a failed comparison tells
// an absent file from an empty one.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in;
  return res::OpenRegularFile(path, in) ? res::ReadStreamContents(in) : "<missing>";
}

// Lists one level, not the whole tree. The set makes the result independent of the order in which
// the file system returns entries.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // With the error code overload a folder that does not exist gives an empty set instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A folder in the save folder with the given files.
void MakeFolder(const fs::path& folder,
                const std::vector<std::pair<std::string, std::string>>& files) {
  // Files already in the folder and not named in the list stay, so calling this on an existing
  // folder adds to it.
  fs::create_directories(folder);
  // Each stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the test goes on.
  for (const auto& [name, text] : files) std::ofstream(folder / name, std::ios::binary) << text;
}

class SaveGamesTest : public SaveLoadTest {};

TEST_F(SaveGamesTest, SaveWritesTheFourFilesAndIsListed) {
  const rpc::ReactorDeferredPtr save =
      saves_->CallSaveGame(SaveCall(R"(["slot.one", {"name": "First", "extra": [1, 2]}])"));
  // The server writes its part while the simulation is being passed, so the reply and the files
  // are looked at after this.
  EXPECT_EQ(Settle(save), "resolved");
  EXPECT_EQ(ParseJson(ReplyText(save)).Get<std::string>("msg", ""),
            "veldrin:server:save completed");
  EXPECT_FALSE(saves_->IsSaving());
  EXPECT_EQ(client_->screenshotModes, std::vector<int>{1});

  const fs::path folder = Saves() / "slot.one";
  EXPECT_EQ(Names(folder), (std::set<std::string>{"client_state.bin", "metadata.json",
                                                  "screenshot.png", "server_state.bin"}));
  // The staging folder sits beside the saves, so a leftover "tmp_save" would show up in this set.
  EXPECT_EQ(Names(Saves()), std::set<std::string>{"slot.one"});  // nothing staged is left
  const json::Node metadata = ParseJson(ReadBytes(folder / "metadata.json"));
  EXPECT_EQ(metadata.Get<std::string>("name"), "First");
  EXPECT_EQ(metadata.Get<std::string>("version"), core::GetProductVersion());
  EXPECT_EQ(metadata.Get<int>("save_version"), 12);
  EXPECT_EQ(metadata.Get<json::Node>("extra").GetSize(), 2u);
  EXPECT_NE(ReadBytes(folder / "metadata.json").find('\n'), std::string::npos);  // formatted

  // The id's "." is no path: the entry is one member named by the id.
  const json::Node listing = saves_->GetSaveGames();
  ASSERT_EQ(listing.GetSize(), 1u);
  const json::Node& entry = *listing.begin();
  EXPECT_EQ(entry.GetName(), "slot.one");
  EXPECT_EQ(entry.Get<std::string>("screenshot"), "/r/screenshot/slot.one/screenshot.png");
  // Get splits its path at the dots: this reads "name" inside the entry's "gameinfo".
  EXPECT_EQ(entry.Get<std::string>("gameinfo.name"), "First");
}

// One id is saved three times: accepted, refused by the server, then accepted again.
TEST_F(SaveGamesTest, OverwritingReplacesTheOldSaveOnlyOnSuccess) {
  ASSERT_EQ(Settle(saves_->SaveGame("slot", ParseJson(R"({"name": "old"})"))), "resolved");
  const std::string oldState = ReadBytes(Saves() / "slot" / "client_state.bin");

  // The server refuses: the old save stays whole.
  client_->serverOverride = [](const std::string&) {
    // The answer is already rejected when it is handed back, so the save fails inside SaveGame and
    // its state can be read without Settle().
    auto refused = std::make_shared<rpc::ReactorDeferred>("refused");
    refused->RejectWithMsg("Failed to save: disk full");
    return refused;
  };
  const rpc::ReactorDeferredPtr refused = saves_->SaveGame("slot", ParseJson(R"({"name": "new"})"));
  EXPECT_EQ(refused->GetStateName(), std::string("rejected"));
  EXPECT_EQ(ErrorOf(refused), "Failed to save: disk full");
  EXPECT_EQ(ParseJson(ReadBytes(Saves() / "slot" / "metadata.json")).Get<std::string>("name"),
            "old");
  EXPECT_EQ(Names(Saves()), std::set<std::string>{"slot"});

  // A refused new save leaves no folder.
  EXPECT_EQ(saves_->SaveGame("fresh", json::Node())->GetStateName(), std::string("rejected"));
  EXPECT_FALSE(fs::exists(Saves() / "fresh"));

  // Accepted: the new save replaces the old one completely.
  client_->serverOverride = nullptr;
  // The old save is made to differ from a fresh one in both directions: a file is taken out and a
  // foreign one put in. Copying the new files over the old folder would leave "stale.txt" behind,
  // so the checks below tell a replacement from a merge.
  fs::remove(Saves() / "slot" / "screenshot.png");
  std::ofstream(Saves() / "slot" / "stale.txt") << "from the old save";
  ASSERT_EQ(Settle(saves_->SaveGame("slot", ParseJson(R"({"name": "new"})"))), "resolved");
  EXPECT_EQ(ParseJson(ReadBytes(Saves() / "slot" / "metadata.json")).Get<std::string>("name"),
            "new");
  EXPECT_FALSE(fs::exists(Saves() / "slot" / "stale.txt"));
  EXPECT_TRUE(fs::exists(Saves() / "slot" / "screenshot.png"));
  // Nothing changed the authoring store between the two saves, so the client state comes out byte
  // for byte the same.
  EXPECT_EQ(ReadBytes(Saves() / "slot" / "client_state.bin"), oldState);  // same store
  EXPECT_EQ(Names(Saves()), std::set<std::string>{"slot"});
}

TEST_F(SaveGamesTest, ASaveInFlightRefusesSavesAndRenamesAndLeavesTheOldSave) {
  ASSERT_EQ(Settle(saves_->SaveGame("slot", ParseJson(R"({"name": "old"})"))), "resolved");
  auto pending = std::make_shared<rpc::ReactorDeferred>("never answered");
  // The answer is held back by the test, which keeps the first save in flight until pending is
  // rejected below.
  client_->serverOverride = [&pending](const std::string&) { return pending; };
  const rpc::ReactorDeferredPtr first = saves_->SaveGame("slot", ParseJson(R"({"name": "new"})"));
  EXPECT_TRUE(saves_->IsSaving());

  // A second save is refused even under another id: the limit is one save at a time, not one per
  // slot.
  EXPECT_EQ(ErrorOf(saves_->SaveGame("other", json::Node())), "brindlemoor:save_in_progress");
  EXPECT_EQ(ErrorOf(saves_->RenameSave("slot", "renamed")), "brindlemoor:save_in_progress");
  EXPECT_FALSE(fs::exists(Saves() / "other"));
  // Interrupted here: the listing still shows the old save only.
  const json::Node listing = saves_->GetSaveGames();
  ASSERT_EQ(listing.GetSize(), 1u);
  EXPECT_EQ(listing.Get<std::string>("slot.gameinfo.name"), "old");

  // The server's failure, however late, fails the save and keeps the old one.
  pending->RejectWithMsg("connection closed");
  // The rejection travels to the first save's deferred within the RejectWithMsg call, so no
  // simulation pass is needed here.
  EXPECT_EQ(ErrorOf(first), "connection closed");
  EXPECT_FALSE(saves_->IsSaving());
  EXPECT_EQ(Names(Saves()), std::set<std::string>{"slot"});
  EXPECT_EQ(ParseJson(ReadBytes(Saves() / "slot" / "metadata.json")).Get<std::string>("name"),
            "old");
}

// A save is over when its callers hear of it: one asked for from its done
// or fail callback is made, whole, and the first one's clean-up leaves it.
TEST_F(SaveGamesTest, ASaveAskedForFromTheLastOnesCallbackIsMade) {
  // The first round lets the simulation answer and goes through Done; the second rejects a held
  // answer and goes through Fail.
  for (const bool firstFails : {false, true}) {
    SCOPED_TRACE(firstFails ? "from fail" : "from done");
    auto pending = std::make_shared<rpc::ReactorDeferred>("answered by the test");
    if (firstFails) client_->serverOverride = [&pending](const std::string&) { return pending; };
    // Each round has its own id, so the files checked in the second round cannot be those the
    // first one wrote.
    const std::string id = firstFails ? "after_fail" : "after_done";
    rpc::ReactorDeferredPtr second;
    // Runs inside the first save's callback. The override is cleared before saving again, or in
    // the failing round the second save would get the same rejected answer.
    const auto saveAgain = [&](const std::string&) {
      client_->serverOverride = nullptr;
      second = saves_->SaveGame(id, ParseJson(R"({"name": "second"})"));
    };
    const rpc::ReactorDeferredPtr first = saves_->SaveGame("first", json::Node());
    // The same callback is attached to both outcomes, of which one fires. In the failing round it
    // must be attached before pending is rejected.
    first->Done(saveAgain);
    first->Fail(saveAgain);
    if (firstFails) pending->RejectWithMsg("disk full");
    ASSERT_EQ(Settle(first), firstFails ? "rejected" : "resolved");
    // Set in the callback alone, so a null here means that the callback did not run.
    ASSERT_TRUE(second);
    ASSERT_EQ(Settle(second), "resolved") << ErrorOf(second);
    EXPECT_EQ(Names(Saves() / id), (std::set<std::string>{"client_state.bin", "metadata.json",
                                                          "screenshot.png", "server_state.bin"}));
    EXPECT_FALSE(saves_->IsSaving());
  }
}

TEST_F(SaveGamesTest, AClientStateThatCannotBeWrittenFailsTheSave) {
  // A folder where the store's file must go: its write fails.
  client_->screenshotHook = [](const fs::path& file) {
    // The hook is called with the screenshot's path in the staging folder, before the client state
    // is written. The subfolder keeps "client_state.bin" from being an empty folder that a plain
    // remove would clear away.
    fs::create_directories(file.parent_path() / "client_state.bin" / "blocker");
  };
  const rpc::ReactorDeferredPtr save = saves_->SaveGame("slot", json::Node());
  EXPECT_EQ(save->GetStateName(), std::string("rejected"));
  // rfind with position 0 is a test for a prefix; the rest of the message is the cause and is not
  // compared.
  EXPECT_EQ(ErrorOf(save).rfind("failed to save: ", 0), 0u) << ErrorOf(save);
  EXPECT_FALSE(saves_->IsSaving());
  EXPECT_FALSE(fs::exists(Saves() / "slot"));
  // The clean-up has to remove the whole tree, as the planted folder is still inside the staging
  // folder.
  EXPECT_FALSE(fs::exists(Saves() / "tmp_save"));
}

// Without an exchange of two folders (an older kernel, another file
// system) the old save steps aside into "tmp_save_old" until the new one is
// in place.
TEST_F(SaveGamesTest, ASaveReplacesTheOldOneWithOrWithoutAnExchange) {
  // The flag picks the way of replacing, so the fallback is also tested on a system that can
  // exchange folders.
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "moved");
    // "server_state.bin" is in the old folder and not in the staged one, so its absence afterwards
    // shows that nothing was merged. In the second round the slot also still has the first round's
    // "client_state.bin", because MakeFolder adds to what is there.
    MakeFolder(Saves() / "slot", {{"metadata.json", "old"}, {"server_state.bin", "old"}});
    MakeFolder(Saves() / "tmp_save", {{"metadata.json", "new"}, {"client_state.bin", "new"}});
    std::string error;
    ASSERT_TRUE(ReplaceSaveFolder(Saves() / "tmp_save", Saves() / "slot", error, exchange))
        << error;
    EXPECT_EQ(Names(Saves()), std::set<std::string>{"slot"});
    EXPECT_EQ(Names(Saves() / "slot"),
              (std::set<std::string>{"client_state.bin", "metadata.json"}));
    EXPECT_EQ(ReadBytes(Saves() / "slot" / "metadata.json"), "new");
  }
}

TEST_F(SaveGamesTest, ANewSaveThatCannotMoveInLeavesTheOldOneInPlace) {
  MakeFolder(Saves() / "slot", {{"metadata.json", "old"}});
  std::string error;
  // "tmp_save" was not made, so the move into place must fail. Without the exchange the old save
  // has stepped aside by then and has to be moved back, with no "tmp_save_old" left over.
  EXPECT_FALSE(ReplaceSaveFolder(Saves() / "tmp_save", Saves() / "slot", error, false));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Names(Saves()), std::set<std::string>{"slot"});
  EXPECT_EQ(ReadBytes(Saves() / "slot" / "metadata.json"), "old");
}

// Stands in for files the game may not delete (a save written by the game
// run as another user): a folder holding "locked" cannot be removed, though
// it can be moved.
bool RemoveUnlessLocked(const fs::path& folder, std::string& error) {
  // The error code overload does not throw; a folder that is not there counts as unlocked and goes
  // on to RemoveFolder.
  std::error_code code;
  if (fs::exists(folder / "locked", code)) {
    // The tests below expect this text word for word in the log line and in the refusal.
    error = "Permission denied";
    return false;
  }
  return RemoveFolder(folder, error);
}

// Keeps the messages of one category at level 0, in log order, so that other categories and more
// detailed lines do not upset the comparison.
std::vector<std::string> Level0Lines(const veldrin::testing::LogFile& log) {
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "client.core" && entry.level == 0) lines.push_back(entry.message);
  }
  return lines;
}

// An old save that cannot be removed is named and moved aside; the new one
// is in place, and so is the next one.
TEST_F(SaveGamesTest, AnOldSaveThatCannotBeRemovedIsMovedAside) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchanged" : "moved");
    // The first round leaves "tmp_save_stuck" behind, which would otherwise still be there in the
    // second.
    fs::remove_all(Saves());
    MakeFolder(Saves() / "slot", {{"metadata.json", "old"}, {"locked", ""}});
    veldrin::testing::LogFile log;
    // The first replacement meets the locked old save and moves it aside. The second finds "new"
    // in the slot, which has no "locked" file and is removed normally, so one log line is expected
    // for both.
    for (const std::string next : {"new", "newer"}) {
      MakeFolder(Saves() / "tmp_save", {{"metadata.json", next}});
      std::string error;
      ASSERT_TRUE(ReplaceSaveFolder(Saves() / "tmp_save", Saves() / "slot", error, exchange,
                                    RemoveUnlessLocked))
          << error;
      EXPECT_EQ(ReadBytes(Saves() / "slot" / "metadata.json"), next);
    }
    EXPECT_EQ(Names(Saves()), (std::set<std::string>{"slot", "tmp_save_stuck"}));
    // The old save keeps the last part of the path it had when its removal failed. After an
    // exchange it sits under the staging name, so it ends up as "tmp_save_stuck/tmp_save"; after a
    // move it was at "tmp_save_old/slot", so it ends up as "tmp_save_stuck/slot".
    const fs::path aside = Saves() / "tmp_save_stuck" / (exchange ? "tmp_save" : "slot");
    EXPECT_EQ(ReadBytes(aside / "metadata.json"), "old");
    const std::string old =
        (exchange ? Saves() / "tmp_save" : Saves() / "tmp_save_old" / "slot").string();
    EXPECT_EQ(Level0Lines(log), std::vector<std::string>{"cannot remove the folder \"" + old +
                                                         "\": Permission denied; it is kept at \"" +
                                                         aside.string() + "\""});
  }
}

// A staging folder an earlier save left and that cannot be emptied is moved
// aside before the save; one that cannot be moved either is named in the
// refusal, and the old save stays.
TEST_F(SaveGamesTest, AStagingFolderThatCannotBeEmptiedIsMovedAsideOrNamed) {
  // Replaces the fixture's object to pass in the failing remover. The staging folder is planted
  // after this, so it is the save and not the constructor that meets it.
  saves_ = std::make_unique<SaveGames>(*client_, core::Config::GetInstance(), RemoveUnlessLocked);
  MakeFolder(Saves() / "tmp_save", {{"metadata.json", "left"}, {"locked", ""}});
  const rpc::ReactorDeferredPtr save = saves_->SaveGame("slot", json::Node());
  ASSERT_EQ(Settle(save), "resolved") << ErrorOf(save);
  EXPECT_EQ(Names(Saves() / "slot"), (std::set<std::string>{"client_state.bin", "metadata.json",
                                                            "screenshot.png", "server_state.bin"}));
  EXPECT_EQ(ReadBytes(Saves() / "tmp_save_stuck" / "tmp_save" / "metadata.json"), "left");

  fs::remove_all(Saves() / "tmp_save_stuck");
  // A plain file now has the name of the folder that stuck saves are moved into, so moving aside
  // fails as well as removing.
  std::ofstream(Saves() / "tmp_save_stuck") << "in the way";
  MakeFolder(Saves() / "tmp_save", {{"locked", ""}});
  const std::string before = ReadBytes(Saves() / "slot" / "server_state.bin");
  const rpc::ReactorDeferredPtr refused = saves_->SaveGame("slot", json::Node());
  EXPECT_EQ(refused->GetStateName(), std::string("rejected"));
  // Compared up to the "; ", after which comes the reason why the move failed.
  EXPECT_EQ(ErrorOf(refused).rfind("failed to save: the staging folder \"" +
                                       (Saves() / "tmp_save").string() +
                                       "\" cannot be emptied: Permission denied; ",
                                   0),
            0u)
      << ErrorOf(refused);
  EXPECT_FALSE(saves_->IsSaving());
  EXPECT_EQ(ReadBytes(Saves() / "slot" / "server_state.bin"), before);
}

// A process that ended between the two moves left the old save aside;
// the next client puts it back, or drops it once the new one was in place.
TEST_F(SaveGamesTest, AnInterruptedReplaceIsMendedByTheNextClient) {
  // Two states of an interrupted replacement: "lost" exists in the aside folder alone and must
  // come back, while "replaced" already has its new save in place, so the aside copy must go.
  const fs::path aside = Saves() / "tmp_save_old";
  MakeFolder(aside / "lost", {{"metadata.json", R"({"name": "lost"})"}});
  MakeFolder(aside / "replaced", {{"metadata.json", R"({"name": "old"})"}});
  MakeFolder(Saves() / "replaced", {{"metadata.json", R"({"name": "new"})"}});
  // The mending is done by the constructor. The fixture's own object was built before these
  // folders existed, so a second one is needed.
  saves_ = std::make_unique<SaveGames>(*client_, core::Config::GetInstance());
  EXPECT_EQ(Names(Saves()), (std::set<std::string>{"lost", "replaced"}));
  const json::Node listing = saves_->GetSaveGames();
  EXPECT_EQ(listing.Get<std::string>("lost.gameinfo.name", ""), "lost");
  EXPECT_EQ(listing.Get<std::string>("replaced.gameinfo.name", ""), "new");
}

TEST_F(SaveGamesTest, IdsThatAreNoPlainNameTouchNothing) {
  ASSERT_EQ(Settle(saves_->SaveGame("keep", json::Node())), "resolved");
  // Ids such as "../keep" would reach beyond the save folder, so its parent is recorded as well
  // and compared after the loop.
  const std::set<std::string> outside = Names(Saves().parent_path());
  // Covers empty and dot names, both kinds of separator, relative and absolute paths, a name over
  // the length limit and the two names the swap uses itself.
  const std::vector<std::string> ids = {"",         ".",           "..",     "a/b",
                                        "a\\b",     "../keep",     "/tmp/x", std::string(300, 'x'),
                                        "tmp_save", "tmp_save_old"};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ErrorOf(saves_->SaveGame(id, json::Node())), "brindlemoor:no_saveid");
    EXPECT_EQ(ErrorOf(saves_->RenameSave(id, "n")), "brindlemoor:no_saveid");
    saves_->DeleteSaveGame(id);
    if (!id.empty()) {
      EXPECT_EQ(ErrorOf(loader_->LoadGame(id, true)), "save " + id + " does not exist");
    }
  }
  EXPECT_EQ(Names(Saves()), std::set<std::string>{"keep"});
  EXPECT_EQ(Names(Saves().parent_path()), outside);
  // The one step is from saving "keep": no refused id reached the server or started a load.
  EXPECT_EQ(client_->steps, std::vector<std::string>{"server veldrin:server:save"});

  // The longest id the server takes is taken here too.
  const std::string longest(SaveGames::kMaxSaveIdLength, 'l');
  EXPECT_EQ(Settle(saves_->SaveGame(longest, json::Node())), "resolved");
  EXPECT_TRUE(fs::exists(Saves() / longest / "server_state.bin"));
}

// The refusal says what is wrong with the id, not only that it is empty.
TEST_F(SaveGamesTest, ARefusedIdIsLoggedWithItsProblem) {
  // The caller gets the same error code for each of these ids, so the log line is what tells the
  // causes apart.
  const struct {
    std::string id;
    std::string problem;
  } cases[] = {
      {"", "saveid is empty"},
      {std::string(SaveGames::kMaxSaveIdLength + 1, 'x'), "saveid is longer than 128 bytes"},
      {"tmp_save", "saveid \"tmp_save\" is reserved"},
      {"tmp_save_old", "saveid \"tmp_save_old\" is reserved"},
      {"a/b", "saveid \"a/b\" is not one plain name"},
      {"..", "saveid \"..\" is not one plain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new log for each case, so that the list below holds the lines of this id alone.
    veldrin::testing::LogFile log;
    EXPECT_EQ(ErrorOf(saves_->SaveGame(c.id, json::Node())), "brindlemoor:no_saveid");
    EXPECT_EQ(ErrorOf(saves_->RenameSave(c.id, "n")), "brindlemoor:no_saveid");
    std::vector<std::string> refusals;
    for (const auto& entry : log.Entries()) {
      if (entry.level == 0 && entry.message.rfind("ignoring save", 0) == 0)
        refusals.push_back(entry.message);
    }
    // One line for the save and one for the rename, in the order of the calls; both must give the
    // same problem.
    EXPECT_EQ(refusals,
              (std::vector<std::string>{"ignoring save request: " + c.problem,
                                        "ignoring save rename request request: " + c.problem}));
  }
}

TEST_F(SaveGamesTest, BadSaveCallsAreRejected) {
  // Metadata must be an object, so a string and an array are both refused. A missing id and an id
  // that is a number get the same error as an empty one.
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"(["slot", "text"])", "invalid metadata"},
      {R"(["slot", [1]])", "invalid metadata"},
      {R"([])", "brindlemoor:no_saveid"},
      {R"([7])", "brindlemoor:no_saveid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(ErrorOf(saves_->CallSaveGame(SaveCall(c.args))), c.error);
  }
  EXPECT_FALSE(fs::exists(Saves() / "slot"));
}

TEST_F(SaveGamesTest, ListingSkipsWhatIsNoFinishedSave) {
  EXPECT_EQ(saves_->GetSaveGames().GetSize(), 0u);  // no save folder yet
  MakeFolder(Saves() / "good", {{"metadata.json", R"({"name": "g"})"}});
  // "v1.2" is made before "v1" on purpose: if an id were taken as a path, "v1.2" would be looked
  // up as "2" inside "v1".
  MakeFolder(Saves() / "v1.2", {{"metadata.json", R"({"name": "dotted"})"}});
  MakeFolder(Saves() / "v1", {{"metadata.json", R"({"name": "plain"})"}});
  MakeFolder(Saves() / "tmp_save", {{"metadata.json", R"({"name": "staged"})"}});
  // The state files are there but "metadata.json" is not, which marks the save as unfinished.
  MakeFolder(Saves() / "interrupted", {{"server_state.bin", "x"}, {"client_state.bin", "y"}});
  MakeFolder(Saves() / "garbage", {{"metadata.json", "{not json"}});
  MakeFolder(Saves() / "array", {{"metadata.json", "[1, 2]"}});
  // Here "metadata.json" exists but is a folder, so a check for its existence alone would not be
  // enough to skip it.
  fs::create_directories(Saves() / "folder_metadata" / "metadata.json");
  veldrin::testing::LogFile log;
  const veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 1);
  const json::Node listing = saves_->GetSaveGames();
  std::vector<std::string> names;
  for (const json::Node& entry : listing) names.push_back(entry.GetName());
  // Compared as a vector, so the order counts too: the listing is sorted by name, whatever order
  // the folders were made in.
  EXPECT_EQ(names, (std::vector<std::string>{"good", "v1", "v1.2"}));
  // FindMember takes the name whole, where Get would split "v1.2" at its dot.
  EXPECT_EQ(listing.FindMember("v1.2")->Get<std::string>("gameinfo.name"), "dotted");
  EXPECT_EQ(listing.FindMember("v1")->Get<std::string>("gameinfo.name"), "plain");
  // A save whose metadata does not read is an error the player must see,
  // with the save and the cause; the rest stay details.
  std::vector<std::string> errors;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "client.core") errors.push_back(entry.message);
  }
  // "interrupted" and "folder_metadata" are skipped as well but must add no entry at this log
  // level.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "ignoring directory \"array\" :the metadata is no object");
  EXPECT_EQ(errors[1].find("ignoring directory \"garbage\" :"), 0u) << errors[1];
  // The cause is the parser's own text, so the test asks that there is one and not what it says.
  EXPECT_GT(errors[1].size(), std::string("ignoring directory \"garbage\" :").size());
}

// A file where the save folder must be is named, by the listing and by
// every save, and stays as it was; the server is never asked.
TEST_F(SaveGamesTest, AFileInTheWayOfTheSaveFolderIsNamed) {
  fs::create_directories(Saves().parent_path());
  std::ofstream(Saves()) << "not a folder";
  const std::string named =
      "the file \"" + Saves().string() + "\" is in the way of the save game directory";
  veldrin::testing::LogFile log;
  // The line about the listing is logged at level 1, so the category is set to that level while
  // the test runs.
  const veldrin::testing::ScopedCategoryLevel level(log::categories.client.core, 1);
  EXPECT_EQ(saves_->GetSaveGames().GetSize(), 0u);
  std::vector<std::string> lines;
  for (const auto& entry : log.Entries()) {
    if (entry.category == "client.core" && entry.level == 1) lines.push_back(entry.message);
  }
  EXPECT_EQ(lines, std::vector<std::string>{"cannot list the save games: " + named});
  // The second attempt shows that the first refusal left neither a save in progress nor a changed
  // file.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const rpc::ReactorDeferredPtr save = saves_->SaveGame("slot", json::Node());
    EXPECT_EQ(save->GetStateName(), std::string("rejected"));
    EXPECT_EQ(ErrorOf(save), "failed to save: " + named);
    EXPECT_FALSE(saves_->IsSaving());
  }
  EXPECT_EQ(ReadBytes(Saves()), "not a folder");
  EXPECT_TRUE(client_->steps.empty());
  EXPECT_TRUE(client_->screenshotModes.empty());
}

TEST_F(SaveGamesTest, RenameChangesOnlyTheName) {
  // "version" and "n" are there to show that a rename keeps the members it does not know.
  MakeFolder(Saves() / "slot", {{"metadata.json", R"({"name": "a", "version": "v", "n": 3})"}});
  MakeFolder(Saves() / "interrupted", {{"server_state.bin", "x"}});
  MakeFolder(Saves() / "unnamed", {{"metadata.json", R"({"n": 1})"}});
  MakeFolder(Saves() / "broken", {{"metadata.json", "[]"}});

  // The quotes in the name must be escaped when the metadata is written, or the file would no
  // longer parse.
  const rpc::ReactorDeferredPtr renamed = saves_->RenameSave("slot", "b \"quoted\"");
  EXPECT_EQ(ParseJson(ReplyText(renamed)).Get<std::string>("msg", ""), "success");
  const json::Node metadata = ParseJson(ReadBytes(Saves() / "slot" / "metadata.json"));
  EXPECT_EQ(metadata.Get<std::string>("name"), "b \"quoted\"");
  EXPECT_EQ(metadata.Get<std::string>("version"), "v");
  EXPECT_EQ(metadata.Get<int>("n"), 3);
  // Still three members: the name was replaced and not added a second time.
  EXPECT_EQ(metadata.GetSize(), 3u);

  // Metadata without a name is still a valid object, so the rename adds the member.
  ASSERT_EQ(
      ParseJson(ReplyText(saves_->RenameSave("unnamed", "named"))).Get<std::string>("msg", ""),
      "success");
  EXPECT_EQ(ParseJson(ReadBytes(Saves() / "unnamed" / "metadata.json")).Get<std::string>("name"),
            "named");
  for (const char* id : {"missing", "interrupted", "broken"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ErrorOf(saves_->RenameSave(id, "x")), "brindlemoor:no_saveid");
  }
  // Writing metadata here would make the unfinished save appear in the listing.
  EXPECT_FALSE(fs::exists(Saves() / "interrupted" / "metadata.json"));
}

TEST_F(SaveGamesTest, DeleteRemovesTheFolderButNeverFollowsALink) {
  MakeFolder(Saves() / "slot", {{"metadata.json", "{}"}, {"server_state.bin", "x"}});
  const fs::path elsewhere = Saves().parent_path() / "not_a_save";
  // The target has a "metadata.json", so the link would pass for a finished save if it were
  // followed.
  MakeFolder(elsewhere, {{"precious.txt", "keep me"}, {"metadata.json", "{}"}});
  fs::create_directory_symlink(elsewhere, Saves() / "linked");

  EXPECT_EQ(saves_->GetSaveGames().GetSize(), 1u);  // the link is no save
  EXPECT_EQ(ErrorOf(loader_->LoadGame("linked", true)), "save linked does not exist");
  EXPECT_EQ(ErrorOf(saves_->RenameSave("linked", "x")), "brindlemoor:no_saveid");
  // Deleting gives no answer to check, so the disk is looked at instead; an id that is not there
  // must simply do nothing.
  saves_->DeleteSaveGame("slot");
  saves_->DeleteSaveGame("linked");
  saves_->DeleteSaveGame("missing");
  EXPECT_FALSE(fs::exists(Saves() / "slot"));
  // What matters is that the link's target is whole; whether the link itself remains is not
  // checked.
  EXPECT_EQ(ReadBytes(elsewhere / "precious.txt"), "keep me");
  EXPECT_EQ(ReadBytes(elsewhere / "metadata.json"), "{}");
  fs::remove_all(elsewhere);
}

}  // namespace
}  // namespace veldrin::client::testing
