/*
 * Reads a whole file on Windows. It opens the path while others may still read or write it,
 * refuses anything the system does not report as a disk file, and checks the size against the
 * limit before content is sized. It then reads until content is full.
 */
#include "platform/file_read.h"

#include <windows.h>

namespace quenta {

FileRead ReadRegularFile(const char* path, std::size_t maxSize, SecureBytes& content) {
  content.clear();
  HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FileRead::kCannotOpen;
  struct Closer {
    HANDLE h;
    ~Closer() { ::CloseHandle(h); }
  } closer{file};
  // A pipe or a device (COM1, CON) in the file's place is refused.
  if (::GetFileType(file) != FILE_TYPE_DISK) return FileRead::kCannotOpen;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0) return FileRead::kCannotOpen;
  if (static_cast<unsigned long long>(size.QuadPart) > maxSize) return FileRead::kTooLarge;
  content.resize(static_cast<std::size_t>(size.QuadPart));
  std::size_t got = 0;
  while (got < content.size()) {
    DWORD n = 0;
    const std::size_t left = content.size() - got;
    // ReadFile takes a DWORD count, so each read asks for at most 0x10000000 bytes (256 MiB); a
    // failed or zero-byte read ends the loop and yields kShort.
    const DWORD ask = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
    if (!::ReadFile(file, content.data() + got, ask, &n, nullptr) || n == 0) break;
    got += n;
  }
  return got < content.size() ? FileRead::kShort : FileRead::kOk;
}

}  // namespace quenta
