#include "audio/sfml_errors.h"

#include <mutex>
#include <streambuf>
#include <string>

#include <SFML/System/Err.hpp>

#include "core/log.h"

namespace veldrin::audio {
namespace {

// Unbuffered, so every character passes the lock: SFML writes from the
// client thread and from its streaming threads.
class LogLineBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> hold(mutex_);
    Put(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard<std::mutex> hold(mutex_);
    for (std::streamsize i = 0; i < count; ++i) Put(text[i]);
    return count;
  }

 private:
  void Put(char c) {
    if (c != '\n') {
      line_ += c;
      return;
    }
    LOG(audio, 1) << line_;
    line_.clear();
  }

  std::mutex mutex_;
  std::string line_;
};

}  // namespace

void RouteSfmlErrorsToLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: SFML may write while the process ends.
    static auto* buffer = new LogLineBuffer;
    sf::err().rdbuf(buffer);
  });
}

}  // namespace veldrin::audio
