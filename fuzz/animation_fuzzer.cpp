// Animation documents into JsonToBinary, and cached ".bin" blocks into the
// loader. The first byte chooses: even, the rest is JSON text; odd, the rest
// is a block as a cache file holds it after its digest. A block that
// JsonToBinary made must be valid, and every valid block poses at any time.
#include <cstddef>
#include <cstdint>
#include <string>

#include "csg/transform.h"
#include "fuzz_support.h"
#include "lib/json/invalid_json.h"
#include "lib/json/node.h"
#include "resources/animation.h"

using veldrin::fuzz::Fault;
using veldrin::res::Animation;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veldrin::fuzz::SetUpProcess();
  return 0;
}

namespace {

void Pose(const Animation& animation) {
  const auto ignore = [](const std::string&, const veldrin::csg::Transform&) {};
  animation.GetDuration();
  animation.GetReposition();
  for (int time : {0, 1, 33, 1000, -5, 1 << 30}) animation.MoveNodes(time, 1.0f, ignore);
  for (float offset : {0.0f, 0.5f, 1.0f, -0.25f, 7.5f}) animation.Evaluate(offset, 2.0f, ignore);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 1) {
    const Animation animation(std::move(rest), "fuzz");
    if (animation.IsValid()) Pose(animation);
    return 0;
  }
  veldrin::json::Node document;
  std::string error;
  if (!veldrin::json::Node::Parse(rest, document, error)) return 0;
  std::string block;
  try {
    block = Animation::JsonToBinary(document);
  } catch (const veldrin::json::InvalidJson&) {
    return 0;
  }
  const Animation animation(std::move(block), "fuzz");
  if (!animation.IsValid()) Fault("JsonToBinary made a block that is not valid");
  Pose(animation);
  return 0;
}
