/*
 * Runs one page call: looks up its table entry, converts the arguments, refuses engine methods
 * while another call is running, and turns any exception into an exception result.
 */
#include "plugin/method_dispatcher.h"

#include <new>
#include <string>
#include <utility>

#include "base/result_codes.h"

namespace quenta {

CMethodDispatcher::CMethodDispatcher(CKeysStorageComp& engine) : engine_(engine) {}
CMethodDispatcher::~CMethodDispatcher() = default;

ScriptResult CMethodDispatcher::Call(MethodId method, const std::vector<ScriptValue>& argv) {
  try {
    const MethodEntry& entry = GetMethodEntry(method);
    MethodArgs args;
    if (!ConvertArguments(entry, argv, args)) return ScriptResult::Exception();
    // Arguments are checked before the busy test, so a malformed call fails the same way whether
    // or not another call is running.
    if (entry.answersWhileBusy) return entry.run(engine_, args);
    if (busy_) return ScriptResult::Text(std::to_string(kErrBusy));
    struct BusyScope {
      bool& flag;
      explicit BusyScope(bool& f) : flag(f) { flag = true; }
      ~BusyScope() { flag = false; }
    } busyScope(busy_);
    return entry.run(engine_, args);
  } catch (const std::bad_alloc&) {
    return ScriptResult::Exception();  // out of memory: the call fails
  } catch (...) {
    return ScriptResult::Exception();
  }
}

}  // namespace quenta
