# Hardening for the optimised builds the package is made from, as Debian
# builds its own packages (dpkg-buildflags with hardening=+all): fortified
# glibc calls, stack protector, format checks, and a read-only relocation
# table bound at start-up (RELRO, BIND_NOW). Position independent code is
# on for everything already. Sanitizer and fuzz builds leave fortification
# out: it hides the calls the sanitizers intercept.
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(WIN32)
  # PE files: address space randomisation and no-execute data; the stack
  # protector's library is linked in (statically, cmake/windows.cmake).
  add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
else()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
if(NOT QUENTA_SANITIZE AND NOT QUENTA_FUZZ)
  # _FORTIFY_SOURCE needs optimisation, so only the optimised configurations.
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options($<${optimised}:-U_FORTIFY_SOURCE> $<${optimised}:-D_FORTIFY_SOURCE=2>)
endif()
