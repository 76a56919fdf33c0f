# What the Windows build needs beyond the sources: the system libraries, the wide-character API,
# and nlohmann's header-only library taken from the build machine.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# GCC 12's semaphores wait on atomics, which without a futex (mingw) can miss the wake-up: the
# end of a std::stop_callback whose callback another thread ran (a cancel, a stop request) then
# waited forever. The system's semaphores do not.
add_compile_definitions(_GLIBCXX_USE_POSIX_SEMAPHORE=1)
link_libraries(ws2_32 bcrypt crypt32 advapi32 shell32 ole32 uuid userenv)

find_package(nlohmann_json 3 QUIET)
if(NOT TARGET nlohmann_json::nlohmann_json)
  # Only the one header folder is exposed, so no other header of the build machine can be picked up.
  find_path(CORVANE_NLOHMANN_HOST_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(nlohmann_stage ${CMAKE_BINARY_DIR}/host-headers)
  file(MAKE_DIRECTORY ${nlohmann_stage})
  file(CREATE_LINK ${CORVANE_NLOHMANN_HOST_INCLUDE}/nlohmann ${nlohmann_stage}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${nlohmann_stage})
endif()
