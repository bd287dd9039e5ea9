/*
 * Drives the server's routes from a test through a protobuf reactor set over the simulation's core
 * reactor. Send dispatches a request under a fresh call id; the reactor's callback unpacks each
 * reply, parses it as JSON and appends it to replies_ under that id, where Call and Settled look
 * it up. SetUp has to run first, as it builds the simulation, the client and the reactor the other
 * methods use.
 */
#include "simulation/tests/server_routes_fixture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/lua/lua_headers.h"
#include "lib/lua/script_host/script_host.h"
#include "protocols/command_reply.h"

namespace veldrin::simulation::testing {

namespace proto = tesseract::protocol;

InTemporaryFolder::InTemporaryFolder()
    : previous_(std::filesystem::current_path()),
      folder_(std::filesystem::temp_directory_path() /
              ("veldrin_routes_" + std::to_string(::getpid()))) {
  // The process id in the name keeps parallel runs apart, but ids recur, so what an earlier
  // process left under the same name goes first.
  std::filesystem::remove_all(folder_);
  std::filesystem::create_directories(folder_);
  std::filesystem::current_path(folder_);
}

InTemporaryFolder::~InTemporaryFolder() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  // The folder is no longer the working one here, and the error code overload keeps a failed
  // removal from throwing out of the destructor.
  std::filesystem::remove_all(folder_, ignored);
}

bool InTemporaryFolder::HasFileStartingWith(const std::string& prefix) const {
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void ServerRoutesTest::SetUp() {
  SimulationTest::SetUp();
  StartSimulation(Settings());
  client_ = Connect();
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client_.get()));
  reactor_ = std::make_shared<rpc::ProtobufReactor>(
      *sim_->GetCoreReactor(), [this](const proto::Update& update) {
        const proto::PostCommandReply& reply =
            update.GetExtension(proto::PostCommandReply::extension);
        Reply got;
        got.type = reply.type();
        EXPECT_TRUE(protocol::UncompressReplyContent(reply, got.text));
        std::string error;
        EXPECT_TRUE(json::Node::Parse(got.text, got.node, error)) << error;
        replies_[reply.call_id()].push_back(std::move(got));
        return true;
      });
}

void ServerRoutesTest::TearDown() {
  // The callback captures this and the reactor was built on the simulation's core reactor, so it
  // is released before the base class tears down.
  reactor_.reset();
  client_.reset();
  SimulationTest::TearDown();
}

int32_t ServerRoutesTest::Send(const std::string& route, const std::string& args) {
  proto::PostCommandRequest request;
  request.set_call_id(++callId_);
  request.set_op(proto::PostCommandRequest::CALL);
  request.set_route(route);
  request.set_args(args);
  reactor_->Dispatch(session_, request);
  return callId_;
}

Reply ServerRoutesTest::Call(const std::string& route, const std::string& args) {
  const int32_t id = Send(route, args);
  // Indexing makes an empty list for an id without replies, so a route that answers in a later
  // step fails the check here and yields a default Reply.
  const std::vector<Reply>& got = replies_[id];
  EXPECT_FALSE(got.empty()) << route << " " << args;
  return got.empty() ? Reply{} : got.back();
}

bool ServerRoutesTest::Settled(int32_t callId) {
  const std::vector<Reply>& got = replies_[callId];
  return !got.empty() && got.back().type != proto::PostCommandReply::PROGRESS;
}

void ServerRoutesTest::ExpectStepping() {
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client_.get()));
  const int32_t now = sim_->GetNow();
  Pass(client_.get());
  EXPECT_GT(sim_->GetNow(), now);
}

std::string ServerRoutesTest::RunLua(const std::string& code) {
  lua_State* L = sim_->GetScriptHost()->GetInterpreter();
  if (luaL_dostring(L, code.c_str()) == 0) return "";
  std::string error = lua_tostring(L, -1);
  lua_pop(L, 1);
  return error;
}

}  // namespace veldrin::simulation::testing
