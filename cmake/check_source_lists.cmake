# Checks that every .cpp file of src/, tests/ and tools/ is named in the CMakeLists.txt that builds
# it (the nearest one above it), by its path from that folder, and that none of those lists is a
# glob: a file added without its line would otherwise never build, and its tests never run.
#
#   cmake -DSOURCE_DIR=<root> -P check_source_lists.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<root> -P check_source_lists.cmake")
endif()

set(faults)
set(count 0)
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/tests/*.cpp
  ${SOURCE_DIR}/tools/*.cpp)
foreach(file IN LISTS files)
  get_filename_component(dir ${file} DIRECTORY)
  # The nearest CMakeLists.txt at or above the file's folder.
  set(at ${dir})
  while(NOT EXISTS ${SOURCE_DIR}/${at}/CMakeLists.txt AND at MATCHES "/")
    get_filename_component(at ${at} DIRECTORY)
  endwhile()
  set(cmake_file ${at}/CMakeLists.txt)
  file(RELATIVE_PATH name ${SOURCE_DIR}/${at} ${SOURCE_DIR}/${file})
  file(STRINGS ${SOURCE_DIR}/${cmake_file} lines)
  list(FILTER lines EXCLUDE REGEX "^[ \t]*#")
  string(REGEX REPLACE "[ \t]+#[^\n;]*" "" lines "${lines}")
  string(REPLACE "." "\\." pattern "${name}")
  if(NOT " ${lines} " MATCHES "[ \t;(]${pattern}[ \t;)]")
    list(APPEND faults "${file} is named in no list of ${cmake_file}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()

file(GLOB_RECURSE cmake_files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/CMakeLists.txt
  ${SOURCE_DIR}/tests/CMakeLists.txt ${SOURCE_DIR}/tools/CMakeLists.txt)
foreach(cmake_file IN LISTS cmake_files)
  file(STRINGS ${SOURCE_DIR}/${cmake_file} lines)
  list(FILTER lines EXCLUDE REGEX "^[ \t]*#")
  if("${lines}" MATCHES "file\\((GLOB|GLOB_RECURSE) ")
    list(APPEND faults "${cmake_file} finds its files by a glob: list them")
  endif()
endforeach()

if(count EQUAL 0)
  list(APPEND faults "no source file found below ${SOURCE_DIR}: a broken scan")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "source lists:\n  ${text}")
endif()
message(STATUS "${count} source files, each named in its list")
