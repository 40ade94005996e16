# qpdf's JSON.hh defines two nested structs that hold containers of the still incomplete class
# JSON; clang rejects that in C++23 mode. Clang builds (fuzzing) and clang-tidy (scripts/lint)
# get their own copy of the header, written into the build folder, with those two structs
# defined after the class (same members, same layout); put NORVANTA_CLANG_INCLUDE before the
# system's headers to use it. g++ builds do not need it.
set(NORVANTA_CLANG_INCLUDE ${PROJECT_BINARY_DIR}/clang-include)
file(READ /usr/include/qpdf/JSON.hh _nv_json)
set(_nv_first "    struct JSON_dictionary: public JSON_value")
set(_nv_after "    struct JSON_string: public JSON_value")
string(FIND "${_nv_json}" "${_nv_first}" _nv_from)
string(FIND "${_nv_json}" "${_nv_after}" _nv_to)
string(FIND "${_nv_json}" "#endif // JSON_HH" _nv_end REVERSE)
if(_nv_from EQUAL -1 OR _nv_to EQUAL -1 OR _nv_end EQUAL -1 OR NOT _nv_from LESS _nv_to)
  message(FATAL_ERROR "qpdf/JSON.hh is not laid out as expected: clang builds can't use a corrected copy")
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
file(CONFIGURE OUTPUT ${NORVANTA_CLANG_INCLUDE}/qpdf/JSON.hh
     CONTENT "${_nv_head}    struct JSON_dictionary;\n    struct JSON_array;\n${_nv_body}${_nv_structs}\n${_nv_tail}"
     @ONLY)
