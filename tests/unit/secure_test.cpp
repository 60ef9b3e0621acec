/*
 * Tests the zeroing containers SecureText and SecureBytes. A wipe observer records a copy of each
 * block as it is released, and the test requires every recorded byte to be zero. Other tests check
 * that text keeps embedded zeros and a terminator, and that the secret blocks sit in mappings
 * whose VmFlags in /proc/self/smaps carry "dd", so they are left out of core dumps; a plain heap
 * vector serves as the control. The last test keeps blocks of many sizes alive together, then
 * frees and reallocates half of them, checking alignment and that no block disturbs another.
 */
#include "base/secure.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Copies of released blocks in the order the observer saw them. It is global because the observer
// is a plain function pointer with no context argument.
std::vector<std::vector<unsigned char>> g_freed;

// Copies the n bytes at p. Since the test requires these copies to be zero, the observer has to
// see each block after it has been wiped.
void Record(const void* p, std::size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  g_freed.emplace_back(b, b + n);
}

TEST(SecureBuffers, FreedStorageIsZeroOnEveryRelease) {
  g_freed.clear();
  quenta::SetWipeObserver(&Record);
  {
    quenta::SecureText t("correct horse battery staple");
    // A longer assign releases the first block. With the destruction at the end of the scope, t
    // gives two releases and b gives two more, which is where the lower bound of four comes from.
    t.assign("another secret that is longer than the first one was");  // reallocation
    quenta::SecureBytes b(64, 0xAB);
    b.resize(4096, 0xCD);  // growth frees the old block
  }
  // The observer is removed before the assertions, so later frees in gtest are not recorded.
  quenta::SetWipeObserver(nullptr);
  ASSERT_GE(g_freed.size(), 4u);
  for (const auto& block : g_freed)
    for (unsigned char c : block) ASSERT_EQ(c, 0) << "a freed secret block was not wiped";
}

TEST(SecureBuffers, TextKeepsExactBytesAndTerminator) {
  // The length is passed explicitly, so all five bytes are kept, including the zero in the middle,
  // and a terminating zero follows them.
  quenta::SecureText t("ab\0cd", 5);
  EXPECT_EQ(t.size(), 5u);
  EXPECT_EQ(std::memcmp(t.c_str(), "ab\0cd\0", 6), 0);
  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_STREQ(t.c_str(), "");
}

// The VmFlags line of the mapping that holds p, from /proc/self/smaps;
// empty when no mapping holds it.
std::string VmFlagsOf(const void* p) {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  // Each mapping in smaps begins with a header such as "7f00-7f10 rw-p 00000000 00:00 0", whose
  // first space comes before any colon and which reads as hex, dash, hex. Field lines such as
  // "Size: 4 kB" have the colon first. When a line has no colon at all, find returns npos, which
  // is larger than any position, so the header test still works.
  while (std::getline(smaps, line)) {
    unsigned long long begin = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (line.find(':') > line.find(' ') && (head >> std::hex >> begin >> dash >> end) &&
        dash == '-') {
      // inside says whether p lies in the mapping whose field lines follow. The half-open range
      // matches smaps, where end is one past the mapping.
      inside = begin <= at && at < end;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return std::string();
}

bool LeftOutOfCoreDumps(const void* p) {
  std::istringstream flags(VmFlagsOf(p));
  std::string flag;
  while (flags >> flag)
    if (flag == "dd") return true;
  return false;
}

TEST(SecureBuffers, SecretPagesAreLeftOutOfCoreDumps) {
  // Small blocks (the pool), a block of a page and more, a large one.
  quenta::SecureText small("a password");
  quenta::SecureBytes medium(5000, 0x11);
  quenta::SecureBytes large(3 << 20, 0x22);
  std::vector<quenta::SecureText> many;
  // The lengths cycle through 0 to 299, so many small blocks of different sizes are allocated;
  // only the last one is checked.
  for (int i = 0; i < 2000; ++i) many.emplace_back(std::string(i % 300, 'k').c_str());
  for (const void* p : {static_cast<const void*>(small.c_str()),
                        static_cast<const void*>(medium.data()),
                        static_cast<const void*>(large.data()),
                        static_cast<const void*>(many.back().c_str())}) {
    ASSERT_FALSE(VmFlagsOf(p).empty()) << "no mapping found for " << p;
    EXPECT_TRUE(LeftOutOfCoreDumps(p)) << VmFlagsOf(p);
  }
  // The check itself: ordinary heap memory is dumped.
  std::vector<char> plain(1 << 20, 'x');
  EXPECT_FALSE(VmFlagsOf(plain.data()).empty());
  // A plain 1 MiB vector must be found in some mapping but not carry "dd", which shows the check
  // can actually fail.
  EXPECT_FALSE(LeftOutOfCoreDumps(plain.data())) << VmFlagsOf(plain.data());
}

TEST(SecureBuffers, BlocksOfEverySizeKeepTheirBytesAndAlignment) {
  // Blocks of many sizes, alive together, filled with their own pattern:
  // none overlaps another and each is aligned for any type.
  std::vector<quenta::SecureBytes> blocks;
  // Sizes go from 1 to 63 one at a time, then from 64 up in steps of 97: 64, 161, 258 and on, up
  // to 9000. Each block is filled with its size times 7, truncated to a byte; for example 64 gives
  // 448, which is 0xC0.
  for (std::size_t n = 1; n <= 9000; n += n < 64 ? 1 : 97) {
    blocks.emplace_back(n, static_cast<unsigned char>(n * 7));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(blocks.back().data()) % alignof(std::max_align_t),
              0u)
        << n;
  }
  // Even-index blocks are released, then reallocated at size i + 1 and filled with 0xEE. The
  // odd-index blocks, still alive in between, must keep their original pattern.
  for (std::size_t i = 0; i < blocks.size(); i += 2) blocks[i].clear(), blocks[i].shrink_to_fit();
  for (std::size_t i = 0; i < blocks.size(); i += 2) blocks[i].assign(i + 1, 0xEE);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const quenta::SecureBytes& b = blocks[i];
    ASSERT_FALSE(b.empty());
    const unsigned char want =
        i % 2 == 0 ? 0xEE : static_cast<unsigned char>(b.size() * 7);
    for (unsigned char c : b) ASSERT_EQ(c, want) << "block " << i << " of " << b.size();
  }
}

}  // namespace
