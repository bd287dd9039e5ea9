// Destinations from definitions of a mod: derived and shared adjacent
// regions, automatic updates, points of interest, restores and saves.
#include "om/components/destination.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/tests/category_level.h"
#include "csg/adjacency.h"
#include "csg/cube.h"
#include "csg/json.h"
#include "csg/region.h"
#include "dm/streamer.h"
#include "dm/tests/wire.h"
#include "om/tests/shape_fixture.h"

namespace veldrin::om {
namespace {

// Drives Destination through JSON definitions and through its setters, and compares the adjacent
// region it derives with regions built by hand or by csg::GetAdjacent. FloorDefinition writes a
// definition around kFloor and returns its uri; Make turns a uri into a component, and components
// of one uri share their region boxes until one of them needs a different result. Destinations
// allocated straight from store_ get boxes from NewBox instead, whose changes they follow under
// auto update. Comparing two boxes asks whether they are the same object, comparing their Get()
// whether the regions are equal.
csg::Region3 Block(const csg::Point3& min, const csg::Point3& max) {
  return csg::Region3(csg::Cube3(min, max));
}

// Gives a region as JSON text, ready to be pasted into a definition.
std::string Json(const csg::Region3& region) { return json::Encode(region).Write(); }

// A 3 x 1 x 3 floor at the origin.
const csg::Region3 kFloor = Block({0, 0, 0}, {3, 1, 3});

// The four side strips of kFloor.
csg::Region3 FloorEdges() {
  // Each strip is one unit wide and ends where the floor ends, so the corner cells, such as the
  // one at (-1, 0, -1), are left out: 4 strips of 3 cells, 12 in all.
  csg::Region3 edges;
  edges.Add(Block({0, 0, -1}, {3, 1, 0}));
  edges.Add(Block({-1, 0, 0}, {0, 1, 3}));
  edges.Add(Block({0, 0, 3}, {3, 1, 4}));
  edges.Add(Block({3, 0, 0}, {4, 1, 3}));
  return edges;
}

class DestinationTest : public testing::ShapeTest {
 protected:
  // Writing a name a second time replaces the file under the same uri, which the restore test uses
  // to change a definition. The members go inside the destination object, so they must be given
  // without braces of their own.
  std::string Define(const std::string& name, const std::string& members) {
    const std::string path = "entities/" + name + ".json";
    WriteModFile(path, R"({"components": {"destination": {)" + members + "}}}");
    return "shapes/" + path;
  }
  std::string FloorDefinition(const std::string& name, const std::string& more = "") {
    // The comma is added just when more members follow, as a trailing one would not be valid JSON.
    return Define(name, R"("region": )" + Json(kFloor) + (more.empty() ? "" : ", " + more));
  }
  // A missing reservation and an empty one count as the same.
  static bool IsEmptyBox(const dm::SharedRegion3Box& box) { return !box || box->Get().IsEmpty(); }
  dm::SharedRegion3Box NewBox(const csg::Region3& region) {
    const auto box = store_->AllocObject<dm::Region3Box>();
    box->Set(region);
    return box;
  }
};

TEST_F(DestinationTest, ARegionAloneDerivesTheEdgesSharedPerUri) {
  const std::string uri = FloorDefinition("table");
  const auto first = Make<Destination>(uri);
  EXPECT_TRUE(first->GetAutoUpdateAdjacent());
  // The definition names no flags, so this is the default; it yields the four side strips without
  // corners.
  EXPECT_EQ(first->GetAdjacencyFlags(), 29);
  ASSERT_TRUE(first->GetAdjacent());
  EXPECT_EQ(first->GetAdjacent()->Get(), FloorEdges());
  // A definition region never changes, so it is not traced.
  EXPECT_TRUE(first->GetRegion()->Get().IsReadOnly());
  EXPECT_FALSE(first->IsTracingRegion());

  const auto second = Make<Destination>(uri);
  // The same box and not merely an equal region: both components were made from one uri.
  EXPECT_EQ(second->GetRegion(), first->GetRegion());
  const json::Node one = DebugJson(*first), two = DebugJson(*second);
  EXPECT_EQ(one.Get<int>("adjacent_id"), two.Get<int>("adjacent_id"));
  EXPECT_EQ(one.Get<int>("region_id"), two.Get<int>("region_id"));
  EXPECT_EQ(one.Get<csg::Region3>("adjacent"), FloorEdges());
  EXPECT_TRUE(one.Get<bool>("auto_update_adjacent"));
  EXPECT_EQ(one.Get<int>("adjacency_flags"), 29);
  // Nothing was reserved, so the key is left out of the debug output.
  EXPECT_EQ(one.FindPath("reserved"), one.end());
}

TEST_F(DestinationTest, AdjacencyFlagsFromTheirNames) {
  // The floor with its sides and corners, 5 by 5 cells. Adjacency spreads along x and z, and the
  // height stays at one.
  csg::Region3 grown = Block({-1, 0, -1}, {4, 1, 4});
  csg::Region3 edgesAndCenter = FloorEdges();
  edgesAndCenter.Add(kFloor);
  // Unknown names and entries that are not strings are passed over, so the first case keeps just
  // "front" and gives 1. A bare string in place of an array gives 0. Adding "center" to
  // "all_edges" takes 29 to 541 and adds the floor itself to the region.
  const struct {
    const char* flags;
    int value;
    csg::Region3 adjacent;
  } kCases[] = {
      {R"(["front", "sideways", 3])", 1, Block({0, 0, -1}, {3, 1, 0})},
      {"[]", 0, {}},
      {R"("front")", 0, {}},
      {R"(["all"])", 1021, grown},
      {R"(["all_edges", "center"])", 541, edgesAndCenter},
      {R"(["back_left", "back_right"])", 384,
       [] {
         csg::Region3 corners = Block({-1, 0, 3}, {0, 1, 4});
         corners.Add(Block({3, 0, 3}, {4, 1, 4}));
         return corners;
       }()},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    // Every case gets a name of its own, since components of one uri would share what the first
    // case derived.
    const auto destination = Make<Destination>(FloorDefinition(
        "flags" + std::to_string(n++), std::string(R"("adjacency_flags": )") + c.flags));
    EXPECT_EQ(destination->GetAdjacencyFlags(), c.value);
    // Even with flags 0 there is a box; it holds an empty region.
    ASSERT_TRUE(destination->GetAdjacent());
    EXPECT_EQ(destination->GetAdjacent()->Get(), c.adjacent);
  }
}

TEST_F(DestinationTest, AGivenAdjacentRegionIsSharedAndNotDerived) {
  // Lies away from the floor, so it cannot be confused with anything derived from it.
  const csg::Region3 given = Block({5, 0, 5}, {6, 1, 6});
  const std::string uri =
      FloorDefinition("bed", R"("adjacent": )" + Json(given) + R"(, "adjacency_flags": ["front"])");
  const auto first = Make<Destination>(uri);
  EXPECT_FALSE(first->GetAutoUpdateAdjacent());
  // The definition asks for "front", yet with an adjacent region given and no auto update the
  // flags stay at their default.
  EXPECT_EQ(first->GetAdjacencyFlags(), 29);
  ASSERT_TRUE(first->GetAdjacent());
  EXPECT_EQ(first->GetAdjacent()->Get(), given);
  EXPECT_TRUE(first->GetAdjacent()->Get().IsReadOnly());
  EXPECT_EQ(Make<Destination>(uri)->GetAdjacent(), first->GetAdjacent());

  // The text "near" is no region. The result is an empty box, neither a null pointer nor the
  // derived edges.
  const auto bad = Make<Destination>(FloorDefinition("bad_adjacent", R"("adjacent": "near")"));
  ASSERT_TRUE(bad->GetAdjacent());
  EXPECT_TRUE(bad->GetAdjacent()->Get().IsEmpty());
  // Asked for, auto update derives its own.
  const auto own = Make<Destination>(FloorDefinition(
      "chair", R"("adjacent": )" + Json(given) + R"(, "auto_update_adjacent": true)"));
  EXPECT_EQ(own->GetAdjacent()->Get(), FloorEdges());
}

TEST_F(DestinationTest, PointOfInterest) {
  const auto destination = store_->AllocObject<Destination>();
  csg::Point3 point;
  // Written out by hand because the message is checked too, and EXPECT_THROW looks at the type
  // alone.
  try {
    destination->GetPointOfInterest(csg::Point3(1, 0, 1), point);
    ADD_FAILURE() << "no throw";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "destination has no region in GetPointOfInterest");
  }

