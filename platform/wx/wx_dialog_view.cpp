/*
 * Builds a wx dialog from a DialogTemplate and passes its events to a CDialogLogic, which then
 * drives the window through the view's methods by control id. The constructor creates the controls
 * in an order that puts each moved label right before the field it names. It then relates labels
 * to fields, assigns access keys, fits buttons to their text and binds events that become
 * DispatchCommand calls. Run calls DispatchInit and shows the window modally unless EndDialog has
 * already run; afterwards it stops the timers, empties masked edits and calls DispatchDestroy. An
 * owner-drawn dialog paints through an off-screen bitmap that the logic draws into during
 * DispatchPaint and that OnPaint then copies to the window.
 */
#include "platform/wx/wx_dialog_view.h"

#include <algorithm>
#include <cctype>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/wx/native_toolkit.h"
#include "platform/wx/report_list.h"
#include "platform/wx/wx_icons.h"
#include "platform/wx/wx_text.h"

namespace quenta {

namespace {

// The dialogs now inside Run, with the innermost last. Run adds its own entry and erases it when
// done, so nested modal dialogs unwind in order and Innermost returns the back entry.
std::vector<WxDialogView*> g_running;

// What a drop-down list needs beside its text: the frame, the padding and
// the button with the arrow.
constexpr int kDropDownChrome = 44;

// Both single-line edits and multi-line text boxes keep their text in the wx control rather than
// in Control::text.
bool IsEditKind(ControlKind k) { return k == ControlKind::kEdit || k == ControlKind::kTextBox; }

// Draws into the off-screen bitmap.
class WxDrawSurface : public IDrawSurface {
 public:
  // The surface holds a reference to the view's memory DC, so it must not outlive that DC.
  explicit WxDrawSurface(wxMemoryDC& dc) : dc_(dc) { dc_.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT); }
  void Fill(const Rect& r, Rgb c) override {
    dc_.SetPen(*wxTRANSPARENT_PEN);
    dc_.SetBrush(wxBrush(wxColour(c.r, c.g, c.b)));
    dc_.DrawRectangle(r.x, r.y, r.width, r.height);
  }
  // Fewer than two points draw nothing. Projecting caps carry each end half the pen width past its
  // last point, and mitre joins keep the corners sharp.
  void Polyline(const Point* points, std::size_t count, Rgb c, int width) override {
    if (count < 2) return;
    std::vector<wxPoint> pts;
    pts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) pts.emplace_back(points[i].x, points[i].y);
    wxPen pen(wxColour(c.r, c.g, c.b), width);
    pen.SetCap(wxCAP_PROJECTING);
    pen.SetJoin(wxJOIN_MITER);
    dc_.SetPen(pen);
    dc_.DrawLines(static_cast<int>(pts.size()), pts.data());
  }
  void SetFont(const FontDef& f) override {
    // A character height in pixels, as the font is described.
    const double points = f.pixelHeight * 72.0 / std::max(1, dc_.GetPPI().y);
    dc_.SetFont(FontFor(f.face, points, f.bold));
  }
  void Text(int x, int y, std::string_view text, Rgb c) override {
    // The mode is set again before every string, so the text never paints a background box,
    // whatever was done to the DC since the constructor.
    dc_.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc_.SetTextForeground(wxColour(c.r, c.g, c.b));
    dc_.DrawText(ToWx(text), x, y);
  }

 private:
  wxMemoryDC& dc_;
};

// The strip a bevel line is drawn in: it takes no focus (the keyboard
// would stop on an empty, nameless place).
class Band : public wxWindow {
 public:
  Band(wxWindow* parent, const wxPoint& pos, const wxSize& size) : wxWindow(parent, wxID_ANY, pos, size) {}
  bool AcceptsFocus() const override { return false; }
  bool AcceptsFocusFromKeyboard() const override { return false; }
};

wxPoint ToPoint(const Rect& r) { return wxPoint(r.x, r.y); }
// Sizes are kept at least 1x1, so a template rectangle of zero or negative width still makes a
// window: a width of 0 becomes 1.
wxSize ToSize(const Rect& r) { return wxSize(std::max(1, r.width), std::max(1, r.height)); }

}  // namespace

// Tries the template's face, then the same face without a trailing " CE", then two common sans
// faces, and takes the first that FaceAvailable accepts. "Arial CE" tries "Arial CE", then
// "Arial", then the fallbacks. The suffix is only cut from a face longer than it. If no face is
// found, a Swiss family font is used. The encoding always comes from TextFontEncoding.
wxFont FontFor(const std::string& face, double points, bool bold) {
  std::vector<wxString> candidates;
  if (!face.empty()) {
    candidates.push_back(ToWx(face));
    const std::string suffix = " CE";
    if (face.size() > suffix.size() && face.compare(face.size() - suffix.size(), suffix.size(), suffix) == 0)
      candidates.push_back(ToWx(face.substr(0, face.size() - suffix.size())));
  }
  candidates.push_back(wxT("Liberation Sans"));
  candidates.push_back(wxT("DejaVu Sans"));
  wxString chosen;
  for (const wxString& c : candidates) {
    if (FaceAvailable(c)) {
      chosen = c;
      break;
    }
  }
  wxFontInfo info(points);
  info.Encoding(TextFontEncoding());
  if (!chosen.empty()) info.FaceName(chosen);
  else info.Family(wxFONTFAMILY_SWISS);
  if (bold) info.Bold();
  return wxFont(info);
}

