# The map's check on small maps over a small tree: it passes on a map that
# agrees with the tree, whatever the order and the wording around its rows,
# and names every library, layer, folder and range that differs.
#   cmake -DREPO=<repository> -DWORK=<scratch folder> -P library_map_test.cmake
include(${REPO}/tests/support/script_cases.cmake)
file(REMOVE_RECURSE ${WORK})

# The tree every case maps: core (layer 1), csg (3), dm (11), dm's test
# support (11), and lib/json (1) beside lib/lua (6).
set(tree ${WORK}/tree)
foreach(folder source/core source/csg source/dm/tests source/lib/json source/lib/lua)
  file(MAKE_DIRECTORY ${tree}/${folder})
endforeach()
set(libraries "set(VELDRIN_LIBRARIES core csg dm dm_test_support json lua)\n")
foreach(row "core;1;source/core" "csg;3;source/csg" "dm;11;source/dm"
            "dm_test_support;11;source/dm/tests" "json;1;source/lib/json" "lua;6;source/lib/lua")
  list(GET row 0 name)
  list(GET row 1 layer)
  list(GET row 2 folder)
  set(test_support FALSE)
  if(name MATCHES "_test_support$")
    set(test_support TRUE)
  endif()
  string(APPEND libraries "set(VELDRIN_${name}_LAYER ${layer})\n"
                          "set(VELDRIN_${name}_TEST_SUPPORT ${test_support})\n"
                          "set(VELDRIN_${name}_FOLDER \"${tree}/${folder}\")\n")
endforeach()
file(WRITE ${WORK}/libraries.cmake "${libraries}")

set(subsystems [[
| No. | Subsystem | Folders |
|---|---|---|
| 1 | Core | `source/core`, `source/lib/json` |
| 3 | Geometry | `source/csg` |
| 6 | Lua | `source/lib/lua` |
| 11 | Data model | `source/dm` |
]])
set(table_head [[
| Layer | Library | Folder | What it holds |
|---|---|---|---|
]])
set(rows [[
| 11 | `veldrin_dm` | `source/dm` | the data model |
|1|`veldrin_core`|`source/core`|
| 3 | `veldrin_csg` | `source/csg` | regions |
| 11 | `veldrin_dm_test_support` | `source/dm/tests` | helpers |
| 1 | `veldrin_json` | `source/lib/json/` | the tree |
| 6 | `veldrin_lua` | `source/lib/lua` | the host |
]])

# map_case(<title> PASS|FAIL <map text> [<text the output must hold>...])
function(map_case title expected map)
  string(MAKE_C_IDENTIFIER "${title}" folder)
  file(WRITE ${WORK}/${folder}/map.md "${map}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DMAP=${WORK}/${folder}/map.md
                          -DLIBRARIES=${WORK}/libraries.cmake -DREPO=${tree}
                          -P ${REPO}/tests/map/library_map.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  judge_case("${title}" ${expected} "${status}" "${output}" ${ARGN})
endfunction()

map_case("a map that agrees passes, in any order and wording" PASS
"# Map
Prose naming `veldrin_gone` is no row. `source/lib` holds layers 1 to
6, and `source/dm` holds layers 11 to 11.
${subsystems}${table_head}${rows}")

map_case("a library without its line and a line without its library fail" FAIL
"${subsystems}${table_head}${rows}| 35 | `veldrin_analytics` | `source/lib/analytics` | |
" "veldrin_analytics has a line in the Libraries table but no library is made")

string(REPLACE "| 3 | `veldrin_csg` | `source/csg` | regions |\n" "" without_csg "${rows}")
map_case("a library made without a line fails" FAIL "${subsystems}${table_head}${without_csg}"
  "veldrin_csg is made but has no line in the Libraries table")

string(REPLACE "| 6 | `veldrin_lua` | `source/lib/lua` |" "| 36 | `veldrin_lua` | `source/lua` |"
       wrong_cells "${rows}")
map_case("a line with another layer or folder fails, naming both" FAIL
  "${subsystems}${table_head}${wrong_cells}"
  "veldrin_lua is on layer 6, its line says 36"
  "veldrin_lua is declared in `source/lib/lua`, its line says `source/lua`")

string(REPLACE "| 6 | Lua | `source/lib/lua` |" "| 6 | Lua | `source/lib/lua/host` |"
       wrong_subsystems "${subsystems}")
map_case("a subsystem folder that is gone, and a library in none, fail" FAIL
  "${wrong_subsystems}${table_head}${rows}"
  "the Subsystems table names `source/lib/lua/host`, which is no folder"
  "veldrin_lua (`source/lib/lua`) is in no row of the Subsystems table")

map_case("a wrong range of a folder's layers fails" FAIL
"`source/lib/` holds layers 1 to 34: the JSON tree and the Lua host.
${subsystems}${table_head}${rows}"
  "`source/lib` holds layers 1 to 6, the map says 1 to 34")

finish_cases()
