#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/protocol.h"
#include "loopback.h"
#include "protocols/command_reply.h"
#include "protocols/requests.h"
#include "protocols/update_dispatch.h"
#include "protocols/updates.h"

namespace veldrin::protocol {
namespace {

namespace tp = tesseract::protocol;

// The request as the server's reader sees it.
tp::Request Reparsed(const tp::Request& request) {
  tp::Request parsed;
  EXPECT_TRUE(parsed.ParseFromString(request.SerializeAsString()));
  return parsed;
}

TEST(Requests, EachOperationCarriesExactlyItsFields) {
  tp::Request call, trace, removal;
  BuildCallRequest(call, 7, "", "veldrin:get_config", "[1,\"a\"]");
  BuildInstallTraceRequest(trace, 8, "object://game/5");
  BuildRemoveTraceRequest(removal, 8);

  const tp::Request parsedCall = Reparsed(call);
  const tp::PostCommandRequest& c = parsedCall.GetExtension(tp::PostCommandRequest::extension);
  EXPECT_EQ(c.call_id(), 7);
  EXPECT_EQ(c.op(), tp::PostCommandRequest::CALL);
  EXPECT_TRUE(c.has_object());  // present although empty
  EXPECT_EQ(c.route(), "veldrin:get_config");
  EXPECT_EQ(c.args(), "[1,\"a\"]");

  const tp::Request t = Reparsed(trace);
  const auto& tr = t.GetExtension(tp::PostCommandRequest::extension);
  EXPECT_EQ(tr.op(), tp::PostCommandRequest::INSTALL_TRACE);
  EXPECT_TRUE(tr.has_route());
  EXPECT_FALSE(tr.has_object());
  EXPECT_FALSE(tr.has_args());

  const tp::Request r = Reparsed(removal);
  const auto& re = r.GetExtension(tp::PostCommandRequest::extension);
  EXPECT_EQ(re.op(), tp::PostCommandRequest::REMOVE_TRACE);
  EXPECT_EQ(re.call_id(), 8);
  EXPECT_FALSE(re.has_route() || re.has_object() || re.has_args());
}

TEST(Requests, AnAcknowledgementOfNothingStillWritesItsNumber) {
  tp::Request ack;
  BuildCallRequest(ack, 1, "o", "r", "{}");  // reuse: the builder starts afresh
  BuildFinishedUpdate(ack, 0);
  EXPECT_FALSE(ack.HasExtension(tp::PostCommandRequest::extension));
  EXPECT_EQ(ack.SerializeAsString(), std::string("\x08\x03\xba\x06\x02\x08\x00", 7));
}

struct RecordingHandler : RequestHandler, UpdateHandler {
  void OnPostCommandRequest(const tp::PostCommandRequest& r) override {
    seen.push_back("call " + r.route());
  }
  void OnFinishedUpdate(const tp::FinishedUpdate& f) override {
    seen.push_back("ack " + std::to_string(f.sequence_number()));
  }
  void OnBeginUpdate(const tp::BeginUpdate& b) override {
    seen.push_back("begin " + std::to_string(b.sequence_number()));
  }
  void OnSetServerTick(const tp::SetServerTick& t) override {
    seen.push_back("tick " + std::to_string(t.now()) + " " + std::to_string(t.interval()) + " " +
                   std::to_string(t.next_msg_time()));
  }
  void OnAllocObjects(const tp::AllocObjects& a) override {
    std::string text = "alloc";
    for (const auto& e : a.objects())
      text += " " + std::to_string(e.object_id()) + ":" + std::to_string(e.object_type());
    seen.push_back(text);
  }
  void OnUpdateObjectsInfo(const tp::UpdateObjectsInfo& i) override {
    seen.push_back("info " + std::to_string(i.update_count()) + " " +
                   std::to_string(i.remove_count()));
  }
  void OnUpdateObject(const tp::UpdateObject& o) override {
    seen.push_back("object " + std::to_string(o.object().object_id()) + " " +
                   std::to_string(o.object().value().GetExtension(Protocol::integer)));
  }
  void OnRemoveObjects(const tp::RemoveObjects& r) override {
    std::string text = "remove";
    for (uint32_t id : r.objects()) text += " " + std::to_string(id);
    seen.push_back(text);
  }
  void OnUpdateDebugShapes(const tp::UpdateDebugShapes& s) override {
    seen.push_back("shapes " + std::to_string(s.shapelist().coords_size()));
  }
  void OnEndUpdate() override { seen.push_back("end"); }
  void OnPostCommandReply(const tp::PostCommandReply& r) override {
    std::string json;
    seen.push_back("reply " + std::to_string(r.call_id()) + " " +
                   (UncompressReplyContent(r, json) ? json : "?"));
  }
  std::vector<std::string> seen;
};

TEST(Requests, DispatchGoesByType) {
  RecordingHandler handler;
  tp::Request request;
  BuildCallRequest(request, 1, "", "veldrin:ping", "[]");
  DispatchRequest(request, handler);
  BuildFinishedUpdate(request, 12);
  DispatchRequest(request, handler);
  EXPECT_EQ(handler.seen, (std::vector<std::string>{"call veldrin:ping", "ack 12"}));
}

TEST(CommandReplies, ContentIsOneRawSnappyBlockOfTheJsonText) {
  tp::Update update;
  BuildCommandReply(update, 3, tp::PostCommandReply::DONE, "{}");
  EXPECT_EQ(update.type(), tp::Update::PostCommandReply);
  const tp::PostCommandReply& reply = update.GetExtension(tp::PostCommandReply::extension);
  EXPECT_EQ(reply.call_id(), 3);
  EXPECT_EQ(reply.type(), tp::PostCommandReply::DONE);
  EXPECT_EQ(reply.content(), std::string("\x02\x04{}", 4));

  const std::string big(100000, 'a');
  BuildCommandReply(update, 4, tp::PostCommandReply::PROGRESS, "[\"" + big + "\"]");
  std::string json;
  ASSERT_TRUE(UncompressReplyContent(update.GetExtension(tp::PostCommandReply::extension), json));
  EXPECT_EQ(json, "[\"" + big + "\"]");
}

TEST(CommandReplies, ContentThatIsNotASnappyBlockIsRefused) {
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"absent", ""},
      {"plain text", "{\"a\":1}"},
      {"truncated", std::string("\x0a\x24hello", 7)},
      {"claims 2^31 bytes", std::string("\x80\x80\x80\x80\x08\x00", 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tp::PostCommandReply reply;
    reply.set_call_id(1);
    reply.set_content(c.content);
    std::string json = "untouched";
    EXPECT_FALSE(UncompressReplyContent(reply, json));
    EXPECT_EQ(json, "untouched");
  }
}

// Pushes the update the way the server does and reads it back the way the
// client does, over a real socket.
class UpdateSequenceTest : public ::testing::Test {
 protected:
  void Push(const tp::Update& update) { ASSERT_TRUE(sender_->Push(update)); }
  std::vector<std::string> Receive(size_t count) {
    SendQueue::Flush(sender_);
    RecordingHandler handler;
    testing::FakeTimer timer;
    const auto pass = [&] {
      google::protobuf::Arena arena;
      auto* update = google::protobuf::Arena::CreateMessage<tp::Update>(&arena);
      receiver_->Process<tp::Update>(
          *update, [&](const tp::Update& u) { return DispatchUpdate(u, handler); }, timer);
    };
    EXPECT_TRUE(net_.PollUntil([&] { return pass(), handler.seen.size() >= count; }));
    return handler.seen;
  }

