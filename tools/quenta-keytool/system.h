// What the key tool needs of the system it runs on: binary file access and
// the locale's character encoding (system_posix.cpp, system_win32.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "base/secure.h"

// Descriptors in binary mode, not inherited by child processes. -1 on failure.
int OpenToRead(const char* path);
// Created or truncated, readable by the user alone where the system says so.
int OpenToReplace(const char* path);
// Standard output, switched to binary mode.
int StandardOutput();
// read()/write(): bytes moved, 0 at the end, -1 with errno on failure.
long ReadSome(int fd, void* buffer, std::size_t size);
long WriteSome(int fd, const void* data, std::size_t size);
int CloseFile(int fd);

// The name of the locale's character encoding ("UTF-8", "ISO-8859-2",
// "CP1250").
const char* LocaleCodesetName();
// Text in the locale's encoding to UTF-8. False when the encoding is
// unknown or the bytes are not valid in it.
bool LocaleToUtf8(const quenta::SecureText& in, quenta::SecureBytes& out);

inline int OpenToRead(const std::string& path) { return OpenToRead(path.c_str()); }
inline int OpenToReplace(const std::string& path) { return OpenToReplace(path.c_str()); }
