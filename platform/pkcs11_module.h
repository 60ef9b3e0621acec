// PKCS#11 module files loaded at run time and entered through
// C_GetFunctionList, and the owners of what a loaded module hands out.
//
// Before a module file is loaded, CheckModuleFile decides whether it may
// be. On Windows that is the file's version information: a module that
// carries a readable version record must be the "pkcs11.dll" family's
// file. ELF files carry none; in its place a module file must be safe to
// load into the browser: the check refuses a file that an attacker other
// than the administrator or the user could have replaced (see there).
//
// Lifetimes are owned, never flagged:
//   CPkcs11Module          the loaded file (dlopen .. dlclose), one object
//                          per module in the process, shared by its users;
//   CPkcs11Initialisation  one user's C_Initialize; the module is finalised
//                          when the last user that initialised it goes;
//   CPkcs11Session         an open session; it logs out (when logged in)
//                          and closes when it goes.
// A holder declares them in that order, so they go in the reverse one.
#pragma once

// Cryptoki's structures are packed to one byte on Windows, as every module
// there is built: the header does so for _WIN32 (the asserts below hold it
// to that), and keeps the compiler's alignment elsewhere.
#if __has_include(<p11-kit/pkcs11.h>)
#include <p11-kit/pkcs11.h>
#else
#include <p11-kit-1/p11-kit/pkcs11.h>
#endif

#include <cstddef>

#include <memory>
#include <string>

#include "base/result_codes.h"

namespace quenta {

// The function table of the module loaded last, shared by the whole
// process (null before the first load and after that module is unloaded).
// Callers that hold a module keep their own copy of its table too, so that
// a later load elsewhere in the process never redirects their calls into
// another module.
CK_FUNCTION_LIST_PTR Pkcs11FunctionTable();

#if defined(_WIN32)
// The function table's entries right after its two-byte version; CK_INFO
// without padding.
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2, "Cryptoki packed to one byte");
static_assert(sizeof(CK_INFO) == 72, "Cryptoki packed to one byte");
#endif

// The module files the machine settings name when they name none: the
// one that serves every card but GPK cards and every USB token, and the
// one for GPK cards (empty where there is none).
const char* DefaultPkcs11Module();
const char* DefaultGpkModule();

// The file a module setting stands for. On Windows a bare file name
// ("pkcs11.dll", "gclib.dll", as card vendors install them) means that
// file in the system folder, never one found through the current folder
// or PATH, where anyone could put a file of that name; a path is taken as
// it is. Elsewhere every setting is taken as it is.
std::string ModuleFilePath(const std::string& setting);

// Checks a module file before it is loaded:
//   -1  no file at that path (or the path is empty); on Windows also a file
//       without version information;
//   89  refused. On Windows: the file's version information was read and
//       its root block queried, and the file is not named "pkcs11.dll"
//       (when reading or querying fails, the name is not checked). The
//       version numbers are not compared. Elsewhere: the path is not
//       absolute, the file is not a regular file (after following links),
//       or the file or the directory holding it can be written by anyone
//       other than its owner (group or world writable; such a directory is
//       accepted only with the sticky bit, like /tmp), or the owner of
//       either is neither root nor the current user;
//    0  the file may be loaded.
[[nodiscard]] int CheckModuleFile(const std::string& path);

// Checks the PC/SC library a machine setting names before it is loaded,
// with CheckModuleFile's codes: a bare name (the system's library, which
// the loader finds in the system's own folders) passes; elsewhere than on
// Windows a path must pass CheckModuleFile's owner, mode and folder checks.
// On Windows every setting passes (winscard.dll is the system's).
[[nodiscard]] int CheckPcscLibraryFile(const std::string& path);

class CPkcs11Initialisation;

