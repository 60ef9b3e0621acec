# Debian maintainer scripts, assembled from fragments.
#
# Each packaging/maint/<script>.<part> file (postinst.chromium, postrm.firefox,
# ...) is a piece of shell that the script <script> runs, in name order, under
# `#!/bin/sh` and `set -e`, with the maintainer script's own arguments in "$@".
# A fragment must not exit, and names its variables with a prefix of its own.
# Paths are written as "${DPKG_ROOT:-}/etc/...", so the scripts also work in a
# private dpkg root (dpkg --root --force-script-chrootless, scripts/check-package.sh).
set(quenta_maint_dir ${CMAKE_BINARY_DIR}/maint)
foreach(script preinst postinst prerm postrm)
  file(GLOB parts ${CMAKE_CURRENT_SOURCE_DIR}/maint/${script}.*)
  if(NOT parts)
    continue()
  endif()
  list(SORT parts)
  set(text "#!/bin/sh\nset -e\n")
  foreach(part IN LISTS parts)
    get_filename_component(name ${part} NAME)
    file(READ ${part} body)
    string(APPEND text "\n# ---- ${name}\n${body}")
  endforeach()
  string(APPEND text "\nexit 0\n")
  file(WRITE ${quenta_maint_dir}/${script} "${text}")
  file(CHMOD ${quenta_maint_dir}/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parts})
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quenta_maint_dir}/${script})
endforeach()
