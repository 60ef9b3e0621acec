// Whole-file reads of files a page names (key files): only regular files,
// never waited on, with a size limit checked before anything is allocated.
// One implementation per system (file_read_posix.cpp, file_read_win32.cpp).
#pragma once

#include <cstddef>

#include "base/secure.h"

namespace quenta {

enum class FileRead {
  kOk,
  kCannotOpen,  // missing, unreadable, or not a regular file (a FIFO, a device)
  kTooLarge,    // larger than the limit
  kShort,       // fewer bytes read than the file's size
};

// Reads the file at path (a symbolic link to a file is followed) into
// content, which is sized to the file.
FileRead ReadRegularFile(const char* path, std::size_t maxSize, SecureBytes& content);

}  // namespace quenta
