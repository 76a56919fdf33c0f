# corvane_library(area SOURCES ... DEPS ...): one static library per source folder, named
# corvane_<area> with the alias corvane::<area>. Headers are included as "area/file.h".
function(corvane_library area)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(corvane_${area} STATIC ${ARG_SOURCES})
  add_library(corvane::${area} ALIAS corvane_${area})
  target_include_directories(corvane_${area} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(corvane_${area} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# corvane_system_library(var shared static_name): in `var`, the system library `shared` (an
# imported target or a file) for most programs, and its archive `static_name` (found beside the
# system's libraries) for a program that sets CORVANE_STATIC_RUNTIME (corvane-cli itself).
# Test programs link shared libraries that use OpenSSL and libstdc++ themselves, and would then
# hold two copies of each.
function(corvane_system_library var shared static_name)
  if(NOT CORVANE_STATIC_RUNTIME)
    set(${var} ${shared} PARENT_SCOPE)
    return()
  endif()
  find_library(corvane_static_${static_name} NAMES ${static_name} REQUIRED)
  set(static_wanted "$<BOOL:$<TARGET_PROPERTY:CORVANE_STATIC_RUNTIME>>")
  set(${var} "$<${static_wanted}:${corvane_static_${static_name}}>"
             "$<$<NOT:${static_wanted}>:${shared}>" PARENT_SCOPE)
endfunction()
