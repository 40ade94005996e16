# Instrumentation of the fuzz build: every library is compiled for libFuzzer's coverage feedback
# with AddressSanitizer and UndefinedBehaviorSanitizer; a sanitizer report aborts the run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "NORVANTA_FUZZ needs clang 16 or later (fuzz/run uses clang++-19)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

include(${PROJECT_SOURCE_DIR}/cmake/ClangQpdfHeader.cmake)
include_directories(BEFORE SYSTEM ${NORVANTA_CLANG_INCLUDE})
