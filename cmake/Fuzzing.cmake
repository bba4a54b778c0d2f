# The fuzzing build (`make fuzz`): every target of the project compiled by clang with libFuzzer's
# coverage hooks, AddressSanitizer and UndefinedBehaviorSanitizer; the harnesses in fuzz/ link
# libFuzzer itself. Kept out of the ordinary build: it needs its own build folder and compiler.
option(LARKSPINDLE_BUILD_FUZZ "Build the libFuzzer harnesses of fuzz/ (clang only)" OFF)

if(LARKSPINDLE_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LARKSPINDLE_BUILD_FUZZ needs clang (configure with CMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # Unoptimised, but for the lower layers' library (fuzz/CMakeLists.txt): with the sanitizers,
  # -O1 takes about twice as long to compile. Assertions stay on.
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O0 -gline-tables-only")
  set(LARKSPINDLE_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${LARKSPINDLE_SANITIZERS} -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
  # libstdc++ 12 offers std::expected only where __cpp_concepts says 202002; clang 16 implements
  # what it needs (conditionally trivial special members) but still announces 201907.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()

# The grammars are generated third-party code: memory errors in them still count, but coverage
# and UB checks inside the lexer tables only slow the build and the runs.
function(larkspindle_fuzz_quiet_grammars)
  if(LARKSPINDLE_BUILD_FUZZ)
    target_compile_options(larkspindle_grammars PRIVATE -fno-sanitize=fuzzer-no-link,undefined)
  endif()
endfunction()
