#pragma once

#include <string>
#include <unordered_map>

#include "om/selection.h"

namespace veldrin::client {

using EffectParams = std::unordered_map<std::string, om::Selection>;

// What the effect-list renderer offers a render entity for effects that
// run on this client only. The render entity reaches it through the
// renderer stored under "effect_list".
class ClientOnlyEffects {
 public:
  virtual ~ClientOnlyEffects() = default;
  // 0 when no effect was started.
  virtual int StartClientOnlyEffect(const std::string& effectName, const EffectParams& params) = 0;
  virtual bool StopClientOnlyEffect(int effectId) = 0;
};

}  // namespace veldrin::client
