# Instance resolution in a launcher folder of 500 instances, warm, beside plain reads of the same
# documents; counts what a repeated resolution changes on disk and which system calls it makes.
add_executable(resolve_bench ${CMAKE_CURRENT_LIST_DIR}/resolve_bench.cpp)
target_link_libraries(resolve_bench PRIVATE corvane::launch ${CMAKE_DL_LIBS})
# The counting wrappers of the system calls must take the place of the C library's for every
# library of the process.
set_target_properties(resolve_bench PROPERTIES ENABLE_EXPORTS ON)
