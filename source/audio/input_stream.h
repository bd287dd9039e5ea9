#pragma once

#include <istream>
#include <memory>
#include <string>

#include <SFML/System/InputStream.hpp>

namespace veldrin::audio {

// A resource of the engine's resource manager as SFML reads it. Music keeps
// one open while it plays and reads it from SFML's streaming thread; only
// the constructor enters the resource manager.
class InputStream : public sf::InputStream {
 public:
  // Throws the resource manager's exception when the path cannot be opened.
  explicit InputStream(const std::string& path);
  ~InputStream() override;

  // Each call clears the stream's error state first, so reaching the end in
  // one call does not block the next seek or read.
  sf::Int64 read(void* data, sf::Int64 size) override;
  sf::Int64 seek(sf::Int64 position) override;
  sf::Int64 tell() override;
  sf::Int64 getSize() override { return _size; }

 private:
  std::shared_ptr<std::istream> _stream;
  sf::Int64 _size = 0;
};

}  // namespace veldrin::audio
