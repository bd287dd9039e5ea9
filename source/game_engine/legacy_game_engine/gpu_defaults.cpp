/*
 * Picks first-run renderer settings from the name of the graphics adapter. NormalizeGpuName trims
 * the raw renderer text, GetGpuPerformanceScore walks the score tree with the words of the name,
 * and ApplyGpuDefaults turns the score into one row of a settings table. The two later steps do
 * not trim the name themselves, so callers pass them one that is already normalized. The only
 * shared state is the parsed tree, built on first use and constant afterwards.
 */
#include "game_engine/legacy_game_engine/gpu_defaults.h"

#include <vector>

#include "lib/json/node.h"

namespace veldrin::game_engine {
namespace {

// Adapter names word by word; "_value" is a node's benchmark score. A node
// may carry a score and longer names at once (GTX 760 and GTX 760 Ti).
const char* const kScoreTree = R"({
  "": {"_value": 12},
  "GeForce": {
    "GTX": {
      "980": {"_value": 9693, "Ti": {"_value": 9631}},
      "970": {"_value": 8603},
      "960": {"_value": 5896},
      "950": {"_value": 4745},
      "780": {"_value": 8135, "Ti": {"_value": 8946}},
      "770": {"_value": 6212},
      "760": {"_value": 4969, "Ti": {"_value": 4852}},
      "750": {"_value": 3017, "Ti": {"_value": 3684}},
      "680": {"_value": 5485},
      "670": {"_value": 5172},
      "660": {"_value": 4003, "Ti": {"_value": 4440}},
      "650": {"_value": 1887, "Ti": {"_value": 2761}},
      "580": {"_value": 3742},
      "560": {"_value": 2657, "Ti": {"_value": 2919}},
      "460": {"_value": 2133}
    },
    "GT": {
      "740": {"_value": 1542},
      "730": {"_value": 835},
      "640": {"_value": 1103},
      "630": {"_value": 677},
      "620": {"_value": 479},
      "610": {"_value": 322},
      "520": {"_value": 288},
      "430": {"_value": 403}
    },
    "9800": {"GT": {"_value": 1101}},
    "8600": {"GT": {"_value": 336}},
    "6200": {"_value": 14}
  },
  "Quadro": {
    "K2000": {"_value": 1598},
    "K4000": {"_value": 2806},
    "FX": {"580": {"_value": 203}, "1800": {"_value": 511}}
  },
  "RIVA": {"TNT2": {"Model": {"64": {"_value": 3}}}},
  "Radeon": {
    "R9": {
      "290X": {"_value": 7113},
      "290": {"_value": 6761},
      "280X": {"_value": 5406},
      "270X": {"_value": 3981},
      "270": {"_value": 3681}
    },
    "R7": {"260X": {"_value": 2651}, "250": {"_value": 1461}, "240": {"_value": 974}},
    "HD": {
      "7970": {"_value": 5431},
      "7870": {"_value": 4224},
      "7850": {"_value": 3408},
      "7770": {"_value": 2327},
      "6970": {"_value": 3460},
      "6850": {"_value": 2403},
      "6570": {"_value": 990},
      "5450": {"_value": 211}
    }
  },
  "Intel": {
    "HD": {"Graphics": {"_value": 411, "4600": {"_value": 760}, "5000": {"_value": 954}}},
    "Iris": {"Pro": {"Graphics": {"5200": {"_value": 1311}}}},
    "GMA": {"950": {"_value": 9}, "X3100": {"_value": 17}}
  },
  "SiS": {"630/730": {"_value": 1}, "661FX": {"_value": 2}},
  "S3": {"Graphics": {"ProSavageDDR": {"_value": 2}}}
})";

// Parsed once, on the first call, and kept until the program ends, so the node pointers
// GetGpuPerformanceScore walks with stay valid.
const json::Node& ScoreTree() {
  static const json::Node tree = [] {
    json::Node parsed;
    std::string error;
    json::Node::Parse(kScoreTree, parsed, error);
    return parsed;
  }();
  return tree;
}

