/*
 * Checks the launcher's text helpers, the end of the server loop and the choice of a loopback
 * port, without starting a game. The loop tests hand ServeThenEnd a real client thread and steer
 * it with atomic flags, so the results don't hang on sleep lengths. The port tests bind real
 * sockets, with TakenPort holding one so that a bind fails on demand. Log messages serve as the
 * record of what happened and in which order.
 */
#include "app/application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/log.h"
#include "core/tests/log_file.h"

namespace veldrin::client {
namespace {

// Near misses such as "x64bin" and "ax64" must survive, since the whole component has to match.
// "/x64" gives "/" and not an empty string, which would no longer name the root.
TEST(Application, WithoutX64FolderDropsOnlyAnX64LastComponent) {
  struct Case {
    const char* directory;
    const char* expected;
  };
  const Case cases[] = {
      {"/games/castle/x64", "/games/castle"},
      {"/d/b/X64", "/d/b"},
      {"/games/castle/x64/", "/games/castle"},
      {"/games/x64bin", "/games/x64bin"},
      {"/games/ax64", "/games/ax64"},
      {"/x64", "/"},
      {"/games", "/games"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    EXPECT_EQ(Application::WithoutX64Folder(c.directory), c.expected);
  }
}

TEST(Application, ShowHelpLooksOnlyAtTheFirstArgument) {
  char program[] = "brindlemoor";
  char help[] = "help";
  char setting[] = "renderer.enable_shadows=true";
  char* none[] = {program, nullptr};
  char* onlyHelp[] = {program, help, nullptr};
  char* settingThenHelp[] = {program, setting, help, nullptr};
  EXPECT_FALSE(Application::ShowHelp(1, none));
  EXPECT_TRUE(Application::ShowHelp(2, onlyHelp));
  EXPECT_FALSE(Application::ShowHelp(3, settingThenHelp));
}

TEST(Application, HelpTextHasNineLinesEndingInTheHelpCommand) {
  const std::string& text = Application::HelpText();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);  // nine lines, three blank ones
  // The command line is 22 characters long, six of them spaces, so a match at size minus 22 means
  // that nothing follows it, not even a line break.
  EXPECT_EQ(text.rfind("      brindlemoor help"), text.size() - 22);
  EXPECT_EQ(text.find("Options can be specified on the command-line using the format:\n"), 0u);
}

using boost::asio::ip::tcp;

// A loopback port that another socket holds, bound without reuse.
class TakenPort {
 public:
  // Port 0 lets the system pick a free port. The socket never listens; being bound is enough to
  // make a second bind fail until this object is destroyed.
  TakenPort() {
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  }
  int Port() const { return socket_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  tcp::acceptor socket_{io_};
};

// A server's loop that ends lets the client finish before the log shuts
// down; one that fails leaves the client running for the guard to end.
TEST(Application, AServerLoopThatEndsJoinsTheClientThenShutsTheLogDown) {
  veldrin::testing::LogFile log;
  std::atomic<bool> served{false};
  std::atomic<bool> clientDone{false};
  std::thread client([&] {
    while (!served) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LOG(app, 0) << "client ends";
    clientDone = true;
  });
  Application::ServeThenEnd(std::move(client), [&] { served = true; });
  // The client does its last work only after serve has set its flag, so this is certain on return
  // only if ServeThenEnd joined the thread.
  EXPECT_TRUE(clientDone);
  const std::vector<std::string> messages = log.Messages();
  ASSERT_GE(messages.size(), 2u);
  // The client's line must stand just before the shutdown line, which shows that the join comes
  // before the shutdown.
  EXPECT_NE(messages[messages.size() - 2].find("app | client ends"), std::string::npos);
  EXPECT_NE(messages.back().find("core.log | logger shutting down"), std::string::npos)
      << messages.back();
}

TEST(Application, AServerLoopThatFailsLeavesTheClientRunning) {
  veldrin::testing::LogFile log;
  // Shared with the detached client, which may outlive this test's frame.
  const auto release = std::make_shared<std::atomic<bool>>(false);
  const auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread client([release, running] {
    while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *running = false;
  });
  EXPECT_THROW(Application::ServeThenEnd(std::move(client),
                                         [] { throw std::runtime_error("server broke"); }),
               std::runtime_error);
  // The client cannot leave its loop before release is set, so a join on the failing path would
  // hang above.
  EXPECT_TRUE(*running);
  *release = true;
  for (const std::string& message : log.Messages())
    EXPECT_EQ(message.find("logger shutting down"), std::string::npos) << message;
}

TEST(ApplicationServer, BindsARandomLoopbackPortWithoutListeningOrReuse) {
  veldrin::testing::LogFile log;
  const uint32_t level = log::categories.app.level;
  // The port line is written at level 1. The level is shared by the whole process, so the old
  // value is put back at the end.
  log::categories.app.level = 1;
  Application application;
  const std::unique_ptr<Application::Acceptor> acceptor = application.StartServer();
  ASSERT_NE(acceptor, nullptr);
  const uint16_t port = application.GetServerPort();
  EXPECT_GE(port, 10000);
  EXPECT_LE(port, 65535);
  const tcp::endpoint bound = acceptor->local_endpoint();
  EXPECT_EQ(bound.port(), port);
  EXPECT_EQ(bound.address().to_string(), "127.0.0.1");
  // Asio turns address reuse on by default in the acceptor constructor that takes an endpoint, so
  // this fails if StartServer relies on that default.
  tcp::acceptor::reuse_address reuse;
  acceptor->get_option(reuse);
  EXPECT_FALSE(reuse.value());
  // Bound but not listening: a connect is refused.
  boost::asio::io_context io;
  tcp::socket client(io);
  boost::system::error_code error;
  client.connect(bound, error);
  EXPECT_EQ(error, boost::asio::error::connection_refused) << error.message();
  const std::vector<std::string> messages = log.Messages();
  EXPECT_NE(std::find_if(messages.begin(), messages.end(),
                         [&](const std::string& line) {
                           return line.find("Running Brindlemoor server on port " +
                                            std::to_string(port)) != std::string::npos;
                         }),
            messages.end());
  log::categories.app.level = level;
}

TEST(ApplicationServer, ATakenPortIsTriedAgainWithANewDrawAtMostTenTimes) {
  TakenPort taken;
  int freePort = 0;
  {
    TakenPort probe;  // free again once the probe is gone
    freePort = probe.Port();
  }
  // With 9 taken draws the tenth and last try binds; with 10 no try is left for the free port.
  struct Case {
    int takenDraws;  // then the free port
    bool binds;
  } cases[] = {{0, true}, {1, true}, {9, true}, {10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.takenDraws);
    veldrin::testing::LogFile log;
    Application application;
    int draws = 0;
    // For takenDraws 1, call 1 gives the taken port and call 2 the free one, so draws ends at 2.
    const auto drawPort = [&] { return ++draws <= c.takenDraws ? taken.Port() : freePort; };
    if (c.binds) {
      // The acceptor closes when this pass ends, which frees the port for the next case.
      const std::unique_ptr<Application::Acceptor> acceptor = application.StartServer(drawPort);
      EXPECT_EQ(application.GetServerPort(), freePort);
      EXPECT_EQ(draws, c.takenDraws + 1);
      continue;
    }
    try {
      application.StartServer(drawPort);
      ADD_FAILURE() << "bound a taken port";
    } catch (const std::runtime_error& error) {
      // The exception carries the bare message; the log line checked below also names the step
      // that failed, bind.
      EXPECT_STREQ(error.what(), "Could not find an open port to host Brindlemoor!");
    }
    EXPECT_EQ(draws, 10);
    const std::vector<std::string> messages = log.Messages();
    ASSERT_FALSE(messages.empty());
    const std::string& last = messages.back();
    EXPECT_NE(last.find("Could not find an open port to host Brindlemoor!: bind"),
              std::string::npos)
        << last;
  }
}

}  // namespace
}  // namespace veldrin::client
