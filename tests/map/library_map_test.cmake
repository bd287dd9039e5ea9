# The map's check on small maps and library lists: it passes on a complete
# map, whatever the other columns and the order, and names every library
# the map lacks or lists without its being made.
#   cmake -DREPO=<repository> -DWORK=<scratch folder> -P library_map_test.cmake
include(${REPO}/tests/support/script_cases.cmake)
file(REMOVE_RECURSE ${WORK})

# map_case(<title> PASS|FAIL <libraries> <map text> [<text the output must hold>...])
function(map_case title expected libraries map)
  string(MAKE_C_IDENTIFIER "${title}" folder)
  file(WRITE ${WORK}/${folder}/libraries.cmake "set(VELDRIN_LIBRARIES ${libraries})\n")
  file(WRITE ${WORK}/${folder}/map.md "${map}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${WORK}/${folder}/map.md
                          -DLIBRARIES=${WORK}/${folder}/libraries.cmake
                          -P ${REPO}/tests/map/library_map.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  judge_case("${title}" ${expected} "${status}" "${output}" ${ARGN})
endfunction()

map_case("a complete map passes, in any order and wording" PASS "core;csg;dm" [[
# Map
Prose naming `veldrin_gone` is no row.

| Layer | Library | Folder | What it holds |
|---|---|---|---|
| 11 | `veldrin_dm` | `source/dm` | the data model |
|1|`veldrin_core`|`source/core`|
| 3 | `veldrin_csg` | anywhere | regions |
]])

map_case("a library without its line and a line without its library fail" FAIL "core;csg;dm;game_engine" [[
| Layer | Library | Folder | What it holds |
|---|---|---|---|
| 1 | `veldrin_core` | `source/core` | core |
| 3 | `veldrin_csg` | `source/csg` | regions |
| 11 | `veldrin_dm` | `source/dm` | the data model |
| 35 | `veldrin_analytics` | `source/lib/analytics` | analytics |
]]
  "veldrin_game_engine is made but has no line in the Libraries table"
  "veldrin_analytics has a line in the Libraries table but no library is made")

map_case("a map without a table names every library" FAIL "core;csg" [[
# Map
]]
  "veldrin_core is made but has no line" "veldrin_csg is made but has no line")

finish_cases()
