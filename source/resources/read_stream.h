#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

namespace veldrin::res {

// All of a seekable stream: its size from a seek to the end, then that many
// bytes, cut to what was actually read. Empty when the stream has no size.
std::string ReadStreamContents(std::istream& in);

// Hands everything from the stream's position to its end to `consume`, a
// block at a time.
void ForEachStreamBlock(std::istream& in,
                        const std::function<void(const char* bytes, size_t size)>& consume);

// Everything from the stream's position to its end.
std::string ReadRestOfStream(std::istream& in);

}  // namespace veldrin::res
