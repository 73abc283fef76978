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

# Writes a unit that includes each header outside the source folder that the given sources
# include, each where the system has it, and a file of the include folders of the target (one a
# line), with which it reads: the text-id generator asks the compiler for their macros. The
# unit is rewritten only when the list changes.
function(sorvane_header_probe probe includes target)
  set(headers)
  set(settings)
  foreach(source IN LISTS ARGN)
    if(NOT source MATCHES "\\.(cpp|h)$" OR NOT EXISTS "${source}")
      continue()
    endif()
    cmake_path(GET source PARENT_PATH folder)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*(include[ \t]*[<\"]|define )")
    set(defined)
    foreach(line IN LISTS lines)
      # A definition before a header's include may set it up (pcre2.h's code unit).
      if(line MATCHES "define ")
        list(APPEND defined "${line}")
        continue()
      endif()
      # Not the program's own, nor one the build writes.
      string(REGEX REPLACE "^.*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${line}")
      if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${header}" AND NOT EXISTS "${folder}/${header}"
         AND NOT header MATCHES "^foundation/TextIds\\.h$|\\.moc$|^(ui|moc)_")
        list(APPEND headers "${header}")
        list(APPEND settings ${defined})
        set(defined)
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  list(REMOVE_DUPLICATES settings)
  string(JOIN "\n" text "// Written by the build: the headers the program includes, asked for their macros."
         ${settings} "")
  foreach(header IN LISTS headers)
    string(APPEND text "#if __has_include(<${header}>)\n#include <${header}>\n#endif\n")
  endforeach()
  file(CONFIGURE OUTPUT "${probe}" CONTENT "${text}" @ONLY)
  file(GENERATE OUTPUT "${includes}" CONTENT "$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,\n>\n")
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
# summary, whatever its status, keeps the caller's GoogleTest settings from it, and ends a run
# whose every test skipped with the status an entry takes as a skip (cmake/TestRun.sh).
set(SORVANE_TEST_RUN sh ${CMAKE_CURRENT_LIST_DIR}/TestRun.sh)
set(SORVANE_TEST_SKIPPED 77)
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
set(sources [==[$<TARGET_PROPERTY:${target},SOURCES>]==])
set(environment [==[${environment}]==])
set(runner [==[${SORVANE_TEST_RUN}]==])
set(skipped ${SORVANE_TEST_SKIPPED})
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
  # whole environment, time-out and program's name as label (ctest -L picks a program's tests)
  # from a script CTest reads after the discovery's. It claims
  # the program's suites as the sanitizer build's entries do, so both builds keep them unique.
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake")
  file(WRITE "${script}"
       "if(DEFINED ${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==]\n"
       "      SKIP_RETURN_CODE ${SORVANE_TEST_SKIPPED} LABELS ${target})\n"
       "  include([==[${SORVANE_CMAKE_DIR}/TestEntries.cmake]==])\n"
       "  foreach(test IN LISTS ${target}_TESTS)\n"
       "    string(REGEX REPLACE \"\\\\..*\" \"\" suite \"\${test}\")\n"
       "    sorvane_time_limit(limit \"\${suite}\" usual)\n"
       "    set_tests_properties(\"\${test}\" PROPERTIES TIMEOUT \${limit})\n"
       "  endforeach()\n"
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

# Most of a unit's compile time goes to the same Qt, GoogleTest and system headers, so a target's
# sources are compiled in batches. A batch is a file of the build folder that includes its
# sources by paths relative to itself, so it reads the same in every clone and the compiler
# cache keeps serving it; the sources stay in the target, not compiled alone. Only the .cpp files
# below `base` are batched, save those matching `skip` (a regular expression, or empty) and
# those named after it (relative to `base`), which compile alone; a source that moc reads for a
# class of its own compiles alone too. Sources of one batch must not clash in their file-local
# names, save kSourceUnit, which the batch renames for each.
option(SORVANE_BATCH_SOURCES "Compile the libraries' and test programs' sources in batches" ON)
set(SORVANE_BATCH_SIZE 8 CACHE STRING "Sources compiled together in a batch")
function(sorvane_batch_sources target base skip)
  set(alone ${ARGN})
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_folder ${target} SOURCE_DIR)
  set(batched)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_folder})
    cmake_path(IS_PREFIX base "${source}" NORMALIZE below)
    if(NOT source MATCHES "\\.cpp$" OR NOT below OR (skip AND source MATCHES "${skip}"))
      continue()
    endif()
    file(STRINGS ${source} moc_class REGEX "Q_OBJECT|Q_GADGET" LIMIT_COUNT 1)
    if(NOT moc_class)
      list(APPEND batched ${source})
    endif()
  endforeach()
  list(SORT batched)
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  # The batches are cut before the sources compiled alone leave them, so that one more of those
  # changes no other batch.
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/batches/${target})
  set(batches)
  math(EXPR last "${count} - 1")
  foreach(first RANGE 0 ${last} ${SORVANE_BATCH_SIZE})
    list(SUBLIST batched ${first} ${SORVANE_BATCH_SIZE} members)
    set(text "// Written by the build: one batch of ${target}'s sources.\n")
    set(included 0)
    foreach(source IN LISTS members)
      file(RELATIVE_PATH relative ${base} ${source})
      if(relative IN_LIST alone)
        continue()
      endif()
      set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      # Each file names itself in its logs by a kSourceUnit of its own, or of a header it shares
      # with its kin.
      file(STRINGS ${source} unit_name REGEX "kSourceUnit" LIMIT_COUNT 1)
      file(STRINGS ${source} own_unit_name REGEX "QLatin1String kSourceUnit" LIMIT_COUNT 1)
      if(own_unit_name)
        string(APPEND text "#undef kSourceUnit\n#define kSourceUnit kSourceUnit_${included}\n")
      elseif(unit_name)
        string(APPEND text "#undef kSourceUnit\n")
      endif()
      file(RELATIVE_PATH relative ${folder} ${source})
      string(APPEND text "#include \"${relative}\"\n")
      math(EXPR included "${included} + 1")
    endforeach()
    if(included GREATER 0)
      math(EXPR index "${first} / ${SORVANE_BATCH_SIZE}")
      # Rewritten only when it changes, so a new configuration recompiles nothing.
      file(CONFIGURE OUTPUT ${folder}/batch${index}.cpp CONTENT "${text}" @ONLY)
      list(APPEND batches ${folder}/batch${index}.cpp)
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${batches})
  # GCC warns of a class in an anonymous namespace once its file is included rather than
  # compiled.
  set_source_files_properties(${batches} TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>")
endfunction()
