/*
 * Converts dialog units to pixels, builds control definitions and templates, and routes a view's
 * events into a dialog's virtual handlers. A view calls PrepareTemplate to get the template, then
 * DispatchInit to attach itself, then the other Dispatch calls, and finally DispatchDestroy to
 * detach. DoModal hands the logic to the user interface, which drives those calls. Once EndDialog
 * sets ended_, commands, Enter, Escape, close, timer and mouse events are dropped, while paint,
 * item-text and destroy calls still pass. With no view attached, View() returns a view that does
 * nothing.
 */
#include "dialogs/dialog_logic.h"

#include "base/texts.h"

namespace quenta {

namespace {

// Multiplies in 64 bits so value*mul cannot overflow an int, then rounds halves away from zero;
// e.g. 7 units in Y: 7*13=91, (91+4)/8=11, and -7 gives -((91+4)/8)=-11. Expects a positive div.
int MulDivRound(int value, int mul, int div) {
  long long p = static_cast<long long>(value) * mul;
  return static_cast<int>(p >= 0 ? (p + div / 2) / div : -((-p + div / 2) / div));
}

constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;

// Stands in while no window is attached, so the logic never needs to check.
class NullView : public IDialogView {
 public:
  void SetCaption(std::string_view) override {}
  std::string Caption() const override { return {}; }
  Size ClientSize() const override { return {}; }
  void SetClientSize(Size) override {}
  Size WindowSize() const override { return {}; }
  void SetWindowSize(Size) override {}
  FrameMetrics Metrics() const override { return {}; }
  void SetTopmost(bool) override {}
  void EndDialog(int) override {}
  bool HasControl(int) const override { return false; }
  void SetText(int, std::string_view) override {}
  // Empties the output, so a caller reading a secret edit without a window gets an empty text.
  void ReadText(int, SecureText& out) const override { out.clear(); }
  void ShowControl(int, bool) override {}
  bool IsVisible(int) const override { return false; }
  void EnableControl(int, bool) override {}
  bool IsEnabled(int) const override { return false; }
  void MoveControl(int, const Rect&) override {}
  Rect ControlRect(int) const override { return {}; }
  Size ControlClientSize(int) const override { return {}; }
  void SetFocus(int) override {}
  int FocusedControl() const override { return kIdcStatic; }
  void SetIcon(int, int) override {}
  void SetTypingLimit(int, int) override {}
  void SetMasked(int, bool) override {}
  void SetCaretToEnd(int) override {}
  void SetCheck(int, bool) override {}
  bool IsChecked(int) const override { return false; }
  void ClearItems(int) override {}
  int AddItem(int, std::string_view) override { return -1; }
  int ItemCount(int) const override { return 0; }
  void SetCurSel(int, int) override {}
  int CurSel(int) const override { return -1; }
  void AddColumn(int, std::string_view, int) override {}
  void SetColumnWidth(int, int, int) override {}
  int ColumnWidth(int, int) const override { return 0; }
  void DeleteAllRows(int) override {}
  int InsertRow(int, int, std::string_view) override { return -1; }
  void SetCellText(int, int, int, std::string_view) override {}
  std::string CellText(int, int, int) const override { return {}; }
  int RowCount(int) const override { return 0; }
  void SetVirtualRowCount(int, int) override {}
  void SelectRow(int, int, bool) override {}
  std::vector<int> SelectedRows(int) const override { return {}; }
  void SetRange(int, int, int) override {}
  void SetPos(int, int) override {}
  int Pos(int) const override { return 0; }
  void ShowScrollBars(int, bool, bool) override {}
  Size MeasureText(int, std::string_view) const override { return {}; }
  int LineHeight(int) const override { return 0; }
  int FitWidth(int) const override { return 0; }
  void SetTimer(int, int) override {}
  void KillTimer(int) override {}
  IDrawSurface* BackBuffer(Size) override { return nullptr; }
  void Repaint() override {}
};

// It keeps no state, so one shared instance serves every dialog.
NullView g_nullView;

}  // namespace

// A horizontal unit is a quarter of the base width; e.g. 250 units: 250*6=1500, (1500+2)/4=375
// pixels.
int DluToPixelsX(int dlu) { return MulDivRound(dlu, kBaseUnitX, 4); }
int DluToPixelsY(int dlu) { return MulDivRound(dlu, kBaseUnitY, 8); }

Rect DluRect(int x, int y, int width, int height) {
  // Position and size are converted separately, so Right() can differ by a pixel from converting
  // x+width.
  return Rect{DluToPixelsX(x), DluToPixelsY(y), DluToPixelsX(width), DluToPixelsY(height)};
}

ControlDef Control(int id, ControlKind kind, Rect rect, std::string text, unsigned style,
                   int iconId, std::string tip) {
  ControlDef c;
  c.id = id;
  c.kind = kind;
  c.rect = rect;
  c.text = std::move(text);
  c.style = style;
  c.iconId = iconId;
  c.tip = std::move(tip);
  return c;
}

DialogTemplate MakeTemplate(int resourceId, int widthDlu, int heightDlu,
                            std::vector<ControlDef> controls) {
  DialogTemplate t;
  t.resourceId = resourceId;
  // Only the width and height of the converted frame are kept as the client size.
  const Rect frame = DluRect(0, 0, widthDlu, heightDlu);
  t.clientSize = {frame.width, frame.height};
  t.controls = std::move(controls);
  return t;
}

CDialogLogic::CDialogLogic(int resourceId) : resourceId_(resourceId) {}

CDialogLogic::~CDialogLogic() = default;

int CDialogLogic::DoModal(IUserInterface& ui) {
  ui_ = &ui;
  ended_ = false;
  // Reads as cancelled until RunDialog returns; ui_ keeps pointing at ui afterwards, so later
  // MessageBox calls still go there.
  endValue_ = kIdCancel;
  endValue_ = ui.RunDialog(*this);
  return endValue_;
}

const DialogTemplate& CDialogLogic::PrepareTemplate() {
  // Rebuilt on every call so its texts follow the current language; a template with resourceId 0
  // takes the constructor's id.
  template_ = CreateTemplate();
  if (template_.resourceId == 0) template_.resourceId = resourceId_;
  return template_;
}

void CDialogLogic::DispatchInit(IDialogView* view) {
  view_ = view;
  // Resetting the end state lets the same object be shown again after an earlier run.
  ended_ = false;
  endValue_ = kIdCancel;
  OnInitDialog();
}

void CDialogLogic::DispatchCommand(int id, Notify code) {
  // Events that arrive after EndDialog, before the window goes, cannot run a handler a second
  // time.
  if (ended_) return;
  if (code == Notify::kClicked && id == kIdcOk) {
    OnOK();
  } else if (code == Notify::kClicked && id == kIdcCancel) {
    OnCancel();
  } else {
    OnCommand(id, code);
  }
}

void CDialogLogic::DispatchEnter() {
  if (ended_) return;
  int defaultId = kIdcOk;
  // The first control with kStyleDefault in tab order wins; without one, defaultId stays kIdcOk.
  for (const ControlDef& c : template_.controls) {
    if ((c.style & kStyleDefault) != 0) {
      defaultId = c.id;
      break;
    }
  }
  // A default button that exists must be usable; without one Enter means IDOK.
  if (View().HasControl(defaultId) &&
      (!View().IsEnabled(defaultId) || !View().IsVisible(defaultId)))
    return;
  DispatchCommand(defaultId, Notify::kClicked);
}

// Goes through DispatchCommand, so Escape reaches OnCancel and is dropped once the dialog has
// ended.
void CDialogLogic::DispatchEscape() { DispatchCommand(kIdcCancel, Notify::kClicked); }

void CDialogLogic::DispatchClose() {
  if (!ended_) OnClose();
}

void CDialogLogic::DispatchTimer(int timerId) {
  if (!ended_) OnTimer(timerId);
}

// Not gated on ended_: an ended window may still paint or ask for virtual rows until it is
// destroyed.
void CDialogLogic::DispatchPaint() { OnPaint(); }

void CDialogLogic::DispatchMouse(const MouseEvent& e) {
  if (!ended_) OnMouse(e);
}

std::string CDialogLogic::DispatchGetItemText(int id, int row, int column) {
  return OnGetItemText(id, row, column);
}

void CDialogLogic::DispatchDestroy() {
  OnDestroy();
  // Cleared only after OnDestroy, so that handler can still use the real view; afterwards View()
  // gives the null view.
  view_ = nullptr;
}

void CDialogLogic::OnOK() { EndDialog(kIdOk); }

void CDialogLogic::OnCancel() { EndDialog(kIdCancel); }

void CDialogLogic::OnClose() { OnCancel(); }

IDialogView& CDialogLogic::View() { return view_ ? *view_ : g_nullView; }

void CDialogLogic::EndDialog(int result) {
  // Only the first call counts; later calls keep the first result and do not reach the view again.
  if (ended_) return;
  ended_ = true;
  endValue_ = result;
  View().EndDialog(result);
}

int CDialogLogic::MessageBox(int textId, int captionId, MsgIcon icon, MsgButtons buttons) {
  MessageRequest r;
  r.textId = textId;
  r.text = LoadText(textId);
  if (captionId != 0) r.caption = LoadText(captionId);
  r.icon = icon;
  r.buttons = buttons;
  // Goes to Ui(), DoModal's or SetUi's interface, not to the view, so a message box also works
  // without a window.
  return Ui().ShowMessage(r);
}

}  // namespace quenta
