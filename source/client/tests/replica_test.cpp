// One table of update sequences through both owners of the client's
// replica, the game's client and the protocol-level replica client: each
// must leave the same objects in its store and send the same
// acknowledgements. Only the update type without a handler differs, by the
// owner's choice: the game skips it, the replica client refuses it.
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "client/core/replica_client.h"
#include "client/core/tests/update_frames.h"
#include "client/tests/client_fixture.h"
#include "core/tests/log_file.h"
#include "dm/store.h"
#include "om/components/register_object_types.h"
#include "om/entity.h"
#include "protocols/tests/loopback.h"

namespace veldrin::client {
namespace {

namespace proto = tesseract::protocol;
using protocol::testing::Frame;
using protocol::testing::LittleEndian32;
using testing::Envelope;
using testing::Framed;
using testing::StandInServer;
using testing::UpdateFrames;

// What a sequence leaves behind.
struct Outcome {
  std::vector<dm::ObjectId> held;
  std::vector<uint32_t> acknowledged;
  // The start of the reason the stream stopped; empty when it goes on.
  std::string failure;
};

// The server's side of a sequence: bytes of its own, or a world streamed
// as the server does (`world` outlives the server's streamer on it); then
// it gives the ids of the world's entities, which the replica must hold.
using SendFn = std::function<std::vector<dm::ObjectId>(StandInServer& server,
                                                       std::unique_ptr<dm::Store>& world)>;

struct Sequence {
  const char* name;
  SendFn send;
  Outcome outcome;
  // Where skipping an update without a handler leaves something else.
  std::optional<Outcome> whenSkipping = std::nullopt;
};

SendFn Bytes(std::string bytes, bool closeAfter = false) {
  return [bytes, closeAfter](StandInServer& server, std::unique_ptr<dm::Store>&) {
    server.Send(bytes);
    if (closeAfter) server.Close();
    return std::vector<dm::ObjectId>{};
  };
}

std::vector<dm::ObjectId> Held(const dm::Store* store) {
  std::vector<dm::ObjectId> ids;
  if (!store) return ids;
  for (dm::ObjectId id : store->GetModifiedObjects(0)) {
    if (store->FetchObject(id)) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// One owner of a replica, driven the same way whichever it is.
class Owner {
 public:
  virtual ~Owner() = default;
  virtual void Step() = 0;
  virtual const dm::Store* GetStore() = 0;
  virtual std::string GetFailure() = 0;
};

class GameOwner : public Owner {
 public:
  Client& GetClient() { return client_; }
  // A frame's reading, then its sending.
  void Step() override {
    client_.ProcessMessages();
    client_.GetConnection().Flush();
  }
  const dm::Store* GetStore() override { return client_.GetGameStores().GetStore(); }
  std::string GetFailure() override { return client_.GetConnection().GetFailure(); }

 private:
  Client client_;
};

class ToolOwner : public Owner {
 public:
  explicit ToolOwner(StandInServer& server) {
    server.Listen();
    boost::system::error_code error;
    EXPECT_TRUE(client_.Connect(server.GetPort(), error, 1)) << error.message();
    server.Accept();
  }
  void Step() override {
    client_.Pump();
    client_.Wait(std::chrono::milliseconds(1));
  }
  const dm::Store* GetStore() override { return client_.GetStore(); }
  std::string GetFailure() override { return client_.GetFailure(); }

 private:
  ReplicaClient client_;
};

class ReplicaOwnersTest : public testing::ClientTest {
 protected:
  std::unique_ptr<Owner> MakeOwner(bool game, StandInServer& server) {
    if (!game) return std::make_unique<ToolOwner>(server);
    auto owner = std::make_unique<GameOwner>();
    StartGame(owner->GetClient(), server);
    return owner;
  }

  // Steps `owner` until it has acknowledged as many updates as expected
  // and failed when expected, then a little longer for what must not come.
  static Outcome Drive(Owner& owner, StandInServer& server, const Outcome& expected) {
    Outcome seen;
    const auto settled = [&] {
      return seen.acknowledged.size() >= expected.acknowledged.size() &&
             owner.GetFailure().empty() == expected.failure.empty();
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!settled() && std::chrono::steady_clock::now() < end) {
      owner.Step();
      for (uint32_t sequence : server.Acknowledged()) seen.acknowledged.push_back(sequence);
    }
    for (int step = 0; step < 10; ++step) owner.Step();
    for (uint32_t sequence : server.Acknowledged()) seen.acknowledged.push_back(sequence);
    seen.held = Held(owner.GetStore());
    seen.failure = owner.GetFailure();
    return seen;
  }

  void Run(const Sequence& sequence, bool game) {
    SCOPED_TRACE(std::string(sequence.name) + (game ? ", the game" : ", the replica client"));
    Outcome expected = game && sequence.whenSkipping ? *sequence.whenSkipping : sequence.outcome;
    std::unique_ptr<dm::Store> world;
    StandInServer server;
    const std::unique_ptr<Owner> owner = MakeOwner(game, server);
    const std::vector<dm::ObjectId> streamed = sequence.send(server, world);
    if (world) expected.held = streamed;
    veldrin::testing::LogFile log;
    const Outcome seen = Drive(*owner, server, expected);
    // A refused update stops the game: said at level 0.
    if (expected.failure.rfind("the replica refused an update: ", 0) == 0) {
      size_t said = 0;
      for (const auto& entry : log.Entries()) {
        said +=
            entry.category == "client.core" && entry.level == 0 &&
            entry.message.find("closing the connection: " + expected.failure) != std::string::npos;
      }
      EXPECT_EQ(said, 1u);
    }
    EXPECT_EQ(seen.held, expected.held);
    EXPECT_EQ(seen.acknowledged, expected.acknowledged);
    EXPECT_EQ(seen.failure.rfind(expected.failure, 0), 0u) << seen.failure;
    EXPECT_EQ(seen.failure.empty(), expected.failure.empty()) << seen.failure;
  }
};

TEST_F(ReplicaOwnersTest, BothOwnersLeaveTheSameReplicaAndAcknowledgements) {
  proto::Update removal = Envelope(proto::Update::RemoveObjects);
  removal.MutableExtension(proto::RemoveObjects::extension)->add_objects(42);
  const std::string unknown = Framed(Envelope(proto::Update::CommandReply));
  const Sequence sequences[] = {
      {"a start and its next update",
       Bytes(UpdateFrames(1, 0, {5, 9}) + UpdateFrames(2, 50, {12}, {5})),
       {{9, 12}, {1, 2}, ""}},
      {"a world streamed with its states, then its changes",
       [](StandInServer& server, std::unique_ptr<dm::Store>& world) {
         world = std::make_unique<dm::Store>(1, "game");
         om::RegisterObjectTypes(*world);
         std::vector<std::shared_ptr<om::Entity>> entities;
         for (int i = 0; i < 3; ++i) entities.push_back(world->AllocObject<om::Entity>());
         server.SendStoreUpdate(*world, 1, 0);
         entities.erase(entities.begin() + 1);
         entities.push_back(world->AllocObject<om::Entity>());
         server.SendStoreUpdate(*world, 2, 50);
         std::vector<dm::ObjectId> ids;
         for (const auto& entity : entities) ids.push_back(entity->GetObjectId());
         return ids;
       },
       {{}, {1, 2}, ""}},
      {"an object announced again starts a new world",
       Bytes(UpdateFrames(1, 0, {5, 9}) + UpdateFrames(2, 50, {9, 14})),
       {{9, 14}, {1, 2}, ""}},
      {"an update type without a handler",
       Bytes(UpdateFrames(1, 0, {5}) + unknown + UpdateFrames(2, 50, {7})),
       {{5}, {1}, "the server sent an update of type 3, which has no handler"},
       Outcome{{5, 7}, {1, 2}, ""}},
      {"a frame that does not parse",
       Bytes(UpdateFrames(1, 0, {5}) + Frame("\xff\xff\xff\xff") + UpdateFrames(2, 50, {7})),
       {{5}, {1}, "the server sent a message that does not parse"}},
      {"the removal of an object the replica lacks",
       Bytes(UpdateFrames(1, 0, {5}) + Framed(removal) + UpdateFrames(2, 50, {7})),
       {{5},
        {1},
        "the replica refused an update: removal of object 42, which the replica does not hold"}},
      // The read that applied the first update closes the broken stream
      // before the frame's end, where its acknowledgement was to leave.
      {"a length that can never complete",
       Bytes(UpdateFrames(1, 0, {5}) + LittleEndian32(0) + "abcd" + UpdateFrames(2, 50, {7})),
       {{5}, {}, "the connection to the server ended"}},
      // The server reads nothing after its close.
      {"the server's close",
       Bytes(UpdateFrames(1, 0, {5}), true),
       {{5}, {}, "the connection to the server ended"}},
  };
  for (const Sequence& sequence : sequences) {
    for (bool game : {false, true}) Run(sequence, game);
  }
}

}  // namespace
}  // namespace veldrin::client
