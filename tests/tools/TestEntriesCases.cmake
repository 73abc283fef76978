# The build's registration of test programs (cmake/Sorvane.cmake) over the planted programs of
# tests/tools/entries, in the usual build's form (an entry a test) and the sanitizer build's (an
# entry a suite), each run by CTest as the build's tests are: a run that ends with status 0
# before GoogleTest's summary fails, a suite name in two programs is a failing entry, and a
# program that cannot list its tests fails: an entry that says so in the sanitizer build's form,
# the whole reading of the tests in the usual one (GoogleTest's discovery stops there). Run with
# cmake -DSOURCE_DIR=<the source tree> -DWORK_DIR=<a folder for its builds, removed at the end>
# -DCTEST=<ctest> -DCXX=<the C++ compiler> -DGENERATOR=<the build's generator> -P.
cmake_minimum_required(VERSION 3.25)
string(RANDOM LENGTH 12 tag)
set(work "${WORK_DIR}/entries-${tag}")
set(failures)

function(prepare form sanitize)
  execute_process(
      COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/tools/entries -B ${work}/${form} -G ${GENERATOR}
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

# Runs the entries that match a pattern with QT_QPA_PLATFORM as given ("" for none). The run
# passes or fails as wanted, and its output holds the text given.
function(expect form platform pattern verdict text)
  if(platform)
    set(setting QT_QPA_PLATFORM=${platform})
  else()
    set(setting --unset=QT_QPA_PLATFORM)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${setting} ${CTEST} --test-dir ${work}/${form} --output-on-failure -R "${pattern}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(ran PASSED)
  if(NOT status EQUAL 0)
    set(ran FAILED)
  endif()
  string(FIND "${output}" "${text}" at)
  if(NOT ran STREQUAL verdict OR at EQUAL -1)
    list(APPEND failures "${form}, platform \"${platform}\", ${pattern}: wanted ${verdict} saying \"${text}\", got ${ran}:\n${output}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

prepare(usual OFF)
prepare(suites ON)
# First, as the discovery then lists the programs for the first time.
expect(usual bogus "^Whole" FAILED "Error running test executable")
expect(usual bogus "^Whole" FAILED "test_early")
foreach(case IN ITEMS
        "usual;^Early\\.EndsTheProcessWithZero$;FAILED;before GoogleTest's summary"
        "usual;^Early\\.WouldPass$;PASSED;out of 1\n"
        "usual;^Whole\\.Passes$;PASSED;out of 1\n"
        "usual;^Whole\\.AlsoPasses$;PASSED;out of 1\n"
        "usual;^Whole in test_twin$;FAILED;test_early and test_twin both have the suite Whole"
        "suites;^Early\\.\\*$;FAILED;before GoogleTest's summary"
        "suites;^Whole\\.\\*$;PASSED;out of 1\n"
        "suites;^Whole in test_twin$;FAILED;test_early and test_twin both have the suite Whole")
  list(GET case 0 form)
  list(GET case 1 pattern)
  list(GET case 2 verdict)
  list(GET case 3 text)
  expect(${form} "" "${pattern}" ${verdict} "${text}")
  expect(${form} offscreen "${pattern}" ${verdict} "${text}")
endforeach()
expect(suites bogus "^test_early$" FAILED "test_early could not list its tests")

file(REMOVE_RECURSE "${work}")
if(failures)
  string(JOIN "\n" report ${failures})
  message(FATAL_ERROR "${report}")
endif()
