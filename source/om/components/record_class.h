#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>

#include "core/log.h"
#include "dm/memory_profile.h"
#include "dm/object.h"
#include "dm/record.h"

namespace veldrin::om {

// One row of a record's field table: the saved name and the member.
template <typename C, typename M>
struct FieldEntry {
  const char* name;
  M C::*member;
};
// A row whose box a new object (never a loaded one) gets a value in.
template <typename C, typename M>
struct InitialFieldEntry {
  const char* name;
  M C::*member;
  typename M::Value initial;
};

template <typename C, typename M>
constexpr FieldEntry<C, M> FieldRow(const char* name, M C::*member) {
  return {name, member};
}
template <typename C, typename M, typename V>
InitialFieldEntry<C, M> FieldRow(const char* name, M C::*member, const V& initial) {
  return {name, member, static_cast<typename M::Value>(initial)};
}

// Declared last in a record class, so destroyed first: the class's line
// comes before any of its fields is unregistered.
template <typename Self>
struct DestructionLine {
  ~DestructionLine() { LOG(om.object, 9) << "destroying object " << Self::kClassName; }
};

// The common part of the object model's record classes, from the class's
// constants (kClassName, kObjectType, kMemoryKey) and its field table
// (a static Fields() returning a tuple of FieldRow rows, in saved order).
// Base is dm::Record or om::Component, whose fields come first.
//
// A class that fills a field missing on load itself defines
// `bool FillMissingField(dm::Object& field)`; for any other the record logs
// and fails the load. Each class but the data store ends with a
// `[[no_unique_address]] DestructionLine<Self>` member.
template <typename Self, typename Base>
class RecordClass : public Base {
 public:
  static constexpr const char* GetObjectClassNameStatic() { return Self::kClassName; }
  static constexpr int GetObjectTypeStatic() { return Self::kObjectType; }

  const char* GetObjectClassName() const override { return Self::kClassName; }
  dm::ObjectType GetObjectType() const override { return Self::kObjectType; }
  int GetRecordFieldCount() const override {
    return kBaseFieldCount + static_cast<int>(std::tuple_size_v<decltype(Self::Fields())>);
  }

  void InitializeRecordFields(int& fieldCount) override {
    if constexpr (!std::is_same_v<Base, dm::Record>) Base::InitializeRecordFields(fieldCount);
    Self& self = static_cast<Self&>(*this);
    std::apply(
        [&](const auto&... row) {
          (this->AddRecordField(row.name, self.*row.member, fieldCount), ...);
        },
        Self::Fields());
  }

  // The record's construction, then the new object's values, each
  // assignment announced like any other.
  void ConstructObject() override {
    Base::ConstructObject();
    Self& self = static_cast<Self&>(*this);
    std::apply([&](const auto&... row) { (AssignInitial(self, row), ...); }, Self::Fields());
  }

  bool InitializeMissingRecordOnLoad(dm::Object& field) override {
    return static_cast<Self&>(*this).FillMissingField(field);
  }
  bool FillMissingField(dm::Object&) { return false; }

  // The record's entry, then the bytes the class adds to it under its key,
  // then what it holds beyond its size.
  void GetMemoryProfile(dm::MemoryProfile& profile) const override {
    dm::Record::GetMemoryProfile(profile);
    profile[Self::kMemoryKey][static_cast<const void*>(this)] = sizeof(Self) - sizeof(dm::Record);
    this->GetContainedMemoryProfile(profile);
  }

 private:
  static constexpr int kBaseFieldCount = std::is_same_v<Base, dm::Record> ? 0 : 1;

  template <typename C, typename M>
  static void AssignInitial(Self&, const FieldEntry<C, M>&) {}
  template <typename C, typename M>
  static void AssignInitial(Self& self, const InitialFieldEntry<C, M>& row) {
    self.*row.member = row.initial;
  }
};

}  // namespace veldrin::om
