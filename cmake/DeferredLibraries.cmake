# Shared libraries loaded on first use.
#
# A command run from a script pays, at every start, the dynamic loader's work for every shared
# library the program links: mapping it and the libraries it needs, and looking up each symbol
# through all of them. Most commands call into few of them (`--version` into none, `hash` into the
# HTTP client alone), so the program links entry points instead (deferred/stubs.py): a library is
# opened on the first call of one of its functions, together with what it needs.
#
# This folder holds the build's side only: the generators of the entry points (deferred/stubs.py)
# and of the packagers' lists (deferred/runtime_libraries.py). What runs in the program, the
# resolver the entry points call and the records they share with it, is program code and lives
# with the platform's utilities (src/platform/process/deferred_resolver.{c,h}).
#
# norvanta_link_target(NAME ITEM...)
#   An interface target NAME that stands for the ITEMs (imported targets or library files): their
#   include directories and definitions, and their libraries, each shared one replaced by its
#   entry points. Static archives and link flags stay as they are. Without deferral (another
#   processor, the sanitizer and fuzz builds) NAME links the ITEMs themselves.
include_guard(GLOBAL)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(_nv_defer_default ON)
else()
  set(_nv_defer_default OFF)
endif()
option(NORVANTA_DEFER_LIBRARIES "Load the shared libraries on first use (x86-64)" ${_nv_defer_default})
# The sanitizer builds and the fuzz build link their libraries as usual, whatever an earlier
# configuration of their folder chose.
if(NORVANTA_FUZZ OR NOT NORVANTA_SANITIZE STREQUAL "")
  set(NORVANTA_DEFER_LIBRARIES OFF)
endif()

set(_nv_deferred_dir ${CMAKE_CURRENT_LIST_DIR}/deferred)
set(_nv_resolver_dir ${PROJECT_SOURCE_DIR}/src/platform/process)

if(NORVANTA_DEFER_LIBRARIES)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # What the C library and the maths library export is theirs, whichever library exports it too.
  set(_nv_deferred_exclude)
  foreach(system libc.so.6 libm.so.6)
    execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${system}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}")
      message(FATAL_ERROR "NORVANTA_DEFER_LIBRARIES: cannot find ${system}")
    endif()
    list(APPEND _nv_deferred_exclude --exclude ${found})
  endforeach()
  add_library(norvanta_deferred_resolver STATIC ${_nv_resolver_dir}/deferred_resolver.c)
  target_include_directories(norvanta_deferred_resolver PRIVATE ${_nv_resolver_dir})
  set_target_properties(norvanta_deferred_resolver PROPERTIES UNITY_BUILD OFF)
endif()

# The entry points of one shared library, made once: from a library FILE, or from the library a
# target of this build makes (LIBRARY_TARGET, as a test does); sets OUT to their target.
function(_norvanta_deferred_stubs_from out id library depends)
  set(target norvanta_deferred_${id})
  if(NOT TARGET ${target})
    set(source ${PROJECT_BINARY_DIR}/deferred/${id}.c)
    add_custom_command(
      OUTPUT ${source}
      COMMAND Python3::Interpreter ${_nv_deferred_dir}/stubs.py ${source} ${library} ${_nv_deferred_exclude}
      DEPENDS ${_nv_deferred_dir}/stubs.py ${depends}
      COMMENT "Entry points of ${id}")
    add_library(${target} STATIC ${source})
    target_include_directories(${target} PRIVATE ${_nv_resolver_dir})
    target_link_libraries(${target} PUBLIC norvanta_deferred_resolver)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

