// JSON text into json::Node. A tree that parsed must write a text that
// parses back into the same tree, in both layouts; a failed parse leaves its
// target as it was. A text the compact-form check lets pass unparsed must be
// the very text its tree writes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "lib/json/compact_form.h"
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
  const bool passes = veldrin::json::IsCompactForm(text);
  if (!Node::Parse(text, node, error)) {
    if (passes) Fault("the compact-form check passed a text that does not parse");
    if (error.empty()) Fault("a failed parse gave no reason");
    if (node.GetName() != "untouched" || node.Write() != "{}")
      Fault("a failed parse changed its target");
    return 0;
  }
  const std::string compact = node.Write();
  if (passes && compact != text)
    Fault("the compact-form check passed a text its tree writes otherwise");
  if (Reread(compact, "compact").Write() != compact) Fault("the compact text does not read back");
  if (Reread(node.WriteFormatted(), "formatted").Write() != compact)
    Fault("the formatted text does not read back as the same tree");
  return 0;
}