// A close box and system menu come only with closeBox; without them the caption has no close
// button.
WxDialogView::WxDialogView(wxWindow* parent, CDialogLogic& logic, const DialogTemplate& t)
    : wxDialog(parent, wxID_ANY, ToWx(t.caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | (t.closeBox ? (wxSYSTEM_MENU | wxCLOSE_BOX) : 0)),
      logic_(logic),
      resourceId_(t.resourceId),
      ownerDrawn_(t.ownerDrawn) {
  // The font is set before the controls are created, so each control inherits the dialog's font.
  SetFont(FontFor(t.fontFace, t.fontPoints));
  // With wxBG_STYLE_PAINT the background is left to the paint handler, so nothing erases the
  // window before the bitmap is copied onto it.
  if (ownerDrawn_) SetBackgroundStyle(wxBG_STYLE_PAINT);
  // The client size is set before the controls are created, since FitButton compares a button with
  // the client width to choose the way it grows.
  wxDialog::SetClientSize(t.clientSize.width, t.clientSize.height);
  CreateControls(t);
  AnnounceAsDialog(this);

  Bind(wxEVT_CHAR_HOOK, &WxDialogView::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    // A close that can be refused is refused. DispatchClose hands the choice to the logic, which
    // ends the dialog through EndDialog.
    if (e.CanVeto()) e.Veto();
    logic_.DispatchClose();
  });
  Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
    // Only timers still in timers_ reach the logic, so a tick already queued when KillTimer erased
    // its timer is dropped.
    if (timers_.count(e.GetId())) logic_.DispatchTimer(e.GetId());
  });
  if (ownerDrawn_) {
    Bind(wxEVT_PAINT, &WxDialogView::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &WxDialogView::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &WxDialogView::OnMouse, this);
    Bind(wxEVT_LEFT_DCLICK, &WxDialogView::OnMouse, this);
    Bind(wxEVT_MOTION, &WxDialogView::OnMouse, this);
    Bind(wxEVT_LEAVE_WINDOW, &WxDialogView::OnMouse, this);
  }
}

WxDialogView::~WxDialogView() {
  // The timers stop before anything else goes, so none fires into a view being destroyed. The
  // bitmap is taken out of the memory DC before either of them is destroyed.
  for (auto& t : timers_) t.second->Stop();
  timers_.clear();
  if (memoryDc_.IsOk()) memoryDc_.SelectObject(wxNullBitmap);
  // The lists' windows go before the lists that handle their events.
  DestroyChildren();
  lists_.clear();
}

WxDialogView* WxDialogView::Innermost() { return g_running.empty() ? nullptr : g_running.back(); }

void WxDialogView::CreateControls(const DialogTemplate& t) {
  // Which label names which control, by place in the template: the
  // template's list, and a static text directly followed by a field.
  const int n = static_cast<int>(t.controls.size());
  // Gives the template index of the first control with this id. kIdcStatic never matches, because
  // many controls share it, so a LabelFor naming it is dropped.
  auto indexOf = [&t, n](int id) {
    for (int i = 0; i < n; ++i)
      if (id != kIdcStatic && t.controls[static_cast<size_t>(i)].id == id) return i;
    return -1;
  };
  auto isField = [](ControlKind k) {
    return k == ControlKind::kEdit || k == ControlKind::kDropDownList || k == ControlKind::kListView;
  };
  std::vector<std::pair<int, int>> relations;  // label, control
  for (const LabelFor& l : t.labels) {
    const int label = indexOf(l.label), control = indexOf(l.control);
    if (label >= 0 && control >= 0) relations.emplace_back(label, control);
  }
  // The implicit pairs: a static text directly followed by an edit, a drop-down or a list view
  // labels it. Controls [static, edit, button] add the pair (0,1). Such a pair may repeat a
  // LabelFor pair.
  for (int i = 0; i + 1 < n; ++i) {
    if (t.controls[static_cast<size_t>(i)].kind == ControlKind::kStatic &&
        isField(t.controls[static_cast<size_t>(i) + 1].kind))
      relations.emplace_back(i, i + 1);
  }
  // A static label is created directly before the control it names, so
  // that it comes right before it among the window's children (Windows'
  // accessibility names a field by the label before it); labels take no
  // focus, so the tab order stays the template's.
  std::vector<int> pulledBefore(static_cast<size_t>(n), -1);
  std::vector<bool> pulled(static_cast<size_t>(n), false);
  // Only a static label placed after its control in the template is moved, since one already
  // before it needs no move. Each label moves at most once and each control takes at most one
  // moved label; for a second candidate the earlier pair wins.
  for (const auto& [label, control] : relations) {
    if (t.controls[static_cast<size_t>(label)].kind != ControlKind::kStatic || label < control) continue;
    if (pulled[static_cast<size_t>(label)] || pulledBefore[static_cast<size_t>(control)] >= 0) continue;
    pulledBefore[static_cast<size_t>(control)] = label;
    pulled[static_cast<size_t>(label)] = true;
  }
  // Builds the creation order. A template [edit 0, button 1, static 2] with the pair (2,0) gives
  // the order 2, 0, 1.
  std::vector<int> order;
  for (int i = 0; i < n; ++i) {
    if (pulled[static_cast<size_t>(i)]) continue;
    if (pulledBefore[static_cast<size_t>(i)] >= 0) order.push_back(pulledBefore[static_cast<size_t>(i)]);
    order.push_back(i);
  }

  // Indexed by template position rather than creation order, so the pairs can look up their
  // windows; an entry stays null where creation failed.
  std::vector<wxWindow*> windows(static_cast<size_t>(n), nullptr);
  controls_.reserve(t.controls.size());
  for (int i : order) {
    const ControlDef& def = t.controls[static_cast<size_t>(i)];
    Control c;
    c.id = def.id;
    c.kind = def.kind;
    c.style = def.style;
    c.masked = (def.style & kStylePassword) != 0;
    // Only non-edit controls keep their text here, for access keys, labels and ReadText.
    if (!IsEditKind(def.kind)) c.text = def.text;
    // These kinds always get an access key; a static gets one further down only if it labels a
    // control.
    c.takesAccessKey = def.kind == ControlKind::kPushButton || def.kind == ControlKind::kIconButton ||
                       def.kind == ControlKind::kRadioButton || def.kind == ControlKind::kCheckBox;
    c.window = CreateControl(def, c);
    // A kind CreateControl does not handle gives null, and the control is left out of controls_,
    // so Find never returns it.
    if (!c.window) continue;
    windows[static_cast<size_t>(i)] = c.window;
    MakeCompact(c.window);
    c.allBytes = (def.style & kStyleShowAllBytes) != 0;
    if (c.allBytes) KeepScrollBarsOnScreen(c.window);
    if (c.masked) SetEntryMask(c.window, true);
    if (!def.tip.empty()) {
      // An icon button's tip is its name; so is the tip of a field that
      // has no label.
      SetAccessibleName(c.window, ToWx(def.tip));
      if (def.kind == ControlKind::kPushButton || def.kind == ControlKind::kIconButton)
        c.window->SetToolTip(ToWx(def.tip));
    }
    if ((def.style & kStyleHidden) != 0) c.window->Hide();
    if ((def.style & kStyleDisabled) != 0) c.window->Disable();
    controls_.push_back(c);
  }
  // Pairs where either window is missing are skipped. A static that labels a field now takes an
  // access key, and the field's accessible name becomes the label's text, in place of any name a
  // tip gave it above.
  for (const auto& [label, control] : relations) {
    wxWindow* l = windows[static_cast<size_t>(label)];
    wxWindow* w = windows[static_cast<size_t>(control)];
    if (!l || !w) continue;
    RelateLabel(l, w);
    labelled_.emplace_back(l, w);
    for (Control& c : controls_) {
      if (c.window != l) continue;
      if (c.kind == ControlKind::kStatic) c.takesAccessKey = true;
      SetAccessibleName(w, ToWx(c.text));
    }
  }
  for (const Control& c : controls_)
    if (c.kind == ControlKind::kStatic && !c.takesAccessKey) RelateLabel(c.window, nullptr);
  // AssignAccessKeys refits only the buttons whose label it changes, so every button is fitted
  // again here.
  AssignAccessKeys();
  for (Control& c : controls_) FitButton(c);
  for (Control& c : controls_) BindEvents(c);
}

