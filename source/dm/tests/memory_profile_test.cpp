#include "dm/memory_profile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/caching_allocator.h"
#include "csg/region.h"
#include "dm/boxed.h"
#include "dm/boxed_trace_kind.h"
#include "dm/record.h"
#include "dm/record_trace.h"
#include "dm/region_boxes.h"
#include "dm/set.h"
#include "dm/store.h"
#include "dm/trace_buffered_list.h"
#include "dm/tracer.h"
#include "dm/tracer_buffered.h"
#include "lib/json/node.h"

namespace veldrin::dm {
namespace {

using IntBox = Boxed<int, 5>;
using TextBox = Boxed<std::string, 5>;
using JsonBox = Boxed<json::Node, 1027>;
using RegionRefBox = Boxed<SharedRegion3iBox, 5>;

// Entries under `word`, or 0 when the word is absent.
size_t Count(const MemoryProfile& profile, const std::string& word) {
  auto found = profile.find(word);
  return found == profile.end() ? 0 : found->second.size();
}

uint64_t Bytes(const MemoryProfile& profile, const std::string& word, const void* address) {
  auto found = profile.find(word);
  if (found == profile.end()) return 0;
  auto entry = found->second.find(address);
  return entry == found->second.end() ? 0 : entry->second;
}

class MemoryProfileTest : public ::testing::Test {
 protected:
  MemoryProfileTest() {
    store_.RegisterAllocator(IntBox::GetObjectTypeStatic(),
                             [] { return std::make_shared<IntBox>(); });
    store_.RegisterAllocator(Region3iBox::GetObjectTypeStatic(),
                             [] { return std::make_shared<Region3iBox>(); });
  }
  template <typename M>
  void Attach(M& obj) {
    obj.SetObjectMetadata(store_.GetNextObjectId(), store_);
    store_.RegisterObject(obj);
  }

