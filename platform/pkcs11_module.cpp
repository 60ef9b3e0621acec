#include "platform/pkcs11_module.h"

#include "platform/dynlib.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace quenta {

namespace {

CK_FUNCTION_LIST_PTR g_table = nullptr;

// The loaded modules of this process, by function table: a second load of
// a module finds the first one's object while it is held.
std::map<CK_FUNCTION_LIST_PTR, std::weak_ptr<CPkcs11Module>>& LoadedModules() {
  static std::map<CK_FUNCTION_LIST_PTR, std::weak_ptr<CPkcs11Module>> modules;
  return modules;
}

std::mutex& LoadedModulesLock() {
  static std::mutex lock;
  return lock;
}

// A loaded library until it is handed on.
struct LibraryCloser {
  void operator()(void* handle) const { CloseLibrary(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

}  // namespace

CK_FUNCTION_LIST_PTR Pkcs11FunctionTable() { return g_table; }

// ---------------------------------------------------------------- module

ResultCode CPkcs11Module::Load(const std::string& path, std::shared_ptr<CPkcs11Module>* module) {
  module->reset();
  LibraryHandle library(OpenLibrary(path));
  if (!library) return kErrModuleLoad;
  auto getList = LibraryFunction<CK_C_GetFunctionList>(library.get(), "C_GetFunctionList");
  CK_FUNCTION_LIST_PTR list = nullptr;
  if (!getList || getList(&list) != CKR_OK || !list) return kErrModuleLoad;

  std::lock_guard<std::mutex> guard(LoadedModulesLock());
  auto& loaded = LoadedModules();
  auto it = loaded.find(list);
  std::shared_ptr<CPkcs11Module> shared = it != loaded.end() ? it->second.lock() : nullptr;
  if (!shared) {
    // This load's reference to the file becomes the object's; the extra
    // reference of a shared load goes with `library`.
    shared.reset(new CPkcs11Module(library.release(), list));
    loaded[list] = shared;
  }
  g_table = list;
  *module = std::move(shared);
  return kOk;
}

CPkcs11Module::~CPkcs11Module() {
  std::lock_guard<std::mutex> guard(LoadedModulesLock());
  auto& loaded = LoadedModules();
  auto it = loaded.find(functions_);
  if (it != loaded.end() && it->second.expired()) loaded.erase(it);
  if (g_table == functions_) g_table = nullptr;
  LibraryCloser()(handle_);
}

CK_RV CPkcs11Module::Initialize(CPkcs11Initialisation* use) {
  use->Reset();
  CK_RV rv = functions_->C_Initialize(nullptr);
  if (rv == CKR_OK) {
    // We initialised it: any count left over belongs to a finalisation
    // that happened behind our back (it answered OK, so it was not live).
    initialisers_ = 1;
    use->owned_ = true;
  } else if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    if (initialisers_ > 0) {
      ++initialisers_;
      use->owned_ = true;
    }
  } else {
    return rv;
  }
  use->module_ = shared_from_this();
  return rv;
}

void CPkcs11Module::Leave() {
  if (initialisers_ <= 0) return;
  if (--initialisers_ == 0) functions_->C_Finalize(nullptr);
}

// ---------------------------------------------------------------- initialisation

CPkcs11Initialisation::CPkcs11Initialisation(CPkcs11Initialisation&& other) noexcept
    : module_(std::move(other.module_)), owned_(std::exchange(other.owned_, false)) {}

CPkcs11Initialisation& CPkcs11Initialisation::operator=(CPkcs11Initialisation&& other) noexcept {
  if (this != &other) {
    Reset();
    module_ = std::move(other.module_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

void CPkcs11Initialisation::Reset() {
  std::shared_ptr<CPkcs11Module> module = std::move(module_);
  module_.reset();
  if (module && owned_) module->Leave();
  owned_ = false;
}

// ---------------------------------------------------------------- session

CPkcs11Session::CPkcs11Session(CPkcs11Session&& other) noexcept
    : functions_(std::exchange(other.functions_, nullptr)),
      handle_(std::exchange(other.handle_, 0)),
      loggedIn_(std::exchange(other.loggedIn_, false)) {}

CPkcs11Session& CPkcs11Session::operator=(CPkcs11Session&& other) noexcept {
  if (this != &other) {
    (void)Close();
    functions_ = std::exchange(other.functions_, nullptr);
    handle_ = std::exchange(other.handle_, 0);
    loggedIn_ = std::exchange(other.loggedIn_, false);
  }
  return *this;
}

CK_RV CPkcs11Session::Open(CK_FUNCTION_LIST_PTR functions, CK_SLOT_ID slot,
                           CPkcs11Session* session) {
  CK_SESSION_HANDLE handle = 0;
  CK_RV rv =
      functions->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &handle);
  if (rv != CKR_OK) return rv;
  (void)session->Close();
  session->functions_ = functions;
  session->handle_ = handle;
  session->loggedIn_ = false;
  return rv;
}

CK_RV CPkcs11Session::Login(CK_USER_TYPE userType, const char* pin) {
  if (!handle_) return CKR_SESSION_HANDLE_INVALID;
  const char* text = pin ? pin : "";
  CK_RV rv = functions_->C_Login(handle_, userType,
                                 reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(text)),
                                 std::strlen(text));
  // Already logged in (by us or through another session of this process on
  // the same token): the session works logged in all the same, and its
  // end logs out.
  if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN || rv == CKR_USER_ANOTHER_ALREADY_LOGGED_IN)
    loggedIn_ = true;
  return rv;
}

CK_RV CPkcs11Session::Logout() {
  if (!handle_) return CKR_SESSION_HANDLE_INVALID;
  loggedIn_ = false;
  return functions_->C_Logout(handle_);
}

CK_RV CPkcs11Session::Close() {
  if (!handle_) return CKR_OK;
  if (loggedIn_) (void)Logout();
  CK_SESSION_HANDLE handle = std::exchange(handle_, 0);
  CK_FUNCTION_LIST_PTR functions = std::exchange(functions_, nullptr);
  return functions->C_CloseSession(handle);
}

}  // namespace quenta
