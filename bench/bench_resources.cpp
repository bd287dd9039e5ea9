// Mod discovery and JSON lookups over 50 mods of 200 files each, beside a
// walk that reads and hashes the same files and a plain parse of their texts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/json/node.h"
#include "resources/mod_settings.h"
#include "resources/resource_manager.h"
#include "resources/sha256.h"
#include "support/run_benchmarks.h"

namespace {

using namespace veldrin;

constexpr int kMods = 50;
constexpr int kFilesPerMod = 200;

class BenchSettings : public res::ModSettings {
 public:
  explicit BenchSettings(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path GetRootDirectory() const override { return root_; }
  std::filesystem::path GetDataDirectory() const override { return root_ / "data"; }
  std::vector<std::string> GetModOrder() const override { return {}; }
  bool IsModEnabled(const std::string&, bool defaultValue) const override { return defaultValue; }
  std::string GetModChecksum(const std::string&) const override { return {}; }

 private:
  std::filesystem::path root_;
};

// An entity-like document that mixes in its mod's base file.
std::string EntityText(int mod, int file) {
  std::string text = "{\"mixins\": \"file(base.json)\", \"name\": \"entity_" +
                     std::to_string(file) + "\", \"components\": {";
  for (int c = 0; c < 12; ++c) {
    text += (c ? ", " : "") + std::string("\"c") + std::to_string(c) +
            "\": {\"value\": " + std::to_string(mod * c + file) +
            ", \"list\": [1, 2, 3], \"model\": \"file(models/m.qb)\"}";
  }
  return text + "}, \"tags\": [\"a\", \"b\"]}";
}

const std::string kBaseText =
    "{\"type\": \"entity\", \"components\": {\"c0\": {\"base\": true, \"list\": [0]}, \"extra\": "
    "{\"x\": 1}},"
    " \"tags\": [\"base\"]}";

struct ModSet {
  std::filesystem::path root;
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  size_t bytes = 0;

  ModSet() {
    root = std::filesystem::temp_directory_path() / "veldrin_bench_resources";
    std::filesystem::remove_all(root);
    for (int mod = 0; mod < kMods; ++mod) {
      const std::string name = "mod" + std::to_string(mod);
      const auto folder = root / "mods" / name / "entities";
      std::filesystem::create_directories(folder);
      std::ofstream(root / "mods" / name / "manifest.json") << "{\"info\": {\"version\": 3}}";
      std::ofstream(folder / "base.json") << kBaseText;
      for (int file = 0; file < kFilesPerMod; ++file) {
        const std::string text = EntityText(mod, file);
        const std::string fileName = "e" + std::to_string(file) + ".json";
        std::ofstream(folder / fileName) << text;
        paths.push_back(name + "/entities/" + fileName);
        texts.push_back(text);
        bytes += text.size();
      }
    }
  }
  ~ModSet() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

ModSet& Mods() {
  static ModSet mods;
  return mods;
}

std::unique_ptr<res::ResourceManager> MakeManager() {
  return std::make_unique<res::ResourceManager>(std::make_unique<BenchSettings>(Mods().root));
}

void LookupAll(res::ResourceManager& manager) {
  for (const std::string& path : Mods().paths) {
    manager.LookupJson(path,
                       [](const json::Node& node) { benchmark::DoNotOptimize(node.GetSize()); });
  }
}

void BM_DiscoverAndIndex(benchmark::State& state) {
  for (auto _ : state) {
    auto manager = MakeManager();
    for (const std::string& path : Mods().paths) {
      benchmark::DoNotOptimize(manager->ConvertToCanonicalPath(path, ".json"));
    }
  }
  state.SetItemsProcessed(state.iterations() * Mods().paths.size());
}
BENCHMARK(BM_DiscoverAndIndex)->Unit(benchmark::kMillisecond);

// Baseline: walk the mods folder and read and hash every file in it, each
// once. Discovery reads the manifests and asks for every file; the ratio is
// what the manager's tables and checks cost on top of touching the files.
void BM_BaselineWalkReadHash(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Mods().root / "mods")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::in | std::ios::binary);
      benchmark::DoNotOptimize(res::Sha256Hex(in));
    }
  }
  state.SetItemsProcessed(state.iterations() * Mods().paths.size());
}
BENCHMARK(BM_BaselineWalkReadHash)->Unit(benchmark::kMillisecond);

// Cold: every document is read, parsed, its paths rewritten and its mixin
// merged (the canonical paths stay cached, as between two cache clears:
// a first untimed pass converts them, so that no timed pass pays for it).
void BM_LookupJsonCold(benchmark::State& state) {
  auto manager = MakeManager();
  LookupAll(*manager);
  for (auto _ : state) {
    manager->ClearJsonCache();
    LookupAll(*manager);
  }
  state.SetItemsProcessed(state.iterations() * Mods().paths.size());
  state.SetBytesProcessed(state.iterations() * Mods().bytes);
}
BENCHMARK(BM_LookupJsonCold)->Unit(benchmark::kMillisecond);

void BM_LookupJsonWarm(benchmark::State& state) {
  auto manager = MakeManager();
  LookupAll(*manager);
  for (auto _ : state) LookupAll(*manager);
  state.SetItemsProcessed(state.iterations() * Mods().paths.size());
  state.SetBytesProcessed(state.iterations() * Mods().bytes);
}
BENCHMARK(BM_LookupJsonWarm)->Unit(benchmark::kMillisecond);

// Baseline: parse the same texts from memory. The cold lookup's goal is at
// least half of this speed.
void BM_BaselineRawParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& text : Mods().texts) {
      json::Node node;
      std::string error;
      benchmark::DoNotOptimize(json::Node::Parse(text, node, error));
    }
  }
  state.SetItemsProcessed(state.iterations() * Mods().texts.size());
  state.SetBytesProcessed(state.iterations() * Mods().bytes);
}
BENCHMARK(BM_BaselineRawParse)->Unit(benchmark::kMillisecond);

const std::vector<bench::Pairing> kPairings = {
    {"BM_DiscoverAndIndex", "BM_BaselineWalkReadHash", 1.5},
    {"BM_LookupJsonCold", "BM_BaselineRawParse", 2.0},
    {"BM_LookupJsonWarm", "BM_BaselineRawParse"},
};

}  // namespace

int main(int argc, char** argv) { return veldrin::bench::RunBenchmarks(argc, argv, kPairings); }
