# Read by CTest as it reads the tests, from each test program's script (cmake/Sorvane.cmake):
# an entry that fails and says why, and the claim of a program's suites, for CTest names its
# entries after them and two entries of one name would share their properties.

# An entry that fails at once with the reason on its output.
function(sorvane_failing_entry name reason)
  string(REPLACE ";" "," reason "${reason}")
  add_test("${name}" sh -c "echo \"$1\" >&2; exit 1" sh "${reason}")
  set_tests_properties("${name}" PROPERTIES TIMEOUT 60)
endfunction()

# Sets out to the suites the program claims: those no other program has. Each suite another
# program claimed already is a failing entry instead, named after the suite and this program.
function(sorvane_claim_suites out target)
  set(claimed)
  foreach(suite IN LISTS ARGN)
    get_property(owner GLOBAL PROPERTY "sorvane_suite_${suite}")
    if(owner AND NOT owner STREQUAL target)
      sorvane_failing_entry("${suite} in ${target}"
          "${owner} and ${target} both have the suite ${suite}: CTest's entries need names of their own")
    else()
      set_property(GLOBAL PROPERTY "sorvane_suite_${suite}" "${target}")
      list(APPEND claimed "${suite}")
    endif()
  endforeach()
  set(${out} "${claimed}" PARENT_SCOPE)
endfunction()

# Time limits, well inside CI's whole run and far over what the slowest take on a busy machine.
# A test waits up to five minutes for what it needs (tests/support/Patience.h): each limit
# leaves that wait room to report a hang itself. A test of the usual build gets 600 s (the
# slowest took 51 s at a load of 50 on 8 cores) and a suite of the sanitizer build 1800 s, save
# the suites below, each as "Suite usual sanitizer". No suite gets more than 1800 s: one hang
# then costs a CI run at most half an hour of its 90 minutes. The remount recovery's kill runs
# took 900 s for one test on a CI machine at a load of 42-52 (21 s on another at 50, with a
# third fewer runs since), the HEIF grid canvas beyond the guard 250 s for one test; their
# sanitizer suites up to 264 s and 112 s at a load of 25-56. The HEIF decoders' suite, which
# waits on nothing, gets less: its slowest test took 10 s, the sanitizer build's suite 64 s, at
# a load of about 50.
set(sorvane_slow_suites
    "PrivateNamesAfterRemount 1200 1800"
    "HostileHeif 1200 1800"
    "HeifDecoders 360 900")

# Sets out to the time limit of a test of suite in the usual build, or of the suite itself in
# the sanitizer build (build: usual or sanitizer).
function(sorvane_time_limit out suite build)
  set(limit 600)
  if(build STREQUAL "sanitizer")
    set(limit 1800)
  endif()
  foreach(entry IN LISTS sorvane_slow_suites)
    string(REPLACE " " ";" entry "${entry}")
    list(GET entry 0 name)
    if(name STREQUAL suite)
      if(build STREQUAL "sanitizer")
        list(GET entry 2 limit)
      else()
        list(GET entry 1 limit)
      endif()
    endif()
  endforeach()
  set(${out} ${limit} PARENT_SCOPE)
endfunction()
