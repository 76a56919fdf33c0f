# Checks that the libraries of src/ depend on each other one way, in the order of AREAS (each
# may use only those before it): every quoted include in src/<area> names a header of that area or
# of one before it that the area links, and every corvane::<name> that src/<area>/CMakeLists.txt
# links is such an area. Nothing in src/ includes the tests, the tools or the benchmarks.
#
#   cmake -DSOURCE_DIR=<root> "-DAREAS=platform util ..." -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR OR NOT AREAS)
  message(FATAL_ERROR
          "usage: cmake -DSOURCE_DIR=<root> \"-DAREAS=<areas in order>\" -P check_layers.cmake")
endif()
separate_arguments(AREAS)
list(JOIN AREAS " " order)

set(faults)
foreach(area IN LISTS AREAS)
  list(FIND AREAS ${area} position)
  set(cmake_file ${SOURCE_DIR}/src/${area}/CMakeLists.txt)
  if(NOT EXISTS ${cmake_file})
    continue()
  endif()

  # What the area links, and through those what it reaches.
  file(STRINGS ${cmake_file} cmake_lines)
  list(FILTER cmake_lines EXCLUDE REGEX "^[ \t]*#")
  string(REGEX MATCHALL "corvane::[a-z_]+" links "${cmake_lines}")
  list(REMOVE_DUPLICATES links)
  set(reach_${area})
  foreach(link IN LISTS links)
    string(REPLACE "corvane::" "" used ${link})
    if(used STREQUAL area)
      continue()
    endif()
    list(FIND AREAS ${used} used_position)
    if(used_position LESS 0)
      list(APPEND faults "src/${area}/CMakeLists.txt links ${link}, which is no library of src/")
    elseif(used_position GREATER position)
      list(APPEND faults "src/${area}/CMakeLists.txt links ${link}, which comes after ${area}")
    else()
      list(APPEND reach_${area} ${used} ${reach_${used}})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES reach_${area})

  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/${area}/*.h
       ${SOURCE_DIR}/src/${area}/*.cpp)
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+/" folder "${header}")
      string(REPLACE "/" "" folder "${folder}")
      if(folder STREQUAL area)
        continue()
      endif()
      list(FIND AREAS "${folder}" used_position)
      if(NOT folder OR used_position LESS 0)
        list(APPEND faults
             "${source} includes \"${header}\", which is no header of a library of src/")
      elseif(used_position GREATER position)
        list(APPEND faults
             "${source} includes \"${header}\": ${folder} comes after ${area}")
      elseif(NOT folder IN_LIST reach_${area})
        list(APPEND faults
             "${source} includes \"${header}\", but ${area} does not link ${folder}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "${count} dependencies against the order ${order}:\n  ${text}")
endif()
message(STATUS "every library of src/ uses only itself and those before it: ${order}")
