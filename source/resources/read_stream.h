#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <string>

namespace veldrin::res {

// More than any file the engine takes in one piece: a stream that reports
// a larger size (a device, a broken file system) is unreadable.
inline constexpr std::streamoff kMaxWholeStreamSize = std::streamoff{1} << 30;

// All of a seekable stream: its size from a seek to the end, then that many
// bytes, cut to what was actually read. Empty when the stream has no size or
// one above kMaxWholeStreamSize.
std::string ReadStreamContents(std::istream& in);

// The whole stream when it holds at most `limit` bytes; otherwise its first
// and last `limit` / 2 bytes around "\n\n... clipped ...\n\n". Empty when
// the stream has no size. A stream of any size clips: only the two ends are
// read.
std::string ReadStreamContentsClipped(std::istream& in, int limit);

// Opens `path` for binary reading only when it is a regular file (never a
// folder, a FIFO or a device, whose reads may block or never end).
bool OpenRegularFile(const std::filesystem::path& path, std::ifstream& in);

// Hands everything from the stream's position to its end to `consume`, a
// block at a time.
void ForEachStreamBlock(std::istream& in,
                        const std::function<void(const char* bytes, size_t size)>& consume);

// Everything from the stream's position to its end.
std::string ReadRestOfStream(std::istream& in);

}  // namespace veldrin::res
