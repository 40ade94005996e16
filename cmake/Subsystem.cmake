# norvanta_subsystem(NAME DEPS...): one static library per subsystem folder, made of every
# source file below it. Dependencies point downwards only (platform is the lowest).
function(norvanta_subsystem name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_library(norvanta_${name} STATIC ${sources})
  target_include_directories(norvanta_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(norvanta_${name} PUBLIC ${ARGN})
endfunction()

# norvanta_tests(NAME DEPS...): one GoogleTest executable per subsystem, from every test
# source below the folder, discovered by CTest.
function(norvanta_tests name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  foreach(dep ${ARGN})
    if(dep MATCHES "^norvanta_" AND NOT TARGET ${dep})
      return()
    endif()
  endforeach()
  add_executable(${name}_tests ${sources})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET norvanta_fake)
    target_link_libraries(${name}_tests PRIVATE norvanta_fake)
  endif()
  target_compile_definitions(${name}_tests PRIVATE
    NORVANTA_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    NORVANTA_UXM_BINARY="$<TARGET_FILE:uxm>")
  include(GoogleTest)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
