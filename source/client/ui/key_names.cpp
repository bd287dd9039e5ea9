/*
 * Lists the named keys as pairs of code and name, then turns the list into two hash maps, one for
 * each direction, during static initialisation. KeyList mixes literal entries with numbered
 * families from AddRange, and the second map is filled from the first. The accessors only return
 * references, so code run by another source file's static initialisation cannot count on the maps
 * being filled.
 */
#include "client/ui/key_names.h"

#include <utility>
#include <vector>

namespace veldrin::client {
namespace {

using Pair = std::pair<int32_t, std::string>;

// Both ends are included and `code` belongs to `first`, not to zero: "kp_" from 0 to 9 at 320 ends
// with 329 for "kp_9".
void AddRange(std::vector<Pair>& out, const std::string& prefix, int first, int last, int code) {
  for (int i = first; i <= last; ++i)
    out.emplace_back(code + (i - first), prefix + std::to_string(i));
}

// The fixed list, in its table order.
std::vector<Pair> KeyList() {
  std::vector<Pair> keys = {
      {-1, "---"},       {259, "backspace"}, {258, "tab"},    {257, "return"}, {283, "prtscrn"},
      {284, "pause"},    {280, "capslock"},  {256, "esc"},    {32, "space"},   {266, "pageup"},
      {267, "pagedown"}, {269, "end"},       {268, "home"},   {263, "left"},   {265, "up"},
      {262, "right"},    {264, "down"},      {260, "insert"}, {261, "del"}};
  for (int digit = 0; digit <= 9; ++digit) keys.emplace_back(48 + digit, std::to_string(digit));
  // Names are lowercase but codes are those of the uppercase letters: "c" gives 65 + 2 = 67.
  for (char letter = 'a'; letter <= 'z'; ++letter)
    keys.emplace_back(65 + (letter - 'a'), std::string(1, letter));
  keys.emplace_back(348, "menu");
  AddRange(keys, "kp_", 0, 9, 320);
  for (const Pair& pair : std::vector<Pair>{{332, "kp_mul"},
                                            {334, "kp_add"},
                                            {333, "kp_sub"},
                                            {330, "kp_dec"},
                                            {331, "kp_div"},
                                            {335, "kp_enter"},
                                            {336, "kp_equal"}})
    keys.push_back(pair);
  AddRange(keys, "f", 1, 25, 290);
  for (const Pair& pair : std::vector<Pair>{{282, "numlock"},
                                            {281, "scroll"},
                                            {59, ";"},
                                            {61, "="},
                                            {44, ","},
                                            {45, "-"},
                                            {46, "."},
                                            {47, "/"},
                                            {96, "`"},
                                            {91, "["},
                                            {92, "\\"},
                                            {93, "]"},
                                            {39, "'"},
                                            {161, "world1"},
                                            {162, "world2"}})
    keys.push_back(pair);
  // Names count from 1 but codes from the base: "mouse1" is 1000 and "mouse8" 1007; likewise
  // "joy1" is 2000 and "joy36" 2035.
  AddRange(keys, "mouse", 1, 8, 1000);
  AddRange(keys, "joy", 1, 36, 2000);
  return keys;
}

// Built at load, code to name first and its inverse from it.
const std::unordered_map<int32_t, std::string> keyCodeToString = [] {
  std::unordered_map<int32_t, std::string> table;
  // emplace keeps the entry already there, so a second name for a code would be dropped silently.
  // A new entry needs an unused code and an unused name for the tables to stay inverses.
  for (Pair& pair : KeyList()) table.emplace(pair.first, std::move(pair.second));
  return table;
}();

// Must stay below keyCodeToString: within one source file these objects are initialised in order
// of definition, and this one reads the other.
const std::unordered_map<std::string, int32_t> stringToKeyCode = [] {
  std::unordered_map<std::string, int32_t> table;
  for (const auto& [code, name] : keyCodeToString) table.emplace(name, code);
  return table;
}();

}  // namespace

const std::unordered_map<int32_t, std::string>& KeyCodeToString() { return keyCodeToString; }
const std::unordered_map<std::string, int32_t>& StringToKeyCode() { return stringToKeyCode; }

}  // namespace veldrin::client
