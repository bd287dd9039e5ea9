#include "resources/read_stream.h"

namespace veldrin::res {
namespace {

// Small enough for a coroutine's stack (the Lua runtime's own buffers are
// larger) and for a heap-free read: a large allocation per file would make
// the allocator sweep its free lists every time.
constexpr std::streamsize kBlockSize = 4 * 1024;

}  // namespace

std::string ReadStreamContents(std::istream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (size <= 0 || !in) return {};
  std::string bytes(static_cast<size_t>(size), '\0');
  in.read(bytes.data(), size);
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

void ForEachStreamBlock(std::istream& in,
                        const std::function<void(const char* bytes, size_t size)>& consume) {
  std::streambuf* buffer = in.rdbuf();
  if (!buffer) return;
  char block[kBlockSize];
  for (;;) {
    const std::streamsize got = buffer->sgetn(block, kBlockSize);
    if (got <= 0) return;
    consume(block, static_cast<size_t>(got));
  }
}

std::string ReadRestOfStream(std::istream& in) {
  std::string bytes;
  ForEachStreamBlock(in, [&](const char* block, size_t size) { bytes.append(block, size); });
  return bytes;
}

}  // namespace veldrin::res
