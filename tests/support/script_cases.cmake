# The verdict of one case of a test written as a CMake script: whether the
# command it ran passed or failed as expected, and holds the texts given.
# Prints "ok   <title>" or "FAIL <title>: <what is wrong>" with the output;
# finish_cases() then fails the script when any case did.
#
#   judge_case(<title> PASS|FAIL <exit status> <output> [<text>...])
#   finish_cases()

function(judge_case title expected status output)
  # CMake wraps its error messages; compare them as one line.
  string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
  set(problems)
  if(expected STREQUAL PASS AND NOT status EQUAL 0)
    list(APPEND problems "it failed")
  elseif(expected STREQUAL FAIL AND status EQUAL 0)
    list(APPEND problems "it passed")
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
    set_property(GLOBAL APPEND PROPERTY VELDRIN_FAILED_CASES "${title}")
  else()
    message("ok   ${title}")
  endif()
endfunction()

function(finish_cases)
  get_property(failed GLOBAL PROPERTY VELDRIN_FAILED_CASES)
  if(failed)
    list(LENGTH failed count)
    message(FATAL_ERROR "${count} case(s) failed")
  endif()
endfunction()
