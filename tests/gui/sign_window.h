// What the sign dialog's real-window tests share: the wx interface of
// GuiTest, a software key in the bank-repository format, the user's own
// configuration folder, the machine's device components and the engine.
#pragma once

#include <string>

#include "base/result_codes.h"
#include "base/texts.h"
#include "operations/engine_defaults.h"
#include "operations/keys_storage_comp.h"
#include "tests/gui/gui_support.h"
#include "tests/unit/sign_test_support.h"

namespace quenta_gui {

class SignWindowTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(key_.Make(keys_.path(), "a", 1024));
    components_.Set(true, true);
  }
  void TearDown() override {
    quenta::SelectLanguage(0);
    GuiTest::TearDown();
  }

  // The key as K1 under a display label.
  void AddKey(const std::string& label = "Klucz firmowy") {
    ASSERT_EQ(engine_.SetKey("K1", quenta_test::ToHex(label).c_str(), key_.RepositoryData().c_str(), 0),
              quenta::kOk);
  }
  static bool Shown(quenta::WxDialogView& v, int id) {
    wxWindow* w = v.ControlWindow(id);
    return w && w->IsShown();
  }

  quenta_test::TempDir home_, keys_, work_;
  quenta_test::ScopedEnv config_{"XDG_CONFIG_HOME", home_.path()};
  quenta_test::MachineComponents components_;
  quenta_test::SignKey key_;
  quenta::CKeysStorageComp engine_{quenta::DefaultEngineServices(ui_)};
};

}  // namespace quenta_gui
