# The build's registration of test programs (cmake/Sorvane.cmake) over the planted programs of
# tests/tools/entries, in the usual build's form (an entry a test) and the sanitizer build's (an
# entry a suite), each run by CTest as the build's tests are: a run that ends with status 0
# before GoogleTest's summary fails, a suite name in two programs is a failing entry, a suite
# that skips whole is a skip, the caller's GoogleTest variables change nothing, and a program
# that cannot list its tests fails: entries that say so in the sanitizer build's form, the
# whole reading of the tests in the usual one (GoogleTest's discovery stops there); every entry
# it makes has a time limit, which cmake/CheckTimeLimits.cmake checks. Run with
# cmake -DSOURCE_DIR=<the source tree> -DWORK_DIR=<a folder for its builds, removed at the end>
# -DCTEST=<ctest> -DCXX=<the C++ compiler> -DGENERATOR=<the build's generator> -P.
cmake_minimum_required(VERSION 3.25)
string(RANDOM LENGTH 12 tag)
set(work "${WORK_DIR}/entries-${tag}")
set(failures)

# The configure runs with the system's temporary folder: it reads the compiler's link line for the
# system's library folders, and the names of its temporary files there, under a TMPDIR holding a
# quote or a line feed, spoil that reading (GoogleTest is then not found).
function(prepare form sanitize)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -E env --unset=TMPDIR ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/tools/entries -B ${work}/${form} -G ${GENERATOR}
              -DCMAKE_CXX_COMPILER=${CXX} -DSORVANE_SANITIZE=${sanitize} -DSORVANE_CMAKE=${SOURCE_DIR}/cmake/Sorvane.cmake
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${work}/${form}
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  endif()
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE "${work}")
    message(FATAL_ERROR "the planted programs (${form}) did not build:\n${output}")
  endif()
endfunction()

