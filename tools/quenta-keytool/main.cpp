// quenta-keytool: the integrators' tool for software keys.
//
//   wrap   --in KEY [--out FILE.prv | --hex]       RSA key (PEM or DER) -> own format
//   unwrap (--in FILE.prv | --hex-in TEXT) [--out KEY.pem] [--format pkcs8|pkcs1]
//   digest --in KEY                                 own-format, PKCS#8 and token digests
//
// The password comes from --password P, --password-file F (first line) or
// the environment variable QUENTA_KEY_PASSWORD, so that it need not appear
// on a command line. It is written in the locale's character encoding and
// converted to Windows-1250, the encoding in which the password dialogs hand
// a typed password to the engine; a character Windows-1250 cannot hold is
// refused, since no dialog could ever type it. In the C/POSIX locale
// (ASCII) non-ASCII bytes are read as UTF-8 when they are valid UTF-8 (a
// script or service started without a locale, on a UTF-8 system) and
// refused otherwise.
//
// Exit codes: 0 success, 1 usage, 2 a file could not be read or written,
// 3 the key could not be read, written or decrypted.

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/base_rsa.h"
#include "base/encoding.h"
#include "base/result_codes.h"
#include "base/secure.h"
#include "tools/quenta-keytool/system.h"

namespace {

// Exit codes shared by every path: usage problems return 1 through Usage, read or write failures
// 2, and key decode, wrap or unwrap failures 3 through KeyError or directly.
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitIo = 2;
constexpr int kExitKey = 3;
constexpr const char* kPasswordVariable = "QUENTA_KEY_PASSWORD";

const char kUsage[] =
    "usage:\n"
    "  quenta-keytool wrap   --in KEY.pem|KEY.der [--out FILE.prv | --hex] [PASSWORD]\n"
    "  quenta-keytool unwrap --in FILE.prv | --hex-in TEXT [--out KEY.pem]\n"
    "                        [--format pkcs8|pkcs1] [PASSWORD]\n"
    "  quenta-keytool digest --in KEY [PASSWORD]\n"
    "PASSWORD: --password P | --password-file FILE | environment QUENTA_KEY_PASSWORD,\n"
    "in the locale's encoding; the key is wrapped under its Windows-1250 form, as\n"
    "the password dialogs type it (characters Windows-1250 lacks are refused).\n"
    "wrap writes the armoured key text to standard output unless --out is given;\n"
    "--hex writes the hexadecimal form SetKey takes. digest reads a plain key, or an\n"
    "own-format or encrypted PKCS#8 key file when a password is given.\n";

// fmt takes at most two %s arguments; unused ones default to "", so a format with one %s just
// ignores b.
void Error(const char* fmt, const char* a = "", const char* b = "") {
  std::fprintf(stderr, "quenta-keytool: ");
  std::fprintf(stderr, fmt, a, b);
  std::fprintf(stderr, "\n");
}

int Usage(const char* problem, const char* detail = "") {
  Error(problem, detail);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Turns an engine result code into a reason for the user; any code not listed gets the generic
// text, and KeyError still prints the number.
const char* DescribeCode(int code) {
  switch (code) {
    case quenta::kErrBadPassword: return "wrong password, or the key is damaged";
    case quenta::kErrHexData: return "not an own-format key (no BEGIN DATA armour, or a damaged blob)";
    case quenta::kErrPkcs8Parse: return "not an encrypted PKCS#8 key file";
    case quenta::kErrKeyKindUnusable: return "not an RSA private key";
    case quenta::kErrKeyDerivation: return "key derivation failed";
    case quenta::kErrCipherInit: return "the cipher could not be set up";
    case quenta::kErrArgument: return "missing or malformed input";
    case quenta::kErrNoMemory: return "out of memory";
    default: return "key operation failed";
  }
}

int KeyError(const char* what, int code) {
  std::fprintf(stderr, "quenta-keytool: %s: %s (code %d)\n", what, DescribeCode(code), code);
  return kExitKey;
}

// Reads the file in 4096-byte chunks and retries reads interrupted by a signal; on a read error
// out is emptied, so a caller never sees a partial key or password.
bool ReadWhole(const std::string& path, quenta::SecureBytes& out) {
  out.clear();
  int fd = OpenToRead(path);
  if (fd < 0) return false;
  unsigned char chunk[4096];
  bool ok = true;
  for (;;) {
    const long n = ReadSome(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { ok = false; break; }
    if (n == 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  // The chunk held key or password bytes, so it is wiped before the stack frame is reused.
  quenta::SecureWipe(chunk, sizeof chunk);
  CloseFile(fd);
  if (!ok) out.clear();
  return ok;
}

// Writes to path (mode 0600, replacing it) or to standard output for "".
bool WriteWhole(const std::string& path, const unsigned char* data, std::size_t length) {
  // An empty path means standard output; that descriptor is never closed, so later printing still
  // works.
  int fd = path.empty() ? StandardOutput() : OpenToReplace(path);
  if (fd < 0) return false;
  bool ok = true;
  while (length > 0) {
    const long n = WriteSome(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as failure, since retrying it could loop forever with length
    // unchanged.
    if (n <= 0) { ok = false; break; }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  // Only a close error on a real file counts, as it can report a write that failed late.
  if (!path.empty() && CloseFile(fd) != 0) ok = false;
  return ok;
}

bool WriteText(const std::string& path, const std::string& text) {
  return WriteWhole(path, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Password callback that supplies a zero-length password, so an encrypted PEM key fails to decode
// instead of prompting on the terminal.
int RefuseEncrypted(char*, int, int, void*) { return 0; }

// A plain (unencrypted) private key in PEM or DER, any structure OpenSSL
// knows. Null if the bytes hold none.
EVP_PKEY* DecodePlainKey(const quenta::SecureBytes& bytes) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(
      &key, nullptr, nullptr, nullptr, OSSL_KEYMGMT_SELECT_KEYPAIR, nullptr, nullptr);
  if (dctx) {
    OSSL_DECODER_CTX_set_pem_password_cb(dctx, &RefuseEncrypted, nullptr);
    const unsigned char* p = bytes.data();
    std::size_t left = bytes.size();
    if (OSSL_DECODER_from_data(dctx, &p, &left) != 1) {
      EVP_PKEY_free(key);
      key = nullptr;
    }
    OSSL_DECODER_CTX_free(dctx);
  }
  // Failed decoder attempts leave errors queued in OpenSSL; they are dropped so they cannot
  // surface in later calls.
  ERR_clear_error();
  return key;
}

// Parsed command line; haveHexIn and havePassword tell an empty value from an absent one, since an
// empty password is a real value that Wrap refuses.
struct Options {
  std::string command;
  std::string in;
  std::string hexIn;
  bool haveHexIn = false;
  std::string out;
  bool hex = false;
  // Output structure for unwrap when --format is not given.
  std::string format = "pkcs8";
  quenta::SecureText password;
  bool havePassword = false;
  std::string passwordFile;
};

// The password in order of preference: --password, --password-file, the
// environment. 0 when one was found, an exit code otherwise.
int FindPassword(Options& o, bool required) {
  // A --password given on the command line wins; main has already refused combining it with
  // --password-file.
  if (o.havePassword) return kExitOk;
  if (!o.passwordFile.empty()) {
    quenta::SecureBytes content;
    if (!ReadWhole(o.passwordFile, content)) {
      Error("cannot read the password file %s: %s", o.passwordFile.c_str(), std::strerror(errno));
      return kExitIo;
    }
    // Only the first line is kept: it stops at '\n' or '\r', so "secret\r\n" yields "secret"; an
    // empty file gives an empty password.
    std::size_t n = 0;
    while (n < content.size() && content[n] != '\n' && content[n] != '\r') ++n;
    o.password.assign(reinterpret_cast<const char*>(content.data()), n);
    o.havePassword = true;
    return kExitOk;
  }
  // An environment variable set to an empty string also counts as a password, the empty one.
  if (const char* env = std::getenv(kPasswordVariable)) {
    o.password.assign(env);
    o.havePassword = true;
    return kExitOk;
  }
  // Digest calls with required false and can go on without a password; only wrap and unwrap end
  // here.
  if (required)
    return Usage("no password: give --password, --password-file or set %s", kPasswordVariable);
  return kExitOk;
}

int PasswordToDialogEncoding(Options& o);

// The password, found and converted to Windows-1250 for the engine.
int ResolvePassword(Options& o, bool required) {
  if (int rc = FindPassword(o, required)) return rc;
  // When no password was found and none is required, nothing is converted and havePassword stays
  // false.
  return o.havePassword ? PasswordToDialogEncoding(o) : kExitOk;
}

// The locale's character set name, upper-case, without '-' and '_'
// ("UTF8", "ANSIX3.41968", "ISO88592", "CP1250").
std::string LocaleCodeset() {
  // A null name from the system is taken as "", which IsAsciiCodeset accepts.
  const char* name = LocaleCodesetName();
  std::string codeset;
  for (const char* p = name ? name : ""; *p; ++p)
    if (*p != '-' && *p != '_')
      codeset.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
  return codeset;
}

bool IsUtf8Codeset(const std::string& c) { return c == "UTF8"; }
bool IsAsciiCodeset(const std::string& c) {
  // An empty name counts as ASCII, so an unknown locale falls back to reading the password as
  // UTF-8.
  return c.empty() || c == "ANSIX3.41968" || c == "ASCII" || c == "USASCII";
}
bool IsWin1250Codeset(const std::string& c) { return c == "CP1250" || c == "WINDOWS1250"; }

enum class Refusal { kNone, kNotInEncoding, kNoWin1250Form };

// UTF-8 to Windows-1250 into out. On a refusal *character is the 1-based
// position of the character refused.
Refusal Utf8ToWin1250Password(const unsigned char* p, std::size_t n, quenta::SecureText& out,
                              std::size_t* character) {
  quenta::SecureBytes converted;
  converted.reserve(n);
  // character counts characters, not bytes: in "ab✓" the check mark takes three UTF-8 bytes, has
  // no Windows-1250 form, and is reported as character 3.
  std::size_t pos = 0;
  *character = 0;
  while (pos < n) {
    ++*character;
    char32_t cp = 0;
    const std::size_t length = quenta::Utf8SequenceLength(p + pos, n - pos, &cp);
    // A zero length means the bytes at pos are not a valid UTF-8 sequence.
    if (length == 0) return Refusal::kNotInEncoding;
    const int byte = quenta::UnicodeToWin1250(cp);
    if (byte <= 0) return Refusal::kNoWin1250Form;  // a zero would end the password early
    converted.push_back(static_cast<unsigned char>(byte));
    pos += length;
  }
  out.assign(reinterpret_cast<const char*>(converted.data()), converted.size());
  return Refusal::kNone;
}

// Converts o.password from the locale's encoding to Windows-1250 (see the
// top of this file). 0, or an exit code after a message.
int PasswordToDialogEncoding(Options& o) {
  const std::string codeset = LocaleCodeset();
  const auto* bytes = reinterpret_cast<const unsigned char*>(o.password.c_str());
  const std::size_t n = o.password.size();
  // Bytes below 0x80 mean the same in every supported encoding, so a pure-ASCII password is used
  // unchanged.
  if (std::all_of(bytes, bytes + n, [](unsigned char c) { return c < 0x80; }))
    return kExitOk;  // ASCII: the same bytes in every encoding

  std::size_t character = 0;
  Refusal refusal = Refusal::kNone;
  // In a Windows-1250 locale the bytes are already in the dialogs' encoding; each byte is only
  // checked to have a character (0xFFFD marks none), and byte index i is character i+1.
  if (IsWin1250Codeset(codeset)) {
    for (std::size_t i = 0; i < n && refusal == Refusal::kNone; ++i)
      if (quenta::Win1250ToUnicode(bytes[i]) == 0xFFFD) {
        character = i + 1;
        refusal = Refusal::kNotInEncoding;
      }
  } else if (IsUtf8Codeset(codeset) || IsAsciiCodeset(codeset)) {
    quenta::SecureText converted;
    refusal = Utf8ToWin1250Password(bytes, n, converted, &character);
    if (refusal == Refusal::kNone) o.password = std::move(converted);
  } else {
    // Any other locale is first converted to UTF-8 by the system layer, then mapped to
    // Windows-1250 like the UTF-8 case.
    quenta::SecureBytes utf8;
    if (!LocaleToUtf8(o.password, utf8)) {
      Error("the password is not valid in the locale's encoding %s", LocaleCodesetName());
      return kExitUsage;
    }
    quenta::SecureText converted;
    refusal = Utf8ToWin1250Password(utf8.data(), utf8.size(), converted, &character);
    if (refusal == Refusal::kNone) o.password = std::move(converted);
  }
  const std::string at = std::to_string(character);
  switch (refusal) {
    case Refusal::kNone:
      return kExitOk;
    case Refusal::kNotInEncoding:
      if (IsAsciiCodeset(codeset))
        Error("character %s of the password is neither ASCII nor UTF-8 (the locale's encoding is "
              "%s; set LANG or LC_ALL to the terminal's)", at.c_str(), LocaleCodesetName());
      else
        Error("character %s of the password is not valid in the locale's encoding %s", at.c_str(),
              LocaleCodesetName());
      return kExitUsage;
    case Refusal::kNoWin1250Form:
      Error("character %s of the password has no Windows-1250 form, the encoding of the "
            "password dialogs: no dialog could type it", at.c_str());
      return kExitUsage;
  }
  // Reached only if refusal held a value outside the enum.
  return kExitUsage;
}

int ReadInput(const std::string& path, quenta::SecureBytes& bytes) {
  if (!ReadWhole(path, bytes)) {
    Error("cannot read %s: %s", path.c_str(), std::strerror(errno));
    return kExitIo;
  }
  return kExitOk;
}

int Wrap(Options& o) {
  if (o.in.empty()) return Usage("wrap needs --in KEY");
  // With --hex the text goes to standard output, as an empty out path means.
  if (o.hex && !o.out.empty()) return Usage("--hex and --out cannot be combined");
  if (int rc = ResolvePassword(o, true)) return rc;
  // WrapOwnFormat takes the password as a C string, so an empty password would wrap the key under
  // nothing.
  if (o.password.empty()) return Usage("refusing to wrap a key under an empty password");

  quenta::SecureBytes bytes;
  if (int rc = ReadInput(o.in, bytes)) return rc;
  EVP_PKEY* key = DecodePlainKey(bytes);
  if (!key) {
    Error("%s holds no unencrypted private key in PEM or DER", o.in.c_str());
    return kExitKey;
  }
  std::string armoured;
  int code = quenta::CBaseRSA::WrapOwnFormat(key, o.password.c_str(), armoured);
  EVP_PKEY_free(key);
  if (code != quenta::kOk) return KeyError("cannot wrap the key", code);

  // The armoured text is written as it is unless --hex asks for its hexadecimal form, the form
  // SetKey and LoadOwnFormat take.
  std::string text = armoured;
  if (o.hex) {
    if (quenta::HexEncode(reinterpret_cast<const unsigned char*>(armoured.data()),
                          armoured.size(), text) != quenta::kOk)
      return KeyError("cannot encode the key", quenta::kErrNoMemory);
    text += "\n";
  }
  if (!WriteText(o.out, text)) {
    Error("cannot write %s: %s", o.out.empty() ? "standard output" : o.out.c_str(),
          std::strerror(errno));
    return kExitIo;
  }
  return kExitOk;
}

// Hex text of the own-format armour from --in (armoured text) or --hex-in.
int OwnFormatHex(const Options& o, quenta::SecureText& hex) {
  if (o.haveHexIn) {
    // Trailing newlines, carriage returns and spaces are dropped so a copied line of hex from wrap
    // --hex can be passed as it is.
    std::string trimmed = o.hexIn;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' ||
                                trimmed.back() == ' '))
      trimmed.pop_back();
    hex.assign(trimmed.c_str(), trimmed.size());
    return kExitOk;
  }
  quenta::SecureBytes bytes;
  if (int rc = ReadInput(o.in, bytes)) return rc;
  // LoadOwnFormat takes hex text, so the armoured file is hex-encoded first; wrap --out files and
  // wrap --hex text therefore open alike.
  if (quenta::HexEncode(bytes.data(), bytes.size(), hex) != quenta::kOk)
    return KeyError("cannot encode the key file", quenta::kErrNoMemory);
  return kExitOk;
}

int Unwrap(Options& o) {
  // Refused both when neither option is given (true == true) and when both are (false == false).
  if (o.in.empty() == !o.haveHexIn) return Usage("unwrap needs exactly one of --in and --hex-in");
  if (o.format != "pkcs8" && o.format != "pkcs1")
    return Usage("unknown --format %s (pkcs8 or pkcs1)", o.format.c_str());
  if (int rc = ResolvePassword(o, true)) return rc;

  quenta::SecureText hex;
  if (int rc = OwnFormatHex(o, hex)) return rc;
  quenta::CBaseRSA rsa;
  std::string digest;
  int code = rsa.LoadOwnFormat(hex.c_str(), o.password.c_str(), digest);
  if (code != quenta::kOk) return KeyError("cannot open the key", code);

  unsigned char* pem = nullptr;
  std::size_t pemLength = 0;
  OSSL_ENCODER_CTX* ectx = OSSL_ENCODER_CTX_new_for_pkey(
      rsa.Key(), OSSL_KEYMGMT_SELECT_KEYPAIR, "PEM",
      o.format == "pkcs1" ? "type-specific" : "PrivateKeyInfo", nullptr);
  // A context can be created even when no encoder matches the key and structure, so an empty
  // encoder list counts as failure.
  bool encoded = ectx && OSSL_ENCODER_CTX_get_num_encoders(ectx) > 0 &&
                 OSSL_ENCODER_to_data(ectx, &pem, &pemLength) == 1;
  OSSL_ENCODER_CTX_free(ectx);
  ERR_clear_error();
  if (!encoded) {
    OPENSSL_clear_free(pem, pemLength);
    return KeyError("cannot encode the key", quenta::kErrKeyKindUnusable);
  }
  bool written = WriteWhole(o.out, pem, pemLength);
  // errno is saved before the free, which could change it, so the message reports the write error.
  int writeErrno = errno;
  OPENSSL_clear_free(pem, pemLength);
  if (!written) {
    Error("cannot write %s: %s", o.out.empty() ? "standard output" : o.out.c_str(),
          std::strerror(writeErrno));
    return kExitIo;
  }
  return kExitOk;
}

int Digest(Options& o) {
  if (o.in.empty()) return Usage("digest needs --in KEY");
  if (int rc = ResolvePassword(o, false)) return rc;
  quenta::SecureBytes bytes;
  if (int rc = ReadInput(o.in, bytes)) return rc;

  quenta::CBaseRSA rsa;
  // A plain PEM or DER key needs no password; only when decoding fails is the password used to
  // open an encrypted file.
  EVP_PKEY* plain = DecodePlainKey(bytes);
  EVP_PKEY* key = plain;
  if (!key) {
    if (!o.havePassword) {
      Error("%s holds no unencrypted private key; give the password of an encrypted one",
            o.in.c_str());
      return kExitKey;
    }
    static const char kBegin[] = "-----BEGIN DATA-----";
    // Files carrying the own-format armour marker go to LoadOwnFormat, all others are tried as
    // encrypted PKCS#8; sizeof - 1 drops the terminating zero from the search.
    bool armoured = std::search(bytes.begin(), bytes.end(), kBegin,
                                kBegin + sizeof kBegin - 1) != bytes.end();
    quenta::SecureText hex;
    if (quenta::HexEncode(bytes.data(), bytes.size(), hex) != quenta::kOk)
      return KeyError("cannot encode the key file", quenta::kErrNoMemory);
    std::string ignored;
    int code = armoured ? rsa.LoadOwnFormat(hex.c_str(), o.password.c_str(), ignored)
                        : rsa.LoadPkcs8(hex.c_str(), o.password.c_str(), ignored);
    if (code != quenta::kOk) return KeyError("cannot open the key", code);
    key = rsa.Key();
  }

  // Empty digests mean the key is not RSA, which a plain key of another kind can reach here.
  std::string own = quenta::CBaseRSA::OwnFormatDigest(key);
  std::string pkcs8 = quenta::CBaseRSA::Pkcs8Digest(key);
  std::string token = quenta::CBaseRSA::TokenDigest(key);
  // Only the key decoded here is freed; the one taken from rsa is left to rsa. A null plain is a
  // no-op for EVP_PKEY_free.
  EVP_PKEY_free(plain);
  if (own.empty() || pkcs8.empty() || token.empty()) {
    Error("%s is not an RSA key", o.in.c_str());
    return kExitKey;
  }
  std::printf("own-format digest: %s\npkcs8 digest:      %s\ntoken digest:      %s\n",
              own.c_str(), pkcs8.c_str(), token.c_str());
  // The flush surfaces a failed write to standard output that printf alone would not report.
  return std::fflush(stdout) == 0 ? kExitOk : kExitIo;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this the program stays in the C locale, and LocaleCodesetName would report ASCII
  // whatever the environment says.
  std::setlocale(LC_ALL, "");  // the password's encoding is the locale's
  if (argc < 2) return Usage("no command");
  Options o;
  o.command = argv[1];
  if (o.command == "--help" || o.command == "-h" || o.command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  int passwordSources = 0;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    // --hex is the only option without a value; every other argument must be one of these options
    // followed by its value.
    bool takesValue = arg == "--in" || arg == "--out" || arg == "--hex-in" ||
                      arg == "--password" || arg == "--password-file" || arg == "--format";
    if (!takesValue) {
      if (arg == "--hex") { o.hex = true; continue; }
      return Usage("unknown argument %s", arg.c_str());
    }
    if (i + 1 >= argc) return Usage("%s needs a value", arg.c_str());
    char* value = argv[++i];
    if (arg == "--in") o.in = value;
    else if (arg == "--out") o.out = value;
    else if (arg == "--hex-in") { o.hexIn = value; o.haveHexIn = true; }
    else if (arg == "--format") o.format = value;
    else if (arg == "--password-file") { o.passwordFile = value; ++passwordSources; }
    else {
      o.password.assign(value);
      o.havePassword = true;
      ++passwordSources;
      // Keep the password out of the process's visible command line.
      quenta::SecureWipe(value, std::strlen(value));
    }
  }
  // Each --password and --password-file counts, so repeating either one is refused too; the
  // environment variable is not counted, as the command line overrides it.
  if (passwordSources > 1) return Usage("give only one of --password and --password-file");

  if (o.command == "wrap") {
    if (o.haveHexIn) return Usage("wrap takes --in, not --hex-in");
    return Wrap(o);
  }
  if (o.command == "unwrap") {
    if (o.hex) return Usage("unwrap takes --hex-in, not --hex");
    return Unwrap(o);
  }
  if (o.command == "digest") {
    if (o.hex || o.haveHexIn || !o.out.empty()) return Usage("digest takes only --in and a password");
    return Digest(o);
  }
  return Usage("unknown command %s", o.command.c_str());
}
