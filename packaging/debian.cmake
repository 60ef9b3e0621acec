# What Debian policy asks of the package beyond its program files, so that
# lintian finds nothing to report (scripts/lint-package.sh): the conffiles
# list (every file installed under /etc, QUENTA_CONFFILES), the changelog
# and documentation compressed with gzip -9n, a machine-readable copyright
# file, manual pages, lintian overrides with their reasons, and the
# libraries and modules the programs load at run time.
# Included from packaging/CMakeLists.txt after the CPACK_* settings.
set(quenta_debian_dir ${CMAKE_BINARY_DIR}/debian)
set(quenta_doc_dir share/doc/quenta-sign)

list(JOIN QUENTA_CONFFILES "\n" conffiles_text)
file(WRITE ${quenta_debian_dir}/conffiles "${conffiles_text}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quenta_debian_dir}/conffiles)

# The PC/SC client library is loaded by name when a card is used; OpenSC's
# PKCS#11 module is the default token module (docs/configuration.md).
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libpcsclite1")
string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", opensc-pkcs11")

# The changelog entry of this build.
set(QUENTA_DEB_VERSION ${CPACK_PACKAGE_VERSION})
set(QUENTA_DEB_MAINTAINER ${CPACK_DEBIAN_PACKAGE_MAINTAINER})
string(TIMESTAMP QUENTA_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # honours SOURCE_DATE_EPOCH
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/changelog.in ${quenta_debian_dir}/changelog @ONLY)

# gzip -9n: maximal compression, no name or time stamp (reproducible).
set(gzipped)
macro(quenta_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${source} ${output}
    DEPENDS ${source} VERBATIM)
  list(APPEND gzipped ${output})
endmacro()

quenta_gzip(${quenta_debian_dir}/changelog ${quenta_debian_dir}/changelog.gz)
install(FILES ${quenta_debian_dir}/changelog.gz ${CMAKE_CURRENT_SOURCE_DIR}/copyright
  DESTINATION ${quenta_doc_dir})
foreach(doc native-messaging configuration key-format)
  quenta_gzip(${CMAKE_SOURCE_DIR}/docs/${doc}.md ${quenta_debian_dir}/${doc}.md.gz)
  install(FILES ${quenta_debian_dir}/${doc}.md.gz DESTINATION ${quenta_doc_dir})
endforeach()
foreach(page quenta-keytool.1 quenta-nmhost.1)
  quenta_gzip(${CMAKE_CURRENT_SOURCE_DIR}/man/${page} ${quenta_debian_dir}/${page}.gz)
  install(FILES ${quenta_debian_dir}/${page}.gz DESTINATION share/man/man1)
endforeach()
add_custom_target(quenta-debian-files ALL DEPENDS ${gzipped})

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/lintian-overrides
  DESTINATION share/lintian/overrides RENAME quenta-sign)
