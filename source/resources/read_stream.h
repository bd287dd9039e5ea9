#pragma once

#include <istream>
#include <string>

namespace veldrin::res {

// All of a seekable stream: its size from a seek to the end, then that many
// bytes, cut to what was actually read. Empty when the stream has no size.
std::string ReadStreamContents(std::istream& in);

}  // namespace veldrin::res
