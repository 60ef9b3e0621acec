// The dialog foundation: how a view's events reach the logic (OK, Cancel,
// Enter, Escape, the close box, commands after the end), message boxes
// through the user interface seam, and running without any display.
#include "dialogs/dialog_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/texts.h"
#include "tests/support/scripted_ui.h"

namespace {

using namespace quenta;
using quenta_test::ScriptedDialog;
using quenta_test::ScriptedUi;

// Control ids of SampleDlg. They appear in the expected event strings, so "command 537 0" is a
// click on kRadioB.
constexpr int kName = 210;
constexpr int kApply = 300;
constexpr int kRadioA = 217;
constexpr int kRadioB = 537;
constexpr int kList = 203;
constexpr int kChoice = 208;
constexpr int kTimer = 101;

// A dialog with one control of most kinds that records what reached it.
class SampleDlg : public CDialogLogic {
 public:
  SampleDlg() : CDialogLogic(999) {}

  // Every overridden hook appends here in call order, and the tests compare whole sequences.
  std::vector<std::string> events;
  // When set, OnCancel records the event but skips the base call, so Cancel never ends the dialog.
  bool refuseCancel = false;
  bool defaultDisabled = false;
  // Holds what MessageBox returned when the Apply button was clicked.
  int messageAnswer = 0;

