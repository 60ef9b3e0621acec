/*
 * Loads the PC/SC client library at run time, looks up five of its entry points, and keeps at most
 * one established context, whose release function comes from that same library. CPcscContext owns
 * a context handle together with its release function and calls that function once: on Release, on
 * reassignment or on destruction. Load must succeed before EstablishContext, and EstablishContext
 * before ListReaders or LocateCards; otherwise those return kErrNotLoaded or kErrNoContext.
 * ListCards hands back the caller's list, and LocateCards reads every reader's state and ATR with
 * one status-change call.
 */
#include "platform/pcsc.h"

#include "platform/dynlib.h"

#include <cstring>
#include <utility>

namespace quenta {

// Releases this object's own context before taking over the other's, and empties the source, so
// only one object ever calls the release function for a given handle.
CPcscContext& CPcscContext::operator=(CPcscContext&& other) noexcept {
  if (this != &other) {
    Release();
    release_ = other.release_;
    context_ = other.context_;
    other.release_ = nullptr;
    other.context_ = 0;
  }
  return *this;
}

// Clears release_ and context_ before the call, so a second Release, or the destructor afterwards,
// returns kSuccess without releasing again.
pcsc::LONG CPcscContext::Release() {
  if (!release_) return pcsc::kSuccess;
  const pcsc::ReleaseFn release = release_;
  release_ = nullptr;
  return release(std::exchange(context_, 0));
}

void CPcscLibrary::CloseLibrary::operator()(void* handle) const { quenta::CloseLibrary(handle); }

// Unload runs first, so a failed load leaves nothing held. The handle stays in a local unique_ptr
// until all five functions resolve, and any early return closes the library.
bool CPcscLibrary::Load(const std::string& file) {
  Unload();
  if (file.empty()) return false;
  std::unique_ptr<void, CloseLibrary> h(OpenLibrary(file));
  if (!h) return false;
  Functions fn;
  fn.establish = LibraryFunction<EstablishFn>(h.get(), "SCardEstablishContext");
  fn.release = LibraryFunction<pcsc::ReleaseFn>(h.get(), "SCardReleaseContext");
  fn.listReaders = LibraryFunction<ListReadersFn>(h.get(), pcsc::kListReadersName);
  fn.statusChange = LibraryFunction<StatusChangeFn>(h.get(), pcsc::kGetStatusChangeName);
  fn.freeMemory = LibraryFunction<FreeMemoryFn>(h.get(), "SCardFreeMemory");
  if (!fn.establish || !fn.release || !fn.listReaders || !fn.statusChange || !fn.freeMemory)
    return false;
  handle_ = std::move(h);
  fn_ = fn;
  return true;
}

void CPcscLibrary::Unload() {
  context_.Release();
  handle_.reset();
  fn_ = Functions();
}

// Any held context is released first, so at most one is ever kept. On failure context_ stays empty
// and the library's code is returned.
pcsc::LONG CPcscLibrary::EstablishContext(pcsc::DWORD scope) {
  if (!handle_) return pcsc::kErrNotLoaded;
  context_.Release();
  pcsc::SCARDCONTEXT ctx = 0;
  pcsc::LONG rv = fn_.establish(scope, nullptr, nullptr, &ctx);
  if (rv != pcsc::kSuccess) return rv;
  context_ = CPcscContext(fn_.release, ctx);
  return rv;
}

pcsc::LONG CPcscLibrary::ListCards(const std::vector<std::string>& models,
                                   std::vector<std::string>& known) {
  // No card database on this platform: the model table is the database.
  known = models;
  // known is filled even when no library is loaded; only the return code reports that.
  return handle_ ? pcsc::kSuccess : pcsc::kErrNotLoaded;
}

pcsc::LONG CPcscLibrary::ListReaders(std::vector<std::string>& readers) {
  readers.clear();
  if (!handle_) return pcsc::kErrNotLoaded;
  if (!context_.Held()) return pcsc::kErrNoContext;
  char* list = nullptr;
  pcsc::DWORD size = pcsc::kAutoAllocate;
  // With kAutoAllocate the library allocates the buffer and writes its address into list, which is
  // why the address of list is passed as the buffer; size receives the length.
  pcsc::LONG rv = fn_.listReaders(context_.Handle(), nullptr, reinterpret_cast<char*>(&list), &size);
  if (rv != pcsc::kSuccess) {
    // A failing call allocates nothing; free defensively if it did anyway.
    if (list) fn_.freeMemory(context_.Handle(), list);
    return rv;
  }
  if (list) {
    // A multi-string: names ended by a zero, the list by an empty name.
    // Never read past the length the library reported.
    const char* p = list;
    // For the names "A" and "B" the library returns "A\0B\0\0" with size 6: the loop yields "A",
    // then "B", and stops at the empty name.
    const char* end = list + size;
    while (p < end && *p) {
      std::size_t n = ::strnlen(p, static_cast<std::size_t>(end - p));
      readers.emplace_back(p, n);
      p += n + 1;
    }
    fn_.freeMemory(context_.Handle(), list);
  }
  return rv;
}

pcsc::LONG CPcscLibrary::LocateCards(const std::vector<std::string>& cards,
                                     std::vector<PcscReaderState>& states) {
  (void)cards;  // see the header: no database to match names against
  if (!handle_) return pcsc::kErrNotLoaded;
  if (!context_.Held()) return pcsc::kErrNoContext;
  if (states.empty()) return pcsc::kSuccess;
  // Each szReader points into states[i].reader, so states must stay unchanged until the call
  // returns.
  std::vector<pcsc::SCARD_READERSTATE> raw(states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    std::memset(&raw[i], 0, sizeof raw[i]);
    raw[i].szReader = states[i].reader.c_str();
    raw[i].dwCurrentState = states[i].currentState;
  }
  // A timeout of 0 asks for the current states without waiting.
  pcsc::LONG rv = fn_.statusChange(context_.Handle(), 0, raw.data(), static_cast<pcsc::DWORD>(raw.size()));
  // With unaware current states the call answers at once; a time-out still
  // carries the states it read.
  if (rv != pcsc::kSuccess && rv != pcsc::kErrTimeout) return rv;
  for (std::size_t i = 0; i < states.size(); ++i) {
    states[i].eventState = raw[i].dwEventState;
    std::size_t n = raw[i].cbAtr;
    // On Linux a reported cbAtr of 40 becomes 33, so the copy never reads past rgbAtr.
    if (n > pcsc::kMaxAtrSize) n = pcsc::kMaxAtrSize;
    states[i].atr.assign(raw[i].rgbAtr, raw[i].rgbAtr + n);
  }
  // A timeout also ends here, reported as kSuccess.
  return pcsc::kSuccess;
}

}  // namespace quenta
