# Every environment variable that src/ reads has its row in docs/environment.md, and every
# CORVANE_/LAUNCHER_ row names a variable that src/ reads.
#   cmake -DSOURCE_DIR=<source folder> [-DDOC=<page>] -P check_environment_docs.cmake
#
# A read is found two ways, so that neither a table of names nor a helper hides one:
# - every string literal that is a whole CORVANE_ or LAUNCHER_ name, wherever it stands (the
#   endpoints table holds its names as data and reads them later);
# - the literal argument of a call of the platform's reader (platform::env_var), the C library's
#   getenv, or one of the small wrappers the sources put around them.
# A CORVANE_/LAUNCHER_ literal that ends in "_" would be a name put together at run time, which no
# page can list: it fails too.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<source folder> -P check_environment_docs.cmake")
endif()
if(NOT DOC)
  set(DOC ${SOURCE_DIR}/docs/environment.md)
endif()

file(GLOB_RECURSE sources ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
set(read_names)
set(problems)
foreach(file IN LISTS sources)
  file(READ ${file} text)
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${file})
  string(REGEX MATCHALL "\"(CORVANE|LAUNCHER)_[A-Z0-9_]*\"" literals "${text}")
  string(REGEX MATCHALL
         "(env_var|getenv|secure_getenv|_wgetenv|non_empty_env|variable_value)\\((std::string\\()?\"[^\"]+\""
         calls "${text}")
  foreach(found IN LISTS literals calls)
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\"$" "\\1" name "${found}")
    if(name MATCHES "_$")
      list(APPEND problems "${shown}: \"${name}\" starts a name built at run time")
      continue()
    endif()
    list(APPEND read_names ${name})
    string(MAKE_C_IDENTIFIER "where_${name}" where)
    list(APPEND ${where} ${shown})
  endforeach()
endforeach()
list(REMOVE_DUPLICATES read_names)
list(LENGTH read_names read_count)
if(read_count EQUAL 0)
  message(FATAL_ERROR "no environment read found below ${SOURCE_DIR}/src: the scan itself is broken")
endif()

if(NOT EXISTS ${DOC})
  message(FATAL_ERROR "${DOC} is missing")
endif()
# A row's variables are the `names` of its first cell; the header and rule lines name none.
file(STRINGS ${DOC} lines REGEX "^\\|")
set(row_names)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^\\|[^|]*" cell "${line}")
  string(REGEX MATCHALL "`[^`]+`" ticked "${cell}")
  foreach(t IN LISTS ticked)
    string(REGEX REPLACE "^`(.*)`$" "\\1" name "${t}")
    if(name IN_LIST row_names)
      list(APPEND problems "${name} has more than one row")
    endif()
    list(APPEND row_names ${name})
  endforeach()
endforeach()

foreach(name IN LISTS read_names)
  if(NOT name IN_LIST row_names)
    string(MAKE_C_IDENTIFIER "where_${name}" where)
    list(REMOVE_DUPLICATES ${where})
    list(JOIN ${where} ", " files)
    list(APPEND problems "${name} (read in ${files}) has no row in docs/environment.md")
  endif()
endforeach()
foreach(name IN LISTS row_names)
  if(name MATCHES "^(CORVANE|LAUNCHER)_" AND NOT name IN_LIST read_names)
    list(APPEND problems "docs/environment.md has a row for ${name}, which nothing in src/ reads")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "environment variables and their rows differ:\n  ${text}")
endif()
list(LENGTH row_names row_count)
message(STATUS "${read_count} variables read in src/, each with its row (${row_count} names in the rows)")
