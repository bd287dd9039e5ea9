#pragma once

#include <memory>
#include <vector>

namespace veldrin::lua::ai {

class ExecutionFrame;

// The frames running on one AI coroutine, innermost last. Lua owns it;
// frames hold it weakly.
struct ExecutionFrameStack {
  std::vector<std::shared_ptr<ExecutionFrame>> frames;
};

}  // namespace veldrin::lua::ai
