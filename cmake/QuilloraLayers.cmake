# The layers of the tag library (docs/ARCHITECTURE.md): each one a static
# library built from the .cpp files of its folder under library/, whose
# include directory is that folder alone and which links only layers
# declared before it. A unit therefore finds the headers of its own layer and
# of the layers it builds on, never those of a layer above.
#
# quillora_check_layers() reads the #include lines of every folder and fails
# when one names a header of a layer the folder may not see; it also catches
# a header that no unit of its own layer compiles. It runs when the project
# is configured and, as the ctest test library_layers, with
#   cmake -DQUILLORA_LAYER_MAP=<build>/library/layers.cmake -P cmake/QuilloraLayers.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# quillora_layer(<name> [DEPENDS <layer>...] [SOURCES <file>...])
# The static library quillora_<name> from library/<name>/*.cpp (and SOURCES),
# built on the layers named (and, through them, on theirs).
function(quillora_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "DEPENDS;SOURCES")
  set(sees ${name})
  foreach(dependency IN LISTS L_DEPENDS)
    if(NOT TARGET quillora_${dependency})
      message(FATAL_ERROR "Layer ${name} builds on ${dependency}, which is not declared below it.")
    endif()
    get_property(below GLOBAL PROPERTY QUILLORA_LAYER_SEES_${dependency})
    list(APPEND sees ${below})
  endforeach()
  list(REMOVE_DUPLICATES sees)

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  add_library(quillora_${name} STATIC ${sources} ${L_SOURCES})
  target_include_directories(quillora_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/${name})
  list(TRANSFORM L_DEPENDS PREPEND quillora_ OUTPUT_VARIABLE dependencies)
  target_link_libraries(quillora_${name} PUBLIC ${dependencies})

  set_property(GLOBAL PROPERTY QUILLORA_LAYER_SEES_${name} ${sees})
  set_property(GLOBAL APPEND PROPERTY QUILLORA_LAYERS ${name})
endfunction()

# quillora_format(<name> [DEPENDS <format>...])
# A format family: a layer on core and platform, and on the formats whose
# tags or tables it uses. The front builds on every format declared.
function(quillora_format name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "" "DEPENDS")
  quillora_layer(${name} DEPENDS platform ${F_DEPENDS})
  set_property(GLOBAL APPEND PROPERTY QUILLORA_FORMATS ${name})
endfunction()

# Writes what the check needs to run on its own later.
function(quillora_write_layer_map file)
  get_property(layers GLOBAL PROPERTY QUILLORA_LAYERS)
  set(text "set(QUILLORA_LIBRARY_DIR \"${CMAKE_CURRENT_SOURCE_DIR}\")\nset(QUILLORA_LAYERS \"${layers}\")\n")
  foreach(layer IN LISTS layers)
    get_property(sees GLOBAL PROPERTY QUILLORA_LAYER_SEES_${layer})
    string(APPEND text "set(QUILLORA_LAYER_SEES_${layer} \"${sees}\")\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()

# Writes the map beside the build of the library and checks the includes now.
function(quillora_check_layers)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/layers.cmake)
  quillora_write_layer_map(${map})
  include(${map})
  quillora_check_layer_includes()
endfunction()

# The check itself, on the variables quillora_write_layer_map writes.
function(quillora_check_layer_includes)
  # Which layer each header of the library belongs to.
  foreach(layer IN LISTS QUILLORA_LAYERS)
    file(GLOB_RECURSE headers RELATIVE ${QUILLORA_LIBRARY_DIR}/${layer} ${QUILLORA_LIBRARY_DIR}/${layer}/*.h)
    foreach(header IN LISTS headers)
      cmake_path(GET header FILENAME header_name)
      set(layer_of_${header_name} ${layer})
    endforeach()
  endforeach()

  set(faults "")
  foreach(layer IN LISTS QUILLORA_LAYERS)
    file(GLOB_RECURSE files ${QUILLORA_LIBRARY_DIR}/${layer}/*.h ${QUILLORA_LIBRARY_DIR}/${layer}/*.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
        cmake_path(GET included FILENAME included_name)
        set(owner "${layer_of_${included_name}}")
        if(owner STREQUAL "" OR owner IN_LIST QUILLORA_LAYER_SEES_${layer})
          continue()
        endif()
        file(RELATIVE_PATH shown ${QUILLORA_LIBRARY_DIR} ${file})
        string(APPEND faults "\n  library/${shown} includes ${included} of library/${owner}")
      endforeach()
    endforeach()
  endforeach()
  if(faults)
    message(FATAL_ERROR "A layer of the library includes a header of a layer above it or beside it "
                        "(docs/ARCHITECTURE.md):${faults}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT QUILLORA_LAYER_MAP)
    message(FATAL_ERROR "Run with -DQUILLORA_LAYER_MAP=<build>/library/layers.cmake")
  endif()
  include(${QUILLORA_LAYER_MAP})
  quillora_check_layer_includes()
endif()
