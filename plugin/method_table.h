// The 23 page methods: their names, the order their identifiers are made
// in, the order a call is matched in, the arguments each one takes, and
// the handler that runs it on the engine and words its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/secure.h"
#include "plugin/script_value.h"

namespace quenta {

// In the order the method identifiers are obtained.
enum class MethodId : int {
  kTestComponent, kGenerateKey, kSign, kSetKey, kInitializeCard, kShowKeyboard,
  kSetLanguage, kChangePIN, kChangePUK, kRemoveKey, kRegisterCert, kSign2,
  kAddCardModel, kSetSignDialogType, kUnblockCard, kEncryptRand, kDecryptRand,
  kChangeKeyLocation, kGetKeyLocation, kRemoveKeysFromCard, kRemoveKeysFromSmartCard,
  kSetKeyLocation, kRemoveKeysFromUSBToken,
};
constexpr int kMethodCount = 23;

enum class ArgKind : uint8_t { kString, kInteger };

class CKeysStorageComp;

// The checked and converted arguments of one call. A string argument is not
// copied: it is the zero-terminated text of the caller's ScriptValue, which
// must outlive the call. Those may hold key material or passwords (and a
// large order text), so the transports that own them wipe them after the
// call; copying them here would only add one more copy to wipe.
struct MethodArgs {
  std::vector<const char*> strings;
  std::vector<int32_t> ints;
  std::vector<int> index;  // per argument: position in strings or ints

  const char* S(int i) const { return strings[index[i]]; }
  int32_t I(int i) const { return ints[index[i]]; }
};

// Converts the page's arguments to the method's engine call, makes the
// call and words the result for the page. Numbers become text here and
// nowhere else.
using MethodHandler = ScriptResult (*)(CKeysStorageComp& engine, const MethodArgs& args);

struct MethodEntry {
  MethodId id;
  const char* name;
  // -1: takes no arguments and ignores whatever it is given;
  // -2: takes anything (RegisterCert); otherwise the exact count required.
  int argCount;
  ArgKind kinds[5];
  // Answered even while an earlier call is still running: the method never
  // touches the engine.
  bool answersWhileBusy;
  MethodHandler run;
};

// Indexed by MethodId.
const MethodEntry& GetMethodEntry(MethodId id);
// The order in which a call's name is compared with the method identifiers.
extern const MethodId kDispatchOrder[kMethodCount];
// Checks the argument count and types against the entry and converts the
// arguments; false on a mismatch.
bool ConvertArguments(const MethodEntry& entry, const std::vector<ScriptValue>& in,
                      MethodArgs& out);
// By exact (case-sensitive) name; false when the name is not a method.
bool FindMethodByName(const std::string& name, MethodId* id);

// Integer argument conversion: int as is, double truncated toward zero (and
// clamped to the 32-bit range), a string's leading decimal number read over
// exactly its bytes, anything else -1.
int32_t ConvertIntegerArgument(const ScriptValue& v);

}  // namespace quenta
