// The kinds of keys, the private-key operations and the shapes of the
// secret prompts: what the engine, its dialogs and its callers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace quenta {

// Where a key lives.
enum KeyKind : uint8_t {
  kKindBankRepository = 0,
  kKindFile = 1,
  kKindSmartCard = 2,
  kKindCertStore = 3,
  kKindRepositoryLike = 6,  // used exactly as kKindBankRepository
  kKindPkcs8File = 8,
  kKindAnyDevice = 10,
  kKindUsbToken = 11,
  kKindAnyDeviceNoUse = 13,
  kKindUnset = 255,
};

// Private-key operations, also the operations of a token's and of the
// certificate store's keys.
enum KeyOperation {
  kOpRawPrivate = 0,  // raw private-key operation (login challenge)
  kOpDecrypt = 1,
  kOpSignSha1 = 3,
  kOpSignSha256 = 4,
};

// Asks for a key password or PIN. buffer receives the zero-terminated text
// (at most size - 1 bytes). Returns the dialog's answer: 1 = OK.
using PasswordCallback =
    std::function<int(int kind, const char* label, char* buffer, std::size_t size)>;
// Asks for the PUK and a new PIN in the given dialog mode; both buffers are
// kPinBufferSize bytes. Returns the dialog's answer: 1 = OK.
using PinPukCallback = std::function<int(int mode, char* puk, char* newPin)>;

constexpr std::size_t kPasswordBufferSize = 1024;
constexpr std::size_t kPinBufferSize = 128;

}  // namespace quenta
