# veldrin_library's layer check, on tiny projects of header-only libraries
# (no compiler needed): wrong dependencies fail the configuration with every
# offending pair named, sound ones configure.
#   cmake -DREPO=<repository> -DWORK=<scratch folder> [-DGENERATOR=<generator>]
#         -P library_layers_test.cmake

file(REMOVE_RECURSE ${WORK})
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
set(failures 0)

# layer_case(<title> PASS|FAIL <body> [<text the output must hold>...])
function(layer_case title expected body)
  string(MAKE_C_IDENTIFIER "${title}" folder)
  set(project ${WORK}/${folder})
  file(WRITE ${project}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.25)\n"
       "project(layers LANGUAGES NONE)\n"
       "include(${REPO}/cmake/VeldrinLibrary.cmake)\n"
       "${body}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build -G ${GENERATOR}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps its error messages; compare them as one line.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
  set(problems)
  if(expected STREQUAL PASS AND NOT status EQUAL 0)
    list(APPEND problems "configuration failed")
  elseif(expected STREQUAL FAIL AND status EQUAL 0)
    list(APPEND problems "configuration succeeded")
  endif()
  foreach(text IN LISTS ARGN)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      list(APPEND problems "no \"${text}\" in the output")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "; " summary)
    message("FAIL ${title}: ${summary}\n${output}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  else()
    message("ok   ${title}")
  endif()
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

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
