// PC/SC reached through the system's PC/SC client library, loaded at run
// time (pcsc-lite's libpcsclite.so.1 by default, winscard.dll on Windows;
// the file name is a machine setting, see docs/configuration.md).
//
// The types below repeat the library's ABI, so that the engine needs no
// PC/SC headers at build time: pcsc-lite's on Linux (LONG is long, DWORD is
// unsigned long, SCARD_READERSTATE as in <pcsclite.h>), winscard's on
// Windows (32-bit LONG and DWORD, a pointer-sized SCARDCONTEXT, a 36-byte
// ATR buffer, WINAPI calls, and the ANSI entry points SCardListReadersA and
// SCardGetStatusChangeA). The test doubles are built against the real
// headers and tests compare the layouts.
//
// pcsc-lite has no smart card database, and winscard's lists only the cards
// someone introduced to it, so the database is used on neither system and
// two of the six calls the device search relies on are provided here on
// top of what the library has:
//   - ListCards: the system's list of known card names. The list is the
//     caller's own model table, returned unchanged: every model the table
//     names counts as known.
//   - LocateCards: the card location, emulated: every reader's state and the
//     answer-to-reset of the card in it, read with SCardGetStatusChange
//     (timeout 0, readers passed with SCARD_STATE_UNAWARE, which returns at
//     once). The card names do not filter anything: without a database no
//     ATR can be matched to a name, so SCARD_STATE_ATRMATCH is never
//     reported. The device search uses the ATRs only, never the event
//     states' match bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quenta {

#if defined(_WIN32)
// The calling convention of winscard's functions (WINAPI).
#define QUENTA_PCSC_API __stdcall
#else
#define QUENTA_PCSC_API
#endif

namespace pcsc {
#if defined(_WIN32)
using LONG = long;                     // 32 bits on Windows
using DWORD = unsigned long;           // 32 bits on Windows
using SCARDCONTEXT = std::uintptr_t;   // ULONG_PTR
constexpr std::size_t kMaxAtrSize = 36;
constexpr const char* kDefaultLibrary = "winscard.dll";
constexpr const char* kListReadersName = "SCardListReadersA";
constexpr const char* kGetStatusChangeName = "SCardGetStatusChangeA";
#else
using LONG = long;
using DWORD = unsigned long;
using SCARDCONTEXT = long;
constexpr std::size_t kMaxAtrSize = 33;
constexpr const char* kDefaultLibrary = "libpcsclite.so.1";
constexpr const char* kListReadersName = "SCardListReaders";
constexpr const char* kGetStatusChangeName = "SCardGetStatusChange";
#endif

struct SCARD_READERSTATE {
  const char* szReader;
  void* pvUserData;
  DWORD dwCurrentState;
  DWORD dwEventState;
  DWORD cbAtr;
  unsigned char rgbAtr[kMaxAtrSize];
};

constexpr LONG kSuccess = 0;
constexpr LONG kErrTimeout = static_cast<LONG>(0x8010000A);
constexpr LONG kErrNoReadersAvailable = static_cast<LONG>(0x8010002E);
constexpr LONG kErrNotLoaded = static_cast<LONG>(0x80100001);  // SCARD_F_INTERNAL_ERROR
constexpr LONG kErrNoContext = static_cast<LONG>(0x80100003);  // SCARD_E_INVALID_HANDLE
constexpr DWORD kScopeUser = 0;
constexpr DWORD kStateUnaware = 0;
constexpr DWORD kAutoAllocate = static_cast<DWORD>(-1);
}  // namespace pcsc

// One reader as the card location reports it.
struct PcscReaderState {
  std::string reader;
  pcsc::DWORD currentState = pcsc::kStateUnaware;
  pcsc::DWORD eventState = 0;
  std::vector<unsigned char> atr;  // empty when no card answered
};

namespace pcsc {
using ReleaseFn = LONG(QUENTA_PCSC_API*)(SCARDCONTEXT);
}  // namespace pcsc

// One established context; its destructor releases it.
class CPcscContext {
 public:
  CPcscContext() = default;
  CPcscContext(pcsc::ReleaseFn release, pcsc::SCARDCONTEXT context)
      : release_(release), context_(context) {}
  ~CPcscContext() { Release(); }
  CPcscContext(CPcscContext&& other) noexcept { *this = std::move(other); }
  CPcscContext& operator=(CPcscContext&& other) noexcept;
  CPcscContext(const CPcscContext&) = delete;
  CPcscContext& operator=(const CPcscContext&) = delete;

  bool Held() const { return release_ != nullptr; }
  pcsc::SCARDCONTEXT Handle() const { return context_; }
  // SCardReleaseContext now (success when none is held).
  pcsc::LONG Release();

 private:
  pcsc::ReleaseFn release_ = nullptr;
  pcsc::SCARDCONTEXT context_ = 0;
};

// The loaded client library and at most one context. Both are owned: the
// context is released before the library is closed, by Unload and by the
// destructor; buffers the library allocates are freed before each call
// returns.
class CPcscLibrary {
 public:
  CPcscLibrary() = default;
  ~CPcscLibrary() = default;
  CPcscLibrary(const CPcscLibrary&) = delete;
  CPcscLibrary& operator=(const CPcscLibrary&) = delete;

  // Loads the library file and its functions. False (and nothing held)
  // when the file cannot be loaded or a function is missing.
  bool Load(const std::string& file);
  // Releases a held context, then unloads the library.
  void Unload();
  bool Loaded() const { return handle_ != nullptr; }

  // SCardEstablishContext; the context is kept for the calls below.
  pcsc::LONG EstablishContext(pcsc::DWORD scope = pcsc::kScopeUser);
  // SCardReleaseContext of the held context (success when none is held).
  pcsc::LONG ReleaseContext() { return context_.Release(); }
  // The card names the system knows out of `models` (see above: all of them).
  pcsc::LONG ListCards(const std::vector<std::string>& models, std::vector<std::string>& known);
  // SCardListReaders with automatic allocation; the names in system order.
  pcsc::LONG ListReaders(std::vector<std::string>& readers);
  // Card location over `states` (reader names and current states set by the
  // caller): fills each entry's event state and ATR.
  pcsc::LONG LocateCards(const std::vector<std::string>& cards,
                         std::vector<PcscReaderState>& states);

 private:
  using EstablishFn = pcsc::LONG(QUENTA_PCSC_API*)(pcsc::DWORD, const void*, const void*,
                                                   pcsc::SCARDCONTEXT*);
  using ListReadersFn = pcsc::LONG(QUENTA_PCSC_API*)(pcsc::SCARDCONTEXT, const char*, char*,
                                                     pcsc::DWORD*);
  using StatusChangeFn = pcsc::LONG(QUENTA_PCSC_API*)(pcsc::SCARDCONTEXT, pcsc::DWORD,
                                                      pcsc::SCARD_READERSTATE*, pcsc::DWORD);
  using FreeMemoryFn = pcsc::LONG(QUENTA_PCSC_API*)(pcsc::SCARDCONTEXT, const void*);
  struct Functions {
    EstablishFn establish = nullptr;
    pcsc::ReleaseFn release = nullptr;
    ListReadersFn listReaders = nullptr;
    StatusChangeFn statusChange = nullptr;
    FreeMemoryFn freeMemory = nullptr;
  };
  struct CloseLibrary {
    void operator()(void* handle) const;
  };

  // Declared in this order so that the context goes before the library.
  std::unique_ptr<void, CloseLibrary> handle_;
  Functions fn_;
  CPcscContext context_;
};

}  // namespace quenta
