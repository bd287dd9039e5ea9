// A program that links the bug reporter and nothing of the engine beyond
// what it needs: sends one report over HTTPS to a port that refuses it,
// so that the report is what starts OpenSSL, then exits through the exit
// handlers. Exit code 3 says OpenSSL cleaned up at exit.
//   bug_report_probe PORT
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/ui/bug_reporter.h"
#include "lib/json/node.h"

int main(int argc, char** argv) {
  using namespace veldrin;
  if (argc != 2) return 2;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("bug_report_probe_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "brindlemoor.log") << "a line\n";
  client::TrackerEndpoint endpoint;
  endpoint.scheme = "https";
  endpoint.host = "127.0.0.1";
  endpoint.port = static_cast<uint16_t>(std::atoi(argv[1]));
  endpoint.timeoutSeconds = 1;
  client::BugReporter reporter(
      endpoint,
      [](const std::filesystem::path& path) { std::ofstream(path, std::ios::binary) << "png"; },
      folder / "brindlemoor.log", folder);
  json::Node args;
  std::string error;
  json::Node::Parse(R"([{"key": "k", "issue": {"subject": "s"}}, {}])", args, error);
  const std::string state =
      reporter.Call(rpc::Function(nullptr, rpc::NextCallId(), "veldrin:post_redmine_issues", args))
          ->GetStateName();
  std::filesystem::remove_all(folder);
  if (state != "rejected") return 4;
  OPENSSL_atexit([] { std::_Exit(3); });
  std::exit(0);
}
