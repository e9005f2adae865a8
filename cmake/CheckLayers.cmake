# Dependencies point down: src/link includes no other area of the tree, and
# nothing outside src/app includes app/. Run as a test:
#   cmake -DSOURCE_DIR=<tree> -P CheckLayers.cmake
# Prints one line per include that reaches up and fails when there is one.
#
# In src/link a quoted include must name its folder (link/...): a bare name
# such as "SimBridge.h" resolves through whatever include paths a target
# happens to have, which is how a lower layer reaches up unnoticed. An angle
# include that names a header of the tree (sim/, src/) reaches up the same way.

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR not set")
endif()

set(violations "")

function(includes_of file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include")
  set(found "")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
      list(APPEND found "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE link_files ${SOURCE_DIR}/src/link/*.h ${SOURCE_DIR}/src/link/*.cpp)
foreach(file IN LISTS link_files)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  includes_of(${file} includes)
  foreach(include IN LISTS includes)
    string(SUBSTRING "${include}" 0 1 kind)
    string(SUBSTRING "${include}" 1 -1 path)
    if(kind STREQUAL "\"")
      if(NOT path MATCHES "^link/")
        list(APPEND violations "${name}: \"${path}\"")
      endif()
    elseif(EXISTS ${SOURCE_DIR}/sim/${path} OR
           (EXISTS ${SOURCE_DIR}/src/${path} AND NOT path MATCHES "^link/"))
      list(APPEND violations "${name}: <${path}>")
    endif()
  endforeach()
endforeach()

file(GLOB_RECURSE source_files ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(file IN LISTS source_files)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
  if(name MATCHES "^src/app/")
    continue()
  endif()
  includes_of(${file} includes)
  foreach(include IN LISTS includes)
    if(include MATCHES "^.(app/.*)")
      list(APPEND violations "${name}: ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "A lower layer includes a higher one:\n  ${text}")
endif()
message(STATUS "Layers point down")