namespace {

// The place of the access key a text marks with "&" ("&&" is a plain "&");
// -1 without one.
int MarkedKey(const std::string& text) {
  // Returns the index of the letter after a single '&'. For "Save && &Quit" the pair "&&" is
  // passed over and 9, the index of 'Q', is returned. A '&' as the last character marks nothing,
  // because the loop stops before it.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<int>(i + 1);
  }
  return -1;
}

// Only ASCII letters and digits qualify, so a byte with its high bit set, as in a multi-byte UTF-8
// character, never becomes a key.
bool IsKeyLetter(char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0 && (ch & 0x80) == 0; }

char KeyOf(char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); }

// A letter of the text no other control of the window uses: a word's first
// letter if one is free, any free letter otherwise; -1 when none is.
int FreeKey(const std::string& text, const std::string& used) {
  // The first pass takes only letters that start a word and the second takes any free letter. For
  // "Open file" with "o" already used, 'O' is taken and 'f' (index 5) is returned. Letters are
  // compared in lower case.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!IsKeyLetter(text[i]) || used.find(KeyOf(text[i])) != std::string::npos) continue;
      const bool wordStart = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
      if (pass == 1 || wordStart) return static_cast<int>(i);
    }
  }
  return -1;
}

// Doubles every '&', so wx shows it as a plain character instead of as a mark: "A&B" becomes
// "A&&B".
std::string EscapeMarks(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '&') out += '&';
    out += ch;
  }
  return out;
}

}  // namespace

// Every label that names a control, every button, radio button and check
// box gets an access key (Alt and the letter): the one its text marks, or
// else a letter of its text that no other control of the window uses, so
// that keys never collide whatever the language.
void WxDialogView::AssignAccessKeys() {
  // Keys the texts mark themselves are gathered first, so a letter picked for an unmarked text
  // never takes one of them, whatever the control order.
  std::string used;
  for (const Control& c : controls_) {
    const int marked = c.takesAccessKey ? MarkedKey(c.text) : -1;
    if (marked >= 0) used += KeyOf(c.text[static_cast<std::size_t>(marked)]);
  }
  for (Control& c : controls_) {
    // Edits, drop-downs and list views show no label of their own, so they get no access key.
    if (IsEditKind(c.kind) || c.kind == ControlKind::kListView || c.kind == ControlKind::kDropDownList)
      continue;
    std::string shown;
    // A control that takes no key shows its text literally, with every '&' doubled.
    if (!c.takesAccessKey || c.text.empty()) {
      shown = EscapeMarks(c.text);
    } else if (MarkedKey(c.text) >= 0) {
      shown = c.text;
    } else {
      // For "Cancel" with "c" already used, no word start is free, so the second pass takes 'a'
      // and the label becomes "C&ancel".
      const int key = FreeKey(c.text, used);
      shown = c.text;
      if (key >= 0) {
        used += KeyOf(c.text[static_cast<std::size_t>(key)]);
        shown.insert(static_cast<std::size_t>(key), 1, '&');
      }
    }
    // Icons, bevel lines and progress bars have no text label to set.
    if (c.kind == ControlKind::kIcon || c.kind == ControlKind::kBevelLine || c.kind == ControlKind::kProgressBar)
      continue;
    wxString label = c.allBytes ? ToWxShowingAllBytes(shown, true) : ToWx(shown);
    // Only a changed label is set, with its button refitted, so the repeated runs from SetText
    // leave the other controls untouched.
    if (c.window->GetLabel() == label) continue;
    c.window->SetLabel(label);
    FitButton(c);
    // A labelled control's name is its label's text, also for screen
    // readers that do not follow the relation.
    for (const auto& [labelWindow, control] : labelled_)
      if (labelWindow == c.window) SetAccessibleName(control, ToWx(c.text));
  }
}

