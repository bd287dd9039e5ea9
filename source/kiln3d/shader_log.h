#pragma once

#include <string>
#include <vector>

#include "kiln3d/error_record.h"

namespace Kiln3D {

enum class ShaderLogKind { Vertex = 0, Fragment = 1, Program = 2 };

// The error records of one compile or link log. Positions come from lines of
// the form "0(12) text" (offset 0, line 12) or Mesa's "0:12(7): text" (line
// 12, offset 7); "Vertex info" and "Fragment info" lines switch the source a
// link log's lines belong to. An empty log is one "unknown error" record.
// name may be null.
std::vector<ErrorRecord> shaderLogRecords(const std::string& log, ShaderLogKind kind,
                                          const char* name, const std::string& vertexSource,
                                          const std::string& fragmentSource);

}  // namespace Kiln3D
