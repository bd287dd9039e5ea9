/*
 * Gives tests an Object that carries no data of its own to load or save: those two overrides do
 * nothing, while construction and load notifications leave a count and a history that a test can
 * read back.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/assert.h"
#include "dm/object.h"

namespace veldrin::dm::testing {

// The smallest object: records what the store does to it.
class Probe : public Object {
 public:
  static constexpr ObjectType kType = 3001;
  static constexpr int GetObjectTypeStatic() { return kType; }
  static constexpr const char* GetObjectClassNameStatic() { return "probe"; }

  const char* GetObjectClassName() const override { return "probe"; }
  ObjectType GetObjectType() const override { return kType; }
  void GetDbgInfo(DbgInfo& info) const override { WriteDbgInfoHeader(info); }
  void LoadValue(SerializationType, const Protocol::Value&) override {}
  void SaveValue(SerializationType, Protocol::Value*) const override {}
  void ConstructObject() override { ++constructed; }
  void OnLoadObject(SerializationType type) override { loads.push_back(type); }
  // Probes are never traced.
  std::shared_ptr<Trace> TraceObjectChanges(const char*, Tracer&) override { return nullptr; }
  std::shared_ptr<Trace> TraceObjectChanges(const char*, int) override { return nullptr; }
  void GetMemoryProfile(MemoryProfile& profile) const override {
    // Keyed by address, so several probes can share one profile. The size leaves out the heap
    // storage behind loads.
    profile["probe"][this] = sizeof(*this);
  }

  int constructed = 0;
  // One entry per OnLoadObject call, oldest first, with the type converted to int.
  std::vector<int> loads;
};

}  // namespace veldrin::dm::testing