wxWindow* WxDialogView::CreateControl(const ControlDef& def, Control& c) {
  const wxString label = ToWx(def.text);
  const wxPoint pos = ToPoint(def.rect);
  const wxSize size = ToSize(def.rect);
  switch (def.kind) {
    case ControlKind::kStatic: {
      // wxST_NO_AUTORESIZE keeps the template's rectangle when the text changes; WrapLabel then
      // works within it.
      auto* w = new wxStaticText(this, wxID_ANY, label, pos, size, wxST_NO_AUTORESIZE);
      WrapLabel(w);
      return w;
    }
    case ControlKind::kGroupBox:
      return new wxStaticBox(this, wxID_ANY, label, pos, size);
    case ControlKind::kPushButton:
    case ControlKind::kIconButton: {
      auto* w = new wxButton(this, wxID_ANY, label, pos, size);
      if (def.kind == ControlKind::kIconButton && def.iconId != 0)
        w->SetBitmap(IconBitmap(def.iconId, std::max(8, std::min(def.rect.height - 6, 20))));
      if ((def.style & kStyleDefault) != 0) w->SetDefault();
      return w;
    }
    case ControlKind::kRadioButton:
      // wxRB_GROUP starts a new group of radio buttons, which holds it and the radio buttons that
      // follow without that flag.
      return new wxRadioButton(this, wxID_ANY, label, pos, size,
                               (def.style & kStyleGroup) != 0 ? wxRB_GROUP : 0);
    case ControlKind::kCheckBox:
      return new wxCheckBox(this, wxID_ANY, label, pos, size);
    case ControlKind::kEdit: {
      long style = 0;
      if ((def.style & kStylePassword) != 0) style |= wxTE_PASSWORD;
      if ((def.style & kStyleReadOnly) != 0) style |= wxTE_READONLY;
      auto* w = new wxTextCtrl(this, wxID_ANY, wxEmptyString, pos, size, style);
      // ChangeValue sets the text without sending a text event, so the first value tells the logic
      // nothing.
      w->ChangeValue(label);
      return w;
    }
    case ControlKind::kTextBox: {
      auto* w = new wxTextCtrl(this, wxID_ANY, wxEmptyString, pos, size,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
      w->ChangeValue(label);
      return w;
    }
    case ControlKind::kDropDownList:
      // The drop-down starts empty; AddItem fills it later.
      return new wxChoice(this, wxID_ANY, pos, size);
    case ControlKind::kListView: {
      ReportList::Options options;
      options.multiSelect = (def.style & kStyleMultiSelect) != 0;
      options.noSortHeader = (def.style & kStyleNoSortHeader) != 0;
      options.virtualRows = (def.style & kStyleVirtual) != 0;
      options.allBytes = (def.style & kStyleShowAllBytes) != 0;
      const int id = def.id;
      ReportList::RowText rowText;
      // Only a virtual list gets a callback, and it asks the logic for each cell by this control's
      // id. lists_ owns the ReportList, while the dialog is the parent of its window.
      if (options.virtualRows)
        rowText = [this, id](int row, int column) { return logic_.DispatchGetItemText(id, row, column); };
      lists_.emplace_back(ReportList::Create(this, pos, size, options, std::move(rowText)));
      c.list = lists_.back().get();
      return c.list->Window();
    }
    case ControlKind::kProgressBar:
      // The range starts at 100 until SetRange replaces it.
      return new wxGauge(this, wxID_ANY, 100, pos, size, wxGA_HORIZONTAL | wxGA_SMOOTH);
    case ControlKind::kIcon:
      // The icon takes the smaller side of the rectangle, at least 8.
      return new wxStaticBitmap(this, wxID_ANY,
                                IconBitmap(def.iconId, std::max(8, std::min(size.x, size.y))), pos,
                                size);
    case ControlKind::kBevelLine: {
      // The line is a thin rule across the middle of its rectangle; GTK
      // would fill the whole rectangle with the separator's colour.
      auto* band = new Band(this, pos, size);
      AnnounceAsSeparator(band);
      auto* line = new wxStaticLine(band, wxID_ANY, wxPoint(0, size.y / 2), wxSize(size.x, 1),
                                    wxLI_HORIZONTAL);
      // Keeps the one-pixel line across the band's middle: a band 200x10 gets a 200x1 line at y 5.
      // Skip lets the band handle its size as well.
      band->Bind(wxEVT_SIZE, [band, line](wxSizeEvent& e) {
        const wxSize s = band->GetClientSize();
        line->SetSize(0, s.y / 2, s.x, 1);
        e.Skip();
      });
      return band;
    }
  }
  // An unhandled kind gives null, and CreateControls then leaves the control out.
  return nullptr;
}

// Each user action becomes a DispatchCommand with the control's id and a notification kind. Any
// kind not listed sends nothing.
void WxDialogView::BindEvents(Control& c) {
  const int id = c.id;
  wxWindow* w = c.window;
  switch (c.kind) {
    case ControlKind::kPushButton:
    case ControlKind::kIconButton:
      w->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { logic_.DispatchCommand(id, Notify::kClicked); });
      break;
    case ControlKind::kRadioButton:
      w->Bind(wxEVT_RADIOBUTTON, [this, id](wxCommandEvent&) { logic_.DispatchCommand(id, Notify::kClicked); });
      break;
    case ControlKind::kCheckBox:
      w->Bind(wxEVT_CHECKBOX, [this, id](wxCommandEvent&) { logic_.DispatchCommand(id, Notify::kClicked); });
      break;
    case ControlKind::kEdit:
      w->Bind(wxEVT_TEXT, [this, id](wxCommandEvent&) { logic_.DispatchCommand(id, Notify::kChanged); });
      // The character and paste handlers enforce the typing limit set by SetTypingLimit.
      w->Bind(wxEVT_CHAR, [this, id](wxKeyEvent& e) { OnEditChar(id, e); });
      w->Bind(wxEVT_TEXT_PASTE, [this, id](wxClipboardTextEvent& e) { OnEditPaste(id, e); });
      break;
    case ControlKind::kDropDownList:
      w->Bind(wxEVT_CHOICE, [this, id](wxCommandEvent&) { logic_.DispatchCommand(id, Notify::kSelChange); });
      break;
    case ControlKind::kListView:
      // A selection change reaches the logic only while quiet_ is false, so the view's own
      // DeleteAllRows, SetVirtualRowCount and SelectRow report nothing.
      c.list->onSelectionChanged = [this, id] {
        if (!quiet_) logic_.DispatchCommand(id, Notify::kSelChange);
      };
      c.list->onActivated = [this, id] { logic_.DispatchCommand(id, Notify::kDoubleClick); };
      break;
    default:
      break;
  }
}

