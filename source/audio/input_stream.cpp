/*
 * Serves SFML's reads of a resource through a buffer while keeping its own position. Seeking only
 * changes that number; the underlying stream is moved when data is next fetched from it. A read
 * takes what the buffer holds, then refills it or, for a large remainder, goes past it.
 */
#include "audio/input_stream.h"

#include <algorithm>
#include <cstring>

#include "resources/resource_manager.h"

namespace veldrin::audio {
namespace {

constexpr sf::Int64 kBufferSize = 32 * 1024;

}  // namespace

InputStream::InputStream(const std::string& path)
    : _stream(res::ResourceManager::GetInstance().OpenResource(path)) {
  _stream->seekg(0, std::ios::end);
  // In a failed state tellg would answer -1 instead of the size.
  _stream->clear();
  _size = static_cast<sf::Int64>(_stream->tellg());
  seek(0);
}

InputStream::~InputStream() = default;

sf::Int64 InputStream::read(void* data, sf::Int64 size) {
  char* out = static_cast<char*>(data);
  sf::Int64 done = 0;
  while (done < size) {
    const sf::Int64 offset = _position - _bufferStart;
    if (offset >= 0 && offset < _bufferFill) {
      const sf::Int64 count = std::min(size - done, _bufferFill - offset);
      std::memcpy(out + done, _buffer.data() + offset, static_cast<size_t>(count));
      done += count;
      _position += count;
      continue;
    }
    // A remainder of 32768 bytes or more goes straight to the caller, sparing a copy, and leaves
    // the buffer's contents as they were.
    if (size - done >= kBufferSize) {
      done += ReadFromStream(out + done, size - done);
      break;
    }
    if (!Fill()) break;
  }
  return done;
}

sf::Int64 InputStream::seek(sf::Int64 position) {
  if (position < 0 || position > _size) return -1;
  _position = position;
  return _position;
}

bool InputStream::Fill() {
  _buffer.resize(static_cast<size_t>(kBufferSize));
  _bufferStart = _position;
  _bufferFill = ReadFromStream(_buffer.data(), kBufferSize);
  // ReadFromStream moved _position past the block, but the caller has consumed none of it yet.
  _position = _bufferStart;
  return _bufferFill > 0;
}

sf::Int64 InputStream::ReadFromStream(char* data, sf::Int64 size) {
  // A read that ran into the end leaves error bits set, and with them the next one would fetch
  // nothing.
  _stream->clear();
  _stream->seekg(static_cast<std::streamoff>(_position), std::ios::beg);
  _stream->read(data, static_cast<std::streamsize>(size));
  const auto count = static_cast<sf::Int64>(_stream->gcount());
  _position += count;
  return count;
}

}  // namespace veldrin::audio
