# Writes the header of the named text ids from a language source: each line "<id> <name>\t..."
# or "#name <id> <name>" (an id without an English text) becomes textid::<name> = <id>. Run with
# cmake -DSOURCE=<English.txt> -DOUTPUT=<header> -P.
# An id is a decimal number, as the language compiler reads it ("0124" is 124), and fits the
# header's int32_t; a name is a C++ name but no keyword; an id has one name and a name one id.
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
file(WRITE "${OUTPUT}.new"
  "#pragma once\n"
  "// Written by the build from resources/lang/English.txt: the text ids the code names.\n"
  "#include <cstdint>\n\n"
  "namespace textid {\n${body}} // namespace textid\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
