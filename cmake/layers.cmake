# The layers of the component and the rule that keeps them: a folder's code
# includes only headers of its own folder and of the folders below it.
#
#   nmhost, plugin/npapi        the two transports (on top)
#   plugin                      the page contract: method table, dispatcher
#   operations                  what involves the user: signing, login, keys on devices
#   signing                     the order text and the sign dialog
#   dialogs | platform/wx       dialog logic | the toolkit that shows it
#   engine                      key store, software keys, certificate store, tokens, records
#   platform                    the system's services: config files, NSS, PC/SC, PKCS#11
#   base                        result codes, secure buffers, encodings, texts, ports
#
# QUENTA_LAYER_RULES: "folder:folders it may include". The tools see the
# engine as any program linking it would.
set(QUENTA_LAYER_RULES
  "base:base"
  "platform:base platform"
  "platform/npapi:platform/npapi"
  "engine:base platform engine"
  "dialogs:base platform engine dialogs"
  "platform/wx:base platform engine dialogs platform/wx"
  "signing:base platform engine dialogs signing"
  "operations:base platform engine dialogs signing operations"
  "plugin:base platform engine dialogs signing operations plugin"
  "plugin/npapi:base platform platform/npapi platform/wx engine dialogs signing operations plugin plugin/npapi"
  "nmhost:base platform platform/wx engine dialogs signing operations plugin nmhost"
  "tools:base platform engine tools"
  "resources:base")

# A layer's library: its sources listed one by one, every warning an error.
function(quenta_layer name)
  set(sources "")
  foreach(s ${ARGN})
    if(IS_ABSOLUTE "${s}")
      list(APPEND sources "${s}")
    else()
      list(APPEND sources "${CMAKE_SOURCE_DIR}/${s}")
    endif()
  endforeach()
  add_library(${name} STATIC ${sources})
  target_compile_options(${name} PRIVATE -Werror)
  if(TARGET quenta_layer_check)
    add_dependencies(${name} quenta_layer_check)
  endif()
endfunction()

# The check runs before any layer compiles, and again whenever a source
# changes; a include that points upwards stops the build with its place.
file(GLOB_RECURSE QUENTA_LAYER_FILES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/base/*.h ${CMAKE_SOURCE_DIR}/base/*.cpp
  ${CMAKE_SOURCE_DIR}/platform/*.h ${CMAKE_SOURCE_DIR}/platform/*.cpp
  ${CMAKE_SOURCE_DIR}/engine/*.h ${CMAKE_SOURCE_DIR}/engine/*.cpp
  ${CMAKE_SOURCE_DIR}/dialogs/*.h ${CMAKE_SOURCE_DIR}/dialogs/*.cpp
  ${CMAKE_SOURCE_DIR}/signing/*.h ${CMAKE_SOURCE_DIR}/signing/*.cpp
  ${CMAKE_SOURCE_DIR}/operations/*.h ${CMAKE_SOURCE_DIR}/operations/*.cpp
  ${CMAKE_SOURCE_DIR}/plugin/*.h ${CMAKE_SOURCE_DIR}/plugin/*.cpp
  ${CMAKE_SOURCE_DIR}/nmhost/*.h ${CMAKE_SOURCE_DIR}/nmhost/*.cpp
  ${CMAKE_SOURCE_DIR}/tools/*.h ${CMAKE_SOURCE_DIR}/tools/*.cpp
  ${CMAKE_SOURCE_DIR}/resources/*.cpp)
string(REPLACE ";" "|" QUENTA_LAYER_RULES_ARG "${QUENTA_LAYER_RULES}")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/layers.checked
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} "-DRULES=${QUENTA_LAYER_RULES_ARG}"
          -DSTAMP=${CMAKE_BINARY_DIR}/layers.checked -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
  DEPENDS ${QUENTA_LAYER_FILES} ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake
          ${CMAKE_SOURCE_DIR}/cmake/layers.cmake
  COMMENT "Checking that includes point down the layers"
  VERBATIM)
add_custom_target(quenta_layer_check DEPENDS ${CMAKE_BINARY_DIR}/layers.checked)
