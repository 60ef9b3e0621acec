# What Debian policy asks of the package beyond its files (lintian clean):
# the conffiles list, written from QUENTA_CONFFILES.
set(quenta_debian_dir ${CMAKE_BINARY_DIR}/debian)
list(JOIN QUENTA_CONFFILES "\n" conffiles_text)
file(WRITE ${quenta_debian_dir}/conffiles "${conffiles_text}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${quenta_debian_dir}/conffiles)