 protected:
  DialogTemplate CreateTemplate() override {
    DialogTemplate t;
    t.caption = "Sample";
    t.clientSize = {300, 200};
    // Stacks controls 20 units apart in insertion order. The third control added gets a rect top
    // of 10 + 20 * 2 = 50.
    auto add = [&t](int id, ControlKind kind, unsigned style = kStyleNone) {
      ControlDef c;
      c.id = id;
      c.kind = kind;
      c.style = style;
      c.rect = {10, 10 + 20 * static_cast<int>(t.controls.size()), 100, 18};
      t.controls.push_back(c);
    };
    add(kName, ControlKind::kEdit);
    // kStyleGroup on the first radio button starts the group, so clicking kRadioB unchecks
    // kRadioA.
    add(kRadioA, ControlKind::kRadioButton, kStyleGroup);
    add(kRadioB, ControlKind::kRadioButton);
    add(kChoice, ControlKind::kDropDownList);
    add(kList, ControlKind::kListView, kStyleMultiSelect);
    add(kApply, ControlKind::kPushButton);
    // kStyleDefault makes this the button that Enter presses.
    add(kIdcOk, ControlKind::kPushButton, kStyleDefault);
    add(kIdcCancel, ControlKind::kPushButton);
    return t;
  }
  // The list gets two rows and the drop-down two items, so index 1 is the last valid choice in the
  // control test.
  void OnInitDialog() override {
    events.push_back("init");
    View().SetCheck(kRadioA, true);
    View().AddItem(kChoice, "one");
    View().AddItem(kChoice, "two");
    View().AddColumn(kList, "Name", 80);
    View().InsertRow(kList, 0, "r0");
    View().InsertRow(kList, 1, "r1");
    View().SetTimer(kTimer, 100);
    if (defaultDisabled) View().EnableControl(kIdcOk, false);
  }
  void OnOK() override {
    events.push_back("ok");
    CDialogLogic::OnOK();
  }
  void OnCancel() override {
    events.push_back("cancel");
    if (!refuseCancel) CDialogLogic::OnCancel();
  }
  // The close box case expects "close" followed by "cancel", so the base handler routes closing
  // through OnCancel.
  void OnClose() override {
    events.push_back("close");
    CDialogLogic::OnClose();
  }
  // The notify code is recorded as a number. The control test expects 0 for a button click, 1 for
  // edit changes and 2 for selection changes.
  void OnCommand(int id, Notify code) override {
    events.push_back("command " + std::to_string(id) + " " + std::to_string(static_cast<int>(code)));
    if (id == kApply) messageAnswer = MessageBox(246, kTextMessageTitle, MsgIcon::kQuestion, MsgButtons::kYesNo);
  }
  // Killing the timer here is why a second Tick in the timer case returns false.
  void OnTimer(int id) override {
    events.push_back("timer " + std::to_string(id));
    View().KillTimer(id);
  }
  void OnDestroy() override { events.push_back("destroy"); }
};

// Scripts queued on ui_ act on the dialog while DoModal runs, and ui_ records the dialogs and
// message boxes it saw.
class DialogLogic : public ::testing::Test {
 protected:
  ScriptedUi ui_;
  SampleDlg dlg_;
};

TEST_F(DialogLogic, EventsReachTheLogicAsTheDialogManagerRoutesThem) {
  struct Case {
    const char* what;
    std::function<void(ScriptedDialog&)> act;
    int end;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"OK button", [](ScriptedDialog& d) { d.Click(kIdcOk); }, kIdOk, {"init", "ok", "destroy"}},
      {"Cancel button", [](ScriptedDialog& d) { d.Click(kIdcCancel); }, kIdCancel, {"init", "cancel", "destroy"}},
      {"Enter presses the default button", [](ScriptedDialog& d) { d.PressEnter(); }, kIdOk, {"init", "ok", "destroy"}},
      {"Escape is Cancel", [](ScriptedDialog& d) { d.PressEscape(); }, kIdCancel, {"init", "cancel", "destroy"}},
      {"close box", [](ScriptedDialog& d) { d.CloseBox(); }, kIdCancel, {"init", "close", "cancel", "destroy"}},
      {"nothing after the end", [](ScriptedDialog& d) {
         // Once the dialog has ended, clicks and timer ticks are refused and reach no handler.
         d.Click(kIdcOk);
         EXPECT_FALSE(d.Click(kApply));
         EXPECT_FALSE(d.Tick(kTimer));
       }, kIdOk, {"init", "ok", "destroy"}},
      {"a timer fires while it runs", [](ScriptedDialog& d) {
         EXPECT_EQ(d.TimerPeriod(kTimer), 100);
         d.Tick(kTimer);
         EXPECT_FALSE(d.Tick(kTimer));  // killed by the handler
         d.Click(kIdcOk);
       }, kIdOk, {"init", "timer 101", "ok", "destroy"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh dialog for each case keeps the event lists from mixing.
    SampleDlg dlg;
    ui_.scripts.push_back(c.act);
    EXPECT_EQ(dlg.DoModal(ui_), c.end);
    // EndValue must agree with what DoModal returned.
    EXPECT_EQ(dlg.EndValue(), c.end);
    EXPECT_EQ(dlg.events, c.events);
  }
}

TEST_F(DialogLogic, DisabledOrHiddenControlsTakeNoInput) {
  dlg_.defaultDisabled = true;
  ui_.scripts.push_back([](ScriptedDialog& d) {
    // A disabled OK button takes no click, and Enter reaches the dialog but does not fire the
    // disabled default.
    EXPECT_FALSE(d.Click(kIdcOk));
    EXPECT_TRUE(d.PressEnter());  // reaches the dialog, which ignores it
    EXPECT_FALSE(d.Ended());
    // A hidden control refuses typing just as a disabled one refuses clicks.
    d.ShowControl(kName, false);
    EXPECT_FALSE(d.Type(kName, "x"));
    d.Click(kIdcCancel);
  });
  EXPECT_EQ(dlg_.DoModal(ui_), kIdCancel);
  EXPECT_EQ(dlg_.events, (std::vector<std::string>{"init", "cancel", "destroy"}));
}

TEST_F(DialogLogic, ControlsBehaveAsTheUserSeesThem) {
  ui_.scripts.push_back([](ScriptedDialog& d) {
    EXPECT_TRUE(d.Checked(kRadioA));
    d.Click(kRadioB);
    EXPECT_FALSE(d.Checked(kRadioA));
    EXPECT_TRUE(d.Checked(kRadioB));
    EXPECT_TRUE(d.Choose(kChoice, 1));
    // Out-of-range choices and rows return false and send no command. So only one selection event
    // each is expected for kChoice and kList.
    EXPECT_FALSE(d.Choose(kChoice, 2));
    EXPECT_EQ(d.CurSel(kChoice), 1);
    EXPECT_TRUE(d.SelectRows(kList, {0, 1}));
    EXPECT_EQ(d.SelectedRows(kList), (std::vector<int>{0, 1}));
    EXPECT_FALSE(d.SelectRows(kList, {2}));
    d.Type(kName, "abc");
    d.Replace(kName, "d");
    EXPECT_EQ(d.Text(kName), "d");
    d.Click(kIdcOk);
  });
  dlg_.DoModal(ui_);
  // Type and Replace each send one change notification for kName.
  const std::vector<std::string> expected = {
      "init", "command 537 0", "command 208 2", "command 203 2", "command 210 1",
      "command 210 1", "ok", "destroy"};
  EXPECT_EQ(dlg_.events, expected);
}

TEST_F(DialogLogic, MessageBoxesGoThroughTheUserInterface) {
  // Language 1 makes text id 246 resolve to "Password too short". The language is switched back to
  // 0 after the run because the setting outlives the test.
  SelectLanguage(1);
  // Queued answers are what the scripted interface returns from a message box, here kIdYes.
  ui_.answers.push_back(kIdYes);
  ui_.scripts.push_back([](ScriptedDialog& d) {
    d.Click(kApply);
    d.Click(kIdcOk);
  });
  dlg_.DoModal(ui_);
  SelectLanguage(0);
  ASSERT_EQ(ui_.messages.size(), 1u);
  const MessageRequest& m = ui_.messages[0];
  EXPECT_EQ(m.textId, 246);
  EXPECT_EQ(m.text, "Password too short");
  EXPECT_FALSE(m.caption.empty());
  EXPECT_EQ(m.icon, MsgIcon::kQuestion);
  EXPECT_EQ(m.buttons, MsgButtons::kYesNo);
  EXPECT_EQ(dlg_.messageAnswer, kIdYes);
}

TEST_F(DialogLogic, UnscriptedAndStubbornDialogsAreClosedFromOutside) {
  // With no script, the dialog is closed from outside with kIdCancel. It is not marked forced
  // because its Cancel handler ends it normally.
  EXPECT_EQ(dlg_.DoModal(ui_), kIdCancel);
  EXPECT_FALSE(ui_.dialogs.back().scripted);
  EXPECT_FALSE(ui_.dialogs.back().forced);

  SampleDlg stubborn;
  stubborn.refuseCancel = true;
  // A dialog that refuses Cancel is forced closed, still ends with kIdCancel, and still gets
  // OnDestroy.
  EXPECT_EQ(stubborn.DoModal(ui_), kIdCancel);
  EXPECT_TRUE(ui_.dialogs.back().forced);
  EXPECT_EQ(stubborn.events.back(), "destroy");
}

TEST(DialogWithoutDisplay, ConsoleFallbackCancelsWithoutInitialising) {
  SampleDlg dlg;
  // The console interface answers kIdCancel without calling OnInitDialog, so no event is recorded
  // at all.
  EXPECT_EQ(dlg.DoModal(ConsoleUi()), kIdCancel);
  EXPECT_TRUE(dlg.events.empty());
  EXPECT_EQ(ConsoleUi().PrintPage(PrintRequest()), kPrintCancelled);
}

TEST(DialogUnits, MapLikeTheDialogManager) {
  // The expected values fit horizontal units times 6/4 and vertical units times 13/8, rounded to
  // nearest. For example, 7 * 6 / 4 = 10.5 gives 11, and 63 * 13 / 8 = 102.375 gives 102.
  EXPECT_EQ(DluRect(0, 0, 200, 63), (Rect{0, 0, 300, 102}));
  EXPECT_EQ(DluRect(7, 7, 186, 8), (Rect{11, 11, 279, 13}));
}

}  // namespace
