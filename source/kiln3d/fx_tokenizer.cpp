/*
 * Cuts a zero-terminated text into tokens while holding one token read ahead. The constructor
 * reads the first, the check and fetch methods look at the held one, and accepting it reads the
 * next. The text position therefore already stands behind the held token.
 */
#include "kiln3d/fx_tokenizer.h"

#include <strings.h>

#include <cstring>

namespace Kiln3D {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSeparator(char c) { return c != 0 && std::strchr("{}()[]<>=,;", c) != nullptr; }

}  // namespace

FxTokenizer::FxTokenizer(const char* text) : _p(text) { next(); }

void FxTokenizer::skipWhitespace() {
  while (IsSpace(*_p)) {
    if (*_p == '\r') {
      ++_line;
      if (_p[1] == '\n') ++_p;
    } else if (*_p == '\n') {
      ++_line;
    }
    ++_p;
  }
}

void FxTokenizer::next() {
  _token.clear();
  skipWhitespace();
  // Characters past kMaxToken are dropped but still consumed, so a 130-character word gives one
  // token of its first 127.
  const auto keep = [this](char c) {
    if (_token.size() < kMaxToken) _token.push_back(c);
  };
  if (*_p == '"') {
    ++_p;
    while (*_p && *_p != '"' && *_p != '\r' && *_p != '\n') keep(*_p++);
    if (*_p) ++_p;  // the closing character
  } else if (IsSeparator(*_p)) {
    keep(*_p++);
  } else {
    while (*_p && !IsSpace(*_p) && !IsSeparator(*_p)) keep(*_p++);
  }
}

bool FxTokenizer::checkToken(const char* text, bool peekOnly) {
  if (strcasecmp(_token.c_str(), text) != 0) return false;
  if (!peekOnly) next();
  return true;
}

std::string FxTokenizer::getToken(const char* charset) {
  if (charset) {
    for (char c : _token)
      if (!std::strchr(charset, c)) return std::string();
  }
  std::string token = _token;
  next();
  return token;
}

bool FxTokenizer::seekToken(const char* text) {
  // An empty quoted token also reads as no token, so the text position decides whether the search
  // has ended.
  while (hasToken() || *_p) {
    if (checkToken(text)) return true;
    next();
  }
  return false;
}

}  // namespace Kiln3D
