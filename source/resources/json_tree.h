#pragma once

#include <cstddef>
#include <string>

#include "lib/json/node.h"

namespace veldrin::res {

bool HasPath(const json::Node& node, const std::string& path);

// `child` with `name`, appended as the last member of `parent`.
void AppendMember(json::Node& parent, const std::string& name, json::Node child);

// An estimate of the bytes a document holds: every node, its name, its
// text and its child table.
size_t JsonMemorySize(const json::Node& node);

}  // namespace veldrin::res
