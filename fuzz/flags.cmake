# Compiler flags of a fuzz build (-DPUX_FUZZ=ON), for every target of the project: libFuzzer's
# coverage feedback with AddressSanitizer and UndefinedBehaviorSanitizer, or, with
# -DPUX_FUZZ_COVERAGE=ON, source-based coverage to measure what a corpus reaches.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PUX_FUZZ needs clang++ (-DCMAKE_CXX_COMPILER=clang++), not ${CMAKE_CXX_COMPILER_ID}")
endif()
if(PUX_SANITIZE OR PUX_TSAN)
  message(FATAL_ERROR "PUX_FUZZ brings its own sanitizers: leave PUX_SANITIZE and PUX_TSAN off")
endif()
if(PUX_FUZZ_COVERAGE)
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
else()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
