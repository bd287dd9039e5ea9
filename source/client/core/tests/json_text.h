#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/json/node.h"
#include "lib/rpc/reactor_deferred.h"

namespace veldrin::client::testing {

// The text parsed; a failure is the test's.
inline json::Node ParseJson(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

// What a settled deferred resolved or rejected with; empty while it waits.
inline std::string ReplyText(const rpc::ReactorDeferredPtr& deferred) {
  std::string text;
  deferred->Done(rpc::ReactorDeferred::DoneCb([&](const std::string& t) { text = t; }));
  deferred->Fail(rpc::ReactorDeferred::FailCb([&](const std::string& t) { text = t; }));
  return text;
}

}  // namespace veldrin::client::testing
