// The two deliverables as a user and a host see them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/run_program.h"
#include "kiln3d/tests/headless_gl.h"

namespace veldrin {
namespace {

using testing::RunProgram;

// Each test starts the launcher in a game folder of its own, holding a copy
// of the shipped "brindlemoor.json" and mods, with a private home and user
// folder. The game's window opens on an Xvfb of the program's own, and the
// run check ends each run after its first frame.
class Deliverables : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = Kiln3D::testing::HeadlessGl::startDisplay();
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("ALSOFT_DRIVERS", "null", 1);
  }
  static void TearDownTestSuite() { Kiln3D::testing::HeadlessGl::stop(); }

  // The folders are made under the strictest umask a caller may have, so
  // that what the plain account needs is opened to it by the test itself.
  void SetUp() override {
    ASSERT_EQ(display_, "");
    home_ = std::filesystem::temp_directory_path() /
            ("brindlemoor_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    game_ = home_ / "game";
    const mode_t callers = ::umask(077);
    std::filesystem::create_directories(game_);
    std::filesystem::copy_file(std::filesystem::path(VELDRIN_GAME_DIR) / "brindlemoor.json",
                               game_ / "brindlemoor.json");
    std::filesystem::copy(std::filesystem::path(VELDRIN_GAME_DIR) / "mods", game_ / "mods",
                          std::filesystem::copy_options::recursive);
    ::umask(callers);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(game_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(home_);
  }

  testing::ProgramResult Launch(std::vector<std::string> args) {
    return LaunchWith(std::move(args), PrivateHome());
  }
  testing::ProgramResult LaunchWith(std::vector<std::string> args,
                                    const std::vector<std::string>& environment,
                                    testing::Account account = testing::Account::Ours) {
    args.insert(args.begin(), account == testing::Account::Unprivileged ? UnprivilegedLauncher()
                                                                        : VELDRIN_LAUNCHER_PATH);
    return RunProgram(WithRunCheck(std::move(args)), game_.string(), environment, account);
  }
  // The build tree may lie where the plain account cannot reach (a clone
  // under /root): that account runs a copy of the launcher, the engine and
  // the runtime from the home, which is open to it.
  std::string UnprivilegedLauncher() const {
    namespace fs = std::filesystem;
    const fs::path bin = home_ / "bin";
    fs::create_directories(bin);
    const fs::path engine = VELDRIN_ENGINE_LIBRARY_PATH;
    for (const fs::path& file :
         {fs::path(VELDRIN_LAUNCHER_PATH), engine, engine.parent_path() / "liblua-5.1.5.so"}) {
      fs::copy_file(file, bin / file.filename(), fs::copy_options::overwrite_existing);
      fs::permissions(bin / file.filename(), fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
    }
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    return (bin / fs::path(VELDRIN_LAUNCHER_PATH).filename()).string();
  }
  // The run ends after one client frame; only the first argument decides
  // about the help.
  static std::vector<std::string> WithRunCheck(std::vector<std::string> args) {
    args.insert(args.end(), {"mods.run_check.enabled=true", "mods.run_check.frames=1"});
    return args;
  }
  // A launch that a broken game cannot keep running: after `seconds` it
  // is ended, with code 124.
  testing::ProgramResult LaunchBounded(std::vector<std::string> args, int seconds = 120) {
    args.insert(args.begin(), {"/usr/bin/timeout", "--kill-after=5", std::to_string(seconds),
                               VELDRIN_LAUNCHER_PATH});
    return RunProgram(WithRunCheck(std::move(args)), game_.string(), PrivateHome());
  }
  std::vector<std::string> PrivateHome() const {
    return {"HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string()};
  }

  // Takes write permission on the game folder away from the launcher,
  // which runs as a plain account when we are root. That account gets the
  // home, so that its user folder can be made there, and may read the game
  // folder. The folders above the home must let it pass: when they do not
  // (a TMPDIR under /root), the launch fails naming the folder.
  testing::ProgramResult LaunchInUnwritableGameFolder(const std::vector<std::string>& environment) {
    namespace fs = std::filesystem;
    if (::geteuid() == 0) {
      EXPECT_EQ(::chown(home_.c_str(), testing::kUnprivilegedId, testing::kUnprivilegedId), 0);
      OpenToReading(game_);
    }
    fs::permissions(game_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    return LaunchWith({}, environment, testing::Account::Unprivileged);
  }
  static void OpenToReading(const std::filesystem::path& top) {
    namespace fs = std::filesystem;
    const fs::perms readable = fs::perms::group_read | fs::perms::others_read;
    const fs::perms enterable =
        readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(top, enterable, fs::perm_options::add);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top))
      fs::permissions(entry.path(), entry.is_directory() ? enterable : readable,
                      fs::perm_options::add);
  }

  std::filesystem::path UserFolder() const { return home_ / "data" / "brindlemoor"; }

  static std::set<std::string> Names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  static inline std::string display_;
  std::filesystem::path home_;
  std::filesystem::path game_;
};

TEST_F(Deliverables, LauncherExitsWithZero) {
  const auto result = Launch({});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST_F(Deliverables, HelpIsShownAndEndsWithZero) {
  const auto result = Launch({"help"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.output.find("To show this message again use:"), std::string::npos)
      << result.output;
}

TEST_F(Deliverables, AWritableGameFolderGetsAWellFormedLogAndTheUserSettings) {
  const auto result = Launch({"logging.log_level=9"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream log(ReadFile(game_ / "brindlemoor.log"));
  const std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} \| +[a-z0-9]+ \| +\d+ \| +[a-z][^|]* \| .*)");
  // A message of several lines (the game's manifests at this level)
  // continues below its entry's line. Categories may carry what they are
  // about ("mod brindlemoor.wander", "om.entity (1)").
  const std::regex stamped(R"(\d{4}-\d\d-\d\d .*)");
  std::vector<std::string> lines;
  for (std::string text; std::getline(log, text);) {
    if (!std::regex_match(text, stamped)) {
      EXPECT_FALSE(lines.empty()) << "the log begins with a continuation: " << text;
      continue;
    }
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    lines.push_back(text.substr(27));
  }
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0],
            "|   main |  0 |                         core.log | setting default log level to 9");
  // The game folder keeps keystrokes out of the log.
  EXPECT_EQ(lines[1],
            "|   main |  0 |                         core.log | setting logging.game_engine to 3");
  EXPECT_EQ(
      lines[2],
      "| server |  1 |                              app | Brindlemoor Version 0.22.0.735 (x64)");
  EXPECT_EQ(lines[3].find("| server |  1 |                      core.config | user id is    "), 0u);
  EXPECT_EQ(lines[4].find("| server |  1 |                      core.config | session id is "), 0u);
  // The first run keeps the new user id in the user settings.
  const std::string userId = lines[3].substr(lines[3].size() - 36);
  EXPECT_NE(ReadFile(game_ / "user_settings.json").find("\"user_id\" : \"" + userId + "\""),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_ / "data"));
}

TEST_F(Deliverables, AnUnwritableGameFolderSendsTheFilesToTheUserFolder) {
  // The user folder's missing levels are made: "data" does not exist yet.
  const auto result = LaunchInUnwritableGameFolder(PrivateHome());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(ReadFile(UserFolder() / "brindlemoor.log").find("Brindlemoor Version"),
            std::string::npos);
  EXPECT_NE(ReadFile(UserFolder() / "user_settings.json").find("\"user_id\""), std::string::npos);
  EXPECT_EQ(Names(game_), (std::set<std::string>{"brindlemoor.json", "mods"}));
}

TEST_F(Deliverables, AMalformedSettingsFileEndsTheStartNamingFileAndPosition) {
  // Given by "root-dir", a writable root is the data directory too.
  const std::filesystem::path root = home_ / "root";
  WriteFile(root / "brindlemoor.json", "{\n  \"a\": 1\n  \"b\": 2\n}");
  const std::string userSettings = "{\"user_id\": \"kept\"}";
  WriteFile(root / "user_settings.json", userSettings);
  const auto result = Launch({"root-dir=" + root.string()});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("Error starting application:\n\nError reading file \"" +
                               (root / "brindlemoor.json").string() +
                               "\":\n\nMissing a comma or '}' after an object member. (line 3, "
                               "column 3)"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(ReadFile(root / "user_settings.json"), userSettings);
  EXPECT_EQ(Names(root), (std::set<std::string>{"brindlemoor.json", "user_settings.json"}));
  EXPECT_EQ(Names(game_), (std::set<std::string>{"brindlemoor.json", "mods"}));
}

TEST_F(Deliverables, AMalformedUserFileIsNamedAndLeftAsItWas) {
  const std::string userSettings = "{\"user_id\": \"kept\",}";
  WriteFile(game_ / "user_settings.json", userSettings);
  const auto result = Launch({});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(
      result.output.find("Error reading file \"" + (game_ / "user_settings.json").string() + "\""),
      std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("(line 1, column 20)"), std::string::npos) << result.output;
  EXPECT_EQ(ReadFile(game_ / "user_settings.json"), userSettings);
}

TEST_F(Deliverables, AnOldConfigIdIsWrittenBackAsOne) {
  WriteFile(game_ / "user_settings.json", "{\"user_id\": \"u\", \"config_id\": 2}");
  const auto result = Launch({});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(ReadFile(game_ / "user_settings.json").find("\"config_id\" : 1"), std::string::npos);
}

TEST_F(Deliverables, AnUnusableDataDirectoryIsNamed) {
  const auto result =
      LaunchInUnwritableGameFolder({"HOME=/dev/null/home", "XDG_DATA_HOME=/dev/null/data"});
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.output.find("Cannot create temp directory \"/dev/null/data/brindlemoor\""),
            std::string::npos)
      << result.output;
}

// The reporter runs only with the user's consent and the dump server
// allowed. Standard error is read to its end, which comes only once every
// process holding it, the reporter too, has ended.
TEST_F(Deliverables, TheCrashReporterRunsOnlyWithConsentAndEndsWithTheGame) {
  // Short enough for a socket path in it.
  const std::filesystem::path runtime = "/tmp/brindlemoor_run_" + std::to_string(::getpid());
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  struct Case {
    std::vector<std::string> args;
    bool started;
  } cases[] = {
      {{}, false},
      {{"enable_analytics=false"}, false},
      {{"enable_analytics=true", "enable_crash_dump_server=false"}, false},
      {{"enable_analytics=true"}, true},
  };
  std::vector<std::string> environment = PrivateHome();
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "no settings" : c.args.back());
    const auto result = LaunchWith(c.args, environment);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::regex started("brindlemoor: starting crash reporter: \"crash_reporter\" \"" +
                             runtime.string() + "/crash_reporter-[0-9a-f-]{36} \" \"" +
                             game_.string() +
                             "\" \"https://[^\"]+\" \"[0-9a-f-]{36}\" \"[0-9a-f-]{36}\"\n");
    EXPECT_EQ(std::regex_search(result.output, started), c.started) << result.output;
    EXPECT_NE(ReadFile(game_ / "brindlemoor.log").find("Initializing crash reporter"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(runtime)) << "a socket was left behind";
  }
  std::filesystem::remove_all(runtime);
}

// With the developer setting on, the game's browser is started with the
// port for its developer tools; without it, with none.
TEST_F(Deliverables, TheRemoteDebuggingSettingGivesTheBrowserTheGamesPort) {
  // A browser program that notes its arguments and does not start.
  const std::filesystem::path program = home_ / "browser.sh";
  const std::filesystem::path noted = home_ / "browser_arguments";
  WriteFile(program, "#!/bin/sh\necho \"$@\" >> '" + noted.string() + "'\nexit 1\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    std::filesystem::remove(noted);
    const auto result =
        Launch({"browser-process=" + program.string(),
                std::string("browser_remote_debugging=") + (on ? "true" : "false")});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    const std::string arguments = ReadFile(noted);
    ASSERT_FALSE(arguments.empty()) << result.output;
    EXPECT_EQ(arguments.find("--remote-debugging-port=1338") != std::string::npos, on) << arguments;
  }
}

TEST_F(Deliverables, AMissingCrashReporterIsOneLogLineAndTheGameRuns) {
  // The copy of the launcher's folder holds no crash_reporter.
  const std::string launcher = UnprivilegedLauncher();
  const auto result =
      RunProgram(WithRunCheck({launcher, "enable_analytics=true"}), game_.string(), PrivateHome());
  EXPECT_EQ(result.exitCode, 0) << result.output;
  const std::string log = ReadFile(game_ / "brindlemoor.log");
  const std::string failure =
      "veldrin::core::Process.StartProcess failed to create process. Error code:2";
  EXPECT_NE(log.find(failure), std::string::npos) << log;
  EXPECT_EQ(log.find(failure), log.rfind(failure));
  EXPECT_EQ(log.find("crash reporter does not answer"), std::string::npos) << log;
}

// Lines of `text` that hold `part`.
size_t LinesWith(const std::string& text, const std::string& part) {
  size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) count += line.find(part) != std::string::npos;
  return count;
}

