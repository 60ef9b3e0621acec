# Cross build for 32-bit Windows with mingw-w64 (posix thread model), the
# libraries from scripts/install-windows-deps.sh, and Wine to run what the
# build and the tests run:
#   cmake -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(QUENTA_MINGW_HOST i686-w64-mingw32)
# The posix thread model: std::thread and std::mutex need it.
set(CMAKE_C_COMPILER ${QUENTA_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUENTA_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${QUENTA_MINGW_HOST}-windres)
set(CMAKE_AR ${QUENTA_MINGW_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUENTA_MINGW_HOST}-ranlib CACHE FILEPATH "")

# The dependency cache: one folder per library and source package version,
# complete when it holds ".complete". The newest complete one is taken.
if(DEFINED ENV{QUENTA_WIN32_CACHE})
  set(QUENTA_WIN32_CACHE "$ENV{QUENTA_WIN32_CACHE}" CACHE PATH "Windows dependency cache")
else()
  set(QUENTA_WIN32_CACHE "/var/cache/quenta-sign/win32" CACHE PATH "Windows dependency cache")
endif()
function(quenta_win32_dependency var name)
  file(GLOB markers "${QUENTA_WIN32_CACHE}/${name}-*/.complete")
  list(SORT markers COMPARE NATURAL ORDER DESCENDING)
  if(markers)
    list(GET markers 0 marker)
    get_filename_component(dir "${marker}" DIRECTORY)
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "" PARENT_SCOPE)
  endif()
endfunction()
quenta_win32_dependency(QUENTA_WIN32_OPENSSL openssl)
quenta_win32_dependency(QUENTA_WIN32_WX wxwidgets)
# SoftHSM2 built as pkcs11.dll with its softhsm2-util.exe: the tests' token.
quenta_win32_dependency(QUENTA_WIN32_SOFTHSM softhsm2)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENTA_MINGW_HOST} ${QUENTA_WIN32_OPENSSL} ${QUENTA_WIN32_WX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(QUENTA_WIN32_OPENSSL)
  set(OPENSSL_ROOT_DIR ${QUENTA_WIN32_OPENSSL})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
if(QUENTA_WIN32_WX)
  # The cross-built wxMSW's own wx-config, not the system's GTK one.
  set(wxWidgets_CONFIG_EXECUTABLE ${QUENTA_WIN32_WX}/bin/wx-config)
endif()

# Programs the build and ctest run (test discovery, the tests) go through
# Wine, in a 32-bit prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
