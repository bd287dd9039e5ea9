// The server's routes as a client reaches them: every call goes through a
// protobuf reactor over the simulation's core reactor, as the client's
// requests do, and its replies are read back as the client reads them.
// Also the debug view the routes switch, and the server stepping on after
// bad calls.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <luabind/luabind.hpp>

#include "core/config.h"
#include "core/log.h"
#include "csg/point.h"
#include "dm/store.h"
#include "lib/json/node.h"
#include "lib/lua/script_host/script_host.h"
#include "lib/rpc/protobuf_reactor.h"
#include "lib/rpc/request.h"
#include "om/components/mob.h"
#include "om/entity.h"
#include "om/error_browser_record.h"
#include "protocols/command_reply.h"
#include "protocols/veldrin.pb.h"
#include "simulation/jobs/a_star_path_finder.h"
#include "simulation/jobs/entity_job_scheduler.h"
#include "simulation/jobs/tasklet.h"
#include "simulation/server_diagnostics.h"
#include "simulation/spatial_cache.h"
#include "simulation/tests/box_tracker.h"
#include "simulation/tests/grid_world.h"
#include "simulation/tests/server_routes_fixture.h"

namespace veldrin::simulation::testing {
namespace {

namespace proto = tesseract::protocol;
using csg::Point3i;

// A job that only counts its turns and draws one line.
class CountingJob : public Tasklet {
 public:
  explicit CountingJob(TaskScheduler& scheduler) : Tasklet(scheduler, "counting job") {}
  std::string GetProgress() const override { return ""; }
  void Work(int now, bool flag) override {
    Tasklet::Work(now, flag);
    // Each turn is kept with both arguments, so a test can tell how often the job ran and also
    // with which loop count and flag.
    turns.emplace_back(now, flag);
  }
  // One line per job lets a test read from line_size() how many of these jobs were drawn.
  void EncodeDebugShapes(protocol::shapelist* shapes) override { shapes->add_line(); }

