#pragma once

#include <memory>
#include <vector>

#include "core/static_string.h"
#include "dm/object.h"

namespace veldrin::dm {

template <typename R>
class RecordTrace;

// An object of named fields, each field an object of its own in the same
// store (a box, a set, a map). The record keeps only the names and the
// fields' ids; the derived class owns the field objects as members and
// declares them in InitializeRecordFields. The list is set up once, by
// construction or by the first load, and then stays.
class Record : public Object {
 public:
  struct Field {
    core::StaticString name;
    ObjectId id;
  };

  Record() = default;
  ~Record() override = default;

  static constexpr const char* GetObjectClassNameStatic() { return "record"; }
  static constexpr int GetObjectTypeStatic() { return 3; }

  const char* GetObjectClassName() const override { return "record"; }
  ObjectType GetObjectType() const override { return 3; }
  // The header, then one line per field: its quoted name and its own text.
  void GetDbgInfo(DbgInfo& info) const override;
  // The first load declares the fields under their saved ids; later loads
  // change nothing.
  void LoadValue(SerializationType type, const Protocol::Value& cell) override;
  void SaveValue(SerializationType type, Protocol::Value* cell) const override;
  // Declares the fields under fresh ids.
  void ConstructObject() override;
  // "Record": the record and the room of its field list. The fields report
  // themselves.
  void GetMemoryProfile(MemoryProfile& profile) const override;

  // A trace that fires whenever a field changes; the caller owns it.
  std::shared_ptr<RecordTrace<Record>> TraceChanges(const char* reason, int category);
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, Tracer& tracer) override;
  std::shared_ptr<Trace> TraceObjectChanges(const char* reason, int category) override;

  // How many fields InitializeRecordFields declares; only reserves room.
  virtual int GetRecordFieldCount() const { return 0; }
  // Calls AddRecordField once per field, always in the same order; classes
  // that extend another record class declare its fields first.
  virtual void InitializeRecordFields(int& fieldCount) = 0;
  // A field the loaded list lacks, with a fresh id: true when the class set
  // its value itself.
  virtual bool InitializeMissingRecordOnLoad(Object& field);

  // What a derived class holds outside its fields; its own report calls
  // this last.
  virtual void GetContainedMemoryProfile(MemoryProfile& profile) const;

  const std::vector<Field>& GetFields() const { return _fields; }

 protected:
  void AddRecordField(const char* name, Object& field, int& fieldCount);
  bool FieldIsUnique(core::StaticString name, const Object& field) const;
  // Drops a retired field from a list just loaded, keeping the order of the
  // others; its object is not touched.
  bool RemoveRecordField(core::StaticString name);

 private:
  std::vector<Field> _fields;
  // While set, a declared field gets a fresh id.
  bool _constructed = false;
};

}  // namespace veldrin::dm
