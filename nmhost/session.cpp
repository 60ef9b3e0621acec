/*
 * Serves one page connection. Each request body is parsed as JSON, then its id, origin, method and
 * args are checked in that order. The args become script values, the method runs through the
 * dispatcher on the session's own engine, and the result goes back as a reply carrying the request
 * id. Two pieces of state span requests: broken_ latches after the first failed write so later
 * sends and requests return false, and servedOrigin_ pins the connection to the first origin a
 * request names. Argument and result texts sit in holders that wipe them when they go out of
 * scope.
 */
#include "nmhost/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/encoding.h"
#include "base/secure.h"
#include "nmhost/framing.h"
#include "nmhost/json.h"

namespace quenta {

namespace {

// What the support log says of a result: its code, the digits before the
// first "|" (at most 10 of them), or "result" alone for any other text.
std::string ResultForLog(std::string_view text) {
  // Takes everything before the first '|', or the whole text when there is none: "0|k1|ABCD" gives
  // "result 0", while "ABCD" or "12345678901|x" (11 digits) gives just "result", so no result text
  // beyond a short numeric code reaches the log.
  const std::string_view field = text.substr(0, text.find('|'));
  const bool code = !field.empty() && field.size() <= 10 &&
                    field.find_first_not_of("0123456789") == std::string_view::npos;
  return code ? "result " + std::string(field) : std::string("result");
}

// Largest integer a double (and so a JavaScript number) holds exactly.
constexpr double kMaxSafeInteger = 9007199254740991.0;

// Reads a request id: an integral JSON number a JavaScript number holds
// exactly. Written back as plain decimal digits.
bool IdText(const JsonValue* id, std::string* out) {
  if (!id || id->type != JsonValue::kNumber) return false;
  double v = id->number;
  // Example: 7 gives "7" and -3 gives "-3"; 7.5 fails the trunc test, 1e16 exceeds
  // kMaxSafeInteger, and NaN or infinity fail isfinite, so the cast below only sees an exact
  // integer within long long range.
  if (!std::isfinite(v) || std::trunc(v) != v || std::fabs(v) > kMaxSafeInteger) return false;
  *out = std::to_string(static_cast<long long>(v));
  return true;
}

// A page-supplied name quoted in an error message, cut short so an absurd
// name cannot blow up the reply.
std::string QuoteForMessage(const std::string& utf8) {
  const std::size_t kMax = 64;
  if (utf8.size() <= kMax) return "\"" + utf8 + "\"";
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  return "\"" + utf8.substr(0, cut) + "...\"";
}

std::string ErrorBody(const std::string& idText, const std::string& message) {
  std::string body = "{\"id\":" + idText + ",\"error\":";
  AppendJsonString(body, ToValidUtf8(message));
  body += '}';
  return body;
}

// Wipes the converted argument copies whatever happens.
struct WipedArgs {
  std::vector<ScriptValue> values;
  ~WipedArgs() {
    for (ScriptValue& v : values)
      if (!v.stringValue.empty()) SecureWipe(&v.stringValue[0], v.stringValue.size());
  }
};

// A built reply, wiped after sending: a result may be a typed secret
// (the on-screen keyboard's text).
struct WipedText {
  std::string text;
  ~WipedText() {
    if (!text.empty()) SecureWipe(&text[0], text.size());
  }
};

}  // namespace

ScriptValue ArgumentFromJson(const JsonValue& v) {
  switch (v.type) {
    case JsonValue::kNull:
      return ScriptValue::Null();
    case JsonValue::kBool:
      return ScriptValue::Bool(v.boolValue);
    case JsonValue::kNumber: {
      double d = v.number;
      // Example: 3.0 becomes Int 3, while 1.5, 2147483648.0 and non-finite values stay Double.
      if (std::isfinite(d) && std::trunc(d) == d && d >= -2147483648.0 && d <= 2147483647.0)
        return ScriptValue::Int(static_cast<int32_t>(d));
      return ScriptValue::Double(d);
    }
    case JsonValue::kString:
      return ScriptValue::String(v.text);
    case JsonValue::kObject: {
      const JsonValue* u = v.Find("undefined");
      // Only an object whose single member is undefined: true becomes void; {"undefined": true,
      // "x": 1} or {"undefined": false} is an ordinary object argument.
      if (v.members.size() == 1 && u && u->type == JsonValue::kBool && u->boolValue)
        return ScriptValue::Void();
      return ScriptValue::Object();
    }
    case JsonValue::kArray:
      return ScriptValue::Object();
  }
  return ScriptValue::Void();
}

ScriptValue ArgumentFromJson(JsonValue&& v) {
  if (v.type == JsonValue::kString) return ScriptValue::String(std::move(v.text));
  return ArgumentFromJson(static_cast<const JsonValue&>(v));
}

std::string ExceptionReason(MethodId method, const std::vector<ScriptValue>& args) {
  const MethodEntry& entry = GetMethodEntry(method);
  std::string name = entry.name;
  // A negative argCount skips both checks and gives the generic reason. With argCount 3 and two
  // arguments the reason reads "NAME: takes 3 arguments, 2 given". Only kString arguments are
  // type-checked, and the first mismatch is reported by its 1-based position.
  if (entry.argCount >= 0) {
    if (static_cast<int>(args.size()) != entry.argCount)
      return name + ": takes " + std::to_string(entry.argCount) + " argument" +
             (entry.argCount == 1 ? "" : "s") + ", " + std::to_string(args.size()) + " given";
    for (int i = 0; i < entry.argCount; ++i)
      if (entry.kinds[i] == ArgKind::kString && args[i].type != ScriptValue::kString)
        return name + ": argument " + std::to_string(i + 1) + " must be a string";
  }
  return name + ": the call failed";
}

std::string ReplyBody(const std::string& idText, const char* member, const std::string& utf8) {
  std::string body;
  body.reserve(utf8.size() + idText.size() + 32);
  body = "{\"id\":" + idText + ",\"" + member + "\":";
  AppendJsonString(body, utf8);
  body += '}';
  if (body.size() <= kMaxReplyBytes) return body;
  std::size_t size = body.size();
  // The oversized body may hold a secret result, so it is wiped before the buffer is released; the
  // error reply keeps the same id so the page can match it.
  SecureWipe(&body[0], body.size());
  return ErrorBody(idText, "reply too large: " + std::to_string(size) +
                               " bytes, the browser takes at most " +
                               std::to_string(kMaxReplyBytes));
}

// engine_ is declared before dispatcher_, so it is built first and the dispatcher is handed a live
// engine; on destruction the dispatcher goes first.
CNativeSession::CNativeSession(IMessageWriter& out, EngineServices services)
    : out_(out),
      engine_(new CKeysStorageComp(std::move(services))),
      dispatcher_(new CMethodDispatcher(*engine_)) {
  dispatcher_->SetPageTarget(this);
}

CNativeSession::~CNativeSession() { dispatcher_->SetPageTarget(nullptr); }

bool CNativeSession::Send(const std::string& body) {
  if (broken_) return false;
  if (!out_.WriteMessage(body)) broken_ = true;
  return !broken_;
}

bool CNativeSession::SendUndefined(const std::string& idText) {
  return Send("{\"id\":" + idText + ",\"undefined\":true}");
}

bool CNativeSession::SendStreamError(const std::string& message) {
  return Send(ErrorBody("null", message));
}

void CNativeSession::RequireAllowedOrigin(AllowedOrigins allowed) {
  originRequired_ = true;
  allowed_ = std::move(allowed);
}

bool CNativeSession::AcceptOrigin(const JsonValue& request, const std::string& idText,
                                  std::string* refusal) {
  const JsonValue* member = request.Find("origin");
  std::string origin;
  if (member) {
    // The format is checked even when no origin is required, so a malformed origin is refused
    // either way.
    if (member->type != JsonValue::kString || !LooksLikeOrigin(member->text)) {
      *refusal = ErrorBody(idText, "the origin must be a web origin such as \"https://bank.example\"");
      return false;
    }
    origin = member->text;
  }
  if (originRequired_) {
    if (origin.empty()) {
      *refusal = ErrorBody(idText, "the request names no origin: the signing component serves only "
                                   "the sites allowed on this computer");
      return false;
    }
    if (std::find(allowed_.origins.begin(), allowed_.origins.end(), origin) == allowed_.origins.end()) {
      *refusal = ErrorBody(
          idText, "the site " + origin + " is not allowed to use the signing component on this computer" +
                      (allowed_.source.empty() ? std::string(" (no list of allowed sites is installed: ") +
                                                     kAllowedOriginsFile + ")"
                                               : " (see " + allowed_.source + ")"));
      return false;
    }
  }
  // Without a requirement a request may name no origin; it then runs and leaves servedOrigin_ and
  // the engine's requester unchanged.
  if (origin.empty()) return true;
  if (!servedOrigin_.empty() && origin != servedOrigin_) {
    *refusal = ErrorBody(idText, "this connection serves " + servedOrigin_ + ", not " + origin);
    return false;
  }
  servedOrigin_ = origin;
  engine_->SetRequester(origin);
  return true;
}

bool CNativeSession::HandleRequest(const char* body, std::size_t length) {
  if (broken_) return false;
  try {
    JsonValue request;
    std::string error;
    const bool parsed = ParseJson(body, length, &request, &error);
    return Serve(parsed, error, request);
  } catch (const std::bad_alloc&) {
    return Send(ErrorBody("null", "out of memory"));
  } catch (...) {
    return Send(ErrorBody("null", "internal error"));
  }
}

bool CNativeSession::HandleRequest(FrameBytes& body) {
  if (broken_) {
    // Swapping with an empty temporary releases the frame in every path, including a broken
    // connection and both exception handlers, so the request bytes are not kept past the call.
    FrameBytes().swap(body);
    return false;
  }
  try {
    JsonValue request;
    std::string error;
    const bool parsed = ParseJson(body.data(), body.size(), &request, &error);
    FrameBytes().swap(body);  // wiped by its allocator
    return Serve(parsed, error, request);
  } catch (const std::bad_alloc&) {
    FrameBytes().swap(body);
    return Send(ErrorBody("null", "out of memory"));
  } catch (...) {
    FrameBytes().swap(body);
    return Send(ErrorBody("null", "internal error"));
  }
}

bool CNativeSession::Serve(bool parsed, const std::string& error, JsonValue& request) {
  try {
    // Each failed check sends its own error reply and ends the request; the id stays "null" until
    // IdText has accepted one.
    if (!parsed) return Send(ErrorBody("null", "malformed JSON: " + error));
    if (request.type != JsonValue::kObject)
      return Send(ErrorBody("null", "a request must be a JSON object"));

    std::string idText;
    if (!IdText(request.Find("id"), &idText))
      return Send(ErrorBody("null", "the request id must be an integer"));

    std::string refusal;
    if (!AcceptOrigin(request, idText, &refusal)) {
      if (log_) log_->Write("request " + idText + " refused: its origin is missing, malformed or not allowed");
      return Send(refusal);
    }

    const JsonValue* method = request.Find("method");
    if (!method || method->type != JsonValue::kString)
      return Send(ErrorBody(idText, "the method must be a string"));
    MethodId id;
    if (!FindMethodByName(method->text, &id))
      return Send(ErrorBody(idText, "unknown method " + QuoteForMessage(method->text)));

    const JsonValue* args = request.Find("args");
    if (args && args->type != JsonValue::kArray)
      return Send(ErrorBody(idText, "args must be an array"));

    // The request is not needed after this: its strings move into the
    // arguments instead of being copied.
    WipedArgs converted;
    if (args) {
      // Find returns a const pointer into request, which Serve holds by non-const reference;
      // moving the items lets the argument strings take over their buffers instead of duplicating
      // them.
      std::vector<JsonValue>& items = const_cast<JsonValue*>(args)->items;
      converted.values.reserve(items.size());
      for (JsonValue& a : items) converted.values.push_back(ArgumentFromJson(std::move(a)));
    }

    dispatcher_->SetPageTarget(this);
    ScriptResult r = dispatcher_->Call(id, converted.values);
    WipedText text;
    // The swap moves the result text into a holder that wipes it when Serve returns, whichever
    // branch returns.
    text.text.swap(r.text);
    if (log_) {
      // The method's name is one of the table's; of the result only its
      // code, never its text nor its length (the length of a typed password
      // or an on-screen keyboard's text is a secret's shape).
      log_->Write("request " + idText + " " + GetMethodEntry(id).name +
                  (servedOrigin_.empty() ? std::string() : " from " + servedOrigin_) + ": " +
                  (r.kind == ScriptResult::kText ? ResultForLog(text.text)
                   : r.kind == ScriptResult::kException ? std::string("exception")
                                                        : std::string("no value")));
    }

    // kText replies with the result; kVoid and kUntouched both give {"undefined": true};
    // kException builds its reason from the converted arguments, which are still alive here and
    // are wiped only at scope end.
    switch (r.kind) {
      case ScriptResult::kText: {
        WipedText utf8, reply;
        utf8.text = ToValidUtf8(text.text);
        reply.text = ReplyBody(idText, "result", utf8.text);
        return Send(reply.text);
      }
      case ScriptResult::kVoid:
      case ScriptResult::kUntouched:
        return SendUndefined(idText);
      case ScriptResult::kException:
        return Send(ReplyBody(idText, "exception", ExceptionReason(id, converted.values)));
    }
    return Send(ErrorBody(idText, "internal error"));
  } catch (const std::bad_alloc&) {
    return Send(ErrorBody("null", "out of memory"));
  } catch (...) {
    return Send(ErrorBody("null", "internal error"));
  }
}

void CNativeSession::DeliverWKPEvent(const std::string& reserved, const std::string& keyName,
                                     const std::string& label, int count) {
  try {
    // The label is converted from Windows-1250, while the other strings are only repaired as
    // UTF-8; count is sent as a decimal string, so 1 becomes "1".
    std::string body = "{\"event\":\"componentWKPEvent\",\"args\":[";
    AppendJsonString(body, ToValidUtf8(reserved));
    body += ',';
    AppendJsonString(body, ToValidUtf8(keyName));
    body += ',';
    AppendJsonString(body, Win1250ToUtf8(label));
    body += ',';
    AppendJsonString(body, std::to_string(count));
    body += "]}";
    // An event over the browser's limit is dropped with a note on stderr; nothing is sent to the
    // page in its place.
    if (body.size() > kMaxReplyBytes) {
      std::fprintf(stderr, "quenta-nmhost: componentWKPEvent too large to send (%zu bytes)\n",
                   body.size());
      return;
    }
    Send(body);
  } catch (...) {
    // A page notification that cannot be built is dropped; the call goes on.
  }
}

}  // namespace quenta