  // A query inside the region is answered with another cell: from (1, 0, 1) it is (0, 0, 1), and
  // with that cell reserved (2, 0, 1). From outside at x = 5 the answer is x = 2, the last cell,
  // as the floor's upper bound of 3 is exclusive. A region of a single cell has no neighbour to
  // offer and returns the query itself.
  const struct {
    const char* name;
    csg::Region3 region;
    csg::Region3 reserved;
    csg::Point3 query;
    bool found;
    csg::Point3 answer;
  } kCases[] = {
      {"inside moves to a neighbour", kFloor, {}, {1, 0, 1}, true, {0, 0, 1}},
      {"outside takes the closest point", kFloor, {}, {5, 0, 1}, true, {2, 0, 1}},
      {"a single cell keeps the query",
       Block({1, 0, 1}, {2, 1, 2}),
       {},
       {1, 0, 1},
       true,
       {1, 0, 1}},
      {"reserved neighbours are skipped",
       kFloor,
       Block({0, 0, 1}, {1, 1, 2}),
       {1, 0, 1},
       true,
       {2, 0, 1}},
      {"empty region", {}, {}, {1, 0, 1}, false, {}},
      {"all reserved", kFloor, Block({-1, 0, -1}, {4, 1, 4}), {1, 0, 1}, false, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    destination->SetRegion(NewBox(c.region));
    // One destination serves all cases, so passing a null pointer here also clears the reservation
    // of the case before.
    destination->SetReserved(c.reserved.IsEmpty() ? nullptr : NewBox(c.reserved));
    // A point that no case expects, so an answer reported as found but not written would show.
    // When nothing is found the point is not looked at.
    csg::Point3 answer(-99, -99, -99);
    EXPECT_EQ(destination->GetPointOfInterest(c.query, answer), c.found);
    if (c.found) {
      EXPECT_EQ(answer, c.answer);
    }
  }
}

TEST_F(DestinationTest, AutoUpdateFollowsARegionOfItsOwnUntilAnAdjacentIsSet) {
  const auto destination = store_->AllocObject<Destination>();
  destination->SetRegion(NewBox(kFloor));
  // Switching it on derives the region at once and starts the tracing, without waiting for a
  // change.
  destination->SetAutoUpdateAdjacent(true);
  EXPECT_TRUE(destination->IsTracingRegion());
  ASSERT_TRUE(destination->GetAdjacent());
  EXPECT_EQ(destination->GetAdjacent()->Get(), FloorEdges());

  // The region's value, its pointer and the reservation are followed.
  destination->GetRegion()->Set(Block({0, 0, 0}, {1, 1, 1}));
  EXPECT_EQ(destination->GetAdjacent()->Get(),
            csg::GetAdjacent(Block({0, 0, 0}, {1, 1, 1}), csg::ALL_EDGES));
  destination->SetRegion(NewBox(kFloor));
  EXPECT_EQ(destination->GetAdjacent()->Get(), FloorEdges());
  // Covers z from 0 to 2 and leaves the row from 2 to 3 free. The adjacent region is taken around
  // that remaining row.
  const auto reserved = NewBox(Block({0, 0, 0}, {3, 1, 2}));
  destination->SetReserved(reserved);
  EXPECT_EQ(destination->GetAdjacent()->Get(),
            csg::GetAdjacent(Block({0, 0, 2}, {3, 1, 3}), csg::ALL_EDGES));
  // Empties the box without replacing it, so this is heard through the value of the reservation
  // and not through its pointer.
  reserved->Set(csg::Region3());
  EXPECT_EQ(destination->GetAdjacent()->Get(), FloorEdges());
  destination->SetAdjacencyFlags(csg::FRONT);
  EXPECT_EQ(destination->GetAdjacent()->Get(), Block({0, 0, -1}, {3, 1, 0}));

  const auto fixed = NewBox(Block({9, 0, 9}, {10, 1, 10}));
  // Setting an adjacent box by hand ends auto update and the tracing with it. The region change
  // that follows must therefore leave both the pointer and the contents of this box alone.
  destination->SetAdjacent(fixed);
  EXPECT_FALSE(destination->GetAutoUpdateAdjacent());
  EXPECT_FALSE(destination->IsTracingRegion());
  destination->GetRegion()->Set(Block({0, 0, 0}, {1, 1, 1}));
  EXPECT_EQ(destination->GetAdjacent(), fixed);
  EXPECT_EQ(fixed->Get(), Block({9, 0, 9}, {10, 1, 10}));
}

// The guards die with their component: a region that outlives it calls
// nothing.
TEST_F(DestinationTest, AGoneDestinationNoLongerFollowsItsRegion) {
  auto destination = store_->AllocObject<Destination>();
  const auto region = NewBox(kFloor);
  destination->SetRegion(region);
  destination->SetAutoUpdateAdjacent(true);
  // Held apart from the component so that its contents can still be read once the component is
  // gone.
  const dm::SharedRegion3Box adjacent = destination->GetAdjacent();
  // This was the test's one reference to the destination. If a guard outlived it, the change below
  // would reach a destroyed object or rewrite the adjacent box.
  destination.reset();
  region->Set(Block({0, 0, 0}, {1, 1, 1}));
  EXPECT_EQ(adjacent->Get(), FloorEdges());
}

// One entity's flags or reservation never change what the others of its
// uri share.
TEST_F(DestinationTest, ASharedAdjacentRegionIsCopiedBeforeItChanges) {
  const std::string uri = FloorDefinition("bench");
  const auto first = Make<Destination>(uri);
  const auto second = Make<Destination>(uri);
  const dm::SharedRegion3Box shared = first->GetAdjacent();
  ASSERT_EQ(second->GetAdjacent(), shared);

  // The front strip differs from the shared edges, so second takes a new box, while first keeps
  // both the shared box and its contents.
  second->SetAdjacencyFlags(csg::FRONT);
  EXPECT_NE(second->GetAdjacent(), shared);
  EXPECT_EQ(second->GetAdjacent()->Get(), Block({0, 0, -1}, {3, 1, 0}));
  EXPECT_EQ(first->GetAdjacent(), shared);
  EXPECT_EQ(shared->Get(), FloorEdges());
  // Back to the shared flags, the private region is kept up to date.
  second->SetAdjacencyFlags(29);
  EXPECT_EQ(second->GetAdjacent()->Get(), FloorEdges());

  // A reservation, picked up when the region is derived again.
  const auto third = Make<Destination>(uri);
  third->SetReserved(NewBox(Block({0, 0, 0}, {3, 1, 2})));
  // The flags are the same as before, but setting them derives the region again. That is what
  // brings in the reservation, since a definition's region is not traced.
  third->SetAdjacencyFlags(29);
  EXPECT_NE(third->GetAdjacent(), shared);
  EXPECT_EQ(third->GetAdjacent()->Get(), csg::GetAdjacent(Block({0, 0, 2}, {3, 1, 3}), 29));
  EXPECT_EQ(shared->Get(), FloorEdges());
  // Flags that give the same region keep the shared one.
  first->SetAdjacencyFlags(29);
  // The region is derived again here as well, but it equals what the shared box holds, so there is
  // no reason to take a copy.
  EXPECT_EQ(first->GetAdjacent(), shared);
}

// A destination never computes into a box its guards watch: handed its own
// adjacent box as region or reservation, or one box as region and adjacent,
// it takes a box of its own for the adjacent region and settles.
TEST_F(DestinationTest, AnAdjacentBoxAlsoWatchedGetsABoxOfItsOwn) {
  // setUp brings the destination into the awkward state, and expected is what its adjacent region
  // must hold right afterwards.
  struct Case {
    const char* name;
    std::function<void(Destination&)> setUp;
    csg::Region3 expected;
  };
  const Case cases[] = {
      {"an empty adjacent box as region",
       [](Destination& d) {
         // With no region set, auto update still makes an adjacent box, an empty one, which then
         // becomes the region.
         d.SetAutoUpdateAdjacent(true);
         d.SetRegion(d.GetAdjacent());
       },
       csg::Region3()},
      {"a derived adjacent box as region",
       [this](Destination& d) {
         d.SetRegion(NewBox(kFloor));
         d.SetAutoUpdateAdjacent(true);
         d.SetRegion(d.GetAdjacent());
       },
       csg::GetAdjacent(FloorEdges(), csg::ALL_EDGES)},
      {"the adjacent box as reservation",
       [this](Destination& d) {
         d.SetRegion(NewBox(kFloor));
         d.SetAutoUpdateAdjacent(true);
         // The old adjacent box holds the strips around the floor and no part of the floor itself,
         // so reserving them takes nothing away and the edges stay the same.
         d.SetReserved(d.GetAdjacent());
       },
       FloorEdges()},
      {"one box as region and adjacent, then auto update",
       [this](Destination& d) {
         const auto shared = NewBox(kFloor);
         d.SetRegion(shared);
         // This switches auto update off, so the next call has to start it with the region and the
         // adjacent box being one object.
         d.SetAdjacent(shared);
         d.SetAutoUpdateAdjacent(true);
       },
       FloorEdges()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto destination = store_->AllocObject<Destination>();
    c.setUp(*destination);
    const dm::SharedRegion3Box adjacent = destination->GetAdjacent();
    ASSERT_TRUE(adjacent);
    // Pointers are compared: writing the result into a box that is also being watched would set
    // off the next computation.
    EXPECT_NE(adjacent, destination->GetRegion());
    EXPECT_NE(adjacent, destination->GetReserved());
    EXPECT_EQ(adjacent->Get(), c.expected);
    // Still following its region.
    destination->GetRegion()->Set(kFloor);
    // With a reservation the expected region is taken around what is left of the floor; a null or
    // empty one leaves the plain edges.
    EXPECT_EQ(destination->GetAdjacent()->Get(),
              IsEmptyBox(destination->GetReserved())
                  ? FloorEdges()
                  : csg::GetAdjacent(kFloor - destination->GetReserved()->Get(), 29));
  }
}

// Two destinations each watching the other's adjacent region: a change goes
// round once and stops instead of growing both regions without end.
TEST_F(DestinationTest, DestinationsWatchingEachOthersAdjacentRegionSettle) {
  const auto first = store_->AllocObject<Destination>();
  const auto second = store_->AllocObject<Destination>();
  // Both start on floors of their own, so there are two separate adjacent boxes to cross over.
  for (const auto& d : {first, second}) {
    d->SetRegion(NewBox(kFloor));
    d->SetAutoUpdateAdjacent(true);
  }
  first->SetRegion(second->GetAdjacent());
  second->SetRegion(first->GetAdjacent());
  // The boxes really are crossed; had either destination moved to a new box, the rest would not
  // test a ring.
  ASSERT_EQ(first->GetRegion(), second->GetAdjacent());
  ASSERT_EQ(second->GetRegion(), first->GetAdjacent());
  // The last one reached is up to date; the one that began the round is not
  // woken again.
  EXPECT_EQ(first->GetAdjacent()->Get(), csg::GetAdjacent(first->GetRegion()->Get(), 29));
  // The floor is written into the region of second, which derives the four edges into the box
  // first watches. First then derives the surroundings of those edges, and the round ends there:
  // second still holds the plain edges.
  second->GetRegion()->Set(kFloor);
  EXPECT_EQ(second->GetAdjacent()->Get(), FloorEdges());
  EXPECT_EQ(first->GetAdjacent()->Get(), csg::GetAdjacent(FloorEdges(), 29));
}

// Recomputing an unchanged adjacent region writes nothing, so nobody that
// traces it wakes.
TEST_F(DestinationTest, AnUnchangedAdjacentRegionIsNotWrittenAgain) {
  const auto destination = store_->AllocObject<Destination>();
  destination->SetRegion(NewBox(kFloor));
  destination->SetAutoUpdateAdjacent(true);
  int written = 0;
  const auto trace = destination->GetAdjacent()->TraceChanges("test", kSync);
  trace->OnModified([&written] { ++written; });
  // The same flags, and below the same region again: both make the destination compute, and both
  // results equal what the box already holds.
  destination->SetAdjacencyFlags(29);
  destination->GetRegion()->Set(kFloor);
  EXPECT_EQ(written, 0);
  // A real change gives exactly one write. It also proves that the trace was listening, so the
  // zero above means something.
  destination->SetAdjacencyFlags(csg::FRONT);
  EXPECT_EQ(written, 1);
}

// A synchronous trace of the adjacent region may, while the destination
// writes it, replace the adjacent box, remove the destination or destroy its
// entity. The write ends on live objects, the streamer is handed only what
// still lives, and the next flushes and changes go on.
TEST_F(DestinationTest, AnAdjacentTraceMayEndWhatIsBeingWritten) {
  const struct {
    const char* name;
    // The entity is passed as a reference to the test's own pointer, so that a callback can reset
    // it and destroy the entity in the middle of the write.
    std::function<void(std::shared_ptr<Entity>&, Destination&)> onChanged;
    bool destinationLives;
  } kCases[] = {
      {"replaces the adjacent box",
       [this](std::shared_ptr<Entity>&, Destination& d) { d.SetAdjacent(NewBox(kFloor)); }, true},
      {"removes the destination",
       [](std::shared_ptr<Entity>& e, Destination&) { e->RemoveComponent("destination"); }, false},
      {"destroys the entity", [](std::shared_ptr<Entity>& e, Destination&) { e.reset(); }, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    dm::testing::Wire wire;
    dm::Streamer streamer(*store_, 1000, wire.GetSendQueue());
    std::shared_ptr<Entity> entity = store_->AllocObject<Entity>();
    const dm::SharedRegion3Box region = NewBox(kFloor);
    std::weak_ptr<Destination> weak;
    Destination* raw = nullptr;
    {
      // The shared pointer is confined to this block. Held any longer it would keep the component
      // alive, and neither removing it nor destroying the entity would end it.
      const auto destination = entity->AddComponent<Destination>();
      destination->SetRegion(region);
      destination->SetAutoUpdateAdjacent(true);
      weak = destination;
      // Good for as long as the component lives. It is used before the change and in the first
      // call of the callback, which runs while the destination is still there.
      raw = destination.get();
    }
    // Weak, so that the test itself does not keep the old box alive and can see it go.
    std::weak_ptr<dm::Region3Box> written = raw->GetAdjacent();
    // Sends the starting state, so the flush after the change has just the outcome of that change
    // to deal with.
    streamer.Flush();
    wire.Deliver();
    int heard = 0;
    const auto guard = raw->TraceAdjacent("test", kSync)->OnChanged([&] {
      // Acts on the first call alone. Replacing the adjacent box is itself a change that the guard
      // reports, so acting again would recurse, and after the other two cases raw no longer points
      // to a live object.
      if (heard++ == 0) c.onChanged(entity, *raw);
    });
    // The region is owned by the test and outlives the entity. Setting it makes the destination
    // write its adjacent box, and the callback runs inside that write.
    region->Set(Block({0, 0, 0}, {1, 1, 1}));

    EXPECT_GE(heard, 1);
    EXPECT_EQ(!weak.expired(), c.destinationLives);
    // The old adjacent box is gone in all three cases, either replaced or released along with its
    // destination.
    EXPECT_TRUE(written.expired());
    streamer.Flush();
    // The region box still lives and has changed, so there is something to deliver even where the
    // destination is gone.
    EXPECT_FALSE(wire.Deliver().empty());
    // A second change shows that the region no longer calls into whatever the callback removed.
    region->Set(kFloor);
    streamer.Flush();
    EXPECT_FALSE(wire.Deliver().empty());
    if (const auto destination = weak.lock()) {
      // Setting the box by hand switched auto update off. With it still on, the adjacent region
      // would now be the edges of the floor and not the floor.
      EXPECT_FALSE(destination->GetAutoUpdateAdjacent());
      EXPECT_EQ(destination->GetAdjacent()->Get(), kFloor);
    }
  }
}

TEST_F(DestinationTest, ARestoreDerivesTheAdjacentRegionOnlyUnderAutoUpdate) {
  const std::string uri = FloorDefinition("restored");
  const auto automatic = Make<Destination>(uri);
  const auto manual =
      Make<Destination>(FloorDefinition("manual", R"("auto_update_adjacent": false)"));
  // With auto update off and no region given, there is no adjacent box at all, unlike the empty
  // box that flags of 0 leave.
  EXPECT_FALSE(manual->GetAdjacent());
  const auto kept = NewBox(Block({7, 0, 7}, {8, 1, 8}));
  manual->SetAdjacent(kept);
  automatic->SetAdjacent(NewBox(Block({7, 0, 7}, {8, 1, 8})));
  // The call before it switched auto update off, and the restore is to find it on.
  automatic->SetAutoUpdateAdjacent(true);

  automatic->RefreshFromJson(ComponentJson(uri, "destination"));
  ASSERT_TRUE(automatic->GetAdjacent());
  EXPECT_EQ(automatic->GetAdjacent()->Get(), FloorEdges());
  manual->RefreshFromJson(ComponentJson("shapes/entities/manual.json", "destination"));
  // The same box as before: without auto update a restore leaves an adjacent region set by hand in
  // place.
  EXPECT_EQ(manual->GetAdjacent(), kept);

  // Flags from a changed definition derive the region again, and say so.
  veldrin::testing::ScopedCategoryLevel level(log::categories.om.destination, 5);
  // Replaces the file behind the uri used above, so the next refresh reads other flags for a
  // component that already exists.
  FloorDefinition("restored", R"("adjacency_flags": ["back"])");
  automatic->RefreshFromJson(ComponentJson(uri, "destination"));
  EXPECT_EQ(automatic->GetAdjacencyFlags(), csg::BACK);
  EXPECT_EQ(automatic->GetAdjacent()->Get(), Block({0, 0, 3}, {3, 1, 4}));
  EXPECT_EQ(MessagesWith("ajacency flags changed on restore. Updating derived values").size(), 1u);
}

TEST_F(DestinationTest, ADestinationSurvivesASaveAndALoad) {
  const std::string uri = FloorDefinition("saved");
  const auto shared = Make<Destination>(uri);
  const auto sharing = Make<Destination>(uri);
  const auto own = Make<Destination>(uri);
  // Reserved before the flags are set, because setting the flags is what derives the region and
  // takes the reservation into account.
  own->SetReserved(NewBox(Block({0, 0, 0}, {1, 1, 1})));
  own->SetAdjacencyFlags(csg::ALL);

  const std::unique_ptr<dm::Store> loaded = SaveAndLoad();
  // Goes by way of the entity, whose id is the same in the loaded store, and asks it for its
  // destination.
  const auto fetch = [&](const Destination& d) {
    return loaded->FetchObject<Entity>(d.GetEntityPtr()->GetObjectId())
        ->GetComponent<Destination>();
  };
  const auto shared2 = fetch(*shared), sharing2 = fetch(*sharing), own2 = fetch(*own);
  ASSERT_TRUE(shared2 && sharing2 && own2);
  EXPECT_EQ(shared2->GetRegion()->Get(), kFloor);
  // Compares pointers: the definition's region is one box for all three, and loading must not
  // split it into copies.
  EXPECT_EQ(shared2->GetRegion(), own2->GetRegion());
  EXPECT_EQ(shared2->GetAdjacent(), sharing2->GetAdjacent());
  EXPECT_EQ(shared2->GetAdjacent()->Get(), FloorEdges());
  EXPECT_TRUE(shared2->GetAutoUpdateAdjacent());
  EXPECT_EQ(own2->GetAdjacencyFlags(), csg::ALL);
  EXPECT_EQ(own2->GetReserved()->Get(), Block({0, 0, 0}, {1, 1, 1}));
  // The reservation takes one of the nine floor cells, so the region is taken around the remaining
  // eight. This one is private to the destination and is saved alongside the shared one.
  EXPECT_EQ(own2->GetAdjacent()->Get(),
            csg::GetAdjacent(kFloor - Block({0, 0, 0}, {1, 1, 1}), csg::ALL));
}

}  // namespace
}  // namespace veldrin::om
