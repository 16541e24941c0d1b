# The filter's parameter table (filter/parameters.h, kParameters) read at
# configure time, for texts the build makes from it: the manual page's options.

# qv_parameter_rows(OUT): one list entry per row, fields separated by "|":
# kind (kSlider, kCheckBox, kOption), name, minimum, maximum, default, help.
function(qv_parameter_rows out)
  set(source "${PROJECT_SOURCE_DIR}/filter/parameters.h")
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  string(REGEX MATCH "kParameters\\[\\] = \\{(.*)\n\\};" block "${text}")
  set(block "${CMAKE_MATCH_1}")
  # Adjacent string literals of a help text become one.
  string(REGEX REPLACE "\"[ \n]+\"" "" block "${block}")
  string(REGEX MATCHALL "\\{ParamKind::k[A-Za-z]+, \"[^\"]*\", [^,]+, [^,]+, -?[0-9]+, -?[0-9]+, -?[0-9]+,[ \n]*\"[^\"]*\"\\}"
         entries "${block}")
  set(rows "")
  foreach(entry ${entries})
    string(REGEX MATCH "ParamKind::(k[A-Za-z]+), \"([^\"]*)\", [^,]+, [^,]+, (-?[0-9]+), (-?[0-9]+), (-?[0-9]+),[ \n]*\"([^\"]*)\""
           _ "${entry}")
    list(APPEND rows "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${CMAKE_MATCH_3}|${CMAKE_MATCH_4}|${CMAKE_MATCH_5}|${CMAKE_MATCH_6}")
  endforeach()
  list(LENGTH rows n)
  if(n EQUAL 0)
    message(FATAL_ERROR "no rows read from kParameters in filter/parameters.h")
  endif()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# qv_parameter_man_options(OUT): the sliders' and check boxes' options of
# qv-gray as roff paragraphs.
function(qv_parameter_man_options out)
  qv_parameter_rows(rows)
  set(roff "")
  foreach(row ${rows})
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 kind)
    list(GET fields 1 name)
    list(GET fields 2 minimum)
    list(GET fields 3 maximum)
    list(GET fields 4 default)
    list(GET fields 5 help)
    if(kind STREQUAL "kOption")
      continue()
    endif()
    string(REPLACE "-" "\\-" option "${name}")
    string(REPLACE " " "\\-" option "${option}")
    foreach(field help minimum maximum default)
      string(REPLACE "-" "\\-" ${field} "${${field}}")
    endforeach()
    if(kind STREQUAL "kSlider")
      string(APPEND roff ".TP\n.BI \\-\\-${option} \" N\"\n${help}; ${minimum} .. ${maximum}, default ${default}.\n")
    elseif(name STREQUAL "check mode")
      string(APPEND roff ".TP\n.B \\-\\-${option}\n(apply) ${help}.\n")
    else()
      string(APPEND roff ".TP\n.B \\-\\-${option}\n${help}.\n")
    endif()
  endforeach()
  set(${out} "${roff}" PARENT_SCOPE)
endfunction()
