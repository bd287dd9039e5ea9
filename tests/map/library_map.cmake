# The map of the libraries (the Libraries table of ARCHITECTURE.md) against
# the libraries veldrin_library made: fails, naming each, when one is made
# that the map does not list or the map lists one that is not made. The
# other columns and the order are the map's own.
#   cmake -DMAP=<ARCHITECTURE.md> -DLIBRARIES=<build>/veldrin_libraries.cmake
#         -P library_map.cmake
cmake_minimum_required(VERSION 3.25)

foreach(input MAP LIBRARIES)
  if(NOT ${input} OR NOT EXISTS "${${input}}")
    message(FATAL_ERROR "library map: no ${input} file '${${input}}'")
  endif()
endforeach()
include("${LIBRARIES}")

# A row of the table: | <layer> | `veldrin_<name>` | ...
file(STRINGS "${MAP}" rows REGEX "^\\|[ \t]*[0-9]+[ \t]*\\|[ \t]*`veldrin_[A-Za-z0-9_]+`")
set(listed)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^\\|[ \t]*[0-9]+[ \t]*\\|[ \t]*`veldrin_([A-Za-z0-9_]+)`.*" "\\1" name "${row}")
  list(APPEND listed ${name})
endforeach()

set(unlisted ${VELDRIN_LIBRARIES})
set(unknown ${listed})
if(listed)
  list(REMOVE_ITEM unlisted ${listed})
endif()
if(VELDRIN_LIBRARIES)
  list(REMOVE_ITEM unknown ${VELDRIN_LIBRARIES})
endif()
foreach(name IN LISTS unlisted)
  message("${MAP}: veldrin_${name} is made but has no line in the Libraries table")
endforeach()
foreach(name IN LISTS unknown)
  message("${MAP}: veldrin_${name} has a line in the Libraries table but no library is made")
endforeach()
if(unlisted OR unknown)
  message(FATAL_ERROR "library map: the Libraries table differs from the libraries (above)")
endif()
list(LENGTH listed count)
message("library map: ${count} libraries, each with its line")
