# Writes the header of the named text ids from a language source: each line "<id> <name>\t..."
# or "#name <id> <name>" (an id without an English text) becomes textid::<name> = <id>. Run with
# cmake -DSOURCE=<English.txt> -DOUTPUT=<header> -DCXX=<the C++ compiler> [-DPROBE=<a unit that
# includes the headers the program includes> -DFOLDERS=<a file of the folders it reads them
# from, one a line>] [-DNAMES=<file>] -P.
# An id is a decimal number, as the language compiler reads it ("0124" is 124), and fits the
# header's int32_t; a name is a C++ name but no keyword, nor a macro or a type of the standard
# headers, nor a macro of any header the program includes; an id has one name and a name one id.
# A line that breaks this stops the build with "file:line: what", as the compiler does.
# The header is replaced only when it changes, so a new text recompiles nothing.
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" content)
# One list item a line, counted for the messages: the characters that split or join CMake list
# items can only stand in a text, whose words are not read.
string(REGEX REPLACE "[][;\\]" "_" content "${content}")
string(ASCII 239 187 191 bom)
string(REGEX REPLACE "^${bom}" "" content "${content}")
string(REPLACE "\n" ";" lines "${content}")
# The names a constant cannot take: C++20's keywords and alternative tokens.
set(keywords
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
    char32_t class co_await co_return co_yield compl concept const const_cast consteval constexpr
    constinit continue decltype default delete do double dynamic_cast else enum explicit export
    extern false float for friend goto if inline int long mutable namespace new noexcept not
    not_eq nullptr operator or or_eq private protected public register reinterpret_cast requires
    return short signed sizeof static static_assert static_cast struct switch template this
    thread_local throw true try typedef typeid typename union unsigned using virtual void volatile
    wchar_t while xor xor_eq)
# The names the standard headers take, with which a unit that includes them and the header
# would not compile: their macros (errno, NULL, INT32_MAX) and the types they declare (int32_t,
# size_t). The compiler says which. The headers are the C library's and the system's that the
# units include: through them both C++'s and the system's interfaces bring their macros and
# global types. Their macros are those of the C++ forms, as the units see them; their types are
# read from the C forms, whose declarations lie outside C++'s namespaces and linkage blocks, with
# the GNU extensions that C++ turns on.
if(NOT CXX)
  message(FATAL_ERROR "The C++ compiler is not given: -DCXX=<compiler>")
endif()
# -DNAMES=<file> keeps the names found there for the next run (the tests run this many times).
if(NAMES AND EXISTS "${NAMES}")
  include("${NAMES}")
