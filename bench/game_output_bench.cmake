add_executable(game_output_bench ${CMAKE_CURRENT_LIST_DIR}/game_output_bench.cpp)
target_link_libraries(game_output_bench PRIVATE corvane::launch)
target_compile_definitions(game_output_bench PRIVATE
  CORVANE_DEMO_GAME_JAR="$<TARGET_PROPERTY:corvane_demo_game,JAR_FILE>")
add_dependencies(game_output_bench corvane_demo_game)
