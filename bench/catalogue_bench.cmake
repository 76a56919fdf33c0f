add_executable(catalogue_bench ${CMAKE_CURRENT_LIST_DIR}/catalogue_bench.cpp)
target_compile_definitions(catalogue_bench PRIVATE CORVANE_CLI_PATH="$<TARGET_FILE:corvane-cli>")
add_dependencies(catalogue_bench corvane-cli)
