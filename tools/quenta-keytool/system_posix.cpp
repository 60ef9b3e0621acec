/*
 * POSIX implementation of the system layer for the key tool. Files are opened with close-on-exec,
 * and replaced files are created as 0600. The locale's codeset comes from nl_langinfo, and iconv
 * converts it to UTF-8.
 */
#include "tools/quenta-keytool/system.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

int OpenToRead(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }

int OpenToReplace(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

int StandardOutput() { return STDOUT_FILENO; }

long ReadSome(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }

long WriteSome(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }

int CloseFile(int fd) { return ::close(fd); }

const char* LocaleCodesetName() { return nl_langinfo(CODESET); }

bool LocaleToUtf8(const quenta::SecureText& in, quenta::SecureBytes& out) {
  iconv_t cd = iconv_open("UTF-8", nl_langinfo(CODESET));
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  // Each input byte yields at most four UTF-8 bytes, so this buffer is large enough for one iconv
  // call to convert everything.
  out.assign(in.size() * 4 + 4, 0);
  char* from = const_cast<char*>(in.c_str());
  std::size_t fromLeft = in.size();
  char* to = reinterpret_cast<char*>(out.data());
  std::size_t toLeft = out.size();
  // Success needs both no iconv error and all input consumed; a sequence cut off at the end leaves
  // fromLeft above zero.
  const bool ok = iconv(cd, &from, &fromLeft, &to, &toLeft) != static_cast<std::size_t>(-1) &&
                  fromLeft == 0;
  iconv_close(cd);
  // Trims the buffer to the bytes actually written, or empties it on failure.
  out.resize(ok ? out.size() - toLeft : 0);
  return ok;
}
