add_executable(predownload_bench ${CMAKE_CURRENT_LIST_DIR}/predownload_bench.cpp)
target_link_libraries(predownload_bench PRIVATE corvane::launch corvane::cli)
