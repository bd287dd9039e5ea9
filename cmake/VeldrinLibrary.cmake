# veldrin_library: how every engine library is declared, with its layer.
#
#   veldrin_library(NAME dm LAYER 11
#     SOURCES store.cpp streamer.cpp ...
#     DEPS core csg json protocols           # our libraries, by short name
#     EXTERNAL absl::btree absl::flat_hash_map)
#
# makes veldrin_<NAME> (STATIC unless TYPE says OBJECT or INTERFACE, the
# latter for header-only libraries), puts source/ on its include path and,
# when tests are on, adds the folder's tests/ (at its first library, since
# tests may name targets the folder defines later).
#
#   DEPS              our libraries whose headers ours include (public)
#   WHOLE_DEPS        the same, linked whole: their objects register
#                     themselves from static initialisers
#   EXTERNAL          other link items (imported targets, system
#                     libraries), public; never layered
#   PRIVATE_EXTERNAL  the same, private
#   TEST_SUPPORT      helpers for tests: kept out of the engine library, and
#                     no engine library may depend on it
#
# Layers are the overview's subsystem numbers, in its order of building: a
# library holding several subsystems takes the highest of them. A library
# depends only on lower layers, or on its own layer: two libraries share a
# layer only when they are parts of one subsystem split apart (core and its
# base, protocols and its generated messages), and such parts must not
# depend on each other in a cycle. Targets may be named before they are
# defined, so the check runs once, when the whole tree is configured, and
# reports every offending pair by name.

include_guard(GLOBAL)

function(veldrin_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "TEST_SUPPORT" "NAME;LAYER;TYPE"
                        "SOURCES;DEPS;WHOLE_DEPS;EXTERNAL;PRIVATE_EXTERNAL")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "veldrin_library: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_NAME OR NOT arg_LAYER MATCHES "^[0-9]+$")
    message(FATAL_ERROR "veldrin_library: NAME and a numeric LAYER are required "
                        "(NAME '${arg_NAME}', LAYER '${arg_LAYER}')")
  endif()
  if(NOT arg_TYPE)
    set(arg_TYPE STATIC)
  endif()
  if(NOT arg_TYPE MATCHES "^(STATIC|OBJECT|INTERFACE)$")
    message(FATAL_ERROR "veldrin_library: veldrin_${arg_NAME} has TYPE '${arg_TYPE}', "
                        "not STATIC, OBJECT or INTERFACE")
  endif()

  set(target veldrin_${arg_NAME})
  set(public PUBLIC)
  set(private PRIVATE)
  if(arg_TYPE STREQUAL INTERFACE)
    set(public INTERFACE)
    set(private INTERFACE)
  endif()
  add_library(${target} ${arg_TYPE} ${arg_SOURCES})
  target_include_directories(${target} ${public} ${PROJECT_SOURCE_DIR}/source)
  foreach(dep IN LISTS arg_DEPS)
    target_link_libraries(${target} ${public} veldrin_${dep})
  endforeach()
  foreach(dep IN LISTS arg_WHOLE_DEPS)
    target_link_libraries(${target} ${public} "$<LINK_LIBRARY:WHOLE_ARCHIVE,veldrin_${dep}>")
  endforeach()
  if(arg_EXTERNAL)
    target_link_libraries(${target} ${public} ${arg_EXTERNAL})
  endif()
  if(arg_PRIVATE_EXTERNAL)
    target_link_libraries(${target} ${private} ${arg_PRIVATE_EXTERNAL})
  endif()

  set_target_properties(${target} PROPERTIES
    VELDRIN_LAYER ${arg_LAYER}
    VELDRIN_TEST_SUPPORT ${arg_TEST_SUPPORT}
    VELDRIN_DECLARED_IN ${CMAKE_CURRENT_LIST_FILE})
  set_property(TARGET ${target} PROPERTY VELDRIN_DEPS ${arg_DEPS} ${arg_WHOLE_DEPS})
  set_property(TARGET ${target} PROPERTY VELDRIN_WHOLE_DEPS ${arg_WHOLE_DEPS})
  set_property(GLOBAL APPEND PROPERTY VELDRIN_LIBRARIES ${arg_NAME})

  # One tests/ per folder, even where the folder declares several libraries.
  get_property(tests_added DIRECTORY PROPERTY VELDRIN_TESTS_ADDED)
  if(VELDRIN_BUILD_TESTS AND NOT tests_added
     AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    set_property(DIRECTORY PROPERTY VELDRIN_TESTS_ADDED TRUE)
    add_subdirectory(tests)
  endif()
endfunction()

# veldrin_engine_library(<shared library target>): the target holds the
# objects of every engine library (test support aside), so that what is
# tested is the whole engine and the static initialisers of all of them run
# at load. Done once the tree is configured; the objects are also listed,
# one "library: object..." line each, in the file named by the target's
# VELDRIN_OBJECTS_FILE property.
function(veldrin_engine_library target)
  set_property(GLOBAL PROPERTY VELDRIN_ENGINE_TARGET ${target})
  set_target_properties(${target} PROPERTIES
    VELDRIN_OBJECTS_FILE ${CMAKE_CURRENT_BINARY_DIR}/${target}_objects.txt)
endfunction()

function(_veldrin_layer_of name out_layer)
  set(layer "")
  if(TARGET veldrin_${name})
    get_property(layer TARGET veldrin_${name} PROPERTY VELDRIN_LAYER)
  endif()
  set(${out_layer} "${layer}" PARENT_SCOPE)
endfunction()

# Depth-first walk over same-layer edges; a library met again on the
# current path closes a cycle.
function(_veldrin_find_cycle name path out_cycle)
  set(${out_cycle} "" PARENT_SCOPE)
  list(FIND path ${name} start)
  if(start GREATER -1)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${name})
    set(${out_cycle} "${cycle}" PARENT_SCOPE)
    return()
  endif()
  get_property(done GLOBAL PROPERTY VELDRIN_CYCLE_CHECKED)
  if(name IN_LIST done)
    return()
  endif()
  list(APPEND path ${name})
  _veldrin_layer_of(${name} layer)
  get_property(deps TARGET veldrin_${name} PROPERTY VELDRIN_DEPS)
  foreach(dep IN LISTS deps)
    _veldrin_layer_of(${dep} dep_layer)
    if(dep_layer STREQUAL layer)
      _veldrin_find_cycle(${dep} "${path}" cycle)
      if(cycle)
        set(${out_cycle} "${cycle}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY VELDRIN_CYCLE_CHECKED ${name})
endfunction()

function(_veldrin_check_layers)
  get_property(names GLOBAL PROPERTY VELDRIN_LIBRARIES)
  set(failed FALSE)
  foreach(name IN LISTS names)
    set(target veldrin_${name})
    get_target_property(layer ${target} VELDRIN_LAYER)
    get_property(deps TARGET ${target} PROPERTY VELDRIN_DEPS)
    get_target_property(test_support ${target} VELDRIN_TEST_SUPPORT)
    get_target_property(file ${target} VELDRIN_DECLARED_IN)
    foreach(dep IN LISTS deps)
      _veldrin_layer_of(${dep} dep_layer)
      if(dep_layer STREQUAL "")
        message(SEND_ERROR "${target} (${file}) depends on '${dep}', which is no library "
                           "made by veldrin_library: other targets go in EXTERNAL")
        set(failed TRUE)
        continue()
      endif()
      if(dep_layer GREATER layer)
        message(SEND_ERROR "${target} (layer ${layer}) depends on veldrin_${dep} (layer "
                           "${dep_layer}): a library may depend only on lower layers, or on "
                           "its own for parts of one subsystem (${file})")
        set(failed TRUE)
      endif()
      get_target_property(dep_test_support veldrin_${dep} VELDRIN_TEST_SUPPORT)
      if(dep_test_support AND NOT test_support)
        message(SEND_ERROR "${target} depends on veldrin_${dep}, which is test support "
                           "(${file})")
        set(failed TRUE)
      endif()
    endforeach()
  endforeach()
  foreach(name IN LISTS names)
    _veldrin_find_cycle(${name} "" cycle)
    if(cycle)
      list(TRANSFORM cycle PREPEND veldrin_)
      list(JOIN cycle " -> " text)
      message(SEND_ERROR "libraries of one layer depend on each other in a cycle: ${text}")
      set(failed TRUE)
      break()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY VELDRIN_LAYERS_FAILED ${failed})
