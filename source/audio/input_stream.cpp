#include "audio/input_stream.h"

#include "resources/resource_manager.h"

namespace veldrin::audio {

InputStream::InputStream(const std::string& path)
    : _stream(res::ResourceManager::GetInstance().OpenResource(path)) {
  _stream->seekg(0, std::ios::end);
  _stream->clear();
  _size = static_cast<sf::Int64>(_stream->tellg());
  seek(0);
}

InputStream::~InputStream() = default;

sf::Int64 InputStream::read(void* data, sf::Int64 size) {
  _stream->clear();
  if (size <= 0) return 0;
  _stream->read(static_cast<char*>(data), static_cast<std::streamsize>(size));
  return static_cast<sf::Int64>(_stream->gcount());
}

sf::Int64 InputStream::seek(sf::Int64 position) {
  _stream->clear();
  _stream->seekg(static_cast<std::streamoff>(position), std::ios::beg);
  return tell();
}

sf::Int64 InputStream::tell() {
  _stream->clear();
  return static_cast<sf::Int64>(_stream->tellg());
}

}  // namespace veldrin::audio
