# Per-build versions, and deployment of the extension to Chromium, Google
# Chrome and Microsoft Edge.
#
# Versions. Every package built for a bank carries a build serial
# (QUENTA_BUILD_SERIAL, 1-65535, given by scripts/package.sh), so a build with
# a new allow-list is an upgrade for dpkg and for the browsers:
#   Debian package   1.3.0.85+SERIAL
#   extension        1.3.85.SERIAL  (browsers allow four numbers; the
#                                    component's third number, 0, is left out)
# The component itself still reports 1,3,0,85 to pages. Serial 0 (the
# default) is a development build: package and extension 1.3.0.85.
#
# Deployment:
#   Debian's chromium  its launcher (/usr/bin/chromium, /etc/chromium.d/extensions)
#                      loads every folder under /usr/share/chromium/extensions/;
#                      the package links quenta-sign there to the unpacked extension.
#   Chrome, Edge (and Chromium too) with QUENTA_EXTENSION_URL: a packed CRX3
#                      signed with the bank's key (QUENTA_EXTENSION_KEY), its
#                      update.xml, both to be served by the bank from that URL,
#                      and the policy ExtensionInstallForcelist naming
#                      URL/update.xml, which postinst copies to
#                      /etc/opt/chrome/policies/managed/, /etc/opt/edge/policies/managed/
#                      and /etc/chromium/policies/managed/ (maint/*.chromium).

set(QUENTA_BUILD_SERIAL 0 CACHE STRING "Build serial of a bank's package, 1-65535 (0: development build)")
set(QUENTA_EXTENSION_KEY "" CACHE FILEPATH
  "The bank's extension signing key (PEM RSA private key); fixes the extension id and signs the CRX")
set(QUENTA_EXTENSION_URL "" CACHE STRING
  "Where the bank serves update.xml and the CRX (https://bank.example/quenta-sign); needs QUENTA_EXTENSION_KEY")

if(NOT QUENTA_BUILD_SERIAL MATCHES "^(0|[1-9][0-9]*)$" OR QUENTA_BUILD_SERIAL GREATER 65535)
  message(FATAL_ERROR "QUENTA_BUILD_SERIAL must be a number 0-65535: ${QUENTA_BUILD_SERIAL}")
endif()
if(QUENTA_BUILD_SERIAL GREATER 0)
  if(NOT PROJECT_VERSION_PATCH EQUAL 0)
    message(FATAL_ERROR "the extension version scheme leaves out the third version number, which is ${PROJECT_VERSION_PATCH}")
  endif()
  set(QUENTA_EXTENSION_VERSION
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_TWEAK}.${QUENTA_BUILD_SERIAL}")
  set(QUENTA_PACKAGE_VERSION "${PROJECT_VERSION}+${QUENTA_BUILD_SERIAL}")
else()
  set(QUENTA_EXTENSION_VERSION "${PROJECT_VERSION}")
  set(QUENTA_PACKAGE_VERSION "${PROJECT_VERSION}")
endif()

set(QUENTA_MAKE_EXTENSION_ARGS --version ${QUENTA_EXTENSION_VERSION})
if(QUENTA_EXTENSION_KEY)
  if(NOT EXISTS "${QUENTA_EXTENSION_KEY}")
    message(FATAL_ERROR "QUENTA_EXTENSION_KEY: no such file: ${QUENTA_EXTENSION_KEY}")
  endif()
  list(APPEND QUENTA_MAKE_EXTENSION_ARGS --key ${QUENTA_EXTENSION_KEY})
endif()
if(QUENTA_EXTENSION_URL)
  if(NOT QUENTA_EXTENSION_KEY)
    message(FATAL_ERROR "QUENTA_EXTENSION_URL needs QUENTA_EXTENSION_KEY: the CRX is signed with the bank's key")
  endif()
  if(NOT QUENTA_EXTENSION_URL MATCHES "^https?://[^\"\\;&# ]+$")
    message(FATAL_ERROR "QUENTA_EXTENSION_URL is not an http(s) URL: ${QUENTA_EXTENSION_URL}")
  endif()
  string(REGEX REPLACE "/+$" "" QUENTA_EXTENSION_URL_BASE "${QUENTA_EXTENSION_URL}")
  # Policy gives the update URL for the first installation only; the CRX's
  # manifest names it for every later update.
  list(APPEND QUENTA_MAKE_EXTENSION_ARGS --update-url ${QUENTA_EXTENSION_URL_BASE}/update.xml)
endif()

# Called with the folder make-extension.sh writes to, before its rule:
# installs the launcher link and the policy, and gives that rule what packs
# the CRX (QUENTA_CRX_OUTPUTS, QUENTA_CRX_DEPENDS, QUENTA_CRX_COMMANDS).
function(quenta_chromium_deployment webext)
  set(QUENTA_CRX_OUTPUTS "" PARENT_SCOPE)
  set(QUENTA_CRX_DEPENDS "" PARENT_SCOPE)
  set(QUENTA_CRX_COMMANDS "" PARENT_SCOPE)
  # Debian's chromium launcher: /usr/share/chromium/extensions/quenta-sign.
  set(target ${CMAKE_INSTALL_PREFIX}/share/quenta-sign/extension/chromium)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(target ../../quenta-sign/extension/chromium)
  endif()
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/chromium-extensions)
  file(CREATE_LINK ${target} ${CMAKE_BINARY_DIR}/chromium-extensions/quenta-sign SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/chromium-extensions/quenta-sign
    DESTINATION /usr/share/chromium/extensions)

  if(NOT QUENTA_EXTENSION_URL)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/pack-crx.py --key ${QUENTA_EXTENSION_KEY} --print-id
    OUTPUT_VARIABLE id OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  # What the bank serves from QUENTA_EXTENSION_URL (scripts/package.sh copies
  # it next to the package). Packed by the same rule that writes the
  # extension (QUENTA_CRX_COMMANDS after make-extension.sh), so that no two
  # rules build the extension folder at once.
  set(deploy ${CMAKE_BINARY_DIR}/extension-deploy)
  set(crx quenta-sign-${QUENTA_EXTENSION_VERSION}.crx)
  set(QUENTA_CRX_OUTPUTS ${deploy}/${crx} ${deploy}/update.xml PARENT_SCOPE)
  set(QUENTA_CRX_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/pack-crx.py PARENT_SCOPE)
  set(QUENTA_CRX_COMMANDS
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${deploy}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${deploy}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/pack-crx.py
            --key ${QUENTA_EXTENSION_KEY} --dir ${webext}/chromium --out ${deploy}/${crx}
            --update-xml ${deploy}/update.xml --codebase ${QUENTA_EXTENSION_URL_BASE}/${crx}
    PARENT_SCOPE)
  message(STATUS "Extension ${id} ${QUENTA_EXTENSION_VERSION}, packed for ${QUENTA_EXTENSION_URL_BASE}")

  file(WRITE ${CMAKE_BINARY_DIR}/policies/quenta-sign.json
"{
  \"ExtensionInstallForcelist\": [\"${id};${QUENTA_EXTENSION_URL_BASE}/update.xml\"]
}
")
  install(FILES ${CMAKE_BINARY_DIR}/policies/quenta-sign.json DESTINATION share/quenta-sign/policies)
endfunction()
