/*
 * Turns the text log of a shader compile or link into error records. The log is cut into lines; a
 * heading line changes which source the following records carry, and other lines go to the two
 * position parsers in turn. Lines that neither parser accepts give no record, so a non-empty log
 * can yield an empty result.
 */
#include "kiln3d/shader_log.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>

namespace Kiln3D {

namespace {

struct Position {
  int32_t offset = 0;
  int32_t line = 0;
  std::string summary;
};

// Decimal digits at `at`, moved past; false without any. Long runs saturate.
bool ReadNumber(const std::string& text, size_t& at, int32_t& value) {
  // The cast keeps isdigit defined for bytes above 127. Capping at each step keeps the 64-bit
  // product from overflowing, so 99999999999 reads as 2147483647.
  const size_t start = at;
  int64_t number = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    number = std::min<int64_t>(number * 10 + (text[at] - '0'), std::numeric_limits<int32_t>::max());
    ++at;
  }
  value = static_cast<int32_t>(number);
  return at > start;
}

// Moves at forward on a match and leaves it alone otherwise.
bool Expect(const std::string& text, size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// "N(M)rest": offset N, line M, summary rest.
bool ParseParenthesised(const std::string& line, Position& out) {
  size_t at = 0;
  // A failed try may leave offset or line set; ParseMesa writes both again when it matches.
  if (!ReadNumber(line, at, out.offset) || !Expect(line, at, '(') ||
      !ReadNumber(line, at, out.line) || !Expect(line, at, ')'))
    return false;
  out.summary = line.substr(at);
  return true;
}

// Mesa: "S:L(C): text".
bool ParseMesa(const std::string& line, Position& out) {
  size_t at = 0;
  int32_t source = 0;
  if (!ReadNumber(line, at, source) || !Expect(line, at, ':') || !ReadNumber(line, at, out.line) ||
      !Expect(line, at, '(') || !ReadNumber(line, at, out.offset) || !Expect(line, at, ')'))
    return false;
  if (at < line.size() && line[at] == ':') ++at;
  while (at < line.size() && line[at] == ' ') ++at;
  out.summary = line.substr(at);
  return true;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string piece;
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      // Empty pieces are dropped, so "\r\n" counts as one line end and blank lines vanish.
      if (!piece.empty()) lines.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) lines.push_back(piece);
  return lines;
}

}  // namespace

std::vector<ErrorRecord> shaderLogRecords(const std::string& log, ShaderLogKind kind,
                                          const char* name, const std::string& vertexSource,
                                          const std::string& fragmentSource) {
  std::vector<ErrorRecord> records;
  if (log.empty()) {
    ErrorRecord record;
    record.category = ErrorRecord::Category::Severe;
    record.summary = "unknown error compling shader";
    if (name) record.filename = name;
    records.push_back(std::move(record));
    return records;
  }
  ShaderLogKind current = kind;
  std::string source;
  switch (kind) {
    case ShaderLogKind::Vertex:
      source = vertexSource;
      break;
    case ShaderLogKind::Fragment:
      source = fragmentSource;
      break;
    case ShaderLogKind::Program:
      // A link log may concern either stage, so both sources are joined until a heading line picks
      // one.
      source = "Vertex Info\n" + vertexSource + "\nFragment Info\n" + fragmentSource + "\n";
  }
  for (const std::string& line : SplitLines(log)) {
    if (line == "Vertex info") {
      current = ShaderLogKind::Vertex;
      source = vertexSource;
      continue;
    }
    if (line == "Fragment info") {
      current = ShaderLogKind::Fragment;
      source = fragmentSource;
      continue;
    }
    Position position;
    if (!ParseParenthesised(line, position) && !ParseMesa(line, position)) continue;
    ErrorRecord record;
    record.summary = std::move(position.summary);
    // The search is case-sensitive and covers the whole line; lines without "error" count as
    // warnings.
    record.category = line.find("error") != std::string::npos ? ErrorRecord::Category::Severe
                                                              : ErrorRecord::Category::Warning;
    if (name) record.filename = name;
    record.fileContent = source;
    // Lines before a heading in a link log have no single source, so their positions keep the
    // record's defaults.
    if (current != ShaderLogKind::Program) {
      record.charOffset = position.offset;
      record.lineNumber = position.line;
    }
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace Kiln3D
