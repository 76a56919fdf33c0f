# The launch against the local mirror: cold, on the marker, warm without it (bench/launch_bench.sh).
if(TARGET corvane-cli AND TARGET corvane-mirror)
  add_executable(launch_bench ${CMAKE_CURRENT_LIST_DIR}/launch_bench.cpp)
  target_link_libraries(launch_bench PRIVATE corvane::install)
  target_compile_definitions(launch_bench PRIVATE
    CORVANE_CLI_PATH="$<TARGET_FILE:corvane-cli>" CORVANE_MIRROR_PATH="$<TARGET_FILE:corvane-mirror>")
  add_dependencies(launch_bench corvane-cli corvane-mirror)
endif()
