#include "resources/read_stream.h"

namespace veldrin::res {
namespace {

// Small enough for a coroutine's stack (the Lua runtime's own buffers are
// larger) and for a heap-free read: a large allocation per file would make
// the allocator sweep its free lists every time.
constexpr std::streamsize kBlockSize = 4 * 1024;

constexpr char kClipMarker[] = "\n\n... clipped ...\n\n";

// The stream's size from a seek to its end, back at the beginning after;
// -1 when it has none.
std::streamoff MeasureStream(std::istream& in) {
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (!in || size < 0) return -1;
  return size;
}

// Up to `count` bytes from the position, cut to what was read.
void AppendRead(std::istream& in, std::streamoff count, std::string& out) {
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(count));
  in.read(out.data() + start, count);
  out.resize(start + static_cast<size_t>(in.gcount()));
}

}  // namespace

std::string ReadStreamContents(std::istream& in) {
  const std::streamoff size = MeasureStream(in);
  std::string bytes;
  if (size > 0 && size <= kMaxWholeStreamSize) AppendRead(in, size, bytes);
  return bytes;
}

std::string ReadStreamContentsClipped(std::istream& in, int limit) {
  if (limit < 0) limit = 0;
  const std::streamoff half = limit / 2;
  const std::streamoff size = MeasureStream(in);
  if (size < 0) return {};
  std::string text;
  if (size <= limit) {
    AppendRead(in, size, text);
    return text;
  }
  text.reserve(static_cast<size_t>(2 * half) + sizeof(kClipMarker) - 1);
  AppendRead(in, half, text);
  text += kClipMarker;
  in.clear();
  in.seekg(-half, std::ios::end);
  if (in) AppendRead(in, half, text);
  return text;
}

bool OpenRegularFile(const std::filesystem::path& path, std::ifstream& in) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  in.open(path, std::ios::in | std::ios::binary);
  return in.is_open();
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
