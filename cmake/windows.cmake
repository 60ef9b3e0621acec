# The 32-bit Windows build (cmake/toolchain-mingw32.cmake): which platform
# sources stand in for the Linux ones, how the programs are linked, and the
# module's own shape. Included by the top-level CMakeLists.txt on WIN32.

# Every program and the module carry libgcc, libstdc++, winpthread and the
# stack protector's library inside: nothing but system DLLs beside them.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 7 and later: the registry and file calls used here.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)

# The system's services: the registry for the settings, Windows files, the
# libraries loaded with LoadLibrary; the certificate store through CryptoAPI
# (platform/cert_store.h).
set(QUENTA_PLATFORM_SOURCES
  platform/cert_store_cryptoapi.cpp platform/config_files_win32.cpp platform/dynlib_win32.cpp
  platform/file_read_win32.cpp
  platform/module_file_win32.cpp platform/registry_win32.cpp)
set(QUENTA_ENGINE_SETTINGS_SOURCE engine/cfg_reg_registry.cpp)
set(QUENTA_SECURE_PAGES_SOURCE base/secure_pages_win32.cpp)
# What the static OpenSSL and the platform code call in the system.
set(QUENTA_SYSTEM_LIBRARIES advapi32 crypt32 ws2_32 user32 gdi32 version)

# The PKCS#11 header (types only: modules are loaded at run time).
find_path(QUENTA_PKCS11_INCLUDE_DIR p11-kit/pkcs11.h
  PATHS /usr/include/p11-kit-1 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

# The wx adapter on wxMSW, linked into the module, when the dependency
# script has built wxMSW (the toolchain file finds it); without it the
# module answers as the console does (no windows open).
if(NOT QUENTA_WIN32_WX)
  message(STATUS "No wxMSW in ${QUENTA_WIN32_CACHE}: the module opens no windows")
  set(QUENTA_WITH_WX OFF)
endif()

# The module: NPOrliskTarn.dll exporting exactly NP_GetEntryPoints,
# NP_Initialize and NP_Shutdown, undecorated (its .def file: the @n of the
# __stdcall names left off, nothing else exported), with its version record
# (version.rc).
function(quenta_windows_module target)
  if(QUENTA_WITH_WX)
    target_link_libraries(${target} PRIVATE quenta_core quenta_wx)
  else()
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/wx/console_module_ui.cpp)
    target_link_libraries(${target} PRIVATE quenta_core)
  endif()
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/plugin/npapi/NPOrliskTarn.def
    ${CMAKE_SOURCE_DIR}/plugin/npapi/version.rc)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "NPOrliskTarn" SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()
