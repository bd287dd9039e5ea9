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
#   PART_OF           a library of the same layer whose subsystem this one is
#                     a part of, where it lives in a folder of its own
#
# Layers are the subsystem numbers of ARCHITECTURE.md, in their order of
# building: a library holding several subsystems takes the highest of them.
# A library depends only on lower layers, or on its own layer inside one
# subsystem: a subsystem is the tree of the highest folder that declares a
# library of that layer (core with core/tests, lib/lua with
# lib/lua/script_host), joined by the libraries that name one of it in
# PART_OF. Parts of one subsystem must not depend on each other in a cycle.
# Targets may be named before they are defined, so the check runs once,
# when the whole tree is configured, and reports every offending pair by
# name. Our libraries reach a library only through DEPS and WHOLE_DEPS, its
# sources only through SOURCES: what target_sources or
# target_link_libraries add to one later is refused, by name.

include_guard(GLOBAL)

function(veldrin_library)
  cmake_parse_arguments(PARSE_ARGV 0 arg "TEST_SUPPORT" "NAME;LAYER;TYPE;PART_OF"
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
  # Our libraries go in DEPS, where their layers are checked.
  foreach(item IN LISTS arg_EXTERNAL arg_PRIVATE_EXTERNAL)
    if(item MATCHES "(^|[^A-Za-z0-9_])veldrin_")
      message(SEND_ERROR "${target} (${CMAKE_CURRENT_LIST_FILE}) names '${item}' among its "
                         "external link items: our libraries go in DEPS, by short name")
    endif()
  endforeach()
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
    VELDRIN_DECLARED_IN ${CMAKE_CURRENT_LIST_FILE}
    VELDRIN_FOLDER ${CMAKE_CURRENT_SOURCE_DIR}
    VELDRIN_PART_OF "${arg_PART_OF}")
  # What the helper made, compared with the target once the tree is
  # configured: sources or our libraries added later escape the checks.
  foreach(property SOURCES INTERFACE_SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_property(value TARGET ${target} PROPERTY ${property})
    set_property(TARGET ${target} PROPERTY VELDRIN_DECLARED_${property} "${value}")
  endforeach()
  set_property(TARGET ${target} PROPERTY VELDRIN_DEPS ${arg_DEPS} ${arg_WHOLE_DEPS})
  set_property(TARGET ${target} PROPERTY VELDRIN_WHOLE_DEPS ${arg_WHOLE_DEPS})
  set_property(GLOBAL APPEND PROPERTY VELDRIN_LIBRARIES ${arg_NAME})
  set_property(GLOBAL APPEND PROPERTY VELDRIN_LAYERS_BY_FOLDER
               "${CMAKE_CURRENT_SOURCE_DIR}=${arg_LAYER}")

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

# A library's subsystem, as the folder that stands for it: the highest of
# its own folder and those above it that declares a library of its layer.
# PART_OF joins two such subsystems into one (the core services' folders).
function(_veldrin_subsystem_of name out_folder)
  get_target_property(layer veldrin_${name} VELDRIN_LAYER)
  get_target_property(folder veldrin_${name} VELDRIN_FOLDER)
  get_property(layers_by_folder GLOBAL PROPERTY VELDRIN_LAYERS_BY_FOLDER)
  set(dir ${folder})
  while(TRUE)
    if("${dir}=${layer}" IN_LIST layers_by_folder)
      set(folder ${dir})
    endif()
    cmake_path(GET dir PARENT_PATH above)
    if(above STREQUAL dir)
      break()
    endif()
    set(dir ${above})
  endwhile()
  while(TRUE)
    get_property(joined GLOBAL PROPERTY "VELDRIN_JOINED:${folder}=${layer}")
    if(NOT joined)
      break()
    endif()
    set(folder ${joined})
  endwhile()
  set(${out_folder} ${folder} PARENT_SCOPE)
endfunction()

function(_veldrin_join_subsystems)
  get_property(names GLOBAL PROPERTY VELDRIN_LIBRARIES)
  set(failed FALSE)
  foreach(name IN LISTS names)
    get_target_property(part_of veldrin_${name} VELDRIN_PART_OF)
    if(NOT part_of)
      continue()
    endif()
    get_target_property(layer veldrin_${name} VELDRIN_LAYER)
    _veldrin_layer_of(${part_of} part_layer)
    if(NOT part_layer STREQUAL layer)
      get_target_property(file veldrin_${name} VELDRIN_DECLARED_IN)
      message(SEND_ERROR "veldrin_${name} (layer ${layer}) is PART_OF '${part_of}', which is no "
                         "library of its layer (${file})")
      set(failed TRUE)
      continue()
    endif()
    _veldrin_subsystem_of(${name} own)
    _veldrin_subsystem_of(${part_of} whole)
    if(NOT own STREQUAL whole)
      set_property(GLOBAL PROPERTY "VELDRIN_JOINED:${own}=${layer}" ${whole})
    endif()
  endforeach()
  if(failed)
    set_property(GLOBAL PROPERTY VELDRIN_LAYERS_FAILED TRUE)
  endif()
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
  _veldrin_join_subsystems()
  get_property(names GLOBAL PROPERTY VELDRIN_LIBRARIES)
  get_property(failed GLOBAL PROPERTY VELDRIN_LAYERS_FAILED)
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
      elseif(dep_layer EQUAL layer)
        _veldrin_subsystem_of(${name} subsystem)
        _veldrin_subsystem_of(${dep} dep_subsystem)
        if(NOT subsystem STREQUAL dep_subsystem)
          cmake_path(RELATIVE_PATH subsystem BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
          cmake_path(RELATIVE_PATH dep_subsystem BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
          message(SEND_ERROR "${target} (${subsystem}) depends on veldrin_${dep} "
                             "(${dep_subsystem}), of its own layer ${layer} but another "
                             "subsystem: give each its subsystem's layer, cut the dependency, or "
                             "declare the part with PART_OF (${file})")
          set(failed TRUE)
        endif()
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

# Sources or our libraries given to a library after veldrin_library
# (target_sources, target_link_libraries) escape the layer and include
# checks, so they are refused by name.
function(_veldrin_check_declarations)
  get_property(names GLOBAL PROPERTY VELDRIN_LIBRARIES)
  foreach(name IN LISTS names)
    set(target veldrin_${name})
    get_target_property(file ${target} VELDRIN_DECLARED_IN)
    foreach(property SOURCES INTERFACE_SOURCES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_property(now TARGET ${target} PROPERTY ${property})
      get_property(declared TARGET ${target} PROPERTY VELDRIN_DECLARED_${property})
      set(added ${now})
      if(declared)
        list(REMOVE_ITEM added ${declared})
      endif()
      if(property MATCHES "LINK_LIBRARIES$")
        list(FILTER added INCLUDE REGEX "(^|[^A-Za-z0-9_])veldrin_")
      endif()
      if(NOT added)
        continue()
      endif()
      list(JOIN added " " text)
      if(property MATCHES "SOURCES$")
        message(SEND_ERROR "${target} (${file}) gains sources after veldrin_library: ${text}; "
                           "list them in its SOURCES")
      else()
        message(SEND_ERROR "${target} (${file}) is linked with ${text} after veldrin_library; "
                           "name our libraries in its DEPS")
      endif()
      set_property(GLOBAL PROPERTY VELDRIN_LAYERS_FAILED TRUE)
    endforeach()
  endforeach()
endfunction()

# The libraries as the include check and the map's test read them: a CMake
# file of plain variables, VELDRIN_LIBRARIES_FILE in the build tree.
function(_veldrin_write_libraries)
  get_property(names GLOBAL PROPERTY VELDRIN_LIBRARIES)
  set(roots)
  set(text "set(VELDRIN_LIBRARIES ${names})\n")
  foreach(name IN LISTS names)
    set(target veldrin_${name})
    get_target_property(folder ${target} VELDRIN_FOLDER)
    get_property(sources TARGET ${target} PROPERTY VELDRIN_DECLARED_SOURCES)
    set(paths)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\$<")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
        list(APPEND paths ${path})
      endif()
    endforeach()
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_property(dirs TARGET ${target} PROPERTY ${property})
      # Headers elsewhere (installed, generated by other projects) are not ours.
      foreach(dir IN LISTS dirs)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${dir}" in_source)
        cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${dir}" in_build)
        if(in_source OR in_build)
          list(APPEND roots ${dir})
        endif()
      endforeach()
    endforeach()
    get_target_property(layer ${target} VELDRIN_LAYER)
    get_target_property(test_support ${target} VELDRIN_TEST_SUPPORT)
    get_property(deps TARGET ${target} PROPERTY VELDRIN_DEPS)
    string(APPEND text
      "set(VELDRIN_${name}_LAYER ${layer})\n"
      "set(VELDRIN_${name}_TEST_SUPPORT ${test_support})\n"
      "set(VELDRIN_${name}_FOLDER \"${folder}\")\n"
      "set(VELDRIN_${name}_DEPS ${deps})\n"
      "set(VELDRIN_${name}_SOURCES \"${paths}\")\n")
  endforeach()
  list(REMOVE_DUPLICATES roots)
  string(APPEND text "set(VELDRIN_INCLUDE_ROOTS \"${roots}\")\n")
  file(WRITE ${VELDRIN_LIBRARIES_FILE} "${text}")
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
  _veldrin_check_declarations()
  get_property(failed GLOBAL PROPERTY VELDRIN_LAYERS_FAILED)
  if(failed)
    message(FATAL_ERROR "Library layers are violated; see the errors above.")
  endif()
  _veldrin_write_libraries()
  _veldrin_link_engine()
endfunction()

set(VELDRIN_LIBRARIES_FILE ${CMAKE_BINARY_DIR}/veldrin_libraries.cmake)

# Runs at the end of the top-level CMakeLists, once every library exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _veldrin_finish_libraries)
