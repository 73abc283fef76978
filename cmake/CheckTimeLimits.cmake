# Every entry CTest lists in a build folder has a time limit of its own: without one CTest lets a
# hung entry run for 10,000,000 s, well past any CI run. Run with cmake -DCTEST=<ctest>
# -DBUILD_DIR=<a build folder> -DWORK_DIR=<a folder for a copy of its test files> -P; fails naming
# each entry without a limit.
cmake_minimum_required(VERSION 3.25)

# CTest writes its log (Testing/Temporary/LastTest.log) into the folder it lists, for a listing
# too: run from the build folder's own CTest run, it would replace the log of that run, which
# keeps the reasons of its skips. It lists a copy of the folder's test files instead (they name
# the programs and the files they include by their full paths; their sub-folders, by relative ones).
function(copy_test_files from to)
  if(NOT EXISTS "${from}/CTestTestfile.cmake")
    return() # a folder without tests, which CTest passes over too
  endif()
  file(READ "${from}/CTestTestfile.cmake" content)
  file(WRITE "${to}/CTestTestfile.cmake" "${content}")
  string(REGEX MATCHALL "\nsubdirs[(]\"[^\"]*\"[)]" subdirs "\n${content}")
  foreach(subdir IN LISTS subdirs)
    string(REGEX REPLACE "^\nsubdirs[(]\"(.*)\"[)]$" "\\1" subdir "${subdir}")
    if(IS_ABSOLUTE "${subdir}")
      message(FATAL_ERROR "${from}/CTestTestfile.cmake names the folder ${subdir} by its full path: "
                          "a copy of the test files would list that folder's own")
    endif()
    copy_test_files("${from}/${subdir}" "${to}/${subdir}")
  endforeach()
endfunction()
if(NOT WORK_DIR)
  message(FATAL_ERROR "No folder for the copy of the test files: run with -DWORK_DIR=<a folder>")
endif()
string(RANDOM LENGTH 12 tag)
set(copy "${WORK_DIR}/time-limits-${tag}")
copy_test_files("${BUILD_DIR}" "${copy}")
execute_process(COMMAND ${CTEST} --test-dir ${copy} --show-only=json-v1
                OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE status)
file(REMOVE_RECURSE "${copy}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "CTest could not list the entries of ${BUILD_DIR} (${status}):\n${error}")
endif()
string(JSON count LENGTH "${listing}" tests)
if(count EQUAL 0)
  message(FATAL_ERROR "CTest lists no entries in ${BUILD_DIR}")
endif()

# Reading each entry with string(JSON) parses the whole listing each time, minutes for a build's
# two thousand entries: the listing is read by its lines instead, as CTest lays it out (an entry's
# name at six spaces, its properties' names and values at ten, its end at four), and the number
# of entries read must be the number the JSON holds. Brackets and ';' would cut CMake's list.
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REGEX MATCHALL "\n(    }|      \"name\" : [^\n]*|          \"(name|value)\" : [^\n]*)" lines "${listing}")
set(read 0)
set(unlimited)
set(name)
set(limit 0)
set(property)
foreach(line IN LISTS lines)
  if(line MATCHES "^\n      \"name\" : \"(.*)\",?$")
    set(name "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\n          \"name\" : \"(.*)\",?$")
    set(property "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^\n          \"value\" : ([0-9.]+),?$" AND property STREQUAL "TIMEOUT")
    set(limit ${CMAKE_MATCH_1})
  elseif(line MATCHES "^\n    }")
    math(EXPR read "${read} + 1")
    if(NOT limit GREATER 0)
      list(APPEND unlimited "${name}")
    endif()
    set(name)
    set(limit 0)
    set(property)
  endif()
endforeach()
if(NOT read EQUAL count)
  message(FATAL_ERROR "Read ${read} entries from CTest's listing of ${BUILD_DIR}, which holds ${count}: "
                      "its layout is not the one this check reads")
endif()
if(unlimited)
  list(LENGTH unlimited missing)
  string(JOIN "\n  " names ${unlimited})
  message(FATAL_ERROR "${missing} of ${count} entries have no time limit:\n  ${names}")
endif()
message(STATUS "${count} entries, each with a time limit")