// A game that cannot start says why, once, and ends as a failure: the line
// on standard error is the guard's, the log's own goes to the console.
TEST_F(Deliverables, AGameFolderWithoutItsModsEndsTheStartWithOneLineAndCodeOne) {
  namespace fs = std::filesystem;
  const std::string mods = (game_ / "mods").string();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string cause;
  } cases[] = {
      {"no mods folder", [&] { fs::remove_all(mods); }, {}, "mods folder " + mods + " not found"},
      {"an empty mods folder",
       [&] {
         fs::remove_all(mods);
         fs::create_directories(mods);
       },
       {},
       "no mod loaded from the mods folder " + mods},
      {"no engine mod",
       [&] { fs::remove_all(game_ / "mods" / "veldrin"); },
       {},
       "the engine's mod \"veldrin\" is not loaded from the mods folder " + mods},
      {"a main mod that is not there",
       [] {},
       {"game.main_mod=elsewhere"},
       "the main mod \"elsewhere\" (game.main_mod) is not loaded from the mods folder " + mods},
      {"a main mod whose manifest does not parse",
       [&] { WriteFile(game_ / "mods" / "maingame" / "manifest.json", "{\"info\": "); },
       {"game.main_mod=maingame"},
       "the main mod \"maingame\" (game.main_mod) is not loaded from the mods folder " + mods},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(mods);
    fs::copy(fs::path(VELDRIN_GAME_DIR) / "mods", mods, fs::copy_options::recursive);
    c.prepare();
    const auto result = Launch(c.args);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(LinesWith(result.output, "brindlemoor: Error: " + c.cause), 1u) << result.output;
    EXPECT_EQ(LinesWith(result.output, "brindlemoor: "), 1u) << result.output;
    EXPECT_EQ(ReadFile(game_ / "brindlemoor.log").find("generating traceback"), std::string::npos);
  }
}

