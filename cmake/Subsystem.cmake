# Libraries and their layers.
#
# norvanta_library(NAME FOLDERS dir... [EXCLUDE file...] [FILES file...] [DEPS target...])
#   One static library made of every source file below the given folders of src/ (less the
#   EXCLUDEd files), and of the given FILES (paths under src/ too: a library that owns only some
#   files of a folder, whose headers come with the library that owns the folder). Its include
#   directory is a staged tree in the build folder that holds only links to its own folders, so
#   `#include "platform/api/client.hpp"` from a library that does not link the network layer
#   fails at compile time instead of at link time. DEPS are the libraries below it (targets of
#   this project or imported ones); their include directories come with them.
#
# Every library is also recorded in ${PROJECT_BINARY_DIR}/layers.txt, which the suite's layer
# check reads: a line "NAME|folder;folder|dep;dep" per library, lowest first.
set(NORVANTA_LAYERS_FILE ${PROJECT_BINARY_DIR}/layers.txt)
file(WRITE ${NORVANTA_LAYERS_FILE} "")

function(norvanta_library name)
  cmake_parse_arguments(L "" "" "FOLDERS;EXCLUDE;FILES;DEPS" ${ARGN})
  set(stage ${PROJECT_BINARY_DIR}/include/${name})
  set(sources)
  foreach(file ${L_FILES})
    if(file MATCHES "\\.cpp$")
      list(APPEND sources ${PROJECT_SOURCE_DIR}/src/${file})
    endif()
  endforeach()
  foreach(folder ${L_FOLDERS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
    list(APPEND sources ${found})
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder})
      continue()  # a folder still to come: staged once it has sources (the glob re-runs CMake)
    endif()
    # A link that an earlier layout made for a parent folder would show this library folders
    # it does not own (and lead the links below into the source tree): replace it.
    string(REPLACE "/" ";" parents ${folder})
    list(POP_BACK parents)
    set(prefix ${stage})
    foreach(part ${parents})
      set(prefix ${prefix}/${part})
      if(IS_SYMLINK ${prefix})
        file(REMOVE ${prefix})
      endif()
    endforeach()
    get_filename_component(parent ${stage}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${stage}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${stage}/${folder} SYMBOLIC)
    endif()
  endforeach()
  foreach(file ${L_EXCLUDE})
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${file})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${stage} PRIVATE ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${L_DEPS})
  set(owned ${L_FOLDERS} ${L_FILES})
  list(TRANSFORM owned PREPEND src/)
  norvanta_record_layer(${name} "${owned}" ${L_DEPS})
endfunction()

# norvanta_record_layer(NAME "folder;..." DEPS...): records a target for the layer check, with
# its folders relative to the project root and the project targets it links.
function(norvanta_record_layer name folders)
  set(project_deps)
  foreach(dep ${ARGN})
    if(dep MATCHES "^norvanta_")
      list(APPEND project_deps ${dep})
    endif()
  endforeach()
  file(APPEND ${NORVANTA_LAYERS_FILE} "${name}|${folders}|${project_deps}\n")
endfunction()

# norvanta_tests(NAME DEPS...): one GoogleTest executable per test folder, from every test
# source below it, discovered by CTest. Tests see the headers of what they link and the
# shared test helpers under tests/.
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
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  norvanta_record_layer(${name}_tests ${folder} ${ARGN})
  target_link_libraries(${name}_tests PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Test code spends its time in the optimised libraries and in the programs it starts; built at
  # -O1 it compiles in about two thirds of the time -O2 takes.
  target_compile_options(${name}_tests PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
  target_compile_definitions(${name}_tests PRIVATE
    NORVANTA_TEST_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
    NORVANTA_UXM_BINARY="$<TARGET_FILE:uxm>")
  include(GoogleTest)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
endfunction()
