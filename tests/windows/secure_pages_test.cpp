// Secret buffers on Windows live on pages of their own from VirtualAlloc,
// not in the heap, and a large block's pages go back to the system when it
// is freed.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/secure.h"

namespace {

MEMORY_BASIC_INFORMATION RegionOf(const void* p) {
  MEMORY_BASIC_INFORMATION info = {};
  EXPECT_EQ(::VirtualQuery(p, &info, sizeof info), sizeof info);
  return info;
}

TEST(SecurePagesWindows, SecretsLiveOnCommittedPagesOfTheirOwn) {
  quenta::SecureText small("a password");
  quenta::SecureBytes medium(5000, 0x11);
  quenta::SecureBytes large(3 << 20, 0x22);
  for (const void* p : {static_cast<const void*>(small.c_str()),
                        static_cast<const void*>(medium.data()),
                        static_cast<const void*>(large.data())}) {
    const MEMORY_BASIC_INFORMATION info = RegionOf(p);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_PRIVATE));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
  }
  // A large block is a region of its own, starting at its first byte.
  EXPECT_EQ(RegionOf(large.data()).AllocationBase, static_cast<void*>(large.data()));
  // Pool blocks share chunks that are not heap blocks.
  std::vector<char> plain(100, 'x');
  EXPECT_NE(RegionOf(small.c_str()).AllocationBase, RegionOf(plain.data()).AllocationBase);
}

TEST(SecurePagesWindows, LargeBlocksGoBackToTheSystem) {
  const void* where;
  {
    quenta::SecureBytes large(1 << 20, 0x33);
    where = large.data();
    ASSERT_EQ(RegionOf(where).State, static_cast<DWORD>(MEM_COMMIT));
  }
  EXPECT_EQ(RegionOf(where).State, static_cast<DWORD>(MEM_FREE));
}

}  // namespace
