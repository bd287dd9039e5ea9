# The layer check at the level of the includes: every `#include "a/b.h"` in a
# library's sources and headers must name a header of that library or of one
# it depends on, directly or through others. The declared dependencies are
# checked against the layers when configuring; this keeps the code to them.
#
#   cmake -DLIBRARIES=<build>/veldrin_libraries.cmake -P VeldrinIncludeCheck.cmake
#
# A header belongs to the library that lists it among its sources, else to
# the one that lists its source file (b.cpp beside b.h), else to the library
# declared in the nearest folder above it with a CMakeLists.txt (test
# support aside). Where that folder declares several, it belongs to the one
# the others there depend on (core_base beside core); a header of one of
# the others is claimed by its source file or by being listed. A header in
# a folder of libraries that none of them claims fails the check: the check
# would never see its includes. An include that resolves to no library's
# file (a system or installed header, a test program's own) is not ours to
# check.

cmake_minimum_required(VERSION 3.25)

if(NOT LIBRARIES OR NOT EXISTS "${LIBRARIES}")
  message(FATAL_ERROR "include check: no library list '${LIBRARIES}' (configure the tree first)")
endif()
include("${LIBRARIES}")

# --- Who owns what --------------------------------------------------------------
set(header_extensions "\\.(h|hh|hpp|def|inl)$")
set(source_extensions "\\.(c|cc|cpp)$")
foreach(name IN LISTS VELDRIN_LIBRARIES)
  foreach(path IN LISTS VELDRIN_${name}_SOURCES)
    set("listed${path}" ${name})
    if(path MATCHES "${source_extensions}")
      string(REGEX REPLACE "\\.[^./]+$" "" stem "${path}")
      set("twin${stem}" ${name})
    endif()
  endforeach()
  # Test support shares its folder with the test programs, whose headers
  # are not its own: it owns only what it lists.
  if(NOT VELDRIN_${name}_TEST_SUPPORT)
    list(APPEND "declared${VELDRIN_${name}_FOLDER}" ${name})
  endif()
endforeach()

# closure_of(NAME OUT): NAME and every library it depends on
function(closure_of name out)
  set(seen ${name})
  set(queue ${name})
  while(queue)
    list(POP_FRONT queue current)
    foreach(dep IN LISTS VELDRIN_${current}_DEPS)
      if(NOT dep IN_LIST seen)
        list(APPEND seen ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(${out} "${seen}" PARENT_SCOPE)
endfunction()

foreach(name IN LISTS VELDRIN_LIBRARIES)
  closure_of(${name} closure)
  set(closure_${name} "${closure}")
endforeach()

# The library of a folder that declares several: the one none of the
# others there depends on is the top; the bottom is the one all of them
# reach. Otherwise the folder's headers have no single owner.
function(folder_owner folder out)
  set(names ${declared${folder}})
  list(LENGTH names count)
  if(count EQUAL 1)
    set(${out} ${names} PARENT_SCOPE)
    return()
  endif()
  foreach(candidate IN LISTS names)
    set(under_all TRUE)
    foreach(other IN LISTS names)
      if(NOT candidate IN_LIST closure_${other})
        set(under_all FALSE)
        break()
      endif()
    endforeach()
    if(under_all)
      set(${out} ${candidate} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# declaring_folder(PATH OUT): the nearest folder above PATH with a
# CMakeLists.txt that declares libraries (test support aside), or "" when
# the nearest CMakeLists.txt declares none
function(declaring_folder path out)
  cmake_path(GET path PARENT_PATH dir)
  while(TRUE)
    if(EXISTS "${dir}/CMakeLists.txt")
      if(DEFINED "declared${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
      else()
        set(${out} "" PARENT_SCOPE)
      endif()
      return()
    endif()
    cmake_path(GET dir PARENT_PATH above)
    if(above STREQUAL dir)
      break()
    endif()
    set(dir "${above}")
  endwhile()
  set(${out} "" PARENT_SCOPE)
endfunction()

# owner_of(PATH OUT): the library the file belongs to, or "" when none
function(owner_of path out)
  if(DEFINED "listed${path}")
    set(${out} ${listed${path}} PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\\.[^./]+$" "" stem "${path}")
  if(DEFINED "twin${stem}")
    set(${out} ${twin${stem}} PARENT_SCOPE)
    return()
  endif()
  declaring_folder("${path}" dir)
  set(owner "")
  if(dir)
    folder_owner("${dir}" owner)
  endif()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# resolve(INCLUDER NAME OUT): the file `#include "NAME"` in INCLUDER means:
# beside the includer first, then on the include roots. A file not made yet
# (generated) still resolves when a library lists it or its source.
function(resolve includer name out)
  cmake_path(GET includer PARENT_PATH dir)
  foreach(base IN LISTS dir VELDRIN_INCLUDE_ROOTS)
    cmake_path(APPEND base "${name}" OUTPUT_VARIABLE candidate)
    cmake_path(NORMAL_PATH candidate)
    string(REGEX REPLACE "\\.[^./]+$" "" stem "${candidate}")
    if(EXISTS "${candidate}" OR DEFINED "listed${candidate}" OR DEFINED "twin${stem}")
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

# --- The files of each library ------------------------------------------------------
set(files)
foreach(name IN LISTS VELDRIN_LIBRARIES)
  foreach(path IN LISTS VELDRIN_${name}_SOURCES)
    if(EXISTS "${path}")
      list(APPEND files "${path}")
    endif()
  endforeach()
  file(GLOB_RECURSE headers LIST_DIRECTORIES false "${VELDRIN_${name}_FOLDER}/*")
  list(FILTER headers INCLUDE REGEX "${header_extensions}")
  list(APPEND files ${headers})
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)

# --- The check ------------------------------------------------------------------------
set(violations 0)
set(checked 0)
foreach(file IN LISTS files)
  owner_of("${file}" library)
  if(library STREQUAL "")
    declaring_folder("${file}" dir)
    if(dir AND file MATCHES "${header_extensions}")
      list(JOIN declared${dir} ", veldrin_" names)
      message("${file}: belongs to no library of its folder (veldrin_${names}): list it "
              "among the sources of one, or give each library a folder of its own")
      math(EXPR violations "${violations} + 1")
    endif()
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    resolve("${file}" "${included}" path)
    if(path STREQUAL "")
      continue()
    endif()
    owner_of("${path}" owner)
    if(owner STREQUAL "" OR owner IN_LIST closure_${library})
      continue()
    endif()
    # One line each, unwrapped, so that the list reads like compiler errors.
    message("${file}: #include \"${included}\" is a header of veldrin_${owner} (layer "
            "${VELDRIN_${owner}_LAYER}), which veldrin_${library} (layer "
            "${VELDRIN_${library}_LAYER}) does not depend on")
    math(EXPR violations "${violations} + 1")
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "include check: ${violations} include(s) outside the dependencies or "
                      "header(s) of no library, above. Name the library in DEPS (a lower "
                      "layer), or move the code.")
endif()
list(LENGTH VELDRIN_LIBRARIES count)
message("include check: ${checked} files of ${count} libraries include only what they depend on")
