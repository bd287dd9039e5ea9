/*
 * Turns a node kind into a phrase that fits an error sentence, article included; a number outside
 * the enum gives "a value".
 */
#include "lib/json/kind_name.h"

namespace veldrin::json {

const char* KindName(NodeType type) {
  switch (type) {
    case JSON_NULL:
      return "null";
    case JSON_STRING:
      return "a text";
    case JSON_NUMBER:
      return "a number";
    case JSON_BOOL:
      return "a boolean";
    case JSON_ARRAY:
      return "an array";
    case JSON_NODE:
      return "an object";
  }
  return "a value";
}

}  // namespace veldrin::json
