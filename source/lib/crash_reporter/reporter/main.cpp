// crash_reporter: started by the game with its socket name, the dump
// folder, the dump server and the user and session ids. It keeps the dump
// of a crash and uploads it, and ends when the game's connection closes.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "lib/analytics/tls_client_context.h"
#include "lib/crash_reporter/reporter/dump_files.h"
#include "lib/crash_reporter/reporter/reporter_server.h"

namespace {

// The TLS handshake knows no time-out of its own: a server that accepts and
// never answers would keep the reporter forever.
constexpr auto kUploadLimit = std::chrono::seconds(15);

}  // namespace

int main(int argc, char** argv) {
  using namespace veldrin::crash_reporter;
  if (argc != 6) {
    std::cerr << "usage: crash_reporter <socket name> <dump folder> <dump server> <user id> "
                 "<session id>"
              << std::endl;
    return 2;
  }
  std::string socketName = argv[1];
  // The name arrives with a trailing space.
  while (!socketName.empty() && socketName.back() == ' ') socketName.pop_back();
  const std::string dumpFolder = argv[2], dumpServer = argv[3], userId = argv[4],
                    sessionId = argv[5];

  std::string dump;
  {
    ReporterServer server(socketName);
    if (!server.IsListening()) return 1;
    dump = server.WaitForGame();
  }
  if (dump.empty()) return 0;
  const std::string path = KeepDump(dumpFolder, sessionId, dump);
  std::thread([] {
    std::this_thread::sleep_for(kUploadLimit);
    std::cerr << "crash_reporter: upload timed out" << std::endl;
    _exit(0);
  }).detach();
  // The game's own start of TLS: OpenSSL's clean-up is left to the end of
  // the process, which the time-out's thread may bring at any moment.
  veldrin::analytics::StartTls();
  UploadDump(dumpServer, userId, sessionId, path.empty() ? "crash.dmp" : path, dump);
  return 0;
}