int WxDialogView::Run() {
  g_running.push_back(this);
  logic_.DispatchInit(this);
  // If the logic ended the dialog during DispatchInit, the window is never shown; Finish still
  // runs and endValue_ is still returned.
  if (!ended_) {
    CentreOnScreen();
    running_ = true;
    ShowModal();
    running_ = false;
  }
  // Finish runs after ShowModal returns and before this dialog leaves g_running, so Innermost
  // still finds it during DispatchDestroy.
  Finish();
  g_running.erase(std::remove(g_running.begin(), g_running.end(), this), g_running.end());
  return endValue_;
}

void WxDialogView::Finish() {
  // The timers stop first, so no tick reaches the logic after DispatchDestroy.
  for (auto& t : timers_) t.second->Stop();
  timers_.clear();
  // Secret edits are emptied before the window goes; GTK wipes the text it
  // held.
  for (Control& c : controls_) {
    if (c.masked && IsEditKind(c.kind)) static_cast<wxTextCtrl*>(c.window)->ChangeValue(wxEmptyString);
  }
  logic_.DispatchDestroy();
}

WxDialogView::Control* WxDialogView::Find(int id) {
  // Many controls share kIdcStatic, so it finds none. Any other id gives the first control with
  // that id.
  if (id == kIdcStatic) return nullptr;
  for (Control& c : controls_)
    if (c.id == id) return &c;
  return nullptr;
}

const WxDialogView::Control* WxDialogView::Find(int id) const {
  // The const overload reuses the search; it hands out only a const pointer.
  return const_cast<WxDialogView*>(this)->Find(id);
}

wxWindow* WxDialogView::ControlWindow(int id) const {
  const Control* c = Find(id);
  return c ? c->window : nullptr;
}

int WxDialogView::IdOf(const wxWindow* w) const {
  // Walks up from the window through its parents until the dialog, so a focused inner window of a
  // composite control, such as a list's tree view, still maps to that control's id. When nothing
  // matches it gives kIdcStatic.
  for (; w && w != this; w = w->GetParent())
    for (const Control& c : controls_)
      if (c.window == w) return c.id;
  return kIdcStatic;
}

void WxDialogView::OnCharHook(wxKeyEvent& e) {
  const int key = e.GetKeyCode();
  // Escape always goes to the logic and never reaches the focused control.
  if (key == WXK_ESCAPE) {
    logic_.DispatchEscape();
    return;
  }
  if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
    const int focus = FocusedControl();
    const Control* c = Find(focus);
    // A multi-line text box keeps Enter for itself; Skip passes the key on to it.
    if (c && c->kind == ControlKind::kTextBox) {
      e.Skip();
      return;
    }
    // Enter on a focused push button presses that button.
    if (c && (c->kind == ControlKind::kPushButton || c->kind == ControlKind::kIconButton)) {
      if (c->window->IsEnabled()) logic_.DispatchCommand(c->id, Notify::kClicked);
      return;
    }
    // Any other Enter goes to the logic, including one pressed on a disabled button's neighbour or
    // on no control.
    logic_.DispatchEnter();
    return;
  }
  // Every other key takes its normal path.
  e.Skip();
}

void WxDialogView::OnEditChar(int id, wxKeyEvent& e) {
  const Control* c = Find(id);
  const wxChar ch = e.GetUnicodeKey();
  // A printable character typed without Ctrl is refused with a bell when the text, minus its
  // selection, has already reached the limit. With limit 10, 10 characters and 3 selected, 7 is
  // below 10, so the typed character replaces the selection. Backspace, Delete and other
  // non-printing keys always pass.
  if (c && c->limit > 0 && ch != WXK_NONE && ch >= 32 && ch != 127 && !e.ControlDown()) {
    auto* t = static_cast<wxTextCtrl*>(c->window);
    long from = 0, to = 0;
    t->GetSelection(&from, &to);
    if (t->GetLastPosition() - (to - from) >= c->limit) {
      wxBell();
      return;
    }
  }
  e.Skip();
}

void WxDialogView::OnEditPaste(int id, wxClipboardTextEvent& e) {
  const Control* c = Find(id);
  // Without a limit the normal paste runs. Otherwise this handler pastes the text itself and does
  // not skip, so wx does not paste it a second time.
  if (!c || c->limit <= 0) {
    e.Skip();
    return;
  }
  wxString pasted;
  if (wxTheClipboard->Open()) {
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data)) pasted = data.GetText();
    wxTheClipboard->Close();
  }
  auto* t = static_cast<wxTextCtrl*>(c->window);
  long from = 0, to = 0;
  t->GetSelection(&from, &to);
  // Room is the limit less the text that stays. With limit 8, 6 characters and nothing selected,
  // the room is 2, and pasting "abcdef" writes "ab". The copy taken from the clipboard is wiped
  // afterwards.
  const long room = c->limit - (t->GetLastPosition() - (to - from));
  if (room > 0) t->WriteText(pasted.Left(static_cast<size_t>(room)));
  else wxBell();
  WipeWxString(pasted);
}

