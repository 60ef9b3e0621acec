/*
 * Pairs each page method with a handler and a table entry giving its name, argument kinds, busy
 * rule and handler. A call's name is matched through kDispatchOrder, ConvertArguments checks and
 * converts its arguments into MethodArgs, and the dispatcher then runs the entry's handler. Each
 * handler passes the arguments to one engine method and words the answer as text: the result code,
 * sometimes followed by bar-separated fields chosen by that code. The entry table is read by
 * position, so its rows must keep the MethodId order.
 */
#include "plugin/method_table.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/encoding.h"
#include "base/result_codes.h"
#include "base/texts.h"
#include "operations/keys_storage_comp.h"

namespace quenta {

namespace {

const char kComponentVersion[] = "1,3,0,85";

// A result is the code alone, or the code and one field after a bar.
ScriptResult Code(int rc) { return ScriptResult::Text(std::to_string(rc)); }
// Code(5, "abc") gives "5|abc"; an empty field still adds the bar, as in "5|".
ScriptResult Code(int rc, const std::string& field) {
  return ScriptResult::Text(std::to_string(rc) + "|" + field);
}

// One handler per method: argument conversion, the engine call, the result.

ScriptResult TestComponent(CKeysStorageComp&, const MethodArgs&) {
  return ScriptResult::Text(std::string("OK|") + kComponentVersion);
}

ScriptResult RegisterCert(CKeysStorageComp&, const MethodArgs&) {
  // Gives an untouched result and never calls the engine; its entry accepts any arguments and
  // converts none.
  return ScriptResult::Untouched();
}

ScriptResult GenerateKey(CKeysStorageComp& e, const MethodArgs& a) {
  int kind = 255;
  std::string software, pub, keyId, name, names;
  int rc = e.GenerateKey(1024, a.S(0), &kind, &software, &pub, &keyId, &name, &names);
  // On success the answer is the code and five bar-separated fields in the order name, kind,
  // software, pub, keyId; names is sent only when both codes are locked.
  if (rc == kOk)
    return ScriptResult::Text(std::to_string(rc) + "|" + name + "|" + std::to_string(kind) + "|" +
                              software + "|" + pub + "|" + keyId);
  if (rc == kErrBothPinsLocked) return Code(rc, names);
  return Code(rc);
}

// Sign shows the order and answers with the key used and the signature;
// Sign2 signs without the order dialog and answers with the signature.
ScriptResult Sign(CKeysStorageComp& e, const MethodArgs& a) {
  std::string signature, used, names;
  int rc = e.Sign(a.S(0), a.S(1), a.S(2), 1, &signature, &used, &names);
  if (rc == kOk) return ScriptResult::Text(std::to_string(rc) + "|" + used + "|" + signature);
  if (rc == kErrKeyBlocked || rc == kErrBadPassword) return Code(rc, used);
  return Code(rc);
}

ScriptResult Sign2(CKeysStorageComp& e, const MethodArgs& a) {
  std::string signature, used, names;
  // Unlike Sign, the engine gets an empty first text, the page's second argument in its second
  // place and the page's first in its third, and 2 where Sign passes 1.
  int rc = e.Sign("", a.S(1), a.S(0), 2, &signature, &used, &names);
  if (rc == kOk) return Code(rc, signature);
  if (rc == kErrKeyBlocked || rc == kErrBadPassword) return Code(rc, used);
  return Code(rc);
}

ScriptResult SetKey(CKeysStorageComp& e, const MethodArgs& a) {
  // Only the low byte of the fourth argument reaches the engine: 300 becomes 44, and -1 becomes
  // 255.
  return Code(e.SetKey(a.S(0), a.S(1), a.S(2), static_cast<uint8_t>(a.I(3) & 0xFF)));
}

ScriptResult RemoveKey(CKeysStorageComp& e, const MethodArgs& a) {
  return Code(e.RemoveKey(a.S(0)));
}

ScriptResult AddCardModel(CKeysStorageComp& e, const MethodArgs& a) {
  return Code(e.AddCardModel(a.S(0)));
}

// The page numbers the dialog types 1 and 2; anything else is the third.
ScriptResult SetSignDialogType(CKeysStorageComp& e, const MethodArgs& a) {
  int type = a.I(0);
  // 1 gives 0, 2 gives 1, and 0, 3 or -1 all give 2; the page always gets "0" back, whatever the
  // engine does with the value.
  e.SetSignDialogType(type == 1 ? 0 : type == 2 ? 1 : 2);
  return ScriptResult::Text("0");
}

ScriptResult SetLanguage(CKeysStorageComp&, const MethodArgs& a) {
  SelectLanguage(a.I(0));
  return ScriptResult::VoidResult();
}

ScriptResult ShowKeyboard(CKeysStorageComp& e, const MethodArgs&) {
  std::string text;
  int endValue = 0;
  // On a cancel the field is the value the keyboard ended with instead of the typed text; other
  // failure codes carry no field.
  int rc = e.ShowKeyboard(&text, &endValue);
  if (rc == kOk) return Code(rc, text);
  if (rc == kErrCancelled) return Code(rc, std::to_string(endValue));
  return Code(rc);
}

ScriptResult InitializeCard(CKeysStorageComp& e, const MethodArgs&) {
  std::string names;
  bool hasNames = false;
  // The names field is added whenever the engine reports names, whatever the code.
  int rc = e.InitializeCard(true, &names, &hasNames);
  return hasNames ? Code(rc, names) : Code(rc);
}

// ChangePIN, ChangePUK and UnblockCard name the keys only when both codes
// are locked.
ScriptResult NamesWhenBothLocked(int rc, const std::string& names) {
  // Only kErrBothPinsLocked adds the names; every other code, success included, is sent bare.
  return rc == kErrBothPinsLocked ? Code(rc, names) : Code(rc);
}

ScriptResult ChangePIN(CKeysStorageComp& e, const MethodArgs&) {
  std::string names;
  int rc = e.ChangePIN(&names);
  return NamesWhenBothLocked(rc, names);
}

ScriptResult ChangePUK(CKeysStorageComp& e, const MethodArgs&) {
  std::string names;
  int rc = e.ChangePUK(&names);
  return NamesWhenBothLocked(rc, names);
}

ScriptResult UnblockCard(CKeysStorageComp& e, const MethodArgs&) {
  std::string names;
  int rc = e.UnblockCard(&names);
  return NamesWhenBothLocked(rc, names);
}

ScriptResult EncryptRand(CKeysStorageComp& e, const MethodArgs& a) {
  std::string message, used, names;
  // The fourth argument is the only integer; on success the field is the message, a blocked key or
  // bad password names the key used, and both codes locked names the keys.
  int rc = e.EncryptRand(a.S(0), a.S(1), a.S(2), a.I(3), a.S(4), &message, &used, &names);
  if (rc == kOk) return Code(rc, message);
  if (rc == kErrKeyBlocked || rc == kErrBadPassword) return Code(rc, used);
  if (rc == kErrBothPinsLocked) return Code(rc, names);
  return Code(rc);
}

ScriptResult DecryptRand(CKeysStorageComp& e, const MethodArgs& a) {
  std::string digest, used, names;
  bool hasDigest = false;
  // The lock and password codes are tested first, so their fields take precedence even in mode 2;
  // every other mode sends the code alone.
  int mode = a.I(2);
  int rc = e.DecryptRand(a.S(0), a.S(1), mode, &digest, &hasDigest, &used, &names);
  if (rc == kErrBothPinsLocked) return Code(rc, names);
  if (rc == kErrKeyBlocked || rc == kErrBadPassword) return Code(rc, used);
  // Mode 2 always carries the digest field; it is empty when the
  // engine holds no digest to give.
  if (mode == 2) return Code(rc, hasDigest ? digest : std::string());
  return Code(rc);
}

ScriptResult ChangeKeyLocation(CKeysStorageComp& e, const MethodArgs& a) {
  std::string location;
  int rc = e.ChangeKeyLocation(a.S(0), location);
  return rc == kOk ? Code(rc, location) : Code(rc);
}

ScriptResult GetKeyLocation(CKeysStorageComp& e, const MethodArgs& a) {
  std::string location;
  int rc = e.GetKeyLocation(a.S(0), location);
  return rc == kOk ? Code(rc, location) : Code(rc);
}

// The path arrives hex-encoded; it ends at its first NUL byte.
ScriptResult SetKeyLocation(CKeysStorageComp& e, const MethodArgs& a) {
  SecureBytes path;
  // A hex decoding failure returns its own code and the engine is not called.
  int rc = HexDecode(a.S(1), path);
  if (rc != kOk) return Code(rc);
  std::string text(reinterpret_cast<const char*>(path.data()), path.size());
  // Cuts at the first zero byte: decoded bytes 41 42 00 43 leave "AB", and a path with no zero
  // byte is kept whole.
  text.resize(std::char_traits<char>::length(text.c_str()));
  return Code(e.SetKeyLocation(a.S(0), text.c_str()));
}

// The three remove methods differ only in the devices they look at; the
// names field comes only when the engine names a key.
ScriptResult DeleteTokenKeys(CKeysStorageComp& e, int deviceMode) {
  std::string names;
  int rc = e.DeleteTokenKeys(deviceMode, &names);
  // An empty names string, whether the engine left it empty or set it so, means no field.
  return names.empty() ? Code(rc) : Code(rc, names);
}

ScriptResult RemoveKeysFromCard(CKeysStorageComp& e, const MethodArgs&) {
  return DeleteTokenKeys(e, kDeviceAny);
}

ScriptResult RemoveKeysFromSmartCard(CKeysStorageComp& e, const MethodArgs&) {
  return DeleteTokenKeys(e, kDeviceSmartCard);
}

ScriptResult RemoveKeysFromUSBToken(CKeysStorageComp& e, const MethodArgs&) {
  return DeleteTokenKeys(e, kDeviceUsbToken);
}

constexpr ArgKind S = ArgKind::kString;
constexpr ArgKind I = ArgKind::kInteger;
constexpr bool kAnytime = true;   // answered even while a call runs
constexpr bool kEngine = false;   // uses the engine: refused while a call runs

// Each row must sit at the index of its MethodId, since GetMethodEntry reads by position and never
// compares the id field; kinds holds up to five entries, as many as EncryptRand takes.
const MethodEntry kMethodEntries[kMethodCount] = {
    {MethodId::kTestComponent, "TestComponent", -1, {}, kAnytime, TestComponent},
    {MethodId::kGenerateKey, "GenerateKey", 1, {S}, kEngine, GenerateKey},
    {MethodId::kSign, "Sign", 3, {S, S, S}, kEngine, Sign},
    {MethodId::kSetKey, "SetKey", 4, {S, S, S, I}, kEngine, SetKey},
    {MethodId::kInitializeCard, "InitializeCard", -1, {}, kEngine, InitializeCard},
    {MethodId::kShowKeyboard, "ShowKeyboard", -1, {}, kEngine, ShowKeyboard},
    {MethodId::kSetLanguage, "SetLanguage", 1, {I}, kEngine, SetLanguage},
    {MethodId::kChangePIN, "ChangePIN", -1, {}, kEngine, ChangePIN},
    {MethodId::kChangePUK, "ChangePUK", -1, {}, kEngine, ChangePUK},
    {MethodId::kRemoveKey, "RemoveKey", 1, {S}, kEngine, RemoveKey},
    {MethodId::kRegisterCert, "RegisterCert", -2, {}, kAnytime, RegisterCert},
    {MethodId::kSign2, "Sign2", 2, {S, S}, kEngine, Sign2},
    {MethodId::kAddCardModel, "AddCardModel", 1, {S}, kEngine, AddCardModel},
    {MethodId::kSetSignDialogType, "SetSignDialogType", 1, {I}, kEngine, SetSignDialogType},
    {MethodId::kUnblockCard, "UnblockCard", -1, {}, kEngine, UnblockCard},
    {MethodId::kEncryptRand, "EncryptRand", 5, {S, S, S, I, S}, kEngine, EncryptRand},
    {MethodId::kDecryptRand, "DecryptRand", 3, {S, S, I}, kEngine, DecryptRand},
    {MethodId::kChangeKeyLocation, "ChangeKeyLocation", 1, {S}, kEngine, ChangeKeyLocation},
    {MethodId::kGetKeyLocation, "GetKeyLocation", 1, {S}, kEngine, GetKeyLocation},
    {MethodId::kRemoveKeysFromCard, "RemoveKeysFromCard", -1, {}, kEngine, RemoveKeysFromCard},
    {MethodId::kRemoveKeysFromSmartCard, "RemoveKeysFromSmartCard", -1, {}, kEngine,
     RemoveKeysFromSmartCard},
    {MethodId::kSetKeyLocation, "SetKeyLocation", 2, {S, S}, kEngine, SetKeyLocation},
    {MethodId::kRemoveKeysFromUSBToken, "RemoveKeysFromUSBToken", -1, {}, kEngine,
     RemoveKeysFromUSBToken},
};

}  // namespace

bool ConvertArguments(const MethodEntry& entry, const std::vector<ScriptValue>& in,
                      MethodArgs& out) {
  // Both -1 and -2 land here: the page's arguments are neither counted nor checked, and out stays
  // empty, so those handlers must not read args.
  if (entry.argCount < 0) return true;  // takes nothing, ignores what it is given
  if (static_cast<int>(in.size()) != entry.argCount) return false;
  // Only string slots are type-checked; an integer slot accepts a value of any type and converts
  // it below.
  for (int i = 0; i < entry.argCount; ++i)
    if (entry.kinds[i] == ArgKind::kString && in[i].type != ScriptValue::kString) return false;
  // Conversion starts only after every check has passed, so a rejected call leaves out as it was.
  for (int i = 0; i < entry.argCount; ++i) {
    if (entry.kinds[i] == ArgKind::kString) {
      out.index.push_back(static_cast<int>(out.strings.size()));
      // Stores a pointer into the caller's string, valid only while the argument vector is alive
      // and unchanged.
      out.strings.push_back(in[i].stringValue.c_str());
    } else {
      out.index.push_back(static_cast<int>(out.ints.size()));
      out.ints.push_back(ConvertIntegerArgument(in[i]));
    }
  }
  return true;
}

// Lists every MethodId once; as all names in the table are distinct, this order affects only how
// many names are compared before a match, never which method is found.
const MethodId kDispatchOrder[kMethodCount] = {
    MethodId::kTestComponent, MethodId::kShowKeyboard, MethodId::kSetLanguage,
    MethodId::kSetKey, MethodId::kSign, MethodId::kRemoveKey, MethodId::kRegisterCert,
    MethodId::kSign2, MethodId::kAddCardModel, MethodId::kSetSignDialogType,
    MethodId::kGenerateKey, MethodId::kInitializeCard, MethodId::kChangePIN,
    MethodId::kChangePUK, MethodId::kUnblockCard, MethodId::kEncryptRand,
    MethodId::kDecryptRand, MethodId::kChangeKeyLocation, MethodId::kGetKeyLocation,
    MethodId::kRemoveKeysFromCard, MethodId::kRemoveKeysFromSmartCard,
    MethodId::kSetKeyLocation, MethodId::kRemoveKeysFromUSBToken,
};

const MethodEntry& GetMethodEntry(MethodId id) { return kMethodEntries[static_cast<int>(id)]; }

bool FindMethodByName(const std::string& name, MethodId* id) {
  for (MethodId m : kDispatchOrder) {
    if (name == GetMethodEntry(m).name) {
      if (id) *id = m;
      return true;
    }
  }
  return false;
}

int32_t ConvertIntegerArgument(const ScriptValue& v) {
  switch (v.type) {
    case ScriptValue::kInt:
      return v.intValue;
    case ScriptValue::kDouble: {
      double d = v.doubleValue;
      // NaN becomes 0; otherwise the fraction is cut toward zero, so 3.9 gives 3 and -3.9 gives
      // -3, and values past either end, infinities included, pin to the nearest limit.
      if (std::isnan(d)) return 0;
      d = std::trunc(d);
      if (d >= 2147483647.0) return std::numeric_limits<int32_t>::max();
      if (d <= -2147483648.0) return std::numeric_limits<int32_t>::min();
      return static_cast<int32_t>(d);
    }
    case ScriptValue::kString: {
      const std::string& s = v.stringValue;
      std::size_t i = 0, n = s.size();
      while (i < n && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
      bool negative = false;
      if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
      int64_t value = 0;
      while (i < n && s[i] >= '0' && s[i] <= '9') {
        value = value * 10 + (s[i++] - '0');
        // Capping at 2147483648, one past the int32 maximum, keeps long inputs from overflowing
        // and still lets "-2147483648" come out exact.
        if (value > 2147483648LL) value = 2147483648LL;  // saturate, keep reading
      }
      if (negative) value = -value;
      // Positive values clamp to 2147483647; text without digits, such as "" or "abc", gives 0,
      // and "+12ab" gives 12.
      if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
      return static_cast<int32_t>(value);
    }
    default:
      return -1;
  }
}

}  // namespace quenta
