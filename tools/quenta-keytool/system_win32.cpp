/*
 * Windows implementation of the system layer for the key tool. Files are opened through the C
 * runtime in binary mode and are not inherited by child processes. The locale's encoding is the
 * ANSI code page, and it is named "UTF-8" or "CPnnnn" so the codeset tests in main recognise it.
 * LocaleToUtf8 goes from the ANSI code page through UTF-16 to UTF-8, and the intermediate UTF-16
 * text lives in wiped memory.
 */
#include "tools/quenta-keytool/system.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>
#include <string>

int OpenToRead(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int OpenToReplace(const char* path) {
  return ::_open(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

int StandardOutput() {
  // Text already buffered in stdout is flushed before the mode changes, so it goes out under the
  // mode it was written for.
  std::fflush(stdout);
  ::_setmode(1, _O_BINARY);
  return 1;
}

long ReadSome(int fd, void* buffer, std::size_t size) {
  // The runtime's count is an unsigned int, so requests are capped at 1 GiB; the callers' loops
  // carry on with the rest.
  return ::_read(fd, buffer, size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size));
}

long WriteSome(int fd, const void* data, std::size_t size) {
  return ::_write(fd, data, size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size));
}

int CloseFile(int fd) { return ::_close(fd); }

// The ANSI code page is the locale's encoding of command-line arguments,
// environment variables and files; a Polish Windows has 1250.
const char* LocaleCodesetName() {
  static std::string name;
  const UINT cp = ::GetACP();
  // The static string keeps the returned pointer valid after return, and each call rewrites it
  // with the current code page.
  name = cp == CP_UTF8 ? std::string("UTF-8") : "CP" + std::to_string(cp);
  return name.c_str();
}

bool LocaleToUtf8(const quenta::SecureText& in, quenta::SecureBytes& out) {
  out.clear();
  // Empty input returns at once, since MultiByteToWideChar fails for a zero length and would be
  // taken for invalid text.
  if (in.empty()) return true;
  const int n = static_cast<int>(in.size());
  // The first call with no buffer only measures; MB_ERR_INVALID_CHARS makes bytes undefined in the
  // code page fail the call instead of becoming replacement characters.
  const int wide = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in.c_str(), n, nullptr, 0);
  if (wide <= 0) return false;
  std::vector<wchar_t, quenta::WipingAllocator<wchar_t>> w(static_cast<std::size_t>(wide));
  if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, in.c_str(), n, w.data(), wide) != wide)
    return false;
  // Measures again before converting UTF-16 to UTF-8; out is sized from that length.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  out.resize(static_cast<std::size_t>(bytes));
  return ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, reinterpret_cast<char*>(out.data()),
                               bytes, nullptr, nullptr) == bytes;
}