void WxDialogView::OnPaint(wxPaintEvent&) {
  // The paint DC is made first, as wx requires inside a paint handler. DispatchPaint lets the
  // logic draw into the back buffer, which is then copied at 0,0; before BackBuffer has made a
  // bitmap, nothing is copied.
  wxPaintDC dc(this);
  logic_.DispatchPaint();
  if (bitmap_.IsOk()) dc.Blit(0, 0, bitmap_.GetWidth(), bitmap_.GetHeight(), &memoryDc_, 0, 0);
}

void WxDialogView::OnMouse(wxMouseEvent& e) {
  MouseEvent m;
  m.x = e.GetX();
  m.y = e.GetY();
  const wxEventType type = e.GetEventType();
  // Only left-button, motion and leave events are bound, so any other type reaching the else is a
  // motion. Skip lets the default handling go on.
  if (type == wxEVT_LEFT_DOWN) m.kind = MouseEvent::kDown;
  else if (type == wxEVT_LEFT_UP) m.kind = MouseEvent::kUp;
  else if (type == wxEVT_LEFT_DCLICK) m.kind = MouseEvent::kDoubleClick;
  else if (type == wxEVT_LEAVE_WINDOW) m.kind = MouseEvent::kLeave;
  else m.kind = MouseEvent::kMove;
  logic_.DispatchMouse(m);
  e.Skip();
}

// ---- the window ----

void WxDialogView::SetCaption(std::string_view text) { SetTitle(ToWx(text)); }

std::string WxDialogView::Caption() const { return FromWx(GetTitle()); }

Size WxDialogView::ClientSize() const {
  const wxSize s = GetClientSize();
  return {s.x, s.y};
}

void WxDialogView::SetClientSize(Size size) { wxDialog::SetClientSize(size.width, size.height); }

Size WxDialogView::WindowSize() const {
  const wxSize s = GetSize();
  return {s.x, s.y};
}

void WxDialogView::SetWindowSize(Size size) {
  if (GetSize() != wxSize(size.width, size.height)) SetSize(size.width, size.height);
}

FrameMetrics WxDialogView::Metrics() const {
  const wxSize outer = GetSize();
  const wxSize client = GetClientSize();
  FrameMetrics m;
  // The frame width is half of the width difference and the frame height is taken to equal it; the
  // caption is what is left. An outer size of 410x330 around a 400x300 client gives a frame of 5
  // and a caption of 330 - 300 - 10 = 20.
  m.frameWidth = std::max(0, (outer.x - client.x) / 2);
  m.frameHeight = m.frameWidth;
  m.captionHeight = std::max(0, outer.y - client.y - 2 * m.frameHeight);
  return m;
}

void WxDialogView::SetTopmost(bool topmost) {
  long style = GetWindowStyleFlag();
  style = topmost ? (style | wxSTAY_ON_TOP) : (style & ~wxSTAY_ON_TOP);
  SetWindowStyleFlag(style);
}

void WxDialogView::EndDialog(int result) {
  // Only the first call counts. Before ShowModal it just records the value, and Run then skips
  // showing the window.
  if (ended_) return;
  ended_ = true;
  endValue_ = result;
  if (running_ && IsModal()) EndModal(result);
}

// ---- controls ----

bool WxDialogView::HasControl(int id) const { return Find(id) != nullptr; }

void WxDialogView::SetText(int id, std::string_view text) {
  Control* c = Find(id);
  if (!c) return;
  // An edit's text is changed without a change event, and the temporary wide copy is wiped. Other
  // kinds store the text and recompute every access key, which also sets the new label.
  if (IsEditKind(c->kind)) {
    wxString s = c->allBytes ? ToWxShowingAllBytes(text, true) : ToWx(text);
    static_cast<wxTextCtrl*>(c->window)->ChangeValue(s);
    WipeWxString(s);
    return;
  }
  c->text.assign(text.data(), text.size());
  AssignAccessKeys();
}

// A button grows to show its whole text beside its icon, in every language:
// towards the middle of the dialog, so a button at the right edge keeps it.
void WxDialogView::FitButton(Control& c) {
  if (c.kind != ControlKind::kPushButton && c.kind != ControlKind::kIconButton) return;
  if (c.window->GetLabel().empty()) return;
  // What the text and the icon need, not wx's standard button width.
  const long style = c.window->GetWindowStyleFlag();
  // The width is measured with wxBU_EXACTFIT and then the style is restored. The cached best size
  // is dropped both times, so neither measurement reuses the other style's value.
  c.window->SetWindowStyleFlag(style | wxBU_EXACTFIT);
  c.window->InvalidateBestSize();
  const int need = c.window->GetBestSize().x;
  c.window->SetWindowStyleFlag(style);
  c.window->InvalidateBestSize();
  wxRect r = c.window->GetRect();
  if (need <= r.width) return;
  // A button whose centre lies right of the dialog's centre grows to the left. With a client width
  // of 400, a button at x 300 and width 80 that needs 100 moves to x 280.
  if (r.x + r.width / 2 > GetClientSize().x / 2) r.x -= need - r.width;
  r.width = need;
  c.window->SetSize(r);
}

void WxDialogView::ReadText(int id, SecureText& out) const {
  const Control* c = Find(id);
  if (!c) {
    out.clear();
    return;
  }
  // Non-edit controls answer with their stored text. An edit's text passes through a temporary
  // wxString that is wiped after the copy into out.
  if (!IsEditKind(c->kind)) {
    out.assign(c->text.data(), c->text.size());
    return;
  }
  wxString s = static_cast<wxTextCtrl*>(c->window)->GetValue();
  FromWx(s, out);
  WipeWxString(s);
}

void WxDialogView::ShowControl(int id, bool show) {
  if (Control* c = Find(id)) c->window->Show(show);
}

bool WxDialogView::IsVisible(int id) const {
  const Control* c = Find(id);
  return c && c->window->IsShown();
}

void WxDialogView::EnableControl(int id, bool enable) {
  if (Control* c = Find(id)) c->window->Enable(enable);
}

