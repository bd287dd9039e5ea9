#pragma once

#include <string>

namespace Kiln3D {

// Tokens of the FX and shader-state texts. Keywords compare without regard
// to case; the text must stay alive and zero-terminated.
class FxTokenizer {
 public:
  static constexpr size_t kMaxToken = 127;

  explicit FxTokenizer(const char* text);

  // False at the end, and for a quoted token with nothing in its quotes.
  bool hasToken() const { return !_token.empty(); }
  bool checkToken(const char* text, bool peekOnly = false);
  // The token when all its characters are in charset (null: any), else ""
  // without moving.
  std::string getToken(const char* charset);
  bool seekToken(const char* text);
  int getLine() const { return _line; }

 private:
  void next();
  void skipWhitespace();

  const char* _p;
  int _line = 1;
  std::string _token;
};

}  // namespace Kiln3D