# Runs the entries that match a pattern with QT_QPA_PLATFORM as given ("" for none) and the
# caller's variables given (NAME=value, '|' between two). The run passes or fails as wanted, is
# of the number of entries wanted ("-" for any), and its output (every entry's, shown) holds the
# text given.
function(expect form platform variables pattern verdict entries text)
  if(platform)
    set(setting QT_QPA_PLATFORM=${platform})
  else()
    set(setting --unset=QT_QPA_PLATFORM)
  endif()
  string(REPLACE "|" ";" variables "${variables}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${setting} ${variables} ${CTEST} --test-dir ${work}/${form} -V -R "${pattern}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(ran PASSED)
  if(NOT status EQUAL 0)
    set(ran FAILED)
  endif()
  string(FIND "${output}" "${text}" at)
  set(counted 0)
  if(NOT entries STREQUAL "-")
    string(FIND "${output}" " out of ${entries}\n" counted)
  endif()
  if(NOT ran STREQUAL verdict OR at EQUAL -1 OR counted EQUAL -1)
    list(APPEND failures "${form}, platform \"${platform}\", ${variables}, ${pattern}: wanted ${verdict} of ${entries} entries saying \"${text}\", got ${ran}:\n${output}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

prepare(usual OFF)
prepare(suites ON)
# First, as the discovery then lists the programs for the first time.
expect(usual bogus "" "^Whole" FAILED - "Error running test executable")
expect(usual bogus "" "^Whole" FAILED - "test_early")
# GoogleTest's settings in the caller's environment change neither what runs nor, the first
# listing being made under the first of them, what the listing holds.
foreach(variables IN ITEMS "GTEST_FILTER=Nothing" "GTEST_REPEAT=0" "GTEST_TOTAL_SHARDS=2|GTEST_SHARD_INDEX=1"
                           "GTEST_ALSO_RUN_DISABLED_TESTS=1" "TESTBRIDGE_TEST_ONLY=Nothing"
                           "TESTBRIDGE_TEST_RUNNER_FAIL_FAST=1" "")
  foreach(case IN ITEMS
          "usual;^Early\\.EndsTheProcessWithZero$;FAILED;1;before GoogleTest's summary"
          "usual;^Early\\.WouldPass$;PASSED;1;[  PASSED  ] 1 test."
          "usual;^Whole\\.Passes$;PASSED;1;[  PASSED  ] 1 test."
          "usual;^Whole\\.PassesToo$;PASSED;1;[  PASSED  ] 1 test."
          "usual;^Whole in test_twin$;FAILED;1;test_early and test_twin both have the suite Whole"
          "usual;^Skipping\\.SaysWhy$;PASSED;1;***Skipped"
          "suites;^Early\\.\\*$;FAILED;1;before GoogleTest's summary"
          "suites;^Whole\\.\\*$;PASSED;1;[  PASSED  ] 2 tests."
          "suites;^Whole in test_twin$;FAILED;1;test_early and test_twin both have the suite Whole"
          "suites;^Skipping\\.\\*$;PASSED;1;***Skipped")
    list(GET case 0 form)
    list(GET case 1 pattern)
    list(GET case 2 verdict)
    list(GET case 3 entries)
    list(GET case 4 text)
    expect(${form} offscreen "${variables}" "${pattern}" ${verdict} ${entries} "${text}")
    if(NOT variables)
      expect(${form} "" "" "${pattern}" ${verdict} ${entries} "${text}")
    endif()
  endforeach()
endforeach()
# A program that cannot list its tests fails under its own name and under each suite it declares.
foreach(pattern IN ITEMS "^test_early$" "^Early\\.\\*$" "^Skipping\\.\\*$")
  expect(suites bogus "" "${pattern}" FAILED 1 "test_early could not list its tests")
endforeach()
# Every entry the registration makes has a time limit: the check of the limits names the planted
# entry without one, and that one alone.
foreach(form IN ITEMS usual suites)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCTEST=${CTEST} -DBUILD_DIR=${work}/${form} -DWORK_DIR=${work}
                          -P ${SOURCE_DIR}/cmake/CheckTimeLimits.cmake
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(status EQUAL 0 OR NOT output MATCHES " 1 of [0-9]+ entries have no time limit:[ \n]+Unlimited\n")
    list(APPEND failures "${form}: wanted the check of time limits to name the entry Unlimited alone, got:\n${output}")
  endif()
endforeach()
# The check of the limits, run within a CTest run of the folder it checks, leaves that run's log
# whole: the skips before it are listed with their reasons, each test by its name once (not by its
# suite's entry), and the check's own output is there.
set(forms usual suites)
set(skips "^Skipping\\." "^Skipping\\.\\*$")
foreach(form pattern IN ZIP_LISTS forms skips)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
                          ${CTEST} --test-dir ${work}/${form} -R "${pattern}|^ChecksItsOwnLimits$"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  execute_process(COMMAND bash ${SOURCE_DIR}/cmake/SkipReasons.sh ${work}/${form}
                  OUTPUT_VARIABLE reasons ERROR_VARIABLE reasons)
  file(READ "${work}/${form}/Testing/Temporary/LastTest.log" log)
  string(FIND "${reasons}" "== skipped, with their reasons:\n  Skipping." listed)
  string(FIND "${log}" "entries have no time limit:" checked)
  set(named TRUE)
  foreach(skip IN ITEMS "\n  Skipping.SaysWhy\n    nothing here to test\n" "\n  Skipping.SaysWhyToo\n    nor here\n")
    string(FIND "${reasons}" "${skip}" first)
    string(FIND "${reasons}" "${skip}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
      set(named FALSE)
    endif()
  endforeach()
  string(FIND "${reasons}" "Skipping.*" suite)
  if(NOT status EQUAL 0 OR listed EQUAL -1 OR NOT named OR NOT suite EQUAL -1 OR checked EQUAL -1)
    list(APPEND failures "${form}: wanted the skip listed with its reason after a run that checks its own limits, "
                         "got (${status}):\n${output}\nthe reasons:\n${reasons}\nthe log:\n${log}")
  endif()
endforeach()

file(REMOVE_RECURSE "${work}")
if(failures)
  string(JOIN "\n" report ${failures})
  message(FATAL_ERROR "${report}")
endif()
