#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/json/node.h"

namespace veldrin::json::testing {

// The document of a text the test knows to be valid.
inline Node Parsed(const std::string& text) {
  Node node;
  std::string error;
  EXPECT_TRUE(Node::Parse(text, node, error)) << error;
  return node;
}

}  // namespace veldrin::json::testing