bool WxDialogView::IsEnabled(int id) const {
  const Control* c = Find(id);
  // IsThisEnabled reports the control's own state, whatever its parents' state is.
  return c && c->window->IsThisEnabled();
}

void WxDialogView::MoveControl(int id, const Rect& r) {
  if (Control* c = Find(id)) c->window->SetSize(r.x, r.y, std::max(1, r.width), std::max(1, r.height));
}

Rect WxDialogView::ControlRect(int id) const {
  const Control* c = Find(id);
  if (!c) return {};
  const wxRect r = c->window->GetRect();
  return {r.x, r.y, r.width, r.height};
}

Size WxDialogView::ControlClientSize(int id) const {
  const Control* c = Find(id);
  if (!c) return {};
  const wxSize s = c->window->GetClientSize();
  return {s.x, s.y};
}

void WxDialogView::SetFocus(int id) {
  if (Control* c = Find(id)) c->window->SetFocus();
}

int WxDialogView::FocusedControl() const { return IdOf(wxWindow::FindFocus()); }

void WxDialogView::SetIcon(int id, int iconId) {
  Control* c = Find(id);
  if (!c) return;
  const wxSize size = c->window->GetSize();
  if (c->kind == ControlKind::kIconButton || c->kind == ControlKind::kPushButton) {
    // The icon follows the same size rule as at creation, and the button is refitted because the
    // icon changes the width it needs.
    static_cast<wxButton*>(c->window)->SetBitmap(IconBitmap(iconId, std::max(8, std::min(size.y - 6, 20))));
    FitButton(*c);
  } else if (c->kind == ControlKind::kIcon)
    static_cast<wxStaticBitmap*>(c->window)->SetBitmap(IconBitmap(iconId, std::max(8, std::min(size.x, size.y))));
}

void WxDialogView::SetTypingLimit(int id, int characters) {
  // 0 means no limit, and negative values become 0.
  if (Control* c = Find(id)) c->limit = std::max(0, characters);
}

void WxDialogView::SetMasked(int id, bool masked) {
  Control* c = Find(id);
  // Only single-line edits can be masked; masked also decides whether Finish empties the edit.
  if (!c || c->kind != ControlKind::kEdit) return;
  c->masked = masked;
  SetEntryMask(c->window, masked);
}

void WxDialogView::SetCaretToEnd(int id) {
  Control* c = Find(id);
  if (c && IsEditKind(c->kind)) static_cast<wxTextCtrl*>(c->window)->SetInsertionPointEnd();
}

void WxDialogView::SetCheck(int id, bool checked) {
  Control* c = Find(id);
  if (!c) return;
  if (c->kind == ControlKind::kRadioButton) static_cast<wxRadioButton*>(c->window)->SetValue(checked);
  else if (c->kind == ControlKind::kCheckBox) static_cast<wxCheckBox*>(c->window)->SetValue(checked);
}

bool WxDialogView::IsChecked(int id) const {
  const Control* c = Find(id);
  if (!c) return false;
  if (c->kind == ControlKind::kRadioButton) return static_cast<wxRadioButton*>(c->window)->GetValue();
  if (c->kind == ControlKind::kCheckBox) return static_cast<wxCheckBox*>(c->window)->GetValue();
  return false;
}

// ---- drop-down lists ----

namespace {
wxChoice* AsChoice(const WxDialogView*, wxWindow* w, ControlKind k) {
  return k == ControlKind::kDropDownList ? static_cast<wxChoice*>(w) : nullptr;
}
}  // namespace

void WxDialogView::ClearItems(int id) {
  if (Control* c = Find(id))
    if (wxChoice* ch = AsChoice(this, c->window, c->kind)) ch->Clear();
}

int WxDialogView::AddItem(int id, std::string_view text) {
  Control* c = Find(id);
  wxChoice* ch = c ? AsChoice(this, c->window, c->kind) : nullptr;
  return ch ? ch->Append(ToWx(text)) : -1;
}

int WxDialogView::ItemCount(int id) const {
  const Control* c = Find(id);
  wxChoice* ch = c ? AsChoice(this, c->window, c->kind) : nullptr;
  return ch ? static_cast<int>(ch->GetCount()) : 0;
}

void WxDialogView::SetCurSel(int id, int index) {
  Control* c = Find(id);
  if (wxChoice* ch = c ? AsChoice(this, c->window, c->kind) : nullptr)
    ch->SetSelection(index >= 0 && index < static_cast<int>(ch->GetCount()) ? index : wxNOT_FOUND);
}

int WxDialogView::CurSel(int id) const {
  const Control* c = Find(id);
  wxChoice* ch = c ? AsChoice(this, c->window, c->kind) : nullptr;
  return ch ? ch->GetSelection() : -1;
}

// ---- list views ----

ReportList* WxDialogView::List(int id) const {
  const Control* c = Find(id);
  return c ? c->list : nullptr;
}

void WxDialogView::AddColumn(int id, std::string_view heading, int width) {
  if (ReportList* l = List(id)) l->AddColumn(ToWx(heading), width);
}

void WxDialogView::SetColumnWidth(int id, int column, int width) {
  if (ReportList* l = List(id)) l->SetColumnWidth(column, width);
}

int WxDialogView::ColumnWidth(int id, int column) const {
  const ReportList* l = List(id);
  return l ? l->ColumnWidth(column) : 0;
}

void WxDialogView::DeleteAllRows(int id) {
  if (ReportList* l = List(id)) {
    // quiet_ is held while the rows go, so the list's selection callbacks during the deletion
    // reach no logic.
    quiet_ = true;
    l->DeleteAllRows();
    quiet_ = false;
  }
}

int WxDialogView::InsertRow(int id, int row, std::string_view text) {
  const Control* c = Find(id);
  // A virtual list's rows come from the logic, so no row is inserted into it and -1 is returned.
  if (!c || !c->list || (c->style & kStyleVirtual) != 0) return -1;
  return c->list->InsertRow(row, ToWx(text));
}

