/*
 * Turns a field missing from a saved record into a std::logic_error naming the record's class, id
 * and field.
 */
#include "om/components/record_class.h"

#include <stdexcept>
#include <string>

namespace veldrin::om {

void FailMissingField(const dm::Record& record, const char* field) {
  throw std::logic_error(std::string("saved ") + record.GetObjectClassName() + " " +
                         std::to_string(record.GetObjectId()) + " has no field \"" + field + "\"");
}

}  // namespace veldrin::om