function(_norvanta_deferred_stubs out file)
  get_filename_component(real ${file} REALPATH)
  get_filename_component(base ${real} NAME)
  string(MAKE_C_IDENTIFIER ${base} id)
  _norvanta_deferred_stubs_from(target ${id} ${real} ${real})
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# norvanta_deferred_stubs_of(OUT LIBRARY_TARGET): the entry points of a shared library this build
# makes; sets OUT to the static library that holds them.
function(norvanta_deferred_stubs_of out library_target)
  string(MAKE_C_IDENTIFIER ${library_target} id)
  _norvanta_deferred_stubs_from(target target_${id} $<TARGET_FILE:${library_target}> ${library_target})
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# The file an imported library target stands for, in the build's configuration if it has one.
function(_norvanta_imported_location out target)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  get_target_property(location ${target} IMPORTED_LOCATION_${config})
  if(NOT location)
    get_target_property(location ${target} IMPORTED_LOCATION)
  endif()
  if(NOT location)
    get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
    if(configs)
      list(GET configs 0 first)
      get_target_property(location ${target} IMPORTED_LOCATION_${first})
    endif()
  endif()
  if(NOT location)
    message(FATAL_ERROR "norvanta_link_target: ${target} names no library file")
  endif()
  set(${out} ${location} PARENT_SCOPE)
endfunction()

# Adds the ITEMs to NAME's interface, replacing shared library files by their entry points.
function(_norvanta_link_items name)
  foreach(item ${ARGN})
    if(TARGET ${item})
      foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
        get_target_property(dirs ${item} ${property})
        if(dirs)
          target_include_directories(${name} SYSTEM INTERFACE ${dirs})
        endif()
      endforeach()
      foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_LINK_OPTIONS)
        get_target_property(values ${item} ${property})
        if(values)
          set_property(TARGET ${name} APPEND PROPERTY ${property} ${values})
        endif()
      endforeach()
      get_target_property(type ${item} TYPE)
      set(files)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        _norvanta_imported_location(location ${item})
        list(APPEND files ${location})
      endif()
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
      if(deps)
        list(APPEND files ${deps})
      endif()
      _norvanta_link_items(${name} ${files})
    elseif(item MATCHES "\\.so(\\.[0-9]+)*$")
      _norvanta_deferred_stubs(stubs ${item})
      target_link_libraries(${name} INTERFACE ${stubs})
    else()
      target_link_libraries(${name} INTERFACE ${item})
    endif()
  endforeach()
endfunction()

function(norvanta_link_target name)
  string(MAKE_C_IDENTIFIER ${name} target)
  add_library(${target} INTERFACE)
  add_library(${name} ALIAS ${target})
  if(NORVANTA_DEFER_LIBRARIES)
    _norvanta_link_items(${target} ${ARGN})
  else()
    target_link_libraries(${target} INTERFACE ${ARGN})
  endif()
endfunction()

# norvanta_runtime_libraries(TARGET)
#   Links TARGET so that only the entry points it calls stay (--gc-sections drops the others with
#   their records), and writes beside its program what it opens on first use, which neither its
#   dynamic section nor ldd lists (runtime_libraries.py): runtime-libraries.txt (the sonames),
#   runtime-functions.txt (each function bound, with its version) and packaging/NAME-needs.so (a
#   never-run shared object that needs those libraries and those functions at those versions, for
#   dpkg-shlibdeps). Empty lists when the build links its libraries as usual.
function(norvanta_runtime_libraries target)
  set(dir $<TARGET_FILE_DIR:${target}>)
  if(NORVANTA_DEFER_LIBRARIES)
    target_link_options(${target} PRIVATE LINKER:--gc-sections)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND Python3::Interpreter ${_nv_deferred_dir}/runtime_libraries.py $<TARGET_FILE:${target}>
              ${PROJECT_BINARY_DIR}/deferred ${dir} ${CMAKE_C_COMPILER}
      VERBATIM)
  else()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E rm -f ${dir}/runtime-libraries.txt ${dir}/runtime-functions.txt
      COMMAND ${CMAKE_COMMAND} -E touch ${dir}/runtime-libraries.txt ${dir}/runtime-functions.txt VERBATIM)
  endif()
endfunction()
