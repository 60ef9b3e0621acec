#include "base/secure.h"

#include <openssl/crypto.h>

#include <atomic>
#include <mutex>
#include <new>

#include "base/secure_pages.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUENTA_SECURE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUENTA_SECURE_ASAN 1
#endif
#endif

#ifdef QUENTA_SECURE_ASAN
#include <sanitizer/asan_interface.h>
#define QUENTA_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QUENTA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QUENTA_POISON(p, n) ((void)(p), (void)(n))
#define QUENTA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace quenta {

namespace {

std::atomic<WipeObserver> g_observer{nullptr};

// Blocks of up to kLargest bytes come from a pool in size classes of powers
// of two from kSmallest up; every class size is a multiple of 16, so every
// block is aligned for any type. The pool takes chunks of kChunk bytes and
// never gives them back. Larger blocks are mappings of their own.
constexpr std::size_t kSmallest = 16;
constexpr int kClasses = 8;
constexpr std::size_t kLargest = kSmallest << (kClasses - 1);  // 2048
constexpr std::size_t kChunk = 64 * 1024;

std::size_t RoundToPages(std::size_t n) {
  const std::size_t page = SecretPageSize();
  return (n + page - 1) / page * page;
}

int ClassOf(std::size_t n) {
  int c = 0;
  for (std::size_t size = kSmallest; size < n; size <<= 1) ++c;
  return c;
}

std::size_t ClassSize(int c) { return kSmallest << c; }

struct FreeBlock {
  FreeBlock* next;
};

class Pool {
 public:
  Pool() {
    // A child forked while another thread held the lock must not find it
    // held forever (where processes fork).
    GuardAcrossFork([] { Get().lock_.lock(); }, [] { Get().lock_.unlock(); });
  }

  // Never destroyed: secrets may still be released while the process's
  // static objects go. It lives in static storage, not on the heap, so a
  // module that is unloaded leaves no heap block behind.
  static Pool& Get() {
    alignas(Pool) static unsigned char storage[sizeof(Pool)];
    static Pool* pool = new (storage) Pool;
    return *pool;
  }

  void* Take(int c) {
    const std::size_t size = ClassSize(c);
    std::lock_guard<std::mutex> hold(lock_);
    if (FreeBlock* b = free_[c]) {
      QUENTA_UNPOISON(b, size);
      free_[c] = b->next;
      b->next = nullptr;
      return b;
    }
    if (left_ < size) {
      // The rest of the old chunk (less than one block of this class) is
      // handed to the smaller classes.
      while (left_ >= kSmallest) {
        int fit = ClassOf(left_);
        if (ClassSize(fit) > left_) --fit;
        PutLocked(fit, next_);
        next_ += ClassSize(fit);
        left_ -= ClassSize(fit);
      }
      void* chunk = MapSecretPages(kChunk);
      if (!chunk) return nullptr;
      next_ = static_cast<unsigned char*>(chunk);
      left_ = kChunk;
    }
    void* block = next_;
    next_ += size;
    left_ -= size;
    return block;
  }

  void Give(void* p, int c) {
    std::lock_guard<std::mutex> hold(lock_);
    PutLocked(c, p);
  }

 private:
  void PutLocked(int c, void* p) {
    FreeBlock* b = static_cast<FreeBlock*>(p);
    b->next = free_[c];
    free_[c] = b;
    QUENTA_POISON(p, ClassSize(c));
  }

  std::mutex lock_;
  FreeBlock* free_[kClasses] = {};
  unsigned char* next_ = nullptr;  // the unused rest of the newest chunk
  std::size_t left_ = 0;
};

}  // namespace

void SecureWipe(void* p, std::size_t n) {
  if (p && n) OPENSSL_cleanse(p, n);
}

void SetWipeObserver(WipeObserver observer) { g_observer.store(observer); }

void NotifyWiped(const void* p, std::size_t n) {
  if (WipeObserver o = g_observer.load()) o(p, n);
}

void* AllocateSecret(std::size_t n) {
  if (n == 0) n = 1;
  void* p;
  if (n <= kLargest) {
    p = Pool::Get().Take(ClassOf(n));
    if (p) QUENTA_POISON(static_cast<unsigned char*>(p) + n, ClassSize(ClassOf(n)) - n);
  } else {
    if (n > static_cast<std::size_t>(-1) - SecretPageSize()) throw std::bad_alloc();
    p = MapSecretPages(RoundToPages(n));
  }
  if (!p) throw std::bad_alloc();
  return p;
}

void FreeSecret(void* p, std::size_t n) noexcept {
  if (!p) return;
  if (n == 0) n = 1;
  if (n <= kLargest) {
    const int c = ClassOf(n);
    // The whole block is wiped, not only the bytes asked for.
    QUENTA_UNPOISON(p, ClassSize(c));
    SecureWipe(p, ClassSize(c));
    NotifyWiped(p, n);
    Pool::Get().Give(p, c);
  } else {
    SecureWipe(p, n);
    NotifyWiped(p, n);
    UnmapSecretPages(p, RoundToPages(n));
  }
}

}  // namespace quenta