  testing::Loopback net_;
  std::shared_ptr<SendQueue> sender_ = SendQueue::Create(net_.server, "server");
  std::shared_ptr<RecvQueue> receiver_ = std::make_shared<RecvQueue>(net_.client, "client");
  tp::Update update_;
};

TEST_F(UpdateSequenceTest, AnUpdateInWhichNothingHappenedIsFiveMessages) {
  BuildBeginUpdate(update_, 1);
  Push(update_);
  BuildSetServerTick(update_, 1000, GetTickInterval(50, 1.0f), GetNextMessageTime(50, 50));
  Push(update_);
  BuildUpdateObjectsInfo(update_, 0, 0);
  Push(update_);
  BuildUpdateDebugShapes(update_);
  Push(update_);
  BuildEndUpdate(update_);
  EXPECT_EQ(update_.ByteSizeLong(), 2u);
  Push(update_);
  EXPECT_EQ(Receive(5), (std::vector<std::string>{"begin 1", "tick 1000 50 50", "info 0 0",
                                                  "shapes 0", "end"}));
}

TEST_F(UpdateSequenceTest, StoreChangesComeBetweenTheClockAndTheShapesAndRepliesFollowTheEnd) {
  BuildBeginUpdate(update_, 9);
  Push(update_);
  BuildSetServerTick(update_, 2000, 100, 50);
  Push(update_);
  BuildAllocObjects(update_, {{4, 1}, {6, 5}});
  Push(update_);
  BuildUpdateObjectsInfo(update_, 2, 1);
  Push(update_);
  BuildUpdateObject(update_, 4, 1, 17);
  Push(update_);
  BuildUpdateObject(update_, 6, 5, 18).mutable_value()->SetExtension(Protocol::integer, 42);
  Push(update_);
  BuildRemoveObjects(update_, {2, 3});
  Push(update_);
  BuildUpdateDebugShapes(update_).add_coords()->set_x(1);
  update_.MutableExtension(tp::UpdateDebugShapes::extension)
      ->mutable_shapelist()
      ->mutable_coords(0)
      ->set_y(2);
  update_.MutableExtension(tp::UpdateDebugShapes::extension)
      ->mutable_shapelist()
      ->mutable_coords(0)
      ->set_z(3);
  Push(update_);
  BuildEndUpdate(update_);
  Push(update_);
  BuildCommandReply(update_, 5, tp::PostCommandReply::PROGRESS, "[1]");
  Push(update_);
  BuildCommandReply(update_, 5, tp::PostCommandReply::DONE, "[2]");
  Push(update_);
  EXPECT_EQ(Receive(11),
            (std::vector<std::string>{"begin 9", "tick 2000 100 50", "alloc 4:1 6:5", "info 2 1",
                                      "object 4 0", "object 6 42", "remove 2 3", "shapes 1", "end",
                                      "reply 5 [1]", "reply 5 [2]"}));
}

template <typename Encoder>
std::string Encoded(const Encoder& encoder) {
  std::string bytes(encoder.GetByteSize(), '\0');
  uint8_t* const begin = reinterpret_cast<uint8_t*>(bytes.data());
  EXPECT_EQ(encoder.Write(begin), begin + bytes.size());
  return bytes;
}

// Lengths of one, two and three bytes, and ids that encode as ten.
TEST(UpdateEncoders, AllocObjectsAreTheBytesOfTheBuiltEnvelope) {
  std::vector<AllocatedObject> many;
  for (int32_t id = 1; id <= 20000; ++id) many.emplace_back(id * 97, 1024 + id % 4);
  const struct {
    const char* name;
    std::vector<AllocatedObject> objects;
  } cases[] = {
      {"none", {}},
      {"one", {{1, 5}}},
      {"negative and extreme",
       {{-1, 5},
        {7, -3},
        {std::numeric_limits<int32_t>::max(), 0},
        {std::numeric_limits<int32_t>::min(), 1027}}},
      {"ten", std::vector<AllocatedObject>(many.begin(), many.begin() + 10)},
      {"twenty thousand", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tp::Update built;
    BuildAllocObjects(built, c.objects);
    EXPECT_EQ(Encoded(AllocObjectsEncoder(c.objects.data(), c.objects.size())),
              built.SerializeAsString());
  }
}

TEST(UpdateEncoders, AnUpdateObjectIsTheBytesOfTheBuiltEnvelope) {
  const struct {
    const char* name;
    int32_t id, type, timestamp;
    std::string text;  // the value, when not empty
  } cases[] = {
      {"empty value", 4, 1, 17, ""},
      {"negative numbers", -1, -2, std::numeric_limits<int32_t>::min(), "a"},
      {"a two-byte length", 5, 1024, 1, std::string(200, 'x')},
      {"a three-byte length", 6, 1027, 2, std::string(20000, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tp::Update built;
    Protocol::Object& object = BuildUpdateObject(built, c.id, c.type, c.timestamp);
    if (!c.text.empty()) object.mutable_value()->SetExtension(Protocol::string, c.text);
    const Protocol::Object state = object;
    EXPECT_EQ(Encoded(UpdateObjectEncoder(state)), built.SerializeAsString());
  }
  // Without a type, as an object may write itself.
  tp::Update built;
  Protocol::Object& object = BuildUpdateObject(built, 9, 0, 3);
  object.clear_object_type();
  const Protocol::Object state = object;
  EXPECT_EQ(Encoded(UpdateObjectEncoder(state)), built.SerializeAsString());
}

// The encoder writes the object's fields around the cell itself; protobuf's
// serialization of the same envelope is the reference. Each state goes
// through a fresh object and through one reused the way the streamer reuses
// its message (cell cleared, the other fields set again or not at all).
TEST(UpdateEncoders, AnUpdateObjectMatchesProtobufOverEveryCellKindAndOddObjects) {
  using Fill = std::function<void(Protocol::Object&)>;
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const auto header = [](int32_t id, int32_t type, int32_t timestamp) {
    return [=](Protocol::Object& o) {
      o.set_object_id(id);
      o.set_object_type(type);
      o.set_timestamp(timestamp);
    };
  };
  const auto withCell = [&](std::function<void(Protocol::Value&)> fill) {
    return [=](Protocol::Object& o) {
      header(3, 1005, 12)(o);
      fill(*o.mutable_value());
    };
  };
  std::vector<std::pair<std::string, Fill>> cases;
  for (int32_t n : {0, 1, 127, 128, 16383, 16384, -1, -128, kMax, kMin}) {
    cases.emplace_back("integer " + std::to_string(n),
                       withCell([n](Protocol::Value& v) { v.SetExtension(Protocol::integer, n); }));
  }
  const std::pair<const char*, std::function<void(Protocol::Value&)>> cells[] = {
      {"empty cell", [](Protocol::Value&) {}},
      {"integer and type id",
       [](Protocol::Value& v) {
         v.SetExtension(Protocol::integer, 5);
         v.set_type_id(2);
       }},
      {"type id alone", [](Protocol::Value& v) { v.set_type_id(0); }},
      {"integer and text",
       [](Protocol::Value& v) {
         v.SetExtension(Protocol::integer, 5);
         v.SetExtension(Protocol::string, "x");
       }},
      {"integer and an unknown field",
       [](Protocol::Value& v) {
         v.SetExtension(Protocol::integer, 5);
         v.mutable_unknown_fields()->AddVarint(1999, 1);
       }},
      {"integer cleared again",
       [](Protocol::Value& v) {
         v.SetExtension(Protocol::integer, 5);
         v.ClearExtension(Protocol::integer);
       }},
      {"text", [](Protocol::Value& v) { v.SetExtension(Protocol::string, std::string(300, 't')); }},
      {"boolean", [](Protocol::Value& v) { v.SetExtension(Protocol::boolean, true); }},
      {"float", [](Protocol::Value& v) { v.SetExtension(Protocol::singleprecision, -0.5f); }},
      {"double", [](Protocol::Value& v) { v.SetExtension(Protocol::doubleprecision, 1e300); }},
      {"reference", [](Protocol::Value& v) { v.SetExtension(Protocol::Ref::ref_object_id, 9); }},
      {"point",
       [](Protocol::Value& v) {
         veldrin::protocol::point3i* p = v.MutableExtension(Protocol::point3i);
         p->set_x(-1);
         p->set_y(0);
         p->set_z(kMax);
       }},
      {"record fields",
       [](Protocol::Value& v) {
         for (int i = 0; i < 3; ++i) {
           Protocol::Record::Entry* e = v.AddExtension(Protocol::Record::record_fields);
           e->set_field("f" + std::to_string(i));
           e->set_value(-i);
         }
       }},
      {"set update with nested cells",
       [](Protocol::Value& v) {
         Protocol::Set::Update* u = v.MutableExtension(Protocol::Set::extension);
         u->add_added()->SetExtension(Protocol::integer, 4);
         u->add_removed()->SetExtension(Protocol::string, "gone");
       }},
      {"an unknown field alone",
       [](Protocol::Value& v) { v.mutable_unknown_fields()->AddLengthDelimited(2001, "abc"); }},
  };
  for (const auto& [name, fill] : cells) cases.emplace_back(name, withCell(fill));
  cases.emplace_back("no cell", header(1, 2, 3));
  cases.emplace_back("extreme header", [&](Protocol::Object& o) {
    header(kMin, kMax, -1)(o);
    o.mutable_value()->SetExtension(Protocol::integer, kMin);
  });
  cases.emplace_back("no id", [](Protocol::Object& o) {
    o.set_timestamp(4);
    o.mutable_value()->SetExtension(Protocol::integer, 1);
  });
  cases.emplace_back("no timestamp and no type", [](Protocol::Object& o) {
    o.set_object_id(kMax);
    o.mutable_value()->SetExtension(Protocol::integer, 1);
  });
  cases.emplace_back("nothing at all", [](Protocol::Object&) {});
  cases.emplace_back("unknown fields on the object", [&](Protocol::Object& o) {
    header(6, 1, 2)(o);
    o.mutable_value()->SetExtension(Protocol::integer, 8);
    o.mutable_unknown_fields()->AddVarint(9, 77);
    o.mutable_unknown_fields()->AddLengthDelimited(15, "tail");
  });
  cases.emplace_back("a large cell", withCell([](Protocol::Value& v) {
                       v.SetExtension(Protocol::string, std::string(20000, 'L'));
                     }));

  Protocol::Object reused;
  for (const auto& [name, fill] : cases) {
    SCOPED_TRACE(name);
    Protocol::Object fresh;
    fill(fresh);
    reused.mutable_value()->Clear();
    fill(reused);
    for (const Protocol::Object* state : {&fresh, &reused}) {
      tp::Update built;
      built.set_type(tp::Update::UpdateObject);
      *built.MutableExtension(tp::UpdateObject::extension)->mutable_object() = *state;
      EXPECT_EQ(Encoded(UpdateObjectEncoder(*state)), built.SerializePartialAsString());
    }
  }
}

TEST(UpdateDispatch, TypesWithoutAHandlerAreReportedAsUnhandled) {
  RecordingHandler handler;
  tp::Update update;
  update.set_type(tp::Update::CommandReply);
  EXPECT_FALSE(DispatchUpdate(update, handler));
  update.set_type(tp::Update::DefineRemoteObject);
  EXPECT_FALSE(DispatchUpdate(update, handler));
  EXPECT_TRUE(handler.seen.empty());
}

TEST(UpdateClock, TickIntervalIsTheTruncatedProductOfIntervalAndSpeed) {
  const struct {
    int32_t tick;
    float speed;
    uint32_t interval;
  } cases[] = {
      {50, 1.0f, 50},
      {50, 2.0f, 100},
      {50, 0.33f, 16},
      {50, 0.0f, 0},
      {50, -1.0f, uint32_t(-50)},  // read back as signed by the client
      {50, std::numeric_limits<float>::quiet_NaN(), 0},
      {50, 1e30f, uint32_t(std::numeric_limits<int32_t>::max())},
      {50, -1e30f, uint32_t(std::numeric_limits<int32_t>::min())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(GetTickInterval(c.tick, c.speed), c.interval);
  }
  EXPECT_EQ(GetNextMessageTime(20, 50), 50u);
  EXPECT_EQ(GetNextMessageTime(80, 50), 80u);
}

}  // namespace
}  // namespace veldrin::protocol