  Store store_{1, "game"};
  MemoryProfile profile_;
};

TEST_F(MemoryProfileTest, ABoxCountsItselfAndItsValueAsTwoEntriesOnce) {
  IntBox box;
  Attach(box);
  box.GetMemoryProfile(profile_);
  box.GetMemoryProfile(profile_);
  EXPECT_EQ(profile_.size(), 2u);
  EXPECT_EQ(Count(profile_, "Boxed"), 1u);
  EXPECT_EQ(Bytes(profile_, "Boxed", &box), sizeof(Object));
  EXPECT_EQ(Bytes(profile_, "int", &box.Get()), 4u);

  // The object part is the same whatever the box holds.
  TextBox text;
  Attach(text);
  text.Set(std::string(100, 'x'));
  text.GetMemoryProfile(profile_);
  EXPECT_EQ(Bytes(profile_, "Boxed", &text), sizeof(Object));
  EXPECT_EQ(Bytes(profile_, "string", &text.Get()), text.Get().capacity());
  EXPECT_GE(Bytes(profile_, "string", &text.Get()), 100u);
}

TEST_F(MemoryProfileTest, ARegionCountsTheRoomOfItsBoxArrayNotTheBoxesInUse) {
  Region3iBox box;
  Attach(box);
  box.Modify([](csg::Region3i& region) {
    for (int i = 0; i < 10; ++i)
      region.Add(csg::Cube3i(csg::Point3i(i * 2, 0, 0), csg::Point3i(i * 2 + 1, 1, 1)));
    region.Clear();
    for (int i = 0; i < 3; ++i)
      region.Add(csg::Cube3i(csg::Point3i(i * 2, 0, 0), csg::Point3i(i * 2 + 1, 1, 1)));
  });
  const size_t room = box->GetContents().capacity();
  ASSERT_EQ(box->GetContents().size(), 3u);
  ASSERT_GE(room, 10u);
  box.GetMemoryProfile(profile_);
  EXPECT_EQ(Bytes(profile_, "region3", &box.Get()),
            sizeof(csg::Region3i) + room * sizeof(csg::Cube3i));
}

TEST_F(MemoryProfileTest, SharedReferencesCountThemselvesAndTheRegionOnce) {
  auto region = store_.AllocObject<Region3iBox>();
  RegionRefBox first, second, empty;
  Attach(first);
  Attach(second);
  Attach(empty);
  first.Set(region);
  second.Set(region);
  for (const RegionRefBox* box : {&first, &second, &empty}) box->GetMemoryProfile(profile_);
  region->GetMemoryProfile(profile_);  // the store's walk reaches it as well

  EXPECT_EQ(Count(profile_, "shared_ptr"), 3u);
  EXPECT_EQ(Bytes(profile_, "shared_ptr", &first.Get()), sizeof(SharedRegion3iBox));
  EXPECT_EQ(Bytes(profile_, "shared_ptr", &empty.Get()), sizeof(SharedRegion3iBox));
  EXPECT_EQ(Count(profile_, "Boxed"), 4u);
  EXPECT_EQ(Count(profile_, "region3"), 1u);
  EXPECT_EQ(Bytes(profile_, "region3", &region->Get()), sizeof(csg::Region3i));
}

TEST_F(MemoryProfileTest, AJsonDocumentCountsItsNodesAndTexts) {
  JsonBox small, large;
  Attach(small);
  Attach(large);
  json::Node document;
  document.Set<std::string>("name", std::string(1000, 'n'));
  document.Set<int>("a.b.c", 1);
  large.Set(document);
  small.GetMemoryProfile(profile_);
  large.GetMemoryProfile(profile_);
  const uint64_t empty = Bytes(profile_, "json", &small.Get());
  EXPECT_GT(empty, 0u);
  EXPECT_GE(Bytes(profile_, "json", &large.Get()), empty + 1000);
  EXPECT_EQ(large.Get().GetMemoryUsage(), Bytes(profile_, "json", &large.Get()));
}

TEST_F(MemoryProfileTest, SetsCountTheirElementRoomAndTextsButFollowNoReference) {
  Set<std::string> texts;
  Set<int> numbers;
  Set<SharedJsonBox> documents;
  Attach(texts);
  Attach(numbers);
  Attach(documents);
  texts.Insert(std::string(40, 'a'));
  texts.Insert("b");
  for (int i = 0; i < 5; ++i) numbers.Insert(i);
  auto document = std::make_shared<JsonBox>();
  Attach(*document);
  documents.Insert(document);
  for (const Object* set :
       {static_cast<const Object*>(&texts), static_cast<const Object*>(&numbers),
        static_cast<const Object*>(&documents)}) {
    set->GetMemoryProfile(profile_);
    set->GetMemoryProfile(profile_);
  }

  uint64_t textBytes = texts.GetContainer().capacity() * sizeof(std::string);
  for (const std::string& text : texts) textBytes += text.capacity();
  EXPECT_EQ(Bytes(profile_, "dm::set", &texts), textBytes);
  EXPECT_GE(textBytes, 2 * sizeof(std::string) + 40);
  EXPECT_EQ(Bytes(profile_, "dm::set", &numbers), numbers.GetContainer().capacity() * sizeof(int));
  EXPECT_EQ(Bytes(profile_, "dm::set", &documents), sizeof(SharedJsonBox));
  EXPECT_EQ(profile_.size(), 1u);  // no "json", "Boxed" or "shared_ptr" for the elements
  EXPECT_EQ(Count(profile_, "dm::set"), 3u);
}

TEST_F(MemoryProfileTest, TracesCountTheirOwnSizeUnderTheirKind) {
  store_.AddTracer(std::make_shared<TracerSync>("sync"), 1);
  auto buffered = std::make_shared<TracerBuffered>("buf", store_);
  store_.AddTracer(buffered, 2);
  auto box = store_.AllocObject<IntBox>();
  auto a = box->TraceChanges("a", 1);
  auto b = box->TraceChanges("b", 1);
  auto c = box->TraceChanges("c", 2);
  for (const auto& trace : {a, b, c, a}) trace->GetMemoryProfile(profile_);
  EXPECT_EQ(Count(profile_, "boxed_trace_sync"), 2u);
  EXPECT_EQ(Bytes(profile_, "boxed_trace_sync", a.get()), sizeof(BoxedTraceSync<IntBox>));
  EXPECT_EQ(Count(profile_, "boxed_trace_buffered"), 1u);
  auto* whole = dynamic_cast<BoxedTraceBuffered<IntBox>*>(c.get());
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(Bytes(profile_, "boxed_trace_buffered", static_cast<const void*>(whole)),
            sizeof(BoxedTraceBuffered<IntBox>));
}

struct NoTrace : TraceBuffered {
  void SignalDestroyed() override {}
  void Flush() override {}
  bool SaveObjectState(SerializationType, Protocol::Value*) override { return false; }
};

TEST_F(MemoryProfileTest, ABufferedListCountsTheRoomOfBothArrays) {
  TraceBufferedList list;
  list.GetMemoryProfile(profile_);
  EXPECT_EQ(Bytes(profile_, "trace_buffered_list", &list), 8u);

  auto trace = std::make_shared<NoTrace>();
  for (int i = 0; i < 3; ++i) list.AddTrace(trace);
  // A trace added while the list fires waits in the second array.
  list.FireTraces([&](const std::shared_ptr<TraceBuffered>&) { list.AddTrace(trace); });
  list.GetMemoryProfile(profile_);
  const uint64_t bytes = Bytes(profile_, "trace_buffered_list", &list);
  EXPECT_GE(bytes, 8u + 16u * (3 + 3));
  EXPECT_EQ((bytes - 8) % sizeof(std::weak_ptr<TraceBuffered>), 0u);
}

TEST_F(MemoryProfileTest, TheStoreReportsItsTablesObjectsTracesAndTracers) {
  auto sync = std::make_shared<TracerSync>("sync");
  store_.AddTracer(sync, 1);
  auto buffered = std::make_shared<TracerBuffered>("buf", store_);
  store_.AddTracer(buffered, 2);
  auto box = store_.AllocObject<IntBox>();
  auto other = store_.AllocObject<IntBox>();
  auto a = box->TraceChanges("a", 1);
  auto b = box->TraceChanges("b", 2);
  auto c = other->TraceChanges("c", 1);
  { auto gone = other->TraceChanges("gone", 1); }
  store_.ReportMemoryProfile(profile_);
  store_.ReportMemoryProfile(profile_);

  EXPECT_EQ(Bytes(profile_, "store_object_map", nullptr), 2u * 13);
  EXPECT_EQ(Count(profile_, "Boxed"), 2u);
  EXPECT_EQ(Count(profile_, "int"), 2u);
  EXPECT_EQ(Bytes(profile_, "store_trace_map", nullptr), 2u * 21);
  // Set again, not added to, by the second report.
  EXPECT_GE(Bytes(profile_, "store_trace_lists", nullptr), 4u * 16);
  EXPECT_LE(Bytes(profile_, "store_trace_lists", nullptr), 8u * 16);
  EXPECT_EQ(Count(profile_, "boxed_trace_sync"), 2u);
  EXPECT_EQ(Count(profile_, "boxed_trace_buffered"), 1u);
  // One reference per live trace, keyed by the trace; one per tracer and one
  // for the buffered tracer's store trace.
  EXPECT_EQ(Count(profile_, "shared_ptr"), 3u + 2u + 1u);
  EXPECT_EQ(Bytes(profile_, "shared_ptr", a.get()), 16u);
  EXPECT_EQ(Bytes(profile_, "shared_ptr", c.get()), 16u);
  EXPECT_EQ(Bytes(profile_, "tracer_sync", sync.get()),
            sizeof(TracerSync) + sync->GetName().capacity());
  EXPECT_EQ(Count(profile_, "tracer_buffered"), 1u);
  EXPECT_EQ(Count(profile_, "store_trace"), 1u);
  EXPECT_EQ(Count(profile_, "trace_buffered_list"), 1u);
  EXPECT_GE(Bytes(profile_, "store_tracers_map", nullptr), 2u * 36);
  EXPECT_EQ(Bytes(profile_, "store_caching_allocator", nullptr),
            store_.GetCachingAllocator().GetTotalSize());
  EXPECT_EQ(Count(profile_, "store_cached_objects"), 1u);
}

class Pair : public Record {
 public:
  int GetRecordFieldCount() const override { return 2; }
  void InitializeRecordFields(int& fieldCount) override {
    AddRecordField("a", a, fieldCount);
    AddRecordField("b", b, fieldCount);
  }
  IntBox a, b;
};

TEST_F(MemoryProfileTest, ATracedRecordsFieldLinksAreCounted) {
  store_.AddTracer(std::make_shared<TracerSync>("sync"), 1);
  store_.RegisterAllocator(3, [] { return std::make_shared<Pair>(); });
  auto record = store_.AllocObject(3);
  store_.ReportMemoryProfile(profile_);
  EXPECT_EQ(Bytes(profile_, "store_record_field_map", nullptr), 0u);
  auto trace = std::static_pointer_cast<Pair>(record)->TraceChanges("r", 1);
  store_.ReportMemoryProfile(profile_);
  EXPECT_EQ(Bytes(profile_, "store_record_field_map", nullptr), 2u * 9);
  // The record and its two fields are objects of the store.
  EXPECT_EQ(Count(profile_, "Record"), 1u);
  EXPECT_EQ(Count(profile_, "Boxed"), 2u);
}

}  // namespace
}  // namespace veldrin::dm
