/*
 * Builds the NPClass the browser uses to drive the page's scriptable object: each table callback
 * casts the NPObject back to ScriptablePluginObjectBase and calls its virtual method. Invoke
 * matches the identifier against the method identifiers fetched when the object was built,
 * converts the arguments to ScriptValues, and runs them through the dispatcher over the object's
 * own engine. It then maps the ScriptResult back to an NPVariant; the converted argument strings
 * are wiped when Invoke returns.
 */
#include "plugin/npapi/scriptable_object.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "plugin/npapi/browser.h"
#include "plugin/npapi/module_services.h"
#include "plugin/npapi/plugin_instance.h"

namespace quenta {

namespace {

// The cast holds because Allocate creates every object of this class as a ScriptablePluginObject.
ScriptablePluginObjectBase* Full(NPObject* obj) {
  return static_cast<ScriptablePluginObjectBase*>(obj);
}

NPObject* NP_CALLBACK Allocate(NPP npp, NPClass*) {
  // A failed allocation yields null, which the browser takes as a failed creation;
  // GetScriptableObject then returns null.
  ScriptablePluginObject* obj = new (std::nothrow) ScriptablePluginObject(npp);
  return obj;
}
// The virtual base destructor makes this delete run ScriptablePluginObject's destructor.
void NP_CALLBACK Deallocate(NPObject* obj) { delete Full(obj); }
void NP_CALLBACK Invalidate(NPObject* obj) { Full(obj)->Invalidate(); }
bool NP_CALLBACK HasMethod(NPObject* obj, NPIdentifier name) { return Full(obj)->HasMethod(name); }
bool NP_CALLBACK Invoke(NPObject* obj, NPIdentifier name, const NPVariant* args, uint32_t n,
                        NPVariant* result) {
  return Full(obj)->Invoke(name, args, n, result);
}
bool NP_CALLBACK InvokeDefault(NPObject* obj, const NPVariant* args, uint32_t n,
                               NPVariant* result) {
  return Full(obj)->InvokeDefault(args, n, result);
}
bool NP_CALLBACK HasProperty(NPObject* obj, NPIdentifier name) {
  return Full(obj)->HasProperty(name);
}
bool NP_CALLBACK GetProperty(NPObject* obj, NPIdentifier name, NPVariant* result) {
  return Full(obj)->GetProperty(name, result);
}
bool NP_CALLBACK SetProperty(NPObject* obj, NPIdentifier name, const NPVariant* value) {
  return Full(obj)->SetProperty(name, value);
}
bool NP_CALLBACK RemoveProperty(NPObject* obj, NPIdentifier name) {
  return Full(obj)->RemoveProperty(name);
}
bool NP_CALLBACK Enumerate(NPObject* obj, NPIdentifier** ids, uint32_t* count) {
  return Full(obj)->Enumerate(ids, count);
}
bool NP_CALLBACK Construct(NPObject* obj, const NPVariant* args, uint32_t n, NPVariant* result) {
  return Full(obj)->Construct(args, n, result);
}

// The initialisers follow the NPClass field order: version, allocate, deallocate, invalidate,
// hasMethod, invoke, invokeDefault, hasProperty, getProperty, setProperty, removeProperty,
// enumerate, construct.
NPClass g_class = {
    NP_CLASS_STRUCT_VERSION, Allocate,    Deallocate,  Invalidate,     HasMethod,
    Invoke,                  InvokeDefault, HasProperty, GetProperty,  SetProperty,
    RemoveProperty,          Enumerate,   Construct,
};

// Objects become a bare ScriptValue::Object that keeps no reference to the page object; void and
// any unlisted type become Void. A string with no characters or length zero becomes empty.
ScriptValue FromVariant(const NPVariant& v) {
  switch (v.type) {
    case NPVariantType_Null: return ScriptValue::Null();
    case NPVariantType_Bool: return ScriptValue::Bool(v.value.boolValue);
    case NPVariantType_Int32: return ScriptValue::Int(v.value.intValue);
    case NPVariantType_Double: return ScriptValue::Double(v.value.doubleValue);
    case NPVariantType_String: {
      const NPString& s = v.value.stringValue;
      return ScriptValue::String(s.UTF8Characters && s.UTF8Length
                                     ? std::string(s.UTF8Characters, s.UTF8Length)
                                     : std::string());
    }
    case NPVariantType_Object: return ScriptValue::Object();
    default: return ScriptValue::Void();
  }
}

// Hands a text to the browser in a buffer of its own allocator.
bool SetStringResult(const std::string& text, NPVariant* result) {
  // Empty text still allocates one byte, so a null return always means failure; for "" the variant
  // gets a one-byte buffer and length 0.
  uint32_t n = static_cast<uint32_t>(text.size());
  char* buf = static_cast<char*>(NPN_MemAlloc(n ? n : 1));
  if (!buf) return false;
  if (n) std::memcpy(buf, text.data(), n);
  STRINGN_TO_NPVARIANT(buf, n, *result);
  return true;
}

// Wipes and drops the argument copies whatever happens.
struct WipedArgs {
  std::vector<ScriptValue> values;
  // Runs on every exit from Invoke, including an exception from the dispatcher.
  ~WipedArgs() {
    for (ScriptValue& v : values)
      if (!v.stringValue.empty()) SecureWipe(&v.stringValue[0], v.stringValue.size());
  }
};

}  // namespace

// Entry i of ids_ is the browser identifier of the method-table name for MethodId i.
CMethodIds::CMethodIds() {
  for (int i = 0; i < kMethodCount; ++i)
    ids_[i] = NPN_GetStringIdentifier(GetMethodEntry(static_cast<MethodId>(i)).name);
}

bool CMethodIds::Match(NPIdentifier name, MethodId* method) const {
  if (!name) return false;
  // The first method in kDispatchOrder whose identifier equals name wins.
  for (MethodId m : kDispatchOrder) {
    if (ids_[static_cast<int>(m)] == name) {
      *method = m;
      return true;
    }
  }
  return false;
}

ScriptablePluginObject::ScriptablePluginObject(NPP npp)
    : ScriptablePluginObjectBase(npp),
      engine_(new CKeysStorageComp(ModuleEngineServices())),
      dispatcher_(new CMethodDispatcher(*engine_)) {
  std::printf("ScriptablePluginObject\n");
  std::fflush(stdout);
}

ScriptablePluginObject::~ScriptablePluginObject() = default;

NPClass* ScriptablePluginObject::Class() { return &g_class; }

// True for any non-null name; a name outside the table fails later, when Invoke returns false.
bool ScriptablePluginObject::HasMethod(NPIdentifier name) { return name != nullptr; }

bool ScriptablePluginObject::Invoke(NPIdentifier name, const NPVariant* args, uint32_t argCount,
                                    NPVariant* result) {
  try {
    // Set on every call, since SetOwner can change the owner, to null once the record is
    // destroyed.
    dispatcher_->SetPageTarget(owner_);
    MethodId method;
    if (!ids_.Match(name, &method)) return false;
    // A non-zero count with no array is rejected before any argument is read.
    if (argCount && !args) return false;

    WipedArgs converted;
    converted.values.reserve(argCount);
    for (uint32_t i = 0; i < argCount; ++i) converted.values.push_back(FromVariant(args[i]));

    ScriptResult r = dispatcher_->Call(method, converted.values);

    // kException answers false to the browser; kUntouched leaves result as the browser passed it.
    switch (r.kind) {
      case ScriptResult::kException:
        return false;
      case ScriptResult::kVoid:
        if (result) VOID_TO_NPVARIANT(*result);
        return true;
      case ScriptResult::kUntouched:
        return true;
      case ScriptResult::kText:
        // A text result needs a result slot; without one the call fails.
        return result && SetStringResult(r.text, result);
    }
    return false;
  } catch (...) {
    return false;
  }
}

// The arguments are ignored and the answer is always this fixed text.
bool ScriptablePluginObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant* result) {
  std::printf("ScriptablePluginObject default method called!\n");
  std::fflush(stdout);
  return result && SetStringResult("default method return val", result);
}

bool ScriptablePluginObject::HasProperty(NPIdentifier) { return false; }

// No property is reported, yet a read of any name succeeds with void.
bool ScriptablePluginObject::GetProperty(NPIdentifier, NPVariant* result) {
  if (result) VOID_TO_NPVARIANT(*result);
  return true;
}

}  // namespace quenta
