// The client's process-wide objects at the end of the process: a normal
// end destroys the key bindings after the configuration and the log's
// file sink, and the client after them all; the user interface's exit
// call ends the process at once, destroying nothing. (The window's close
// does the same: the renderer's tests show it.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "chromium/browser/null_browser.h"
#include "client/client.h"
#include "client/lua/client_parts.h"
#include "client/tests/client_fixture.h"
#include "client/ui/bindings.h"
#include "core/assert.h"
#include "core/exit_order.h"
#include "lib/rpc/core_reactor.h"
#include "lib/rpc/request.h"

namespace veldrin::client {
namespace {

using ClientTest = testing::ClientTest;

void WriteError(const std::string& text) { (void)!write(STDERR_FILENO, text.data(), text.size()); }

// A destroyed singleton's guard throws once the assertion hook has
// reported it.
bool BindingsAlive() {
  try {
    Bindings::GetInstance();
    return true;
  } catch (const std::logic_error&) {
    return false;
  }
}

// Expires with the process's client.
std::weak_ptr<const ClientParts> clientParts;

// Registered ahead of its slot's objects, a probe runs after them and
// writes what is still alive.
void Probe(core::ExitSlot slot, const char* name) {
  core::RegisterExitDestruction(slot, [name] {
    WriteError(std::string(name) + ": bindings " + (BindingsAlive() ? "alive" : "gone") +
               ", client " + (clientParts.expired() ? "gone" : "alive") + "; ");
  });
}

// The bindings and the process's client of a running game, with probes
// behind the log's file sink, the bindings and the client.
void MakeTheClientsObjects() {
  core::SetAssertionHook([](const std::string&) {});
  Probe(core::ExitSlot::kLogFileSink, "log");
  Probe(core::ExitSlot::kBindings, "bindings");
  Probe(core::ExitSlot::kClient, "client");
  Client& client = Client::GetProcessClient();
  clientParts = client.GetLuaParts();
  client.Initialize(testing::Services(), std::make_unique<chromium::NullBrowser>([] {}));
  Bindings::GetInstance();
  WriteError("end: ");
}

TEST_F(ClientTest, OnlyANormalEndDestroysTheBindingsAndThenTheClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    std::function<void()> end;
    int code;
    const char* written;
  } cases[] = {
      {"normal exit", [] { std::exit(0); }, 0,
       "end: log: bindings alive, client alive; bindings: bindings gone, client alive; "
       "client: bindings gone, client gone; $"},
      {"veldrin:exit",
       [] {
         rpc::Function fn;
         fn.route = "veldrin:exit";
         Client::GetProcessClient().GetCoreReactor()->Call(fn);
       },
       0, "end: $"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          MakeTheClientsObjects();
          c.end();
        },
        ::testing::ExitedWithCode(c.code), c.written);
  }
}

// Asked for after its destruction, the process's client is not made
// again: the check reports, then the call throws.
TEST_F(ClientTest, AfterTheEndTheProcessClientIsNotMadeAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        core::SetAssertionHook([](const std::string& text) { WriteError(text + "; "); });
        core::RegisterExitDestruction(core::ExitSlot::kClient, [] {
          try {
            Client::GetProcessClient();
            WriteError("made again; ");
          } catch (const std::logic_error& e) {
            WriteError(std::string(e.what()) + "; ");
          }
        });
        Client::GetProcessClient();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Assertion Failed: !__sDestroyed.source/core/singleton:18.; "
      "attempting to access singleton after its destruction; $");
}

}  // namespace
}  // namespace veldrin::client
