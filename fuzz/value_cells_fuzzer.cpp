// One value cell into every value type that has a cell of its own. A cell
// that loads must save a cell that loads back to the same value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/exception.h"
#include "dm/store.h"
#include "dm/value_cells.h"
#include "fuzz_support.h"
#include "lib/json/invalid_json.h"
#include "protocols/store.pb.h"

namespace dm = veldrin::dm;
using veldrin::fuzz::Fault;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  veldrin::fuzz::SetUpProcess();
  return 0;
}

namespace {

dm::Store& TheStore() {
  static dm::Store store(1, "cells");
  return store;
}

template <typename T>
std::string Saved(const T& value) {
  Protocol::Value cell;
  dm::SaveImpl<T>::SaveValue(TheStore(), 0, &cell, value);
  std::string bytes;
  if (!cell.SerializeToString(&bytes)) Fault("a saved cell does not serialize");
  return bytes;
}

template <typename T>
void LoadEachWay(const Protocol::Value& cell, const char* type) {
  T value{};
  try {
    dm::LoadImpl<T>::LoadValue(TheStore(), 0, cell, value);
  } catch (const veldrin::core::Exception&) {
    return;
  } catch (const veldrin::json::InvalidJson&) {
    return;
  }
  const std::string first = Saved(value);
  Protocol::Value again;
  if (!again.ParseFromString(first)) Fault(std::string("a saved ") + type + " cell does not parse");
  T reread{};
  dm::LoadImpl<T>::LoadValue(TheStore(), 0, again, reread);
  if (Saved(reread) != first) Fault(std::string("a ") + type + " cell does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Protocol::Value cell;
  // Parsed partially: a geometry message without its required fields must
  // be refused by the cell itself.
  if (!cell.ParsePartialFromArray(data, static_cast<int>(size))) return 0;
#define VELDRIN_DM_CELL_TYPE(T) LoadEachWay<T>(cell, #T);
  namespace csg = veldrin::csg;
  namespace core = veldrin::core;
  namespace json = veldrin::json;
#include "dm/types/cell_types.def"
  return 0;
}
