/*
 * Tests PasswordDigest(first, second) against SHA-1 as computed by OpenSSL. The expected input is
 * a zeroed buffer as long as both texts together, with first copied in and second then copied over
 * its start. For "abcdef" and "XY" that gives "XYcdef\0\0", 8 bytes. A null text counts as empty,
 * and the result is 40 uppercase hex digits. Fixed vectors check the digest without OpenSSL, and a
 * wipe observer shows that the buffer is released through the wiping routine.
 */
#include "engine/password_digest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/secure.h"

namespace {

// Hashes the exact bytes, embedded zeros included, because std::string carries its own size. Each
// of the n = 20 digest bytes becomes two uppercase digits, high nibble first, so 0xA9 becomes
// "A9", matching how PasswordDigest formats its result.
std::string Sha1Hex(const std::string& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(input.data(), input.size(), digest, &n, EVP_sha1(), nullptr);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < n; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

// One parameter row: the two texts passed in and the bytes their digest must cover.
struct DigestCase {
  const char* first;
  const char* second;
  std::string input;  // the bytes that must be digested
};

class PasswordDigestTable : public ::testing::TestWithParam<DigestCase> {};

TEST_P(PasswordDigestTable, DigestsSecondOverFirstThenZeros) {
  const DigestCase& c = GetParam();
  const std::string digest = quenta::PasswordDigest(c.first, c.second);
  EXPECT_EQ(digest.size(), 40u);
  EXPECT_EQ(digest, Sha1Hex(c.input));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, PasswordDigestTable,
    ::testing::Values(DigestCase{"abcdef", "XY", std::string("XYcdef\0\0", 8)},
                      DigestCase{"XY", "abcdef", std::string("abcdef\0\0", 8)},
                      DigestCase{"abc", "abc", std::string("abc\0\0\0", 6)},
                      DigestCase{"secret", "", "secret"},
                      DigestCase{"", "pw", "pw"},
                      DigestCase{nullptr, "pw", "pw"},
                      DigestCase{"pw", nullptr, "pw"},
                      DigestCase{nullptr, nullptr, ""}));

TEST(PasswordDigestTest, KnownValues) {
  // FIPS 180 test vectors, independent of the digest library.
  EXPECT_EQ(quenta::PasswordDigest("abc", ""), "A98DD75BD4EA27CA8DCDFD604F907E06161E6CFE");
  EXPECT_EQ(quenta::PasswordDigest("", ""), "DA851686A99384361448499F1C6478826881C54A");
}

// The observer is a plain function pointer with no context, so the sizes it sees are collected in
// a global.
std::vector<std::size_t> g_wipedSizes;
void RecordWipe(const void*, std::size_t n) { g_wipedSizes.push_back(n); }

TEST(PasswordDigestTest, InputBufferGoesThroughWipedStorage) {
  g_wipedSizes.clear();
  quenta::SetWipeObserver(&RecordWipe);
  quenta::PasswordDigest("password-one", "pin");
  // The observer is removed at once so that no other test's wipes are recorded.
  quenta::SetWipeObserver(nullptr);
  bool found = false;
  // "password-one" is 12 bytes and "pin" 3, so some wiped block must be at least 15 bytes, the
  // size of the combined input.
  for (std::size_t n : g_wipedSizes) found |= n >= std::strlen("password-one") + 3;
  EXPECT_TRUE(found) << "the buffer holding the password was not released through a wipe";
}

}  // namespace
