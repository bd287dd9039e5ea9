#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <SFML/System/InputStream.hpp>

namespace veldrin::audio {

// A resource of the engine's resource manager as SFML reads it. Music keeps
// one open while it plays and reads it from SFML's streaming thread; only
// the constructor enters the resource manager. Reads go through a buffer of
// its own: SFML's WAV reader asks for one sample at a time.
class InputStream : public sf::InputStream {
 public:
  // Throws the resource manager's exception when the path cannot be opened.
  explicit InputStream(const std::string& path);
  ~InputStream() override;

  // Fewer bytes than asked at the end; reaching the end does not block the
  // next seek or read.
  sf::Int64 read(void* data, sf::Int64 size) override;
  // -1, and no move, for a position outside the resource.
  sf::Int64 seek(sf::Int64 position) override;
  sf::Int64 tell() override { return _position; }
  sf::Int64 getSize() override { return _size; }

 private:
  // Reads at _position into the buffer; false at the end of the data.
  bool Fill();
  // Reads at _position straight into `data`, clearing the error state first.
  sf::Int64 ReadFromStream(char* data, sf::Int64 size);

  std::shared_ptr<std::istream> _stream;
  sf::Int64 _size = 0;
  sf::Int64 _position = 0;
  std::vector<char> _buffer;
  sf::Int64 _bufferStart = 0;  // resource position of _buffer[0]
  sf::Int64 _bufferFill = 0;
};

}  // namespace veldrin::audio