  std::vector<std::pair<int, bool>> turns;
};

TEST_F(ServerRoutesTest, MessageAndCompletedRoutesAnswerAtOnce) {
  struct Case {
    const char* route;
    const char* args;
    std::string msg;
  };
  // The rows run in order on one simulation: the second row of each toggle expects OFF only
  // because the row before it left the switch ON. Moving or dropping one of a pair turns the
  // other's expected text round.
  const Case cases[] = {
      {"veldrin:toggle_debug_nodes", "[]", "debug nodes turned ON"},
      {"veldrin:toggle_debug_nodes", "[]", "debug nodes turned OFF"},
      {"veldrin:toggle_step_paths", "[]", "single step path finding turned ON"},
      {"veldrin:toggle_step_paths", "[]", "single step path finding turned OFF"},
      {"veldrin:step_topology", "[]", "veldrin:step_topology completed"},
      {"veldrin:step_path_with_jobid", "[123456]", "veldrin:step_path_with_jobid completed"},
      {"veldrin:dump_pathfinder_with_jobid", "[7]", "veldrin:dump_pathfinder_with_jobid completed"},
      {"veldrin:debug_navgrid", R"({"mode": "none"})", "veldrin:debug_navgrid completed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const Reply reply = Call(c.route, c.args);
    EXPECT_EQ(reply.type, proto::PostCommandReply::DONE);
    // The member is read as text, so the word true is expected; a reply without it would read as
    // "" and fail.
    EXPECT_EQ(reply.node.Get<std::string>("success", ""), "true");
    EXPECT_EQ(reply.node.Get<std::string>("msg", ""), c.msg);
  }
  // The toggles log what they answer.
  EXPECT_EQ(LogTextsWith("debug nodes turned ON").size(), 1u);
  EXPECT_EQ(LogTextsWith("single step path finding turned OFF").size(), 1u);
  ExpectStepping();
}

TEST_F(ServerRoutesTest, TogglesAndJobIdsSetTheDebugView) {
  // A reference to the live view: the checks below see what each route changed without fetching it
  // again, and the loop can write to it directly.
  DebugView& view = sim_->GetDiagnostics().GetDebugView();
  // Stepping twice ends with both off, whatever the nodes were before.
  Call("veldrin:toggle_debug_nodes");
  // The nodes have to be on at this point, or the last check of this block could not show that the
  // step toggle turned them off.
  ASSERT_TRUE(view.showNodes);
  Call("veldrin:toggle_step_paths");
  EXPECT_TRUE(sim_->IsSingleStepPathfinding());
  Call("veldrin:toggle_step_paths");
  EXPECT_FALSE(sim_->IsSingleStepPathfinding());
  EXPECT_FALSE(view.showNodes);

  Call("veldrin:dump_pathfinder_with_jobid", "[7]");
  EXPECT_TRUE(view.showNodes);
  EXPECT_EQ(view.jobId, 7);
  // Turning the nodes off also drops the job filter, from 7 back to -1, the value under which
  // every job is drawn.
  Call("veldrin:toggle_debug_nodes");
  EXPECT_FALSE(view.showNodes);
  EXPECT_EQ(view.jobId, -1);

  // An id no job has only changes the id; arguments that are no job id
  // read as 0.
  struct Case {
    const char* args;
    int32_t id;
  };
  // The rows that read as 0 are a string, a fraction, which is not rounded to 2 or 3, an object,
  // an empty array and a number too large for int32_t.
  for (const Case& c : {Case{"[999999]", 999999}, Case{R"(["seven"])", 0}, Case{"[2.5]", 0},
                        Case{R"({"id": 5})", 0}, Case{"[]", 0}, Case{"[1e20]", 0}}) {
    SCOPED_TRACE(c.args);
    // Put back to -1 before each row, since several rows in a run expect 0 and would otherwise
    // pass on the value the row before them left.
    view.jobId = -1;
    const Reply reply = Call("veldrin:step_path_with_jobid", c.args);
    EXPECT_EQ(reply.node.Get<std::string>("msg", ""), "veldrin:step_path_with_jobid completed");
    EXPECT_EQ(view.jobId, c.id);
    // Unlike the dump route, which turns the nodes on along with setting the id, this route leaves
    // both switches as they were.
    EXPECT_FALSE(view.showNodes);
    EXPECT_FALSE(sim_->IsSingleStepPathfinding());
  }

  // A live job takes one turn at the loop count, single-stepped.
  auto job = std::make_shared<CountingJob>(sim_->GetJobs().GetJobList());
  Call("veldrin:step_path_with_jobid", "[" + std::to_string(job->GetId()) + "]");
  // No step is passed between the call and this check, so the single turn was given by the route
  // itself, and the loop count compared next is still the one the job was handed.
  ASSERT_EQ(job->turns.size(), 1u);
  EXPECT_EQ(job->turns[0], std::make_pair(int(sim_->GetLoopCount()), true));
  EXPECT_EQ(view.jobId, job->GetId());
  ExpectStepping();
}

TEST_F(ServerRoutesTest, DebugNavGridTakesItsArgumentsBareOrInAnArray) {
  DebugView& view = sim_->GetDiagnostics().GetDebugView();
  struct Case {
    const char* args;
    std::string mode;
    Point3i cursor;
  };
  // The rows share one view, so their order matters. A mode without a cursor sets it to the
  // origin, not to the {4, 5, 6} of the row before, while the three rows after water_tight still
  // expect its {-7, 0, 9}. In the last row the first element is 3, so the object behind it is not
  // looked at and the mode reads as none.
  const Case cases[] = {
      {R"({"mode": "navgrid", "cursor": {"x": 1, "y": 2, "z": 3}})", "navgrid", {1, 2, 3}},
      {R"([{"mode": "subspaces", "cursor": {"x": 4, "y": 5, "z": 6}}])", "subspaces", {4, 5, 6}},
      {R"({"mode": "topology"})", "topology", {0, 0, 0}},
      // "none" keeps the cursor it had.
      {R"({"mode": "water_tight", "cursor": {"x": -7, "y": 0, "z": 9}})",
       "water_tight",
       {-7, 0, 9}},
      {R"({"mode": "none", "cursor": {"x": 8, "y": 8, "z": 8}})", "none", {-7, 0, 9}},
      {"[]", "none", {-7, 0, 9}},
      {R"([3, {"mode": "navgrid"}])", "none", {-7, 0, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Reply reply = Call("veldrin:debug_navgrid", c.args);
    EXPECT_EQ(reply.type, proto::PostCommandReply::DONE);
    EXPECT_EQ(view.navGridMode, c.mode);
    EXPECT_EQ(view.navGridLocation, c.cursor);
  }
  // A cursor without y fails after the mode was taken.
  const Reply bad =
      Call("veldrin:debug_navgrid", R"({"mode": "topology_all", "cursor": {"x": 1, "z": 3}})");
  EXPECT_EQ(bad.type, proto::PostCommandReply::FAIL);
  EXPECT_EQ(bad.node.Get<std::string>("error", ""), "malformated Point in json");
  EXPECT_EQ(view.navGridMode, "topology_all");
  // The x of 1 and z of 3 from the bad cursor are not taken over: the location changes as a whole
  // point or stays as it was.
  EXPECT_EQ(view.navGridLocation, Point3i(-7, 0, 9));
  ExpectStepping();
}

TEST_F(ServerRoutesTest, ThePawnIsFetchedAsAnEntityOrReadsAsNone) {
  DebugView& view = sim_->GetDiagnostics().GetDebugView();
  auto pawn = sim_->GetStore()->AllocObject<om::Entity>();
  // The address is pasted into the JSON text without escaping, so it must hold no quotes or
  // backslashes; otherwise the arguments would fail to parse before the pawn is looked at.
  const auto setPawn = [&](const std::string& address) {
    return Call("veldrin:debug_navgrid", R"({"mode": "navgrid", "pawn": ")" + address + R"("})");
  };
  EXPECT_EQ(setPawn(pawn->GetObjectAddress()).type, proto::PostCommandReply::DONE);
  // The view refers to the pawn weakly: lock() gives the entity only while something else keeps it
  // alive, which the end of this test relies on.
  EXPECT_EQ(view.navGridPawn.lock(), pawn);
  EXPECT_EQ(LogTextsWith("setting debug nav grid pawn to ").size(), 1u);
  setPawn(pawn->GetObjectAddress());
  // Naming the pawn that is already set is no change, so the count of log lines stays at 1.
  EXPECT_EQ(LogTextsWith("setting debug nav grid pawn to ").size(), 1u);

  // An object that is no entity, or an address that names nothing.
  EXPECT_EQ(setPawn(sim_->GetSession().GetErrorBrowser()->GetObjectAddress()).type,
            proto::PostCommandReply::DONE);
  EXPECT_TRUE(view.navGridPawn.expired());
  EXPECT_EQ(LogTextsWith("clearing debug nav grid pawn").size(), 1u);
  for (const char* address :
       {"object://game/99999999999", "object://elsewhere/1", "nonsense", "object://game/-3", ""}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(setPawn(address).type, proto::PostCommandReply::DONE);
    EXPECT_TRUE(view.navGridPawn.expired());
  }
  // Still 1 after five more bad addresses: the clearing is logged only when there was a pawn to
  // clear, and the error browser's address had already cleared it.
  EXPECT_EQ(LogTextsWith("clearing debug nav grid pawn").size(), 1u);

  // A pawn destroyed later reads as none in the shapes.
  setPawn(pawn->GetObjectAddress());
  // The id is taken while the pointer still holds the entity. The test's own reference then has to
  // go before the entity is destroyed, or it would keep the object alive and the weak reference
  // would not expire.
  const dm::ObjectId pawnId = pawn->GetObjectId();
  pawn.reset();
  sim_->DestroyEntity(sim_->GetScriptHost()->GetCallbackThread(), pawnId);
  EXPECT_TRUE(view.navGridPawn.expired());
  protocol::shapelist shapes;
  // The mode is still navgrid from the last setPawn, so the shapes are built with an expired pawn.
  // Nothing in the list is checked; the point is that building it and the steps after it go
  // through.
  sim_->GetDiagnostics().AddDebugShapes(shapes);
  ExpectStepping();
}

TEST_F(ServerRoutesTest, QueryPathfinderInfoNeedsAPointAndListsTheSearchesThere) {
  struct Bad {
    const char* args;
    std::string error;
  };
  // An empty object fails just as an empty array does, because the route asks for the element at
  // index 0 in either case. In the last row that element exists but has no z, so the failure comes
  // from reading the point.
  for (const Bad& c : {Bad{"[]", "index 0 out-of-bounds."}, Bad{"{}", "index 0 out-of-bounds."},
                       Bad{R"([{"x": 1, "y": 2}])", "malformated Point in json"}}) {
    SCOPED_TRACE(c.args);
    const Reply reply = Call("veldrin:query_pathfinder_info", c.args);
    EXPECT_EQ(reply.type, proto::PostCommandReply::FAIL);
    EXPECT_EQ(reply.node.Get<std::string>("error", ""), c.error);
  }

  // Jobs that are no path finders are passed over.
  const std::string at = R"([{"x": 2, "y": 1, "z": 2}])";
  auto job = std::make_shared<CountingJob>(sim_->GetJobs().GetJobList());
  Reply reply = Call("veldrin:query_pathfinder_info", at);
  EXPECT_EQ(reply.type, proto::PostCommandReply::DONE);
  EXPECT_EQ(reply.text, R"({"pathfinders":[]})");
  EXPECT_EQ(LogTextsWith("-- veldrin:query_pathfinder_info result -------------------").size(), 1u);
  EXPECT_EQ(LogTextsWith(R"({"pathfinders":[]})").size(), 1u);

  // A search part way: a few expansions over 4 x 4 tiles of ground, towards
  // a destination it cannot reach, leave open nodes in some tiles.
  BoxTracker ground(*sim_->GetWorld().GetNavGrid(), phys::TERRAIN,
                    sim_->GetStore()->AllocObject<om::Entity>(), Box(0, 0, 0, 64, 1, 64));
  ground.MarkChanged();
  auto quick = sim_->GetQuickPathfinder();
  // The ground fills y from 0 to 1, so the search starts on top of it at y = 1. The destination at
  // x and z of 200 lies well beyond the ground, which ends at 64.
  quick->Reset()->SetSource(csg::Point3(2, 1, 2));
  quick->AddDestination(
      csg::Region3(csg::Cube3(csg::Point3(200, 1, 200), csg::Point3(201, 2, 201))));
  quick->Start();
  // The turn is given by hand instead of by passing a step. The calls below pass none either, so
  // the open nodes found here are still the ones the route sees.
  quick->Work(int(sim_->GetLoopCount()), true);
  std::vector<Point3i> open;
  for (int x = 0; x < 4; ++x) {
    for (int z = 0; z < 4; ++z) {
      // The middle of a tile 16 wide: x = 3 gives 3 * 16 + 8 = 56, halfway between 48 and 64. The
      // y of 1 is the level on top of the ground.
      const Point3i centre(x * 16 + 8, 1, z * 16 + 8);
      if (quick->HasNodeAt(centre)) open.push_back(centre);
    }
  }
  // Stops the test here if the search left no open node, as open[0] is read below.
  ASSERT_FALSE(open.empty());
  const auto pointArgs = [](const Point3i& p) {
    return "[{\"x\": " + std::to_string(p.x) + ", \"y\": " + std::to_string(p.y) +
           ", \"z\": " + std::to_string(p.z) + "}]";
  };
  reply = Call("veldrin:query_pathfinder_info", pointArgs(open[0]));
  ASSERT_EQ(reply.type, proto::PostCommandReply::DONE);
  // This refers into reply, so it has to be used before reply is assigned again for the next
  // query. The check for DONE above comes first because a failed reply need not have the member,
  // and the pointer is followed without a test.
  const json::Node& finders = *reply.node.FindMember("pathfinders");
  ASSERT_EQ(finders.GetSize(), 1u) << reply.text;
  EXPECT_EQ(finders.begin()->Get<int>("id", -1), quick->GetId());
  // Elsewhere it holds nothing.
  reply = Call("veldrin:query_pathfinder_info", pointArgs(Point3i(200, 1, 200)));
  // The point lies inside the search's own destination. Being the goal is not enough to be listed;
  // the search must hold a node there.
  EXPECT_EQ(reply.text, R"({"pathfinders":[]})");
  // The search cannot arrive, so it is ended before the simulation steps on.
  quick->Stop();
  ExpectStepping();
}

// The job view of a search part way: a quad over the subspace of every
// open node in green and of every closed node in grey, drawn where the
// subspace lies.
TEST_F(ServerRoutesTest, ASearchShowsItsOpenAndClosedNodesAsQuads) {
  // A strip of 320 / 16 = 20 tiles in a single row. The walker stands in the first tile and the
  // goal at x = 310 lies in the last, from 304 to 320, so one turn leaves the search part way with
  // nodes of both kinds.
  BoxTracker ground(*sim_->GetWorld().GetNavGrid(), phys::TERRAIN,
                    sim_->GetStore()->AllocObject<om::Entity>(), Box(0, 0, 0, 320, 1, 16));
  ground.MarkChanged();
  // A walker's search, on the walker's own scheduler in the job list.
  const auto walker = sim_->GetStore()->AllocObject<om::Entity>();
  const auto mob = walker->AddComponent<om::Mob>();
  mob->SetParent(sim_->GetRootEntity());
  // No source is set on this search: it starts from where the walker stands, so the walker is
  // placed in the world before the search is created.
  mob->MoveTo(csg::Point3(2, 1, 2));
  const auto quick = AStarPathFinder::Create(sim_->GetEntityJobScheduler(walker), "shown", walker);
  quick->AddDestination(csg::Region3(csg::Cube3(csg::Point3(310, 1, 8), csg::Point3(311, 2, 9))));
  quick->Start();
  quick->Work(0, true);
  // Both counts must be above zero, or the comparisons with the drawn quads could hold with
  // nothing drawn.
  ASSERT_GT(quick->GetOpenCount(), 0u);
  ASSERT_GT(quick->GetClosedCount(), 0u);

  Call("veldrin:toggle_debug_nodes");
  // The same quads are expected under -1, which shows every job, and under the search's own id, as
  // no other job here draws a quad.
  for (const std::string& job : std::vector<std::string>{"-1", std::to_string(quick->GetId())}) {
    SCOPED_TRACE(job);
    Call("veldrin:dump_pathfinder_with_jobid", "[" + job + "]");
    protocol::shapelist shapes;
    sim_->GetDiagnostics().AddDebugShapes(shapes);
    size_t open = 0, closed = 0;
    // Set once a quad covers the tile the walker starts in. The walker at (2, 1, 2) is in the tile
    // from 0 to 16 in x and z, so the corners run (0, 0), (0, 16), (16, 16), (16, 0) at y = 1. The
    // alpha of 128 tells the grey of a closed node from the green of an open one, which has 255.
    bool start = false;
    for (const protocol::quad& quad : shapes.quad()) {
      const auto& c = quad.color();
      if (c.r() == 0 && c.g() == 255 && c.b() == 0 && c.a() == 255) ++open;
      if (c.r() == 64 && c.g() == 64 && c.b() == 64 && c.a() == 128) ++closed;
      const auto at = [](const protocol::point3f& p, double x, double y, double z) {
        return p.x() == x && p.y() == y && p.z() == z;
      };
      // The walker's own tile, closed first.
      start |= c.a() == 128 && at(quad.p0(), 0, 1, 0) && at(quad.p1(), 0, 1, 16) &&
               at(quad.p2(), 16, 1, 16) && at(quad.p3(), 16, 1, 0);
    }
    EXPECT_EQ(open, quick->GetOpenCount());
    EXPECT_EQ(closed, quick->GetClosedCount());
    // With both counts matched above, this rules out quads of a further colour.
    EXPECT_EQ(size_t(shapes.quad_size()), open + closed);
    EXPECT_TRUE(start);
  }
  Call("veldrin:toggle_debug_nodes");
  quick->Stop();
  ExpectStepping();
}

TEST_F(ServerRoutesTest, MemoryTableEndsWithItsTotal) {
  const Reply reply = Call("veldrin:server:dump_memory_stats");
  ASSERT_EQ(reply.type, proto::PostCommandReply::DONE);
  ASSERT_EQ(reply.node.GetType(), json::JSON_ARRAY);
  std::map<std::string, double> bytes;
  // Starting previous at 0 makes the order check hold the first row to a size that is not
  // negative.
  double previous = 0, sum = 0, count = 0;
  std::string last;
  // A row is a name, its bytes and its count. The rows must come in rising order of bytes, and sum
  // and count gather the rows read so far, so total can be compared the moment it is met.
  for (const json::Node& row : reply.node) {
    ASSERT_EQ(row.GetSize(), 3u);
    last = row.Get<std::string>(0);
    const double rowBytes = row.Get<double>(1);
    EXPECT_GE(rowBytes, previous) << last;
    previous = rowBytes;
    bytes[last] = rowBytes;
    if (last == "total") {
      EXPECT_EQ(rowBytes, sum);
      EXPECT_EQ(row.Get<double>(2), count);
    } else {
      sum += rowBytes;
      count += row.Get<double>(2);
    }
  }
  // Holds only if total is the final row; an empty table fails here too, as last would still be
  // "".
  EXPECT_EQ(last, "total");
  for (const char* entry :
       {"store_object_map", "OctTree", "NavGrid", "SendQueue", "RecvQueue", "Streamer",
        "StaticString", "res_manager", "res_manager_jsons", "ScriptHost", "sim_caching_allocator",
        "lua_caching_allocator", "luabind"}) {
    // Asked with count() because indexing the map would add the name and make it look present.
    EXPECT_TRUE(bytes.count(entry)) << entry;
  }
  EXPECT_GT(bytes["lua_caching_allocator"], 0);
  // The server's scripts hold bound objects, whose storage the row counts.
  EXPECT_GT(bytes["luabind"], 0);
}

TEST_F(ServerRoutesTest, TraceAndCacheStatistics) {
  // Reason texts are keys as they stand, dots and all.
  Reply reply = Call("veldrin:server:dump_trace_stats");
  ASSERT_EQ(reply.type, proto::PostCommandReply::DONE);
  std::map<std::string, int32_t> expected;
  // The counts are added up, so a reason listed more than once still matches the single member the
  // reply has for it. No step runs between the call and this loop, so both read the same set of
  // traces.
  for (const auto& [reason, count] : sim_->GetStore()->GetTraceReasons()) expected[reason] += count;
  ASSERT_FALSE(expected.empty());
  std::map<std::string, int32_t> got;
  for (const json::Node& member : reply.node) got[member.GetName()] = member.As<int>();
  EXPECT_EQ(got, expected);

  reply = Call("veldrin:dump_cache_stats");
  EXPECT_EQ(reply.text, R"({"caches":[],"all_cache_est_bytes":0,"all_ipf_est_bytes":0})");
  const auto cache = sim_->CreateSpatialCache(
      "every entity", "all", [](const std::shared_ptr<om::Entity>&) { return true; });
  sim_->CreateSpatialCache("no entity", "none",
                           [](const std::shared_ptr<om::Entity>&) { return false; });
  reply = Call("veldrin:dump_cache_stats");
  ASSERT_EQ(reply.type, proto::PostCommandReply::DONE);
  const json::Node& caches = *reply.node.FindMember("caches");
  // The pointer to the second cache was dropped when it was created, yet it is counted: the
  // simulation keeps its caches itself, and the check below fetches that one by its name.
  ASSERT_EQ(caches.GetSize(), 2u);
  EXPECT_EQ(caches.begin()->Get<std::string>("desc", ""), "every entity");
  // The expected sum is cut to uint32_t before it is compared, so it wraps in the same way as a
  // total reported in 32 bits.
  EXPECT_EQ(
      reply.node.Get<double>("all_cache_est_bytes", 0),
      double(uint32_t(cache->EstimateBytes() + sim_->GetSpatialCache("none")->EstimateBytes())));
  // The fallback of -1 tells a member that is absent from one that is 0.
  EXPECT_EQ(reply.node.Get<double>("all_ipf_est_bytes", -1), 0);
}

TEST_F(ServerRoutesTest, GameSpeedIsSetThroughTheCheckedSetter) {
  struct Case {
    const char* args;
    float speed;
  };
  // Numbers pass through unclamped, including 0, -2 and 250, and only the first element counts, so
  // [2, 9] gives 2. Arguments with no number in first place, such as a string, an object or
  // nothing, set the speed to 1.
  const Case cases[] = {{"[3]", 3},    {"[0.5]", 0.5f},         {"[]", 1}, {"[250]", 250},
                        {"[-2]", -2},  {R"(["fast"])", 1},      {"{}", 1}, {"[0]", 0},
                        {"[2, 9]", 2}, {R"([{"speed": 4}])", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Reply set = Call("veldrin:game:set_game_speed", c.args);
    EXPECT_EQ(set.type, proto::PostCommandReply::DONE);
    EXPECT_EQ(set.node.Get<float>("game_speed", -1), c.speed);
    // The speed is read three ways, from the answer, from the world and through the get route, so
    // a route that only echoed its argument would fail.
    EXPECT_EQ(sim_->GetWorld().GetGameSpeed(), c.speed);
    const Reply get = Call("veldrin:game:get_game_speed");
    EXPECT_EQ(get.type, proto::PostCommandReply::DONE);
    EXPECT_EQ(get.node.Get<float>("game_speed", -1), c.speed);
  }
  // Set to 2, not left at 1: had the bad call below reached the route and fallen back to 1, the
  // speed would show it.
  Call("veldrin:game:set_game_speed", "[2]");
  // A number beyond any float never reaches the route: the arguments are
  // no JSON the reactor takes. The speed stays.
  const Reply huge = Call("veldrin:game:set_game_speed", "[1e999]");
  EXPECT_EQ(huge.type, proto::PostCommandReply::FAIL);
  EXPECT_EQ(huge.node.Get<std::string>("error", ""),
            "args in protobuf reactor are not valid json: [1e999]");
  EXPECT_EQ(sim_->GetWorld().GetGameSpeed(), 2);
  const int32_t now = sim_->GetNow();
  Pass(client_.get());
  // At speed 2 a tick of 50 ms moves game time on by 2 * 50 = 100.
  EXPECT_EQ(sim_->GetNow(), now + 100);
}

TEST_F(ServerRoutesTest, SaveTakesOnePlainIdAndRejectsFailures) {
  const std::filesystem::path saves = core::Config::GetInstance().GetSaveDirectory();
  struct Case {
    const char* args;
    std::string error;  // a prefix
  };
  const Case cases[] = {
      {"{}", "Error getting path 'saveid'."},
      {"[]", "Error getting path 'saveid'."},
      {R"({"saveid": 3})", "expected string value for node"},
      {R"({"saveid": "../escape"})", "Failed to save: invalid save id \"../escape\""},
      {R"({"saveid": "/tmp/escape"})", "Failed to save: invalid save id \"/tmp/escape\""},
      {R"({"saveid": "a/b"})", "Failed to save: invalid save id"},
      {R"({"saveid": ".."})", "Failed to save: invalid save id"},
      {R"({"saveid": ""})", "Failed to save: invalid save id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Reply reply = Call("veldrin:server:save", c.args);
    EXPECT_EQ(reply.type, proto::PostCommandReply::FAIL);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with the expected prefix. An error that merely contains it gives npos.
    EXPECT_EQ(reply.node.Get<std::string>("error", "").rfind(c.error, 0), 0u)
        << reply.node.Get<std::string>("error", "");
  }
  // The two places checked are where the first two refused paths would lead: "../escape" joined to
  // the save folder names a folder beside it, and an absolute path stands on its own.
  EXPECT_FALSE(std::filesystem::exists(saves.parent_path() / "escape"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape/server_state.bin"));

  const Reply saved = Call("veldrin:server:save", R"({"saveid": "slot-one"})");
  EXPECT_EQ(saved.type, proto::PostCommandReply::DONE);
  EXPECT_EQ(saved.node.Get<std::string>("msg", ""), "veldrin:server:save completed");
  EXPECT_TRUE(std::filesystem::exists(SaveFile("slot-one")));
  ExpectStepping();
}

TEST_F(ServerRoutesTest, RestartReportsTheLoadsProgressAndOutcome) {
  // Refused at once: no load is pending.
  Reply reply = Call("veldrin:server:restart", R"({"saveid": "../x"})");
  EXPECT_EQ(reply.type, proto::PostCommandReply::FAIL);
  EXPECT_NE(reply.node.Get<std::string>("error", "").find("invalid save id"), std::string::npos);
  ExpectStepping();

  ASSERT_EQ(Call("veldrin:server:save", R"({"saveid": "slot"})").type,
            proto::PostCommandReply::DONE);
  // Sent with Send because the answer comes in a later step; Call expects a reply before it
  // returns and would fail here.
  const int32_t load = Send("veldrin:server:restart", R"({"saveid": "slot"})");
  EXPECT_TRUE(replies_[load].empty());
  ASSERT_TRUE(PassUntil([&] { return Settled(load); }, client_.get()));
  // The reference is taken once the call has settled. Later sends add entries to the map, which
  // leaves references to its other entries valid.
  const std::vector<Reply>& got = replies_[load];
  EXPECT_EQ(got.back().type, proto::PostCommandReply::DONE);
  EXPECT_EQ(got.back().text, R"({"progress":100})");
  // Goes over all replies but the last, which was checked above. Writing i + 1 on the left avoids
  // subtracting from an unsigned size, and with a single reply the loop does not run.
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_EQ(got[i].type, proto::PostCommandReply::PROGRESS);
    // The fallback of -1 makes a progress reply without the number fail.
    EXPECT_GE(got[i].node.Get<double>("progress", -1), 0);
  }

  // A save that is not there fails the request after the step tried it.
  const int32_t missing = Send("veldrin:server:restart", R"({"saveid": "missing"})");
  ASSERT_TRUE(PassUntil([&] { return Settled(missing); }, client_.get()));
  EXPECT_EQ(replies_[missing].back().type, proto::PostCommandReply::FAIL);

  // No id starts a new game.
  const int32_t fresh = Send("veldrin:server:restart", "{}");
  ASSERT_TRUE(PassUntil([&] { return Settled(fresh); }, client_.get()));
  EXPECT_EQ(replies_[fresh].back().text, R"({"progress":100})");
  // A new game has to be acknowledged by the client again before time can advance.
  ASSERT_TRUE(PassUntil([&] { return !sim_->GetClients().IsWaitingForClient(); }, client_.get()));
  ExpectStepping();
}

// The memory profile is written only by a host that tracks allocations.
class ServerProfilingTest : public ServerRoutesTest {
 protected:
  std::vector<std::string> Settings() const override { return {"lua.enable_memory_profiler=true"}; }
};

TEST_F(ServerProfilingTest, ProfilerRoutesSwitchTheServersLuaProfiler) {
  // Lives for the whole test: the profiles are written to the working folder, and the destructor
  // goes back to the previous one even if an ASSERT leaves the test early.
  InTemporaryFolder folder;
  lua::ScriptHost& host = *sim_->GetScriptHost();
  // Turned off before any step started it: nothing to write.
  EXPECT_EQ(Call("veldrin:toggle_profile_long_ticks").node.Get<std::string>("msg", ""), "enabled");
  // The route only arms the long-tick profile; the profiler itself is started by the next step,
  // and none has been passed yet.
  EXPECT_FALSE(host.IsCpuProfilerRunning());
  EXPECT_EQ(Call("veldrin:toggle_profile_long_ticks").node.Get<std::string>("msg", ""), "disabled");
  // The next step starts it; turning off writes.
  Call("veldrin:toggle_profile_long_ticks");
  Pass(client_.get());
  EXPECT_TRUE(host.IsCpuProfilerRunning());
  EXPECT_EQ(Call("veldrin:toggle_profile_long_ticks").node.Get<std::string>("msg", ""),
            "disabled; writing profile....");
  EXPECT_FALSE(host.IsCpuProfilerRunning());
  // Four calls so far: the first and third turned it on, the second and fourth turned it off,
  // which gives two lines of each.
  EXPECT_EQ(LogTextsWith("lua cpu long-tick profile is on").size(), 2u);
  EXPECT_EQ(LogTextsWith("lua cpu long-tick profile is off").size(), 2u);
  // One more step, to show that the step does not start the profiler again once the switch is off.
  Pass(client_.get());
  EXPECT_FALSE(host.IsCpuProfilerRunning());

  EXPECT_EQ(Call("veldrin:toggle_cpu_profile").node.Get<std::string>("msg", ""),
            "veldrin:toggle_cpu_profile completed");
  // This profile runs as soon as the route is called, with no step passed, unlike the long-tick
  // one above.
  EXPECT_TRUE(host.IsCpuProfilerRunning());
  EXPECT_EQ(LogTextsWith("lua cpu profile is on").size(), 1u);
  Call("veldrin:toggle_cpu_profile");
  EXPECT_FALSE(host.IsCpuProfilerRunning());
  EXPECT_EQ(LogTextsWith("lua cpu profile is off").size(), 1u);

  // A collection restarts a running profiler; odd durations are cut to a
  // whole number of milliseconds or to none.
  for (const char* args : {"[60000.9]", "[60000]", "[1e300]"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Call("veldrin:collect_cpu_profile", args).type, proto::PostCommandReply::DONE);
    // A collection of 60000 ms lasts a minute, far longer than the time between the call and this
    // check.
    EXPECT_TRUE(host.IsCpuProfilerRunning());
  }
  // With no duration, a negative one or one that is text, the profiler is not left running. Steps
  // are passed because it needs Lua at work to take the sample at which it stops.
  for (const char* args : {"[]", "[-5]", R"(["long"])"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Call("veldrin:collect_cpu_profile", args).type, proto::PostCommandReply::DONE);
    // It stops by itself at its next sample.
    EXPECT_TRUE(PassUntil([&] { return !host.IsCpuProfilerRunning(); }, client_.get(), 50));
  }

  EXPECT_EQ(Call("veldrin:write_lua_memory_profile").node.Get<std::string>("msg", ""),
            "veldrin:write_lua_memory_profile completed");
  // A relative name, looked up in the temporary folder because that is the working folder while
  // folder lives.
  EXPECT_TRUE(std::filesystem::exists("lua_memory_profile_server.txt"));
  EXPECT_TRUE(folder.HasFileStartingWith("lua.server_"));
  ExpectStepping();
}

// Steps that overrun by less than the threshold are no long ticks, so a
// busy machine's slow passes do not count.
class LongTickTest : public ServerRoutesTest {
 protected:
  std::vector<std::string> Settings() const override {
    // With 150 ms allowed on top of the 50 ms tick, a step counts as long beyond 200 ms. The
    // update below spins for 300 ms, which overruns the tick by 250 and so passes the threshold by
    // 100.
    return {"simulation.long_profile_tick_threshold=150"};
  }
};

TEST_F(LongTickTest, ALongTickIsLoggedAndItsSamplesKept) {
  InTemporaryFolder folder;
  lua::ScriptHost& host = *sim_->GetScriptHost();
  Call("veldrin:toggle_profile_long_ticks");
  Pass(client_.get());
  // The profiler must already be running before the slow update, or there would be no samples of
  // the long tick to keep.
  ASSERT_TRUE(host.IsCpuProfilerRunning());
  EXPECT_TRUE(LogTextsWith("frame too long by ").empty());
  // An update that outlasts the tick of 50 ms by more than the threshold.
  ASSERT_EQ(RunLua("local server = _host:require('veldrin.server')\n"
                   "server.update = function()\n"
                   "  local start = os.clock()\n"
                   "  while os.clock() - start < 0.3 do end\n"
                   "end"),
            "");
  // Exactly one step with the slow update in place, so exactly one line is expected below.
  Pass(client_.get());
  // The overrun is logged as a negative number, so the minus sign is part of the text searched
  // for.
  const std::vector<std::string> lines = LogTextsWith("frame too long by -");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].back(), '.');
  EXPECT_FALSE(host.GetCpuProfileTotals().empty());
  // The slow update is replaced by an empty one, not by the one the server came with, so the steps
  // after this are quick and the count of long ticks stays at 1.
  ASSERT_EQ(RunLua("_host:require('veldrin.server').update = function() end"), "");
  Pass(client_.get());
  EXPECT_EQ(LogTextsWith("frame too long by ").size(), 1u);
  // Turned off while folder still exists, so that a profile written at this point lands in the
  // temporary folder.
  Call("veldrin:toggle_profile_long_ticks");
}

TEST_F(ServerRoutesTest, ErrorBrowserAndAnUnroutedName) {
  Reply reply = Call("veldrin:server:get_error_browser");
  EXPECT_EQ(reply.type, proto::PostCommandReply::DONE);
  EXPECT_EQ(reply.node.Get<std::string>("error_browser", ""),
            "object://game/" + std::to_string(sim_->GetSession().GetErrorBrowser()->GetObjectId()));

  const int32_t id = Send("veldrin:show_pathfinder_time");
  // Exactly one reply, there as soon as Send returns: a name without a route is refused during
  // dispatch, with no step passed.
  ASSERT_EQ(replies_[id].size(), 1u);
  EXPECT_EQ(replies_[id][0].type, proto::PostCommandReply::FAIL);
  // The error names the call's own id. Ids count up from 100, so the error browser call was 101
  // and this text reads fn:102.
  EXPECT_EQ(replies_[id][0].node.Get<std::string>("error", ""),
            "could not dispatch [function fn:" + std::to_string(id) +
                " route:veldrin:show_pathfinder_time]");
  ExpectStepping();
}

TEST_F(ServerRoutesTest, DebugShapesFollowTheView) {
  ServerDiagnostics& diagnostics = sim_->GetDiagnostics();
  DebugView& view = diagnostics.GetDebugView();
  // Fills a new list on each use, so the counts below are not carried over from one check to the
  // next.
  const auto shapes = [&] {
    protocol::shapelist list;
    diagnostics.AddDebugShapes(list);
    return list;
  };
  auto job = std::make_shared<CountingJob>(sim_->GetJobs().GetJobList());
  auto other = std::make_shared<CountingJob>(sim_->GetJobs().GetJobList());
  // A serialized size of 0 means that no field at all is set, which covers every kind of shape in
  // one check.
  EXPECT_EQ(shapes().ByteSizeLong(), 0u);

  // Every job, one job, or a job that is not there.
  Call("veldrin:toggle_debug_nodes");
  // At least 2, for the two counting jobs; other jobs in the simulation are shown as well and may
  // draw lines of their own.
  EXPECT_GE(shapes().line_size(), 2);
  Call("veldrin:dump_pathfinder_with_jobid", "[" + std::to_string(job->GetId()) + "]");
  // Naming one job leaves out the other, though both are still alive in the list.
  EXPECT_EQ(shapes().line_size(), 1);
  Call("veldrin:dump_pathfinder_with_jobid", "[999999]");
  EXPECT_EQ(shapes().line_size(), 0);
  // Turns the job shapes off, so that what the checks below find comes from the nav grid view
  // alone.
  Call("veldrin:toggle_debug_nodes");

  BoxTracker ground(*sim_->GetWorld().GetNavGrid(), phys::TERRAIN,
                    sim_->GetStore()->AllocObject<om::Entity>(), Box(0, 0, 0, 16, 1, 16));
  ground.MarkChanged();
  Pass(client_.get());
  Call("veldrin:debug_navgrid", R"({"mode": "navgrid", "cursor": {"x": 2, "y": 1, "z": 2}})");
  EXPECT_GT(shapes().coords_size(), 0);
  Call("veldrin:debug_navgrid", R"({"mode": "water_tight", "cursor": {"x": 2, "y": 0, "z": 2}})");
  const protocol::shapelist region = shapes();
  ASSERT_EQ(region.region_size(), 1);
  EXPECT_EQ(region.region(0).color().r(), 255u);
  EXPECT_EQ(region.region(0).color().b(), 192u);
  EXPECT_EQ(region.region(0).color().a(), 64u);
  for (const char* mode : {"bogus", "", "none"}) {
    SCOPED_TRACE(mode);
    // The mode is written straight into the view, past the route, so this checks the drawing by
    // itself: a mode it does not know draws nothing, just as none does.
    view.navGridMode = mode;
    EXPECT_EQ(shapes().ByteSizeLong(), 0u);
  }

  // Each batch carries the shapes, also when there are none.
  const auto count = [&] { return std::count(client_->types.begin(), client_->types.end(), 7); };
  // Earlier steps have already added to the count, so the difference over two steps is checked,
  // one per step. The loop above left the mode at none, so these are the steps with no shapes to
  // carry.
  const auto before = count();
  Pass(client_.get());
  Pass(client_.get());
  EXPECT_EQ(count(), before + 2);
}

}  // namespace
}  // namespace veldrin::simulation::testing
