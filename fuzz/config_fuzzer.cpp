// "user_settings.json" and command-line words into core::Config. The input
// is the user's file, a zero byte, then the words, each ended by a zero
// byte. A load that fails leaves the user's file as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/system.h"
#include "fuzz_support.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"

namespace fuzz = veldrin::fuzz;

namespace {

// A root file with each kind of value, for the user's file and the words to
// agree or clash with.
constexpr const char kRootFile[] =
    R"({"logging": {"log_level": 3, "show_console": false}, "renderer": {"enable_shadows": true,)"
    R"( "resolution": [1920, 1080], "gamma": 2.2}, "mod_order": ["veldrin", "fixture"],)"
    R"( "user_id": "", "mods": {"fixture": {"enabled": true}}})";

std::filesystem::path RootFolder() { return fuzz::ScratchFolder() / "root"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SetUpProcess();
  fuzz::WriteFile(RootFolder() / "brindlemoor.json", kRootFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> parts = fuzz::Split(data, size, '\0');
  const std::filesystem::path userFile =
      veldrin::core::System::GetInstance().GetTempDirectory() / "user_settings.json";
  fuzz::WriteFile(userFile, parts[0]);

  std::vector<std::string> words = {"brindlemoor", "root-dir=" + RootFolder().string()};
  words.insert(words.end(), parts.begin() + 1, parts.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());

  veldrin::core::Config config;
  try {
    config.Load(static_cast<int>(argv.size()), argv.data());
  } catch (const std::exception&) {
    if (fuzz::ReadFile(userFile) != parts[0]) fuzz::Fault("a failed load wrote the user's file");
    return 0;
  }
  config.Get<int>("logging.log_level", 0);
  config.Get<std::string>("user_id", "");
  config.GetModOrder();
  try {
    // Throws where the user's file made "renderer" something else.
    config.Set("renderer.enable_shadows", false);
  } catch (const veldrin::json::InvalidJson&) {
  }
  return 0;
}