endfunction()

function(_veldrin_link_engine)
  get_property(target GLOBAL PROPERTY VELDRIN_ENGINE_TARGET)
  if(NOT target)
    return()
  endif()
  get_property(names GLOBAL PROPERTY VELDRIN_LIBRARIES)
  # A library some other one links whole arrives whole through it: its
  # objects a second time would be defined twice, and CMake refuses one
  # library linked both whole and plainly.
  set(whole)
  foreach(name IN LISTS names)
    get_property(deps TARGET veldrin_${name} PROPERTY VELDRIN_WHOLE_DEPS)
    list(APPEND whole ${deps})
  endforeach()
  set(listing)
  foreach(name IN LISTS names)
    get_target_property(test_support veldrin_${name} VELDRIN_TEST_SUPPORT)
    get_target_property(type veldrin_${name} TYPE)
    if(test_support OR type STREQUAL INTERFACE_LIBRARY)
      continue()
    endif()
    if(NOT name IN_LIST whole)
      # An object library brings its objects with the link itself.
      if(NOT type STREQUAL OBJECT_LIBRARY)
        target_sources(${target} PRIVATE $<TARGET_OBJECTS:veldrin_${name}>)
      endif()
      target_link_libraries(${target} PRIVATE veldrin_${name})
    endif()
    string(APPEND listing "veldrin_${name}: $<JOIN:$<TARGET_OBJECTS:veldrin_${name}>, >\n")
  endforeach()
  get_target_property(file ${target} VELDRIN_OBJECTS_FILE)
  file(GENERATE OUTPUT ${file} CONTENT "${listing}")
endfunction()

function(_veldrin_finish_libraries)
  _veldrin_check_layers()
  get_property(failed GLOBAL PROPERTY VELDRIN_LAYERS_FAILED)
  if(failed)
    message(FATAL_ERROR "Library layers are violated; see the errors above.")
  endif()
  _veldrin_link_engine()
endfunction()

# Runs at the end of the top-level CMakeLists, once every library exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _veldrin_finish_libraries)
