# veldrin_library's layer check, on tiny projects of header-only libraries
# (no compiler needed): wrong dependencies fail the configuration with every
# offending pair named, sound ones configure. The include check then runs on
# what such a project declares.
#   cmake -DREPO=<repository> -DWORK=<scratch folder> [-DGENERATOR=<generator>]
#         -P library_layers_test.cmake

include(${REPO}/tests/support/script_cases.cmake)
file(REMOVE_RECURSE ${WORK})
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()

# layer_case(<title> PASS|FAIL <body> [<text the output must hold>...])
# The body may declare libraries in folders of their own:
#   library_in(<folder below source/> <its CMakeLists.txt>)
# and write files below source/ with source_file(<path> <text>). With
# INCLUDES in front of the title, the include check runs after a
# configuration that must succeed, and PASS or FAIL is its verdict.
function(layer_case title expected body)
  set(check_includes FALSE)
  set(languages NONE)
  if(title STREQUAL INCLUDES)
    set(check_includes TRUE)
    set(languages CXX)  # the libraries list .cpp files, which CMake wants a compiler for
    set(title "${expected}")
    set(expected "${body}")
    list(POP_FRONT ARGN body)
  endif()
  string(MAKE_C_IDENTIFIER "${title}" folder)
  set(project ${WORK}/${folder})
  file(WRITE ${project}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(layers LANGUAGES ${languages})\n"
       "include(${REPO}/cmake/VeldrinLibrary.cmake)\n"
       "function(library_in folder text)\n"
       "  file(WRITE \${PROJECT_SOURCE_DIR}/source/\${folder}/CMakeLists.txt \"\${text}\")\n"
       "  add_subdirectory(source/\${folder})\n"
       "endfunction()\n"
       "function(source_file path text)\n"
       "  file(WRITE \${PROJECT_SOURCE_DIR}/source/\${path} \"\${text}\")\n"
       "endfunction()\n"
       "${body}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build -G ${GENERATOR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(check_includes AND status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} -DLIBRARIES=${project}/build/veldrin_libraries.cmake
                            -P ${REPO}/cmake/VeldrinIncludeCheck.cmake
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  elseif(check_includes)
    # A configuration that fails is no verdict of the include check.
    set(expected PASS)
    string(PREPEND output "the configuration failed before the include check:\n")
  endif()
  judge_case("${title}" ${expected} "${status}" "${output}" ${ARGN})
endfunction()

# The dependency is declared before the library it names, as folders may be.
layer_case("a dependency on a higher layer fails, every pair named" FAIL [[
veldrin_library(NAME regions LAYER 2 TYPE INTERFACE DEPS resources)
veldrin_library(NAME core LAYER 1 TYPE INTERFACE DEPS resources)
veldrin_library(NAME resources LAYER 5 TYPE INTERFACE)
]]
  "veldrin_regions (layer 2) depends on veldrin_resources (layer 5)"
  "veldrin_core (layer 1) depends on veldrin_resources (layer 5)")

layer_case("lower layers and parts of the own layer configure" PASS [[
veldrin_library(NAME dm LAYER 11 TYPE INTERFACE DEPS core core_base EXTERNAL Threads::Threads)
veldrin_library(NAME core LAYER 1 TYPE INTERFACE DEPS core_base)
veldrin_library(NAME core_base LAYER 1 TYPE INTERFACE)
veldrin_library(NAME dm_test_support LAYER 11 TYPE INTERFACE TEST_SUPPORT DEPS dm core_test_support)
veldrin_library(NAME core_test_support LAYER 1 TYPE INTERFACE TEST_SUPPORT DEPS core)
]])

layer_case("parts of one layer in a cycle fail" FAIL [[
veldrin_library(NAME top LAYER 4 TYPE INTERFACE DEPS core)
veldrin_library(NAME core LAYER 1 TYPE INTERFACE DEPS json)
veldrin_library(NAME json LAYER 1 TYPE INTERFACE DEPS core)
]]
  "veldrin_core -> veldrin_json -> veldrin_core")

layer_case("an outside target among DEPS fails" FAIL [[
veldrin_library(NAME csg LAYER 3 TYPE INTERFACE DEPS zlib)
]]
  "veldrin_csg" "depends on 'zlib', which is no library made by veldrin_library")

layer_case("an engine library on test support fails" FAIL [[
veldrin_library(NAME csg_test_support LAYER 3 TYPE INTERFACE TEST_SUPPORT)
veldrin_library(NAME dm LAYER 11 TYPE INTERFACE DEPS csg_test_support)
]]
  "veldrin_dm depends on veldrin_csg_test_support, which is test support")

# Our libraries reach a library only where their layers are checked.
layer_case("our library among the external items fails" FAIL [[
veldrin_library(NAME core LAYER 1 TYPE INTERFACE)
veldrin_library(NAME csg LAYER 3 TYPE INTERFACE EXTERNAL veldrin_core)
veldrin_library(NAME dm LAYER 11 TYPE INTERFACE
  PRIVATE_EXTERNAL "$<LINK_LIBRARY:WHOLE_ARCHIVE,veldrin_csg>")
]]
  "veldrin_csg" "names 'veldrin_core' among its external link items"
  "veldrin_dm" "names '$<LINK_LIBRARY:WHOLE_ARCHIVE,veldrin_csg>' among its external link items")

layer_case("a library or sources added after the helper fail" FAIL [[
veldrin_library(NAME core LAYER 1 TYPE INTERFACE SOURCES log.h)
veldrin_library(NAME resources LAYER 5 TYPE INTERFACE)
target_link_libraries(veldrin_core INTERFACE veldrin_resources Threads::Threads)
target_sources(veldrin_core INTERFACE late.h)
]]
  "veldrin_core" "is linked with veldrin_resources after veldrin_library"
  "veldrin_core" "gains sources after veldrin_library" "late.h" "list them in its SOURCES")

layer_case("outside items added after the helper configure" PASS [[
veldrin_library(NAME core LAYER 1 TYPE INTERFACE)
target_link_libraries(veldrin_core INTERFACE Threads::Threads)
]])

# A layer's libraries in folders of their own are separate subsystems,
# unless one says it is a part of the other's.
layer_case("one layer across subsystems fails, every pair named" FAIL [[
library_in(type_registry "veldrin_library(NAME type_registry LAYER 13 TYPE INTERFACE DEPS om)")
library_in(om "veldrin_library(NAME om LAYER 13 TYPE INTERFACE)")
library_in(simulation "veldrin_library(NAME simulation_server LAYER 34 TYPE INTERFACE DEPS voxel_lua)")
library_in(lib/lua/voxel "veldrin_library(NAME voxel_lua LAYER 34 TYPE INTERFACE)")
]]
  "veldrin_type_registry (source/type_registry) depends on veldrin_om (source/om), of its own layer 13 but another subsystem"
  "veldrin_simulation_server (source/simulation) depends on veldrin_voxel_lua (source/lib/lua/voxel), of its own layer 34")

layer_case("one layer in one folder tree, or joined by PART_OF, configures" PASS [[
library_in(core "veldrin_library(NAME core LAYER 1 TYPE INTERFACE DEPS core_base json)
veldrin_library(NAME core_base LAYER 1 TYPE INTERFACE)")
library_in(core/tests "veldrin_library(NAME core_test_support LAYER 1 TYPE INTERFACE TEST_SUPPORT DEPS core)")
library_in(lib/json "veldrin_library(NAME json LAYER 1 TYPE INTERFACE PART_OF core_base DEPS core_base)")
library_in(lib/lua "veldrin_library(NAME lua LAYER 6 TYPE INTERFACE)")
library_in(lib/lua/tests "veldrin_library(NAME lua_test_support LAYER 6 TYPE INTERFACE TEST_SUPPORT DEPS lua)")
library_in(lib/lua/script_host/tests
  "veldrin_library(NAME script_host_test_support LAYER 6 TYPE INTERFACE TEST_SUPPORT DEPS lua_test_support)")
]])

layer_case("PART_OF a library of another layer fails" FAIL [[
library_in(om "veldrin_library(NAME om LAYER 13 TYPE INTERFACE)")
library_in(type_registry "veldrin_library(NAME type_registry LAYER 12 TYPE INTERFACE PART_OF om)")
]]
  "veldrin_type_registry (layer 12) is PART_OF 'om', which is no library of its layer")

# The includes of a library's sources and headers, against its dependencies.
layer_case(INCLUDES "an include of a library not depended on fails, naming the file" FAIL [[
library_in(core "veldrin_library(NAME core LAYER 1 TYPE INTERFACE SOURCES log.h)")
source_file(core/log.h "#include \"csg/cube.h\"\n")
library_in(csg "veldrin_library(NAME csg LAYER 3 TYPE INTERFACE SOURCES cube.h DEPS core)")
source_file(csg/cube.h "#include \"core/log.h\"\n")
source_file(csg/detail/merge.h "#include \"dm/store.h\"\n")
library_in(dm "veldrin_library(NAME dm LAYER 11 TYPE INTERFACE SOURCES store.h)")
source_file(dm/store.h "#pragma once\n")
]]
  "source/core/log.h: #include \"csg/cube.h\" is a header of veldrin_csg (layer 3), which veldrin_core (layer 1) does not depend on"
  "source/csg/detail/merge.h: #include \"dm/store.h\" is a header of veldrin_dm (layer 11), which veldrin_csg (layer 3) does not depend on"
  "2 include(s) outside the dependencies")

# Headers are a library's by listing, by their source file, or by folder;
# the first library of a shared folder owns the rest of it. Installed
# headers and a test program's own are not checked.
layer_case(INCLUDES "includes of the closure, of outside headers and in tests pass" PASS [[
source_file(core/log.cpp "#include \"core/log.h\"\n")
source_file(core/config.cpp "#include \"core/config.h\"\n")
library_in(core "veldrin_library(NAME core_base LAYER 1 TYPE INTERFACE SOURCES log.cpp)
veldrin_library(NAME core LAYER 1 TYPE INTERFACE SOURCES config.cpp DEPS core_base)")
source_file(core/log.h "#include <vector>\n#include \"zlib.h\"\n#include \"core/singleton.h\"\n")
source_file(core/singleton.h "#pragma once\n")
source_file(core/config.h "#include \"core/log.h\"\n")
library_in(om "veldrin_library(NAME om LAYER 13 TYPE INTERFACE SOURCES entity.h DEPS core)")
source_file(om/entity.h "#include \"core/config.h\"\n#include \"singleton.h\"\n")
source_file(om/singleton.h "#include \"core/singleton.h\"\n")
library_in(om/tests "veldrin_library(NAME om_test_support LAYER 13 TYPE INTERFACE TEST_SUPPORT DEPS core)")
source_file(om/tests/fixture.h "#include \"om/entity.h\"\n")
]])

# Libraries of one layer in one folder tree keep their order: the lower
# one's headers may not reach the upper one's, and a folder's header that
# no library claims is not left unchecked.
layer_case(INCLUDES "a renderer include of the user interface fails" FAIL [[
library_in(client/renderer "veldrin_library(NAME client_renderer LAYER 36 TYPE INTERFACE)")
source_file(client/renderer/render_host.h "#include \"client/ui/selection.h\"\n")
library_in(client/ui "veldrin_library(NAME client_ui LAYER 36 TYPE INTERFACE DEPS client_renderer)")
source_file(client/ui/selection.h "#include \"client/renderer/render_host.h\"\n")
library_in(client "veldrin_library(NAME client LAYER 36 TYPE INTERFACE DEPS client_ui)")
]]
  "source/client/renderer/render_host.h: #include \"client/ui/selection.h\" is a header of veldrin_client_ui (layer 36), which veldrin_client_renderer (layer 36) does not depend on"
  "1 include(s) outside the dependencies")

layer_case(INCLUDES "a header no library of its folder claims fails" FAIL [[
library_in(client "veldrin_library(NAME client_replica LAYER 25 TYPE INTERFACE SOURCES replica.h)
veldrin_library(NAME client_saves LAYER 25 TYPE INTERFACE SOURCES saves.h)")
source_file(client/replica.h "#pragma once\n")
source_file(client/saves.h "#pragma once\n")
source_file(client/frame_info.h "#pragma once\n")
]]
  "source/client/frame_info.h: belongs to no library of its folder (veldrin_client_replica, veldrin_client_saves)"
  "1 include(s) outside the dependencies or header(s) of no library")

finish_cases()