// Empty words are kept: two spaces in a row give one between them, and empty input gives a single
// empty word, so the result is never empty.
std::vector<std::string> SplitAtSpaces(const std::string& name) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t space = name.find(' ', start);
    words.push_back(name.substr(start, space - start));
    if (space == std::string::npos) return words;
    start = space + 1;
  }
}

struct DefaultsRow {
  int maxScore;  // inclusive
  bool highQuality;
  // -1 leaves the setting as it was.
  int ssao;
  int msaaSamples;
  bool shadows;
  int shadowQuality;
  int width, height;
  float drawDistance;
};

// Ascending by maxScore, since ApplyGpuDefaults takes the first row that fits: 500 gets the first
// row, 501 the second. The last row catches all higher scores, so a new row must go in order
// before it.
constexpr DefaultsRow kDefaultsRows[] = {
    {500, false, -1, -1, false, -1, 1280, 720, 500.0f},
    {1000, false, -1, -1, true, 1, 1280, 720, 1000.0f},
    {1500, false, -1, -1, true, 2, 1920, 1080, 1000.0f},
    {2500, true, 0, 0, true, 2, 1920, 1080, 1000.0f},
    {3500, true, 0, 1, true, 3, 1920, 1080, 1000.0f},
    {INT32_MAX, true, 1, 1, true, 4, 1920, 1080, 1000.0f},
};

}  // namespace

std::string NormalizeGpuName(const std::string& rendererText) {
  // Without a match find gives npos, and substr then keeps the whole text. "GeForce GTX
  // 970/PCIe/SSE2" becomes "GeForce GTX 970".
  std::string name = rendererText.substr(0, rendererText.find('/'));
  name = name.substr(0, name.find(" ("));
  constexpr char kMesa[] = "Mesa ";
  if (name.compare(0, sizeof kMesa - 1, kMesa) == 0) name.erase(0, sizeof kMesa - 1);
  return name.empty() ? "unknown" : name;
}

// Each pass takes the first word that names a child of the current node, steps down and starts
// over from the front, so words the tree lacks are skipped. "GeForce GTX 760 Ti" passes 4969 at
// "760" and ends at 4852.
int GetGpuPerformanceScore(const std::string& adapterName) {
  std::vector<std::string> words = SplitAtSpaces(adapterName);
  const json::Node* node = &ScoreTree();
  for (bool consumed = true; consumed;) {
    consumed = false;
    for (auto word = words.begin(); word != words.end(); ++word) {
      const json::Node* child = node->FindMember(*word);
      // The word "_value" would find a number, which is no node to step into.
      if (!child || child->GetType() != json::JSON_NODE) continue;
      node = child;
      // erase invalidates the iterator, so the scan has to stop here and restart.
      words.erase(word);
      consumed = true;
      break;
    }
  }
  // A name that stops short is still scored where only one way leads on: "RIVA TNT2" runs through
  // "Model" and "64" to 3. With several children and no score, as at "Quadro", the result is 0.
  while (!node->FindMember("_value") && node->GetSize() == 1 &&
         node->begin()->GetType() == json::JSON_NODE)
    node = &*node->begin();
  const json::Node* value = node->FindMember("_value");
  return value ? value->As<int>(0) : 0;
}

void ApplyGpuDefaults(RendererConfig& config, const std::string& adapterName) {
  int score = GetGpuPerformanceScore(adapterName);
  // 750 falls in the second row: shadows at quality 1, 1280 by 720.
  if (score == 0) score = 750;
  config.enable_vsync.value = false;
  for (const DefaultsRow& row : kDefaultsRows) {
    if (score > row.maxScore) continue;
    config.use_high_quality.value = row.highQuality;
    if (row.ssao >= 0) config.enable_ssao.value = row.ssao == 1;
    if (row.msaaSamples >= 0) config.msaa_samples.value = row.msaaSamples;
    config.enable_shadows.value = row.shadows;
    if (row.shadowQuality >= 0) config.shadow_quality.value = row.shadowQuality;
    config.screen_width.value = row.width;
    config.screen_height.value = row.height;
    config.draw_distance.value = row.drawDistance;
    return;
  }
}

}  // namespace veldrin::game_engine
