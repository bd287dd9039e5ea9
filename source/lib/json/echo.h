#pragma once

#include <string>
#include <string_view>

namespace veldrin::json {

// Input that did not parse, as a message or a log line echoes it: a file
// of megabytes would fill the log and hide the message.

// At most 120 bytes of `text`, never half a character, and "..." after a
// cut.
std::string Clipped(std::string_view text);

// The lines of `text` around the line that the parser's `message` names
// ("(line N"), each numbered and clipped, the named one marked "> " and
// the others "  ", joined by "\n"; "" for an empty text or a message
// that names no line.
std::string LinesAround(std::string_view text, std::string_view message);

}  // namespace veldrin::json
