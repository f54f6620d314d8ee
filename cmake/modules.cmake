# The system modules: each folder of sdk/, gpl/ and raid/ is a target of its own, declared by the
# CMakeLists.txt in that folder, which names the modules it uses:
#
#   orva_module(USES sdk/orvaaccount sdk/orvavol)
#
# A module sees the layers below it (base, platform, lib), its own folder, and the folders of the modules
# it uses, directly or through them, each under its own name ("sdk/orvavol/mount_table.h"). The build
# refuses a cycle among the modules (when it is configured) and an include of a module that the including
# module does not name (a check that runs before the module compiles): a module that starts to use
# another says so in its CMakeLists.txt, and the graph stays a graph.

set_property(GLOBAL PROPERTY ORVA_MODULES "")
# The include check, beside this file.
set(ORVA_MODULE_INCLUDE_CHECK ${CMAKE_CURRENT_LIST_DIR}/module_includes.cmake)

# The target of a module folder: "sdk/orvauser" is orva_sdk_orvauser.
function(orva_module_target folder out)
  string(REPLACE "/" "_" id "${folder}")
  set(${out} orva_${id} PARENT_SCOPE)
endfunction()

function(orva_module)
  cmake_parse_arguments(M "" "" "USES" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  orva_module_target(${folder} target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${target} OBJECT ${sources})
  orva_layer_includes(${target} PRIVATE base platform lib)
  target_link_libraries(${target} PRIVATE PkgConfig::ICU PkgConfig::NETTLE PkgConfig::LIBCRYPT)

  # The folder's own include directory holds only a link to it.
  get_filename_component(parent ${folder} DIRECTORY)
  set(includes ${PROJECT_BINARY_DIR}/modules/${target})
  file(MAKE_DIRECTORY ${includes}/${parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${includes}/${folder} SYMBOLIC)
  target_include_directories(${target} PRIVATE ${includes})

  # The include check, run again whenever one of the module's files changes.
  set(config ${PROJECT_BINARY_DIR}/modules/${target}.includes.cmake)
  file(WRITE ${config} "set(MODULE \"${folder}\")\nset(USES \"${M_USES}\")\nset(FILES \"${sources};${headers}\")\n")
  set(stamp ${PROJECT_BINARY_DIR}/modules/${target}.includes.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${config} -DSTAMP=${stamp} -P ${ORVA_MODULE_INCLUDE_CHECK}
    DEPENDS ${sources} ${headers} ${config} ${ORVA_MODULE_INCLUDE_CHECK}
    COMMENT "Checking that ${folder} includes only the modules it uses"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)

  set_property(GLOBAL APPEND PROPERTY ORVA_MODULES ${folder})
  set_property(GLOBAL PROPERTY ORVA_MODULE_USES_${target} "${M_USES}")
endfunction()

# Depth-first walk from one module; a module met again while its own walk is open closes a cycle.
function(orva_module_walk folder path)
  orva_module_target(${folder} target)
  get_property(state GLOBAL PROPERTY ORVA_MODULE_STATE_${target})
  if(state STREQUAL "done")
    return()
  endif()
  if(state STREQUAL "open")
    list(FIND path ${folder} start)
    list(SUBLIST path ${start} -1 cycle)
    list(APPEND cycle ${folder})
    list(JOIN cycle " -> " text)
    message(FATAL_ERROR "The modules form a cycle: ${text}. A module may use only modules that do not use it, "
                        "directly or through others: move the piece both need down, or the reaction up.")
  endif()
  set_property(GLOBAL PROPERTY ORVA_MODULE_STATE_${target} open)
  get_property(uses GLOBAL PROPERTY ORVA_MODULE_USES_${target})
  get_property(modules GLOBAL PROPERTY ORVA_MODULES)
  set(below "")
  foreach(used ${uses})
    if(NOT used IN_LIST modules)
      message(FATAL_ERROR "${folder} uses ${used}, which is no module")
    endif()
    orva_module_walk(${used} "${path};${folder}")
    orva_module_target(${used} used_target)
    get_property(used_below GLOBAL PROPERTY ORVA_MODULE_BELOW_${used_target})
    list(APPEND below ${used} ${used_below})
  endforeach()
  list(REMOVE_DUPLICATES below)
  set_property(GLOBAL PROPERTY ORVA_MODULE_BELOW_${target} "${below}")
  set_property(GLOBAL PROPERTY ORVA_MODULE_STATE_${target} done)
endfunction()

# After every module is declared: refuses a cycle, and lets each module see the folders of the modules
# below it (a header of a module it uses may include a header of a module that one uses). Sets
# ORVA_MODULE_OBJECTS to the objects of all modules.
function(orva_modules_finish)
  get_property(modules GLOBAL PROPERTY ORVA_MODULES)
  set(objects "")
  set(graph "")
  foreach(folder ${modules})
    orva_module_walk(${folder} "")
  endforeach()
  foreach(folder ${modules})
    orva_module_target(${folder} target)
    get_property(below GLOBAL PROPERTY ORVA_MODULE_BELOW_${target})
    foreach(used ${below})
      orva_module_target(${used} used_target)
      target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/modules/${used_target})
    endforeach()
    get_property(uses GLOBAL PROPERTY ORVA_MODULE_USES_${target})
    list(JOIN uses " " uses_text)
    string(APPEND graph "${folder}: ${uses_text}\n")
    list(APPEND objects $<TARGET_OBJECTS:${target}>)
  endforeach()
  # The graph as declared, and each module's objects, for the check of the calls between modules.
  file(WRITE ${PROJECT_BINARY_DIR}/modules/graph.txt "${graph}")
  set(object_lines "")
  foreach(folder ${modules})
    orva_module_target(${folder} target)
    string(APPEND object_lines "${folder} $<JOIN:$<TARGET_OBJECTS:${target}>, >\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/modules/objects.txt CONTENT "${object_lines}")
  set(ORVA_MODULE_OBJECTS ${objects} PARENT_SCOPE)
endfunction()