// A loaded module file. Every load of a module that is loaded already (the
// same file, or another path to it) shares the loaded object; the file is
// unloaded when its last holder lets go.
class CPkcs11Module : public std::enable_shared_from_this<CPkcs11Module> {
 public:
  // Loads the file and reads its table through C_GetFunctionList. 51 when
  // the file cannot be loaded, lacks C_GetFunctionList, or that call fails
  // or gives no table; then nothing stays loaded. On success *module holds
  // it and the process-wide table is this module's.
  [[nodiscard]] static ResultCode Load(const std::string& path,
                                       std::shared_ptr<CPkcs11Module>* module);

  ~CPkcs11Module();
  CPkcs11Module(const CPkcs11Module&) = delete;
  CPkcs11Module& operator=(const CPkcs11Module&) = delete;

  CK_FUNCTION_LIST_PTR Functions() const { return functions_; }

  // C_Initialize(NULL). On CKR_OK, and on CKR_CRYPTOKI_ALREADY_INITIALIZED,
  // *use holds this user's share of the initialisation. A share owes the
  // module a C_Finalize only when this process initialised it: a second
  // user getting CKR_CRYPTOKI_ALREADY_INITIALIZED from our own earlier call
  // shares it, and a module some other part of the process initialised
  // (the browser's own certificate store, say) is never finalised by us.
  // Returns the module's answer.
  CK_RV Initialize(CPkcs11Initialisation* use);

 private:
  friend class CPkcs11Initialisation;
  CPkcs11Module(void* handle, CK_FUNCTION_LIST_PTR functions)
      : handle_(handle), functions_(functions) {}
  void Leave();

  void* handle_;
  CK_FUNCTION_LIST_PTR functions_;
  int initialisers_ = 0;  // users that initialised it through us and still hold it
};

// One user's share of a module's initialisation (see Initialize). Empty
// when default-constructed or moved from.
class CPkcs11Initialisation {
 public:
  CPkcs11Initialisation() = default;
  ~CPkcs11Initialisation() { Reset(); }
  CPkcs11Initialisation(CPkcs11Initialisation&& other) noexcept;
  CPkcs11Initialisation& operator=(CPkcs11Initialisation&& other) noexcept;
  CPkcs11Initialisation(const CPkcs11Initialisation&) = delete;
  CPkcs11Initialisation& operator=(const CPkcs11Initialisation&) = delete;

  explicit operator bool() const { return module_ != nullptr; }
  // Whether this share finalises the module when it is the last.
  bool Owned() const { return owned_; }
  // Lets go of the share now (C_Finalize when it was the last owned one).
  void Reset();

 private:
  friend class CPkcs11Module;
  std::shared_ptr<CPkcs11Module> module_;
  bool owned_ = false;
};

// An open session. Login and Logout go through it so that it knows whether
// it is logged in; closing it (Close or the destructor) logs out first.
class CPkcs11Session {
 public:
  CPkcs11Session() = default;
  ~CPkcs11Session() { (void)Close(); }
  CPkcs11Session(CPkcs11Session&& other) noexcept;
  CPkcs11Session& operator=(CPkcs11Session&& other) noexcept;
  CPkcs11Session(const CPkcs11Session&) = delete;
  CPkcs11Session& operator=(const CPkcs11Session&) = delete;

  // C_OpenSession (serial, read-write) on the slot; on CKR_OK *session
  // holds it (a session it held before is closed first).
  static CK_RV Open(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot, CPkcs11Session* session);

  explicit operator bool() const { return handle_ != 0; }
  CK_SESSION_HANDLE Handle() const { return handle_; }
  bool LoggedIn() const { return loggedIn_; }

  CK_RV Login(CK_USER_TYPE userType, const char* pin);
  CK_RV Logout();
  // Logs out when logged in, then C_CloseSession: CKR_OK without a session,
  // else the module's answer to the close. Empty afterwards either way.
  CK_RV Close();

 private:
  CK_FUNCTION_LIST_PTR functions_ = nullptr;
  CK_SESSION_HANDLE handle_ = 0;
  bool loggedIn_ = false;
};

}  // namespace quenta
