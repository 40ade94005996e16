# Instrumentation of the fuzz build: every library is compiled for libFuzzer's coverage feedback
# with AddressSanitizer and UndefinedBehaviorSanitizer; a sanitizer report aborts the run.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR "NORVANTA_FUZZ needs clang 16 or later (fuzz/run uses clang++-19)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# qpdf's JSON.hh defines two nested structs that hold containers of the still incomplete class
# JSON; clang rejects that in C++23 mode. The build gets its own copy of the header with those
# two structs defined after the class (same members, same layout), found before the system's.
set(_nv_fuzz_include ${PROJECT_BINARY_DIR}/fuzz-include)
file(READ /usr/include/qpdf/JSON.hh _nv_json)
set(_nv_first "    struct JSON_dictionary: public JSON_value")
set(_nv_after "    struct JSON_string: public JSON_value")
string(FIND "${_nv_json}" "${_nv_first}" _nv_from)
string(FIND "${_nv_json}" "${_nv_after}" _nv_to)
string(FIND "${_nv_json}" "#endif // JSON_HH" _nv_end REVERSE)
if(_nv_from EQUAL -1 OR _nv_to EQUAL -1 OR _nv_end EQUAL -1 OR NOT _nv_from LESS _nv_to)
  message(FATAL_ERROR "qpdf/JSON.hh is not laid out as expected: the fuzz build can't correct it")
endif()
math(EXPR _nv_length "${_nv_to} - ${_nv_from}")
string(SUBSTRING "${_nv_json}" ${_nv_from} ${_nv_length} _nv_structs)
string(SUBSTRING "${_nv_json}" 0 ${_nv_from} _nv_head)
math(EXPR _nv_middle "${_nv_end} - ${_nv_to}")
string(SUBSTRING "${_nv_json}" ${_nv_to} ${_nv_middle} _nv_body)
string(SUBSTRING "${_nv_json}" ${_nv_end} -1 _nv_tail)
string(REPLACE "struct JSON_dictionary: public JSON_value" "struct JSON::JSON_dictionary: public JSON::JSON_value"
       _nv_structs "${_nv_structs}")
string(REPLACE "struct JSON_array: public JSON_value" "struct JSON::JSON_array: public JSON::JSON_value"
       _nv_structs "${_nv_structs}")
file(CONFIGURE OUTPUT ${_nv_fuzz_include}/qpdf/JSON.hh
     CONTENT "${_nv_head}    struct JSON_dictionary;\n    struct JSON_array;\n${_nv_body}${_nv_structs}\n${_nv_tail}"
     @ONLY)
include_directories(BEFORE SYSTEM ${_nv_fuzz_include})
