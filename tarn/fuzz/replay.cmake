# Replays every fuzz target's seeds and past findings through its entry point,
# built without libFuzzer, as tests of the library's own build.
include(${CMAKE_CURRENT_LIST_DIR}/targets.cmake)
set_source_files_properties(${PROJECT_SOURCE_DIR}/tests/support/faults.cpp
  PROPERTIES COMPILE_OPTIONS -fno-sanitize=all)
set(dir ${CMAKE_CURRENT_LIST_DIR})
# What every replay links, compiled once.
add_library(fuzz_replay_support OBJECT ${dir}/harness.cpp ${dir}/replay.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/faults.cpp)
target_link_libraries(fuzz_replay_support PUBLIC tarn tarn_checks)
foreach(target ${TARN_FUZZ_TARGETS})
  add_executable(fuzz_replay_${target} ${dir}/fuzz_${target}.cpp)
  target_link_libraries(fuzz_replay_${target} PRIVATE fuzz_replay_support)
  add_test(NAME fuzz_replay_${target}
    COMMAND fuzz_replay_${target} ${dir}/corpus/${target} ${dir}/regressions/${target})
endforeach()
