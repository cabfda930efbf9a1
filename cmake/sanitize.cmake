# Sanitizer builds: every target of the tree is compiled and linked with the sanitizers named in
# POTOKI_SANITIZE (a -fsanitize list: "address,undefined" or "thread"), and every executable
# carries the run-time options below, so a test binary behaves the same under ctest, when run by
# hand and when GoogleTest lists its tests: the first report ends the process with an error.
# With POTOKI_FUZZ the code is also instrumented for coverage-guided fuzzing (clang's libFuzzer);
# the fuzz targets themselves link the fuzzer's own main.
if(POTOKI_SANITIZE MATCHES "thread" AND POTOKI_SANITIZE MATCHES "address")
  message(FATAL_ERROR "POTOKI_SANITIZE: thread and address sanitizers do not combine")
endif()

set(potoki_sanitize_flags "-fsanitize=${POTOKI_SANITIZE}")
if(POTOKI_FUZZ)
  list(APPEND potoki_sanitize_flags "-fsanitize=fuzzer-no-link")
endif()
add_compile_options(${potoki_sanitize_flags} -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_link_options("-fsanitize=${POTOKI_SANITIZE}")

add_library(potoki_sanitizer_options OBJECT "${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp")
# Every target defined from here on links the options (static libraries carry a copy that the
# linker never needs: each executable has its own).
link_libraries(potoki_sanitizer_options)
