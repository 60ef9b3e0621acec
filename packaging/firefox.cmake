# Firefox: the extension packed as an XPI and installed for every profile by
# the enterprise policy file.
#
#   <prefix>/share/quenta-sign/extension/quenta-sign.xpi   the add-on
#   /etc/firefox/policies/policies.json                     ExtensionSettings:
#       force_installed from file://<prefix>/share/quenta-sign/extension/quenta-sign.xpi
#
# Debian's firefox-esr, Debian's firefox and Mozilla's own packages all read
# /etc/firefox/policies/policies.json (firefox-esr does not look in
# /etc/firefox-esr for policies). The file is a conffile.
#
# Release and ESR builds of Firefox install only add-ons signed by Mozilla.
# The XPI built here is unsigned; the bank has this exact build signed as an
# unlisted add-on (docs/native-messaging.md) and builds the package again
# with QUENTA_FIREFOX_XPI naming the signed file, which must hold the same
# extension files. Signature checks are never turned off by the package.
# Included from packaging/CMakeLists.txt with ${webext} built.

set(QUENTA_GECKO_ID "quenta-sign@norvale")  # as scripts/make-extension.sh
set(doc "The Mozilla-signed XPI of this build (empty: install the unsigned XPI built here)")
if(DEFINED ENV{QUENTA_FIREFOX_XPI})
  set(QUENTA_FIREFOX_XPI "$ENV{QUENTA_FIREFOX_XPI}" CACHE FILEPATH "${doc}" FORCE)
else()
  set(QUENTA_FIREFOX_XPI "" CACHE FILEPATH "${doc}")
endif()
if(QUENTA_FIREFOX_XPI)
  get_filename_component(QUENTA_FIREFOX_XPI ${QUENTA_FIREFOX_XPI} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
endif()
set(QUENTA_FIREFOX_POLICY_DIR /etc/firefox/policies)

set(xpi ${webext}/quenta-sign.xpi)
add_custom_command(
  OUTPUT ${xpi}
  COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/make-xpi.sh ${webext}/firefox ${xpi}
  # The folder comes from the extension's own rule (target quenta-webext);
  # naming that rule's output here would give this target a second copy of
  # the rule, and the two would write the folder at once.
  DEPENDS quenta-webext ${webext}/firefox/manifest.json ${CMAKE_SOURCE_DIR}/scripts/make-xpi.sh
  COMMENT "Packing the Firefox extension"
  VERBATIM)
set(installed_xpi ${xpi})
if(QUENTA_FIREFOX_XPI)
  # The signed add-on must be this build's extension: same allow-list, same
  # version, same scripts.
  set(installed_xpi ${webext}/quenta-sign.signed.xpi)
  add_custom_command(
    OUTPUT ${installed_xpi}
    COMMAND ${CMAKE_COMMAND} -DSIGNED=${QUENTA_FIREFOX_XPI} -DBUILT=${webext}/firefox
            -DWORK=${webext}/signed-check -DOUT=${installed_xpi}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check-signed-xpi.cmake
    DEPENDS ${QUENTA_FIREFOX_XPI} ${xpi} ${CMAKE_CURRENT_SOURCE_DIR}/check-signed-xpi.cmake
    COMMENT "Checking the signed XPI ${QUENTA_FIREFOX_XPI} against this build"
    VERBATIM)
endif()
add_custom_target(quenta-xpi ALL DEPENDS ${xpi} ${installed_xpi})

set(QUENTA_XPI_URL "file://${CMAKE_INSTALL_PREFIX}/share/quenta-sign/extension/quenta-sign.xpi")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/firefox-policies.json.in
  ${webext}/firefox-policies/policies.json @ONLY)

install(FILES ${installed_xpi} DESTINATION share/quenta-sign/extension RENAME quenta-sign.xpi)
install(FILES ${webext}/firefox-policies/policies.json DESTINATION ${QUENTA_FIREFOX_POLICY_DIR})
list(APPEND QUENTA_CONFFILES ${QUENTA_FIREFOX_POLICY_DIR}/policies.json)