// With the crash reporter running, a start that the game's set-up stops
// is told as without it, and files no dump; a failure of the running game
// stays a crash, whose handler files a dump in the data folder.
TEST_F(Deliverables, UnderTheCrashReporterAFailedStartIsOneLineAndACrashLeavesADump) {
  const std::filesystem::path runtime = "/tmp/brindlemoor_fail_" + std::to_string(::getpid());
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  std::vector<std::string> environment = PrivateHome();
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  const std::string mods = (game_ / "mods").string();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    const char* dumpSignal;  // null: a failed start
  } cases[] = {
      {"no mods folder", [&] { std::filesystem::remove_all(mods); }, {}, nullptr},
      {"an empty mods folder",
       [&] {
         std::filesystem::remove_all(mods);
         std::filesystem::create_directories(mods);
       },
       {},
       nullptr},
      {"a client thread that throws",
       [&] {
         WriteFile(game_ / "mods" / "breaker" / "manifest.json",
                   R"({"info": {"version": 3}, "client_init_script": "breaker.client"})");
         WriteFile(game_ / "mods" / "breaker" / "client.lua",
                   "_host:require('veldrin.client').update = function() error('update broke', 0) "
                   "end\nreturn {}\n");
       },
       {"lua.filter_exceptions=false"},
       "signal: 6 SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(mods);
    std::filesystem::copy(std::filesystem::path(VELDRIN_GAME_DIR) / "mods", mods,
                          std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::directory_iterator(game_)) {
      if (entry.path().extension() == ".dmp") std::filesystem::remove(entry.path());
    }
    c.prepare();
    std::vector<std::string> args = {"enable_analytics=true",
                                     "crash_dump_server=https://localhost:1/"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = LaunchWith(args, environment);
    std::vector<std::string> dumps;
    for (const auto& entry : std::filesystem::directory_iterator(game_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("crash_", 0) == 0 && entry.path().extension() == ".dmp")
        dumps.push_back(ReadFile(entry.path()));
    }
    if (!c.dumpSignal) {
      EXPECT_EQ(result.exitCode, 1) << result.output;
      EXPECT_EQ(LinesWith(result.output, "brindlemoor: Error: "), 1u) << result.output;
      EXPECT_EQ(result.output.find("terminate called"), std::string::npos) << result.output;
      EXPECT_TRUE(dumps.empty()) << dumps.front();
      continue;
    }
    EXPECT_NE(result.exitCode, 0) << result.output;
    ASSERT_EQ(dumps.size(), 1u) << result.output;
    EXPECT_NE(dumps[0].find(c.dumpSignal), std::string::npos) << dumps[0];
  }
  std::filesystem::remove_all(runtime);
}

// The client's guard ends the whole process: a server nobody can reach
// must not run on. The client module's update fails past its handler
// when native exceptions are not filtered.
TEST_F(Deliverables, AClientThreadThatThrowsEndsTheProcessWithTheFatalText) {
  WriteFile(game_ / "mods" / "breaker" / "manifest.json",
            R"({"info": {"version": 3}, "client_init_script": "breaker.client"})");
  WriteFile(game_ / "mods" / "breaker" / "client.lua",
            "_host:require('veldrin.client').update = function() error('update broke', 0) end\n"
            "return {}\n");
  const auto result = LaunchBounded({"lua.filter_exceptions=false"});
  EXPECT_NE(result.exitCode, 0) << result.output;
  EXPECT_NE(result.exitCode, 124) << "the game ran on: " << result.output;
  EXPECT_NE(result.output.find("brindlemoor\nError: lua runtime error\n"), std::string::npos)
      << result.output;
}

// The main mod that cannot load says so in one console line naming the
// mod, the file and the error; the run check's log check then fails.
TEST_F(Deliverables, AMainModThatCannotLoadIsOneConsoleLineAndFailsTheRunCheck) {
  const std::filesystem::path mod = game_ / "mods" / "brindlemoor";
  const std::string server = ReadFile(mod / "server.lua");
  const std::string manifest = ReadFile(mod / "manifest.json");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string line;
    bool scriptError;
  } cases[] = {
      {"a bad manifest", [&] { WriteFile(mod / "manifest.json", "{\"info\": "); },
       "Error reading manifest of brindlemoor: ", false},
      {"a Lua error", [&] { WriteFile(mod / "server.lua", "error('broken start')\n" + server); },
       "module brindlemoor failed to load brindlemoor.server: Error loading "
       "\"brindlemoor/server.lua\": brindlemoor/server.lua:1: broken start",
       true},
      {"a missing script", [&] { std::filesystem::remove(mod / "server.lua"); },
       "module brindlemoor failed to load brindlemoor.server: script brindlemoor/server.lua not "
       "found",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(mod / "server.lua", server);
    WriteFile(mod / "manifest.json", manifest);
    c.prepare();
    const auto result = LaunchBounded({});
    EXPECT_EQ(LinesWith(result.output, c.line), 1u) << result.output;
    if (!c.scriptError) continue;
    const auto check =
        RunProgram({"/bin/bash", VELDRIN_CHECK_RUN_LOG, (game_ / "brindlemoor.log").string()}, ".");
    EXPECT_EQ(check.exitCode, 1) << check.output;
    EXPECT_EQ(LinesWith(check.output, c.line), 1u) << check.output;
  }
}

// A headless run of a broken game is no success: a script error of either
// side fails the run check; the shipped game's run passes it.
TEST_F(Deliverables, TheRunCheckFailsOnAScriptErrorOfEitherSide) {
  struct Case {
    const char* name;
    const char* members;  // of the mod's manifest
    const char* script;
    int exitCode;
  } cases[] = {
      {"the shipped game", nullptr, nullptr, 0},
      {"a client error", R"("client_init_script": "broken.main")",
       "veldrin.on_game_loop('broken', function() error('client frame broke', 0) end) return {}",
       1},
      {"a server error", R"("server_init_script": "broken.main")", "error('server start broke', 0)",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(game_ / "mods" / "broken");
    if (c.script) {
      WriteFile(game_ / "mods" / "broken" / "manifest.json",
                std::string(R"({"info": {"version": 3}, )") + c.members + "}");
      WriteFile(game_ / "mods" / "broken" / "main.lua", c.script);
    }
    const auto result = LaunchBounded({});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto check =
        RunProgram({"/bin/bash", VELDRIN_CHECK_RUN_LOG, (game_ / "brindlemoor.log").string()}, ".");
    EXPECT_EQ(check.exitCode, c.exitCode) << check.output;
    if (c.exitCode) {
      EXPECT_NE(check.output.find(" broke"), std::string::npos) << check.output;
    }
  }
}

// The two threads write one log: a line of the other thread between an
// error's heading and its text is not taken for the text.
TEST_F(Deliverables, TheRunCheckNamesEachErrorByTheLineOfItsOwnThread) {
  const auto line = [](const char* thread, const char* category, const char* text) {
    return std::string("2026-12-31 18:10:02.268329 | ") + thread + " |  0 | " + category + " | " +
           text + "\n";
  };
  const std::string heading = "-- Script Error (lua) Begin -------------------------------";
  const std::filesystem::path log = game_ / "interleaved.log";
  WriteFile(log, line("client", "    lua.code", heading.c_str()) +
                     line("server", "simulation.remote_client",
                          "started buffering client updates. (seq:24 ack:0)") +
                     line("server", "    lua.code", heading.c_str()) +
                     line("client", "    lua.code", "   client frame broke") +
                     line("server", "    lua.code", "   server broke"));
  const auto check = RunProgram({"/bin/bash", VELDRIN_CHECK_RUN_LOG, log.string()}, ".");
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_EQ(LinesWith(check.output, "2 script errors logged"), 1u) << check.output;
  EXPECT_EQ(LinesWith(check.output, "  client frame broke"), 1u) << check.output;
  EXPECT_EQ(LinesWith(check.output, "  server broke"), 1u) << check.output;
  EXPECT_EQ(LinesWith(check.output, "buffering"), 0u) << check.output;
}

// A client that refused an update of its server froze the game: the run
// fails, naming what was refused.
TEST_F(Deliverables, TheRunCheckFailsARunWhoseClientRefusedAnUpdate) {
  const std::filesystem::path log = game_ / "refused.log";
  WriteFile(log,
            "2026-12-31 18:10:02.268329 | client |  0 |      client.core | closing the "
            "connection: the replica refused an update: removal of object 42, which the "
            "replica does not hold\n");
  const auto check = RunProgram({"/bin/bash", VELDRIN_CHECK_RUN_LOG, log.string()}, ".");
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_EQ(LinesWith(check.output,
                      "  the replica refused an update: removal of object 42, "
                      "which the replica does not hold"),
            1u)
      << check.output;
}

// A main mod that makes no world is no passing run either: the run check
// waits for the world past its frames, then ends the run saying so, and
// the log's check fails it.
TEST_F(Deliverables, TheRunCheckFailsARunThatNeverReceivedItsWorld) {
  WriteFile(game_ / "mods" / "emptygame" / "manifest.json", R"({"info": {"version": 3}})");
  const auto result = LaunchBounded({"game.main_mod=emptygame"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  const std::string log = ReadFile(game_ / "brindlemoor.log");
  EXPECT_EQ(log.find("run check: world received"), std::string::npos) << log;
  EXPECT_NE(log.find("run check: no world received in 601 client frames"), std::string::npos);
  const auto check =
      RunProgram({"/bin/bash", VELDRIN_CHECK_RUN_LOG, (game_ / "brindlemoor.log").string()}, ".");
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_EQ(LinesWith(check.output, "run check: the client never received the game's world"), 1u)
      << check.output;
}

// A host drives the game on its own thread, which the log names "client";
// the server runs on a thread "server" of the application's.
TEST_F(Deliverables, AHostRunsTheClientOnItsThreadAndTheServerOnAnother) {
  // Enough frames for the server thread, started beside them, to load its
  // game even on a cold, loaded machine. The game ships a quiet log: the
  // module lines below are level 3.
  const auto result =
      RunProgram({VELDRIN_HOST_PROBE, VELDRIN_ENGINE_LIBRARY_PATH, "2000", "logging.lua.code=3"},
                 game_.string(), PrivateHome());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("hosted 2000 frames"), std::string::npos) << result.output;
  const std::string log = ReadFile(game_ / "brindlemoor.log");
  EXPECT_NE(log.find("| client |  1 |                              app | Brindlemoor Version"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_TRUE(std::regex_search(
      log,
      std::regex(R"(\| client \|  1 \| +app \| Running Brindlemoor server on port [0-9]+\n)")));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\| server \| +[0-9]+ \| +lua\.code \| creating module brindlemoor)")));
  EXPECT_TRUE(std::regex_search(
      log, std::regex(R"(\| client \| +[0-9]+ \| +lua\.code \| creating module brindlemoor)")));
}

// Only the entry points leave the library, no engine internals. Local
// entries of the dynamic table (thread-locals the linker keeps for their
// relocations) bind to nothing outside, so they are no exports.
TEST_F(Deliverables, EngineLibraryExportsOnlyItsEntryPoints) {
  const auto result =
      RunProgram({"/usr/bin/readelf", "--dyn-syms", "--wide", VELDRIN_ENGINE_LIBRARY_PATH}, ".");
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::set<std::string> symbols;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, value, size, type, bind, visibility, section, name;
    if (!(fields >> number >> value >> size >> type >> bind >> visibility >> section >> name))
      continue;
    const bool entry = number.back() == ':' && std::isdigit(static_cast<unsigned char>(number[0]));
    if (!entry || bind == "LOCAL" || section == "UND") continue;
    symbols.insert(name.substr(0, name.find('@')));
  }
  const std::set<std::string> allowed = {"lua_main", "CreateDllInterface",
                                         "_Z18CreateDllInterfacev"};
  for (const std::string& symbol : symbols) {
    EXPECT_TRUE(allowed.count(symbol)) << "unexpected export " << symbol;
  }
  EXPECT_EQ(symbols, allowed);
}

// The library holds every engine library whole, not only what the entry
// points reach: each global its objects define is in the library's symbols.
TEST_F(Deliverables, EngineLibraryHoldsEveryEngineLibrary) {
  std::map<std::string, std::string> libraryOf;  // object file -> library
  std::istringstream listing(ReadFile(VELDRIN_ENGINE_OBJECTS));
  std::vector<std::string> nm = {"/usr/bin/nm", "-A", "--defined-only", "--extern-only",
                                 "--format=posix"};
  for (std::string line; std::getline(listing, line);) {
    std::istringstream words(line);
    std::string library, object;
    words >> library;
    while (words >> object) {
      libraryOf[object] = library.substr(0, library.size() - 1);
      nm.push_back(object);
    }
  }
  ASSERT_GE(libraryOf.size(), 100u);
  const auto objects = RunProgram(nm, ".");
  ASSERT_EQ(objects.exitCode, 0) << objects.output;
  const auto engine = RunProgram(
      {"/usr/bin/nm", "--defined-only", "--format=posix", VELDRIN_ENGINE_LIBRARY_PATH}, ".");
  ASSERT_EQ(engine.exitCode, 0) << engine.output;
  std::set<std::string> held;
  std::istringstream engineLines(engine.output);
  for (std::string name, rest; engineLines >> name && std::getline(engineLines, rest);)
    held.insert(name);

  // "object: name kind value size"; weak and common definitions may come
  // from elsewhere, so only the strong ones count.
  std::set<std::string> librariesSeen;
  std::istringstream objectLines(objects.output);
  for (std::string object, name, kind, rest;
       objectLines >> object >> name >> kind && std::getline(objectLines, rest);) {
    if (kind.size() != 1 || std::string("TDBR").find(kind[0]) == std::string::npos) continue;
    object.pop_back();  // the colon
    const std::string& library = libraryOf[object];
    librariesSeen.insert(library);
    EXPECT_TRUE(held.count(name)) << library << ": " << object << " defines " << name;
  }
  std::set<std::string> libraries;
  for (const auto& [object, library] : libraryOf) libraries.insert(library);
  EXPECT_EQ(librariesSeen, libraries);
}

}  // namespace
}  // namespace veldrin