void WxDialogView::SetCellText(int id, int row, int column, std::string_view text) {
  const Control* c = Find(id);
  if (!c || !c->list || (c->style & kStyleVirtual) != 0) return;
  c->list->SetCell(row, column, ToWx(text));
}

std::string WxDialogView::CellText(int id, int row, int column) const {
  const Control* c = Find(id);
  if (!c || !c->list || row < 0 || row >= c->list->RowCount() || column < 0) return {};
  // A virtual list's cell is asked of the logic directly, but only for a row below the list's
  // count.
  if ((c->style & kStyleVirtual) != 0) return logic_.DispatchGetItemText(id, row, column);
  return FromWx(c->list->Cell(row, column));
}

int WxDialogView::RowCount(int id) const {
  const ReportList* l = List(id);
  return l ? l->RowCount() : 0;
}

void WxDialogView::SetVirtualRowCount(int id, int rows) {
  const Control* c = Find(id);
  if (!c || !c->list || (c->style & kStyleVirtual) == 0) return;
  quiet_ = true;
  c->list->SetRowCount(std::max(0, rows));
  quiet_ = false;
}

void WxDialogView::SelectRow(int id, int row, bool selected) {
  ReportList* l = List(id);
  if (!l) return;
  quiet_ = true;
  l->Select(row, selected);
  quiet_ = false;
}

std::vector<int> WxDialogView::SelectedRows(int id) const {
  const ReportList* l = List(id);
  return l ? l->SelectedRows() : std::vector<int>();
}

// ---- progress bars ----

void WxDialogView::SetRange(int id, int low, int high) {
  Control* c = Find(id);
  if (!c || c->kind != ControlKind::kProgressBar) return;
  c->low = low;
  // wxGauge counts from 0, so the low end is kept as an offset and the range is high less low, at
  // least 1. With low 50 and high 150 the range is 100.
  static_cast<wxGauge*>(c->window)->SetRange(std::max(1, high - low));
}

void WxDialogView::SetPos(int id, int pos) {
  Control* c = Find(id);
  if (!c || c->kind != ControlKind::kProgressBar) return;
  auto* g = static_cast<wxGauge*>(c->window);
  // The gauge value is pos less low, clamped to the range: with low 50 and range 100, pos 75 shows
  // 25 and pos 300 shows 100.
  g->SetValue(std::clamp(pos - c->low, 0, g->GetRange()));
}

int WxDialogView::Pos(int id) const {
  const Control* c = Find(id);
  if (!c || c->kind != ControlKind::kProgressBar) return 0;
  // Adds the low end back, so the value is in the caller's units again.
  return static_cast<wxGauge*>(c->window)->GetValue() + c->low;
}

// ---- text boxes ----

void WxDialogView::ShowScrollBars(int id, bool horizontal, bool vertical) {
  Control* c = Find(id);
  if (!c || c->kind != ControlKind::kTextBox) return;
  SetScrollBars(c->window, horizontal, vertical, c->allBytes);
}

// ---- measuring ----

Size WxDialogView::MeasureText(int id, std::string_view text) const {
  const Control* c = Find(id);
  // With no matching control, the text is measured in the dialog's own font.
  const wxWindow* w = c ? c->window : static_cast<const wxWindow*>(this);
  const wxSize s =
      w->GetTextExtent(c && c->allBytes ? ToWxShowingAllBytes(text, true) : ToWx(text));
  return {s.x, s.y};
}

int WxDialogView::FitWidth(int id) const {
  const Control* c = Find(id);
  if (!c) return 0;
  // A drop-down list's best size is its widest item's, which GTK, showing
  // the selected item, does not ask for by itself.
  if (wxChoice* ch = AsChoice(this, c->window, c->kind)) {
    int widest = 0;
    for (unsigned i = 0; i < ch->GetCount(); ++i)
      widest = std::max(widest, ch->GetTextExtent(ch->GetString(i)).x);
    // With a widest item of 120 pixels this gives at least 164, or the best size if that is
    // larger.
    return std::max(ch->GetBestSize().x, widest + kDropDownChrome);
  }
  return c->window->GetBestSize().x;
}

int WxDialogView::LineHeight(int id) const {
  const Control* c = Find(id);
  const wxWindow* w = c ? c->window : static_cast<const wxWindow*>(this);
  return w->GetCharHeight();
}

// ---- timers ----

void WxDialogView::SetTimer(int timerId, int milliseconds) {
  // Setting an id that is already running restarts its timer with the new interval. The timer id
  // becomes the event id, which the handler matches against timers_. Intervals below 1 ms become
  // 1.
  auto& timer = timers_[timerId];
  if (!timer) timer = std::make_unique<wxTimer>(this, timerId);
  timer->Start(std::max(1, milliseconds));
}

void WxDialogView::KillTimer(int timerId) {
  auto it = timers_.find(timerId);
  if (it == timers_.end()) return;
  it->second->Stop();
  // Erasing the entry destroys the timer.
  timers_.erase(it);
}

// ---- owner drawing ----

IDrawSurface* WxDialogView::BackBuffer(Size size) {
  // The buffer is made once, on the first call with a positive size; later calls return the same
  // surface, whatever size they pass. A failed DC leaves surface_ empty, so the next call tries
  // again.
  if (!surface_) {
    if (size.width <= 0 || size.height <= 0) return nullptr;
    bitmap_ = wxBitmap(size.width, size.height, 24);
    memoryDc_.SelectObject(bitmap_);
    if (!memoryDc_.IsOk()) return nullptr;
    surface_ = std::make_unique<WxDrawSurface>(memoryDc_);
  }
  return surface_.get();
}

// Refresh(false) skips the erase, so the window does not show its background before the bitmap is
// copied.
void WxDialogView::Repaint() { Refresh(false); }

}  // namespace quenta