else()
  set(standard_headers assert ctype errno fenv float inttypes limits locale math setjmp signal stdarg stddef
      stdint stdio stdlib string time uchar wchar wctype)
  set(system_headers dirent.h dlfcn.h fcntl.h poll.h pthread.h spawn.h sys/file.h sys/mman.h sys/stat.h
      sys/statvfs.h sys/types.h sys/wait.h unistd.h)
  set(cxx_headers ${standard_headers})
  list(TRANSFORM cxx_headers PREPEND "#include <c")
  list(TRANSFORM standard_headers PREPEND "#include <")
  list(TRANSFORM standard_headers APPEND ".h")
  list(TRANSFORM system_headers PREPEND "#include <")
  list(APPEND cxx_headers ${system_headers})
  list(APPEND standard_headers ${system_headers})
  string(JOIN ">\n" cxx_probe ${cxx_headers} "")
  string(JOIN ">\n" c_probe ${standard_headers} "")
  file(WRITE "${OUTPUT}.names.cpp" "${cxx_probe}")
  file(WRITE "${OUTPUT}.names.c" "${c_probe}")
  execute_process(COMMAND ${CXX} -std=c++20 -E -dM "${OUTPUT}.names.cpp"
                  OUTPUT_VARIABLE macros ERROR_VARIABLE error RESULT_VARIABLE status)
  if(status EQUAL 0)
    execute_process(COMMAND ${CXX} -x c -D_GNU_SOURCE -E -P "${OUTPUT}.names.c"
                    OUTPUT_VARIABLE declarations ERROR_VARIABLE error RESULT_VARIABLE status)
  endif()
  file(REMOVE "${OUTPUT}.names.cpp" "${OUTPUT}.names.c")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CXX} could not read the standard headers (${status}):\n${error}")
  endif()
  string(REGEX MATCHALL "#define [A-Za-z_][A-Za-z0-9_]*" macros "${macros}")
  list(TRANSFORM macros REPLACE "^#define " "")
  # The type of a typedef is its last name, or the name in "(*name)" of a function pointer's, once
  # the bodies of structures, array sizes and attributes are gone; ';' ends a statement here.
  string(ASCII 1 end)
  string(REGEX REPLACE "\\[[^]]*\\]" "" declarations "${declarations}")
  string(REGEX REPLACE "[][\\]" " " declarations "${declarations}")
  string(REPLACE ";" "${end}" declarations "${declarations}")
  while(declarations MATCHES "{[^{}]*}")
    string(REGEX REPLACE "{[^{}]*}" " " declarations "${declarations}")
  endwhile()
  string(REGEX MATCHALL "typedef[^${end}]*${end}" typedefs "${declarations}")
  set(types)
  foreach(typedef IN LISTS typedefs)
    string(REGEX REPLACE "__attribute__ *\\(\\([^()]*(\\([^()]*\\)[^()]*)*\\)\\)" "" typedef "${typedef}")
    if(typedef MATCHES "\\( *\\* *([A-Za-z_][A-Za-z0-9_]*) *\\)")
      list(APPEND types ${CMAKE_MATCH_1})
    elseif(typedef MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ \n]*${end}$")
      list(APPEND types ${CMAKE_MATCH_1})
    endif()
  endforeach()
  # The macros of every header the program includes, its libraries' (Qt's keywords and qApp,
  # zlib's, the system's) among them, read as the compiler reads them for its units, but for a
  # unit's own definitions: one without QT_NO_KEYWORDS sees emit and slots too.
  set(included_macros)
  if(PROBE)
    file(STRINGS "${FOLDERS}" folders REGEX ".")
    list(TRANSFORM folders PREPEND "-I")
    execute_process(COMMAND ${CXX} -std=c++20 -E -dM ${folders} "${PROBE}"
                    OUTPUT_VARIABLE included_macros ERROR_VARIABLE error RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${CXX} could not read the headers the program includes (${status}):\n${error}")
    endif()
    string(REGEX MATCHALL "#define [A-Za-z_][A-Za-z0-9_]*" included_macros "${included_macros}")
    list(TRANSFORM included_macros REPLACE "^#define " "")
  endif()
  if(NAMES)
    file(WRITE "${NAMES}" "set(macros [==[${macros}]==])\nset(types [==[${types}]==])\n"
         "set(included_macros [==[${included_macros}]==])\n")
  endif()
endif()
foreach(macro IN LISTS macros)
  set(standard_macro_${macro} 1)
endforeach()
foreach(macro IN LISTS included_macros)
  set(included_macro_${macro} 1)
endforeach()
foreach(type IN LISTS types)
  set(standard_type_${type} 1)
endforeach()

set(body)
set(names)
set(ids)
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  string(REGEX REPLACE "\r$" "" line "${line}")
  set(where "${SOURCE}:${number}")
  if(line MATCHES "^#name ")
    if(NOT line MATCHES "^#name ([0-9]+) ([A-Za-z_][A-Za-z0-9_]*)$")
      message(FATAL_ERROR "${where}: \"${line}\" is not \"#name <id> <name>\"")
    endif()
    set(written ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
  elseif(line MATCHES "^#" OR NOT line MATCHES "^([^\t ]*) ([^\t]*)\t")
    # A comment, or an id without a name: the language compiler reads it alone.
    continue()
  else()
    set(written ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(NOT written MATCHES "^[0-9]+$")
      message(FATAL_ERROR "${where}: the id \"${written}\" of ${name} is not a decimal number")
    endif()
    if(NOT name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
      message(FATAL_ERROR "${where}: the id ${written} has the name \"${name}\", which is not a name")
    endif()
  endif()
  if(name IN_LIST keywords)
    message(FATAL_ERROR "${where}: the name ${name} is a C++ keyword")
  endif()
  if(standard_macro_${name})
    message(FATAL_ERROR "${where}: the name ${name} is a macro of the standard headers")
  endif()
  if(standard_type_${name})
    message(FATAL_ERROR "${where}: the name ${name} is a type of the standard headers")
  endif()
  if(included_macro_${name})
    message(FATAL_ERROR "${where}: the name ${name} is a macro of a header the program includes")
  endif()
  # Decimal, whatever zeros lead: a C++ literal with one would be octal.
  string(REGEX REPLACE "^0+([0-9])" "\\1" id "${written}")
  string(LENGTH "${id}" digits)
  if(digits GREATER 10 OR (digits EQUAL 10 AND id STRGREATER "2147483647"))
    message(FATAL_ERROR "${where}: the id ${written} of ${name} is above 2147483647")
  endif()
  if(name IN_LIST names)
    message(FATAL_ERROR "${where}: the name ${name} is given twice")
  endif()
  list(FIND ids ${id} named)
  if(NOT named EQUAL -1)
    list(GET names ${named} other)
    message(FATAL_ERROR "${where}: the id ${id} of ${name} is named ${other} already")
  endif()
  list(APPEND names ${name})
  list(APPEND ids ${id})
  string(APPEND body "constexpr int32_t ${name} = ${id};\n")
endforeach()
list(LENGTH ids count)
string(REPLACE ";" ", " listed "${ids}")
file(WRITE "${OUTPUT}.new"
  "#pragma once\n"
  "// Written by the build from resources/lang/English.txt: the text ids the code names.\n"
  "#include <array>\n"
  "#include <cstdint>\n\n"
  "namespace textid {\n${body}} // namespace textid\n\n"
  "// Every id named above, in the source's order.\n"
  "namespace textid_named {\n"
  "inline constexpr std::array<int32_t, ${count}> kIds{${listed}};\n"
  "} // namespace textid_named\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
