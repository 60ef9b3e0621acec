# The module tests on Windows (included by tests/windows/CMakeLists.txt):
# the browser-emulating host drives NPOrliskTarn.dll under Wine as a
# Windows browser does. What needs Linux services (the PC/SC and PKCS#11
# doubles, openssl run from a test) stays in the Linux suite; the Windows
# module's own shape (exports, version record, window take-over) and
# software-key signing in its real windows are tested here.
set(QUENTA_WINE_KEY_PASSWORD "Hasło-7")
set(QUENTA_WINE_SIGNING ${CMAKE_BINARY_DIR}/wine-signing)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/screenshots)

add_executable(module_tests
  ${CMAKE_SOURCE_DIR}/tests/module/entry_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/module/scriptable_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/module/contract_signing_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/module/win32_module_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/module/win32_signing_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/module/win32_accessibility_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp)
target_link_libraries(module_tests PRIVATE npapi_host gtest gtest_main version gdi32 user32 advapi32
  oleacc oleaut32 ole32 uuid)
add_dependencies(module_tests nporlisktarn)
# Whether the cached wxMSW answers screen readers itself (wxUSE_ACCESSIBILITY):
# only then do controls without text of their own (the keyboard button)
# and fields other than edits get the names the adapter gives them.
set(QUENTA_WX_ACCESSIBILITY 0)
if(QUENTA_WITH_WX)
  file(GLOB QUENTA_WX_SETUP_H "${QUENTA_WIN32_WX}/lib/wx/include/*/wx/setup.h")
  if(QUENTA_WX_SETUP_H)
    list(GET QUENTA_WX_SETUP_H 0 QUENTA_WX_SETUP_H)
    file(STRINGS "${QUENTA_WX_SETUP_H}" QUENTA_WX_ACCESSIBILITY_ON
      REGEX "^#define wxUSE_ACCESSIBILITY 1")
    if(QUENTA_WX_ACCESSIBILITY_ON)
      set(QUENTA_WX_ACCESSIBILITY 1)
    endif()
  endif()
endif()
target_compile_definitions(module_tests PRIVATE
  QUENTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  QUENTA_BINARY_DIR="${CMAKE_BINARY_DIR}"
  QUENTA_MODULE_PATH="$<TARGET_FILE:nporlisktarn>"
  QUENTA_WINE_KEY_PASSWORD="${QUENTA_WINE_KEY_PASSWORD}"
  QUENTA_WX_ACCESSIBILITY=${QUENTA_WX_ACCESSIBILITY})

# The prefix's server started for the run before the first case
# (wine_server.sh says why).
add_test(NAME wine_server
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/module/wine_server.sh ${CMAKE_BINARY_DIR}/wineprefix
          $<TARGET_FILE:module_tests> ${CMAKE_CROSSCOMPILING_EMULATOR})
set_tests_properties(wine_server PROPERTIES LABELS windows FIXTURES_SETUP wine_server TIMEOUT 120)

# Every case starts the module afresh in its own process. The module's
# settings live in the prefix's registry, which all cases share: they run
# one at a time (RESOURCE_LOCK), in Polish (code page 1250) as on a Polish
# Windows.
set(QUENTA_WINE_ENV "LC_ALL=pl_PL.UTF-8")
gtest_discover_tests(module_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  TEST_FILTER "-Win32Signing.*:Win32Accessibility.*"
  PROPERTIES LABELS windows RESOURCE_LOCK wine_module_settings TIMEOUT 120
    FIXTURES_REQUIRED wine_server ENVIRONMENT "${QUENTA_WINE_ENV}")

# Signing in the real windows: a key made by the openssl tool and wrapped by
# the Windows key tool first, the signatures verified by the openssl tool
# at the end (win32_signing.sh). The windows need the X display of the run
# (xvfb-run).
add_test(NAME wine_signing_key
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/module/win32_signing.sh make ${QUENTA_WINE_SIGNING}
          ${QUENTA_WINE_KEY_PASSWORD} $<TARGET_FILE:quenta-keytool> ${CMAKE_CROSSCOMPILING_EMULATOR})
# (After the server: the cases that need this key come after both.)
set_tests_properties(wine_signing_key PROPERTIES LABELS windows
  FIXTURES_SETUP wine_signing FIXTURES_REQUIRED wine_server TIMEOUT 120
  ENVIRONMENT "${QUENTA_WINE_ENV}")
# The sign dialog read through Active Accessibility (win32_accessibility_test.cpp)
# signs with the same key.
gtest_discover_tests(module_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  TEST_FILTER "Win32Signing.*:Win32Accessibility.*"
  PROPERTIES LABELS windows RESOURCE_LOCK wine_module_settings TIMEOUT 240
    FIXTURES_REQUIRED wine_signing ENVIRONMENT "${QUENTA_WINE_ENV}")
add_test(NAME wine_signing_verified_by_openssl
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/module/win32_signing.sh verify ${QUENTA_WINE_SIGNING}
          ${CMAKE_BINARY_DIR}/screenshots)
set_tests_properties(wine_signing_verified_by_openssl PROPERTIES LABELS windows
  FIXTURES_CLEANUP wine_signing SKIP_RETURN_CODE 77 TIMEOUT 60)

# A USB token on Windows: SoftHSM2 built as pkcs11.dll (install-windows-deps.sh),
# its token initialised by its softhsm2-util.exe (win32_token.sh), behind a
# reader of the stand-in winscard.dll: the test program sits beside that
# DLL, and the prefix takes the DLL there before its own for this program.
# Key generation, signing, the PIN changed and the keys removed in the
# module's real windows; the signatures verified by the openssl tool.
if(QUENTA_WIN32_SOFTHSM)
  set(QUENTA_WINE_TOKEN ${CMAKE_BINARY_DIR}/wine-token)
  add_executable(module_token_tests ${CMAKE_SOURCE_DIR}/tests/module/win32_token_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/test_support.cpp)
  target_link_libraries(module_token_tests PRIVATE npapi_host gtest gtest_main user32 gdi32 advapi32)
  add_dependencies(module_token_tests nporlisktarn quenta_winscard_double)
  set_target_properties(module_token_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUENTA_WINSCARD_DIR})
  target_compile_definitions(module_token_tests PRIVATE
    QUENTA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUENTA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUENTA_MODULE_PATH="$<TARGET_FILE:nporlisktarn>")
  add_test(NAME wine_token_initialised
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/module/win32_token.sh make ${QUENTA_WINE_TOKEN}
            ${QUENTA_WIN32_SOFTHSM} ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(wine_token_initialised PROPERTIES LABELS windows
    FIXTURES_SETUP wine_token FIXTURES_REQUIRED wine_server TIMEOUT 120
    RESOURCE_LOCK wine_module_settings)
  gtest_discover_tests(module_token_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_PREFIX "token."
    PROPERTIES LABELS windows RESOURCE_LOCK wine_module_settings TIMEOUT 300
      FIXTURES_REQUIRED wine_token ENVIRONMENT "${QUENTA_WINE_ENV}")
  add_test(NAME wine_token_verified_by_openssl
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/module/win32_token.sh verify ${QUENTA_WINE_TOKEN}
            ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(wine_token_verified_by_openssl PROPERTIES LABELS windows
    FIXTURES_CLEANUP wine_token SKIP_RETURN_CODE 77 TIMEOUT 60)
else()
  message(STATUS "No SoftHSM2 for Windows in ${QUENTA_WIN32_CACHE}: no token test under Wine")
endif()
