/*
 * Sends calls and traces from a client's core reactor through its remote router to a server's core
 * reactor and checks what the caller hears back. Most tests add a route on the server, call it,
 * attach a Heard with Listen and pump the Wire until the expected event is there. Where the moment
 * of the answer matters, the route stores its deferred in a variable of the test, which settles it
 * by hand. Two tests leave the wire out and give a ProtobufReactor or a ProtobufRouter a send
 * function that records or counts the messages.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <snappy.h>

#include "core/exception.h"
#include "core/tests/category_level.h"
#include "core/tests/log_file.h"
#include "lib/rpc/tests/rpc_fixture.h"
#include "lib/rpc/tests/wire.h"
#include "protocols/command_reply.h"

namespace veldrin::rpc {
namespace {

namespace proto = tesseract::protocol;
using testing::Outcome;
using testing::Wire;

// Everything a client deferred reported, in order.
struct Heard {
  // One list for all kinds, each entry marked by its prefix, so the order of progress and outcome
  // can be compared as well.
  std::vector<std::string> events;
  // True once the last event is an outcome; 9 is the length of "progress:". With no events it is
  // false, so it can be asked from the start of a pump.
  bool settled() const { return !events.empty() && events.back().compare(0, 9, "progress:") != 0; }
};

// The JSON callbacks get a parsed node and Write gives its compact form, so a spaced text such as
// { "error": "x" } is heard as fail:{"error":"x"}. The callbacks refer to heard, which has to live
// as long as they can run.
void Listen(ReactorDeferred& deferred, Heard& heard) {
  deferred.Progress(ReactorDeferred::JsonCb(
      [&heard](const json::Node& n) { heard.events.push_back("progress:" + n.Write()); }));
  deferred.Done(ReactorDeferred::JsonCb(
      [&heard](const json::Node& n) { heard.events.push_back("done:" + n.Write()); }));
  deferred.Fail(ReactorDeferred::JsonCb(
      [&heard](const json::Node& n) { heard.events.push_back("fail:" + n.Write()); }));
}

// A Function carries its own call_id, which some tests read back to forge a reply or to build an
// expected text. Arguments that do not parse fail the test here.
Function Call(const std::string& route, const std::string& args = "[]") {
  Function fn;
  fn.route = route;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(args, fn.args, error)) << error;
  return fn;
}

// Despite the name, arrays are taken too, as in "[2]".
json::Node Object(const std::string& text) {
  json::Node node;
  std::string error;
  EXPECT_TRUE(json::Node::Parse(text, node, error)) << error;
  return node;
}

class RemoteCallTest : public ::testing::Test {
 protected:
  // Calls through the client's core reactor, which has nothing but the
  // remote router, and pumps until the call settles.
  Heard CallServer(const Function& fn) {
    // For routes that settle on their own: the callbacks refer to this local, and a call that
    // stays open is reported by the check on the pump. Listening after the call loses nothing but
    // earlier progress values, since a late listener still hears the last one and the outcome.
    Heard heard;
    const ReactorDeferredPtr deferred = wire_.clientCore.Call(fn);
    Listen(*deferred, heard);
    EXPECT_TRUE(wire_.PumpUntil([&] { return heard.settled(); }));
    return heard;
  }

  Wire wire_;
};

TEST_F(RemoteCallTest, ASynchronousServerRouteAnswersWithOneDone) {
  wire_.serverCore.AddRoute("echo", [](const Function& fn) {
    json::Node result;
    result.Set("args", fn.args);
    // The caller may be null, so the route checks it; player_1 in the answer shows that the
    // session reached the handler.
    result.Set<std::string>("player", fn.caller ? fn.caller->player_id : "nobody");
    return result;
  });
  const Function fn = Call("echo", R"([1,"two",{"three":3}])");
  const Heard heard = CallServer(fn);
  EXPECT_EQ(heard.events,
            std::vector<std::string>{R"(done:{"args":[1,"two",{"three":3}],"player":"player_1"})"});
  EXPECT_EQ(wire_.router->GetPendingCount(), 0u);
  // The whole call took a single reply message, with no separate progress or acknowledgement.
  EXPECT_EQ(wire_.repliesSeen, 1);
}

TEST_F(RemoteCallTest, ProgressTravelsInOrderAndALateListenerHearsTheLastValueFirst) {
  // Keeps the server's deferreds so the test can drive them after the route has returned.
  std::vector<ReactorDeferredPtr> work;
  wire_.serverCore.AddRoute("slow", [&work](const Function&) {
    auto deferred = std::make_shared<ReactorDeferred>("slow");
    deferred->Notify(Object(R"({"step":0})"));  // before the reactor listens
    work.push_back(deferred);
    return deferred;
  });
  Heard heard;
  const ReactorDeferredPtr deferred = wire_.clientCore.Call(Call("slow"));
  Listen(*deferred, heard);
  // Once the first progress is heard the route has run and the reactor is listening. Only then
  // does work[0] exist, and only then is each further value sent on its own instead of being
  // replaced by the next.
  ASSERT_TRUE(wire_.PumpUntil([&] { return heard.events.size() == 1; }));
  ASSERT_EQ(work.size(), 1u);
  work[0]->Notify(Object(R"({"step":1})"));
  work[0]->Notify(Object(R"([2])"));
  work[0]->Resolve(Object(R"({"result":"ok"})"));
  ASSERT_TRUE(wire_.PumpUntil([&] { return heard.settled(); }));
  EXPECT_EQ(heard.events,
            (std::vector<std::string>{R"(progress:{"step":0})", R"(progress:{"step":1})",
                                      "progress:[2]", R"(done:{"result":"ok"})"}));
  EXPECT_EQ(wire_.router->GetPendingCount(), 0u);
}

// A server route that notifies and settles before the reactor listens:
// the client hears the progress, then the outcome.
TEST_F(RemoteCallTest, ProgressOfACallSettledAtOnceCrossesBeforeItsOutcome) {
  wire_.serverCore.AddRoute("quick", [](const Function&) {
    auto deferred = std::make_shared<ReactorDeferred>("quick");
    deferred->Notify(Object(R"({"step":0})"));
    deferred->Notify(Object(R"({"step":1})"));
    deferred->Resolve(Object(R"({"result":"ok"})"));
    return deferred;
  });
  const Heard heard = CallServer(Call("quick"));
  // Step 0 is missing because a deferred keeps only its last progress value for those who listen
  // late.
  EXPECT_EQ(heard.events,
            (std::vector<std::string>{R"(progress:{"step":1})", R"(done:{"result":"ok"})"}));
}

// The text a client deferred holds is the server's outcome as its node
// writes, whatever form the server's text had; text that is no JSON
// crosses as an empty object.
TEST_F(RemoteCallTest, OutcomesCrossInTheFormTheirNodesWrite) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kError);
  std::vector<ReactorDeferredPtr> work;
  wire_.serverCore.AddRoute("later", [&work](const Function&) {
    work.push_back(std::make_shared<ReactorDeferred>("later"));
    return work.back();
  });
  enum class Settle { Notify, Resolve, Reject };
  struct Case {
    Settle settle;
    std::string server;
    std::string client;
  };
  // The second column is the first after one parse and one write: spaces go, 1.0 becomes 1, 2e0
  // becomes 2, 0.50 becomes 0.5, -0 loses its sign and an escaped slash its backslash.
  const Case cases[] = {
      {Settle::Resolve, R"([1,"x",{"y":null,"z":[]}])", R"([1,"x",{"y":null,"z":[]}])"},
      {Settle::Resolve, R"({ "success": "true", "msg" : "ok" })",
       R"({"success":"true","msg":"ok"})"},
      {Settle::Resolve, "[1.0, 2e0, 0.50, -0]", "[1,2,0.5,0]"},
      {Settle::Resolve, R"(["A\/"])", R"(["A/"])"},
      {Settle::Resolve, "not json", "{}"},
      {Settle::Reject, R"({"error" : "no"})", R"({"error":"no"})"},
      {Settle::Notify, "[ 3 ]", "[3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    // Held by the callbacks: a call left waiting outlives the loop.
    const auto heard = std::make_shared<std::string>();
    const ReactorDeferredPtr deferred = wire_.clientCore.Call(Call("later"));
    const auto hear = [heard](const std::string& text) { *heard = text; };
    deferred->Progress(ReactorDeferred::ProgressCb(hear));
    deferred->Done(ReactorDeferred::DoneCb(hear));
    deferred->Fail(ReactorDeferred::FailCb(hear));
    // The server's deferred can be settled only after the request has arrived and the route has
    // stored it.
    ASSERT_TRUE(wire_.PumpUntil([&] { return work.size() == 1; }));
    switch (c.settle) {
      case Settle::Notify:
        work[0]->Notify(c.server);
        break;
      case Settle::Resolve:
        work[0]->Resolve(c.server);
        break;
      case Settle::Reject:
        work[0]->Reject(c.server);
        break;
    }
    ASSERT_TRUE(wire_.PumpUntil([&] { return !heard->empty(); }));
    EXPECT_EQ(*heard, c.client);
    // Emptied so that a size of one in the next round means that round's own call has arrived.
    work.clear();
  }
  size_t parseErrors = 0;
  for (const auto& entry : log.Entries()) {
    // rfind from position 0 can match only at the start of the message.
    parseErrors +=
        entry.message.rfind("critical error parsing json content Done handler: ", 0) == 0;
  }
  // One line, from the server's side for "not json". The client receives {}, which parses, so it
  // adds none.
  EXPECT_EQ(parseErrors, 1u);
}

TEST_F(RemoteCallTest, ServerFailuresComeBackAsOneFailCarryingError) {
  // The return type is written out because a lambda that only throws would deduce void, and this
  // route is meant to stand for one that returns a bool.
  wire_.serverCore.AddRoute(
      "throws", [](const Function&) -> bool { throw std::runtime_error("handler \"broke\""); });
  // A route that returns false counts as a failure, and the error is made from the route's name.
  wire_.serverCore.AddRoute("refuses", [](const Function&) { return false; });
  // Kept in a variable because the expected text contains its call_id.
  const Function unserved = Call("nobody");
  struct Case {
    Function fn;
    std::string heard;
  };
  const Case cases[] = {
      {unserved, R"(fail:{"error":"could not dispatch [function fn:)" +
                     std::to_string(unserved.call_id) + R"( route:nobody]"})"},
      {Call("throws"), R"(fail:{"error":"handler \"broke\""})"},
      {Call("refuses"), R"(fail:{"error":"refuses returned false"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fn.route);
    EXPECT_EQ(CallServer(c.fn).events, std::vector<std::string>{c.heard});
  }
  // Methods travel with their object; the server asks no route for them.
  Function method = Call("refuses");
  // The route "refuses" exists, yet with an object set the call is a method call, so the error is
  // about dispatching and not about the route's false.
  method.object = "object://game/7";
  const Heard heard = CallServer(method);
  ASSERT_EQ(heard.events.size(), 1u);
  EXPECT_NE(heard.events[0].find("could not dispatch [method obj:object://game/7"),
            std::string::npos);
  EXPECT_EQ(wire_.router->GetPendingCount(), 0u);
}

// JSON text is UTF-8: a server's answer with other bytes, its own or a
// failure echoing the caller's, fails the caller's call with the refusal,
// and the server writes the line; UTF-8 crosses as it is.
TEST_F(RemoteCallTest, AnAnswerThatIsNotUtf8FailsThePeersCallWithALine) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kError);
  wire_.serverCore.AddRoute("name", [](const Function& fn) {
    json::Node reply;
    // The first argument chooses the answer: true gives a UTF-8 name, false one that ends in a
    // lone lead byte.
    reply.Set<std::string>("name", fn.args.Get<bool>(0u) ? "Zo\xc3\xab \xe7\x81\xab" : "Zo\xeb");
    return reply;
  });
  // Here the bad bytes come from the exception's text, which becomes the error of the failure.
  wire_.serverCore.AddRoute(
      "throws", [](const Function&) -> bool { throw std::runtime_error("no file a\xff\xfe"); });
  const std::string kRefused =
      R"(fail:{"error":"answer refused: a text that is not UTF-8 has no JSON form"})";
  EXPECT_EQ(CallServer(Call("name", "[false]")).events, std::vector<std::string>{kRefused});
  EXPECT_EQ(CallServer(Call("throws")).events, std::vector<std::string>{kRefused});
  // The route's name is not UTF-8 and nobody serves it. The request still crosses, and what is
  // refused is the server's error text, which quotes the name.
  EXPECT_EQ(CallServer(Call("nobody\xff")).events, std::vector<std::string>{kRefused});
  EXPECT_EQ(CallServer(Call("name", "[true]")).events,
            std::vector<std::string>{"done:{\"name\":\"Zo\xc3\xab \xe7\x81\xab\"}"});
  size_t lines = 0;
  for (const auto& entry : log.Entries()) {
    lines += entry.level == 1 &&
             entry.message.find(" answer refused: a text that is not UTF-8 has no JSON form") !=
                 std::string::npos;
  }
  // One line for each refused answer. The client receives the refusal as an ordinary failure in
  // valid UTF-8 and writes no second line for it.
  EXPECT_EQ(lines, 3u);
  EXPECT_EQ(wire_.router->GetPendingCount(), 0u);
}

TEST_F(RemoteCallTest, BadRepliesRejectOrAreDroppedAndOtherCallsGoOn) {
  veldrin::testing::LogFile log;
  veldrin::testing::ScopedCategoryLevel level(log::categories.rpc, log::kInfo);
  std::vector<ReactorDeferredPtr> work;
  wire_.serverCore.AddRoute("later", [&work](const Function&) {
    work.push_back(std::make_shared<ReactorDeferred>("later"));
    return work.back();
  });

  // Forged replies from the server for calls the client is waiting for.
  const auto forged = [](int32_t id, const std::string& content) {
    // The builder makes a well-formed reply with "{}" as its content, and then the content is
    // replaced as it stands, so bytes the builder would never produce can be sent.
    proto::Update update;
    protocol::BuildCommandReply(update, id, proto::PostCommandReply::DONE, "{}");
    update.MutableExtension(proto::PostCommandReply::extension)->set_content(content);
    return update;
  };
  // A hundred thousand arrays inside one another: balanced brackets, but nested too deep to be
  // accepted.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  // These two are compressed properly, so they pass the decompression and are refused only
  // afterwards.
  std::string compressedDeep, compressedScalar;
  snappy::Compress(deep.data(), deep.size(), &compressedDeep);
  snappy::Compress("42", 2, &compressedScalar);
  // A varint claiming 2^32 bytes in front of nothing.
  const std::string forgedLength("\x80\x80\x80\x80\x10", 5);
  struct Case {
    const char* what;
    std::string content;
    // Null where only the shape of the failure is checked and not its wording.
    const char* error;
  };
  const Case cases[] = {
      {"empty", "", "could not decompress command reply content buffer"},
      {"forged length", forgedLength, "could not decompress command reply content buffer"},
      {"not snappy", "plain text", "could not decompress command reply content buffer"},
      {"scalar", compressedScalar, nullptr},
      {"too deep", compressedDeep, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Heard heard;
    const Function fn = Call("later");
    const ReactorDeferredPtr deferred = wire_.clientCore.Call(fn);
    Listen(*deferred, heard);
    // The forged reply carries the id of a call the client is waiting for, so it is taken as that
    // call's answer. The route "later" never settles by itself, so no real answer competes with
    // it.
    wire_.SendUpdate(forged(fn.call_id, c.content));
    ASSERT_TRUE(wire_.PumpUntil([&] { return heard.settled(); }));
    ASSERT_EQ(heard.events.size(), 1u);
    // 15 is the length of fail:{"error":" and the rest is compared only where a wording is given.
    EXPECT_EQ(heard.events[0].compare(0, 15, R"(fail:{"error":")"), 0) << heard.events[0];
    if (c.error) {
      EXPECT_EQ(heard.events[0], std::string(R"(fail:{"error":")") + c.error + "\"}");
    }
  }

  // A reply for an id nobody waits for is logged and changes nothing.
  Heard waiting;
  const ReactorDeferredPtr pending = wire_.clientCore.Call(Call("later"));
  Listen(*pending, waiting);
  const size_t pendingBefore = wire_.router->GetPendingCount();
  const int repliesBefore = wire_.repliesSeen;
  wire_.SendUpdate(forged(-77, "x"));
  // No callback hears a reply with an unknown id, so the count of replies is what tells that it
  // has arrived.
  ASSERT_TRUE(wire_.PumpUntil([&] { return wire_.repliesSeen == repliesBefore + 1; }));
  EXPECT_EQ(wire_.router->GetPendingCount(), pendingBefore);
  bool logged = false;
  for (const auto& entry : log.Entries()) {
    logged = logged ||
             (entry.level == 1 && entry.message == "received reply with unknown call id '-77'");
  }
  EXPECT_TRUE(logged);

  // The server's deferreds still answer their own calls.
  work.back()->Resolve(Object("[true]"));
  // The call that was open when the stray reply came in still gets its own answer over the same
  // connection.
  ASSERT_TRUE(wire_.PumpUntil([&] { return waiting.settled(); }));
  EXPECT_EQ(waiting.events, std::vector<std::string>{"done:[true]"});
}

TEST_F(RemoteCallTest, RequestsAndRepliesTooLargeForAFrameFailCleanly) {
  // Letters in no pattern: snappy leaves them about as large as they are.
  std::string noise(protocol::SEND_BUFFER_SIZE + 16, 'a');
  // A fixed seed gives the same letters on each run. The unsigned arithmetic wraps by definition,
  // and the letter comes from the upper half of the state because the low bits of such a generator
  // repeat quickly; the lowest one merely alternates.
  uint32_t state = 12345;
  for (char& c : noise) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>('a' + (state >> 16) % 26);
  }
  wire_.serverCore.AddRoute("huge", [&noise](const Function&) {
    json::Node result;
    result.Set<std::string>("text", noise);
    return result;
  });
  json::Node args(json::JSON_ARRAY);
  args.Add(noise);
  Function big = Call("huge");
  big.args = args;
  Heard refused;
  const ReactorDeferredPtr deferred = wire_.clientCore.Call(big);
  Listen(*deferred, refused);
  // Checked without pumping: the call is already rejected when it returns, and no entry for it
  // stays pending.
  EXPECT_EQ(refused.events, std::vector<std::string>{R"(fail:{"error":"request too large"})"});
  EXPECT_EQ(wire_.router->GetPendingCount(), 0u);

  // Here the request is small and the answer is too large, so the server sends a short failure in
  // its place and the caller is not left waiting.
  EXPECT_EQ(CallServer(Call("huge")).events,
            std::vector<std::string>{R"(fail:{"error":"reply too large"})"});
  // The connection goes on.
  wire_.serverCore.AddRoute("small", [](const Function&) { return std::string("fine"); });
  // A route that returns a string answers in the message form, with the string as "msg".
  EXPECT_EQ(CallServer(Call("small")).events,
            std::vector<std::string>{R"(done:{"success":"true","msg":"fine"})"});
}

TEST_F(RemoteCallTest, ServerSideBadRequestsAreAnsweredWithFail) {
  std::vector<proto::Update> sent;
  CoreReactor core;
  int handled = 0;
  core.AddRoute("x", [&handled](const Function&) { ++handled; });
  // The send function stores each reply and reports success, so the replies can be read without a
  // connection.
  auto reactor = std::make_shared<ProtobufReactor>(core, [&sent](const proto::Update& update) {
    sent.push_back(update);
    return true;
  });
  // Replies carry their content compressed, so it is unpacked before the texts are compared.
  const auto replyText = [](const proto::Update& update) {
    std::string json;
    EXPECT_TRUE(protocol::UncompressReplyContent(
        update.GetExtension(proto::PostCommandReply::extension), json));
    return json;
  };
  proto::Request request;
  protocol::BuildCallRequest(request, 9, "", "x", "not json");
  EXPECT_FALSE(
      reactor->Dispatch(nullptr, request.GetExtension(proto::PostCommandRequest::extension)));
  // 7 is valid JSON but a bare number, and as arguments it is refused with the same error as text
  // that does not parse.
  protocol::BuildCallRequest(request, 10, "", "x", "7");
  EXPECT_FALSE(
      reactor->Dispatch(nullptr, request.GetExtension(proto::PostCommandRequest::extension)));
  // Bad arguments are refused before the route is looked up and run, and each refusal still sends
  // its caller one reply.
  EXPECT_EQ(handled, 0);
  ASSERT_EQ(sent.size(), 2u);
  const proto::PostCommandReply& first = sent[0].GetExtension(proto::PostCommandReply::extension);
  EXPECT_EQ(first.call_id(), 9);
  EXPECT_EQ(first.type(), proto::PostCommandReply::FAIL);
  EXPECT_EQ(replyText(sent[0]),
            R"({"error":"args in protobuf reactor are not valid json: not json"})");
  EXPECT_EQ(replyText(sent[1]), R"({"error":"args in protobuf reactor are not valid json: 7"})");

  // A removal nobody traced is still asked of the core reactor and answered.
  sent.clear();
  protocol::BuildRemoveTraceRequest(request, 11);
  // Dispatch returns true and the reply is DONE even though there was no such trace; the caller
  // learns that from the message alone. The gap before the bracket in that message is the address,
  // which is empty here.
  EXPECT_TRUE(
      reactor->Dispatch(nullptr, request.GetExtension(proto::PostCommandRequest::extension)));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetExtension(proto::PostCommandReply::extension).type(),
            proto::PostCommandReply::DONE);
  EXPECT_EQ(replyText(sent[0]),
            R"({"success":"true","msg":"could not remove trace[untrace 11 ]"})");
}

// Serves traces of any address with a deferred the test drives, and
// records the removals it is asked for.
class HeldTraces : public IRouter {
 public:
  // The deferred is returned unsettled and also kept, so the test can send values through it
  // later.
  ReactorDeferredPtr InstallTrace(const Trace& trace) override {
    held.push_back(std::make_shared<ReactorDeferred>(ToString(trace)));
    return held.back();
  }
  ReactorDeferredPtr RemoveTrace(const UnTrace& untrace) override {
    removed.push_back(ToString(untrace));
    // Lets go of every held trace whichever id was asked for, which is enough for a test that has
    // one trace open at a time.
    held.clear();
    auto done = std::make_shared<ReactorDeferred>("removed");
    done->ResolveWithMsg("removed");
    return done;
  }
  std::vector<ReactorDeferredPtr> held;
  std::vector<std::string> removed;
};

TEST_F(RemoteCallTest, TracesCrossOnlyWhenEnabledAndEndOnTheServerWhenRemoved) {
  auto traces = std::make_shared<HeldTraces>();
  wire_.serverCore.AddRouter(traces);
  EXPECT_THROW(wire_.clientCore.InstallTrace(Trace(nullptr, NextCallId(), "object://game/3")),
               core::Exception);
  // Gives a request that was wrongly sent the time to arrive, so that the count of zero means
  // something.
  wire_.PumpAWhile();
  EXPECT_EQ(wire_.requestsSeen, 0);

  // Remote traces stay allowed until this object leaves the scope at the end of the test.
  testing::ScopedRemoteTraces enabled;
  // Drawn by hand because the trace's name, its removal and the expected texts all need the same
  // id.
  const int32_t id = NextCallId();
  Heard heard;
  const ReactorDeferredPtr trace =
      wire_.clientCore.InstallTrace(Trace(nullptr, id, "object://game/3"));
  EXPECT_EQ(trace->GetName(), "remote " + std::to_string(id) + " object://game/3");
  Listen(*trace, heard);
  ASSERT_TRUE(wire_.PumpUntil([&] { return traces->held.size() == 1; }));
  traces->held[0]->Notify(Object(R"({"v":1})"));
  traces->held[0]->Notify(Object(R"({"v":2})"));
  ASSERT_TRUE(wire_.PumpUntil([&] { return heard.events.size() == 2; }));
  EXPECT_EQ(heard.events, (std::vector<std::string>{R"(progress:{"v":1})", R"(progress:{"v":2})"}));

  // The address is left empty: the id is enough for the router, which fills in the address it was
  // given at the install, as the server's record below shows.
  const ReactorDeferredPtr removal = wire_.clientCore.RemoveTrace(UnTrace(nullptr, id, ""));
  EXPECT_EQ(removal->GetName(), "remove trace");
  // The removal and the trace itself are both done before anything is pumped, so the client does
  // not wait for the server to agree.
  EXPECT_EQ(Outcome(*removal), R"(done: { "success": "true", "msg" : "trace )" +
                                   std::to_string(id) + R"( removed" })");
  EXPECT_EQ(heard.events.back(), R"(done:{"success":"true","msg":"trace removed"})");
  EXPECT_EQ(wire_.router->GetPendingCount(), 0u);
  // The server hears of it under the address the trace followed.
  ASSERT_TRUE(wire_.PumpUntil([&] { return !traces->removed.empty(); }));
  EXPECT_EQ(traces->removed,
            std::vector<std::string>{"[untrace " + std::to_string(id) + " object://game/3]"});
  // The reactor has forgotten the trace too, so no later value would be sent for it.
  EXPECT_EQ(wire_.reactor->GetClientTraceCount(), 0u);

  // An id that is not pending sends nothing.
  const int requests = wire_.requestsSeen;
  EXPECT_EQ(wire_.clientCore.RemoveTrace(UnTrace(nullptr, 12345, ""))->GetName(), "remove trace");
  wire_.PumpAWhile();
  EXPECT_EQ(wire_.requestsSeen, requests);
}

TEST_F(RemoteCallTest, APeerThatClosesMidCallLeavesTheCallWaiting) {
  ReactorDeferredPtr kept;
  wire_.serverCore.AddRoute("later", [&kept](const Function&) {
    kept = std::make_shared<ReactorDeferred>("later");
    return kept;
  });
  auto heard = std::make_shared<Heard>();
  ReactorDeferredPtr deferred = wire_.clientCore.Call(Call("later"));
  Listen(*deferred, *heard);
  ASSERT_TRUE(wire_.PumpUntil([&] { return wire_.requestsSeen == 1; }));
  // Closes the client's end while the server still holds the call's deferred unsettled.
  wire_.net.ResetClient();
  // The server's answer finds no connection; nothing breaks on either side.
  kept->ResolveWithMsg("too late");
  wire_.PumpAWhile();
  EXPECT_TRUE(heard->events.empty());
  // Losing the connection rejects nothing: the call stays pending until its router goes away.
  EXPECT_EQ(wire_.router->GetPendingCount(), 1u);
  // The pending call lives as long as the router or the test holds its deferred. The core reactor
  // lets go of the router, the wire drops it and the test drops its own pointer; after the last of
  // these the deferred is destroyed and rejects.
  wire_.clientCore.SetRemoteRouter(nullptr);
  wire_.router.reset();
  deferred.reset();
  EXPECT_EQ(heard->events,
            std::vector<std::string>{
                R"(fail:{"error":"promise destroyed with no resolve or reject call"})"});
}

TEST(ProtobufRouter, GoingAwayWithCallsPendingRejectsThemAndSendsNothing) {
  int sent = 0;
  // The send function only counts and reports success, so both requests look sent and stay pending
  // with no one to answer.
  auto router = std::make_shared<ProtobufRouter>([&sent](const proto::Request&) {
    ++sent;
    return true;
  });
  // Filled when the router is reset, after the block below has ended, so they are declared outside
  // it.
  Heard call, trace;
  {
    // These pointers end with the block, which leaves the router as the holder of both deferreds;
    // resetting it then destroys them.
    const ReactorDeferredPtr c = router->Call(Call("x"));
    // Installed on the router itself, the trace needs no ScopedRemoteTraces, unlike one that goes
    // through a core reactor.
    const ReactorDeferredPtr t = router->InstallTrace(Trace(nullptr, NextCallId(), "a"));
    Listen(*c, call);
    Listen(*t, trace);
  }
  EXPECT_EQ(sent, 2);
  router.reset();
  EXPECT_EQ(call.events,
            std::vector<std::string>{
                R"(fail:{"error":"promise destroyed with no resolve or reject call"})"});
  EXPECT_EQ(trace.events, call.events);
  EXPECT_EQ(sent, 2);  // no REMOVE_TRACE from a router that is gone
}

}  // namespace
}  // namespace veldrin::rpc
