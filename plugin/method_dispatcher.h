// Runs a page call through its method-table entry: checks and converts the
// arguments, keeps calls from re-entering the engine, and lets the entry's
// handler make the engine call and word the result. Knows nothing of the
// transport: the NPAPI object and the native messaging host both come
// through here. The engine belongs to whoever made the dispatcher and must
// outlive it.
#pragma once

#include <vector>

#include "operations/keys_storage_comp.h"
#include "plugin/method_table.h"
#include "plugin/script_value.h"

namespace quenta {

class CMethodDispatcher {
 public:
  explicit CMethodDispatcher(CKeysStorageComp& engine);
  ~CMethodDispatcher();
  CMethodDispatcher(const CMethodDispatcher&) = delete;
  CMethodDispatcher& operator=(const CMethodDispatcher&) = delete;

  // Runs the method. An argument count or type mismatch gives an exception
  // result and does not reach the engine. The engine is not built for
  // re-entry: a call that arrives while an earlier call of this dispatcher
  // is still running (a modal dialog is open) gets the plain code 603 and
  // changes nothing.
  ScriptResult Call(MethodId method, const std::vector<ScriptValue>& args);

  // Where page callbacks raised during a call go.
  void SetPageTarget(IPageTarget* target) { engine_.PageCallback().SetTarget(target); }
  CKeysStorageComp& Engine() { return engine_; }

 private:
  CKeysStorageComp& engine_;
  bool busy_ = false;
};

}  // namespace quenta
