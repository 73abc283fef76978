# Gathers the .cpp files of the given folders. The program's own entry file and the
# per-build constants are left out: each executable compiles those itself.
function(sorvane_collect_sources out)
  set(all)
  foreach(folder IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
         "${CMAKE_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_SOURCE_DIR}/${folder}/*.h")
    list(APPEND all ${found})
  endforeach()
  list(FILTER all EXCLUDE REGEX "/startup/(Sorvane|CurrentBuild)\\.cpp$")
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# One executable of one build: the libraries, its build's constants and its extra sources.
function(sorvane_add_program name build)
  add_executable(${name}
      ${CMAKE_SOURCE_DIR}/startup/Sorvane.cpp
      ${CMAKE_SOURCE_DIR}/startup/CurrentBuild.cpp ${ARGN})
  target_compile_definitions(${name} PRIVATE SORVANE_BUILD_NUMBER=${build})
  target_link_libraries(${name} PRIVATE sorvane_ui)
endfunction()

# What every test runs with whatever the user's settings: the C locale, so that texts of the
# system and the compiler read alike, and the leak check's list of what system libraries keep
# (quoted, for a source folder whose path holds a space).
set(SORVANE_TEST_ENVIRONMENT "LC_ALL=C.UTF-8" "LANGUAGE="
    "LSAN_OPTIONS=suppressions=\"${CMAKE_SOURCE_DIR}/tests/lsan.supp\"")
# The sanitizer build's, for the same verdicts however the tests are run (scripts/test, ctest
# alone, an IDE): the first report ends the test and leaks count. SIGBUS is left to the program:
# the mapped files catch their own, and one outside them must still kill the process as it would.
if(SORVANE_SANITIZE)
  list(APPEND SORVANE_TEST_ENVIRONMENT
       "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:handle_sigbus=0:strict_string_checks=1"
       "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
endif()

# Every test program runs through this, which fails a run that ends before GoogleTest's
# summary, whatever its status (cmake/TestRun.sh).
set(SORVANE_TEST_RUN sh ${CMAKE_CURRENT_LIST_DIR}/TestRun.sh)
set(SORVANE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The sanitizer build runs each test suite of a program in one process. There, most of a short
# test's time is the start of its process (the loader relocating the instrumented program and
# its first touch of the shadow memory), and every program passes its tests in any order in one
# process, so the suites check the same tests, reports and leaks with a fraction of the starts.
# CTest lists the suites when it runs, as the discovery of single tests does (cmake/TestSuites.cmake).
function(sorvane_add_test_suites target environment)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${script}" CONTENT
"set(program [==[$<TARGET_FILE:${target}>]==])
set(target ${target})
set(environment [==[${environment}]==])
set(runner [==[${SORVANE_TEST_RUN}]==])
include([==[${SORVANE_CMAKE_DIR}/TestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# One test program per source folder: every .cpp in tests/<folder>/, linked with the given test
# support (the engine's or the user interface's). A sub-folder makes its own: scan/forms makes
# test_scan_forms.
function(sorvane_add_test_folder folder support)
  file(GLOB found CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp")
  if(NOT found)
    return()
  endif()
  string(REPLACE "/" "_" target "test_${folder}")
  add_executable(${target} ${found})
  target_link_libraries(${target} PRIVATE ${support})
  set(environment "QT_QPA_PLATFORM=offscreen" ${SORVANE_TEST_ENVIRONMENT})
  if(SORVANE_SANITIZE)
    sorvane_add_test_suites(${target} "${environment}")
    return()
  endif()
  # The discovery lists the tests and runs each through the runner given as the program's
  # emulator.
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${SORVANE_TEST_RUN})
  gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60)
  # The discovery cuts a list given as a property at each ';', so the tests found get their
  # whole environment and time-out from a script CTest reads after the discovery's. It claims
  # the program's suites as the sanitizer build's entries do, so both builds keep them unique.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
       "if(DEFINED ${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==] TIMEOUT 900)\n"
       "  include([==[${SORVANE_CMAKE_DIR}/TestEntries.cmake]==])\n"
       "  set(suites \${${target}_TESTS})\n"
       "  list(TRANSFORM suites REPLACE \"\\\\..*\" \"\")\n"
       "  list(REMOVE_DUPLICATES suites)\n"
       "  sorvane_claim_suites(suites ${target} \${suites})\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# Compiles a target as the system layer: the headers of Qt Gui and Qt Widgets stop the build,
# whichever include form reaches them.
function(sorvane_core_only target)
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/cmake/coreonly)
endfunction()

# Compiles a target as part of the engine: the headers of Qt Widgets stop the build, whichever
# include form reaches them.
function(sorvane_no_widgets target)
  target_include_directories(${target} BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/cmake/nowidgets)
endfunction()
