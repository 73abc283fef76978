# Read by CTest as it reads the tests, from each test program's script (cmake/Sorvane.cmake):
# an entry that fails and says why, and the claim of a program's suites, for CTest names its
# entries after them and two entries of one name would share their properties.

# An entry that fails at once with the reason on its output.
function(sorvane_failing_entry name reason)
  string(REPLACE ";" "," reason "${reason}")
  add_test("${name}" sh -c "echo \"$1\" >&2; exit 1" sh "${reason}")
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
