// JSON text into json::Node. A tree that parsed must write a text that
// parses back into the same tree, in both layouts; a failed parse leaves its
// target as it was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "lib/json/node.h"

using veldrin::fuzz::Fault;
using veldrin::json::Node;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veldrin::fuzz::SetUpProcess();
  return 0;
}

namespace {

Node Reread(const std::string& text, const char* layout) {
  Node node;
  std::string error;
  if (!Node::Parse(text, node, error))
    Fault(std::string("the ") + layout + " text of a parsed tree does not parse: " + error);
  return node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Node node;
  node.SetName("untouched");
  std::string error;
  if (!Node::Parse(text, node, error)) {
    if (error.empty()) Fault("a failed parse gave no reason");
    if (node.GetName() != "untouched" || node.Write() != "{}")
      Fault("a failed parse changed its target");
    return 0;
  }
  const std::string compact = node.Write();
  if (Reread(compact, "compact").Write() != compact) Fault("the compact text does not read back");
  if (Reread(node.WriteFormatted(), "formatted").Write() != compact)
    Fault("the formatted text does not read back as the same tree");
  return 0;
}
