// Every dialog as assistive technology sees it, in each language: what GTK
// tells a screen reader (ATK, read in the process: the same objects the
// accessibility bus carries), the keyboard alone, and every text whole.
// The same tests run again at twice the scale and in the high-contrast
// theme (tests/gui/CMakeLists.txt); tests/a11y listens with a real screen
// reader, the token dialogs through this test (QUENTA_A11Y_PHRASES below).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/evtloop.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/gen_key_dlg.h"
#include "dialogs/keyboard_dlg.h"
#include "dialogs/password_dlg.h"
#include "dialogs/pin_dlg.h"
#include "dialogs/remove_dlg.h"
#include "dialogs/select_reader_dlg.h"
#include "platform/wx/gtk_glue.h"
#include "platform/wx/wx_message_box.h"
#include "signing/sign_dlg.h"
#include "tests/gui/sign_window.h"

extern "C" {
const char* atk_object_get_name(void* accessible);
int atk_object_get_role(void* accessible);
int atk_object_get_n_accessible_children(void* accessible);
void* atk_object_ref_accessible_child(void* accessible, int i);
char* atk_text_get_text(void* text, int start, int end);
QuentaGType atk_text_get_type(void);
void gtk_widget_get_preferred_width(void* widget, int* minimum, int* natural);
void gtk_widget_get_preferred_height_for_width(void* widget, int width, int* minimum, int* natural);
int gtk_widget_get_allocated_width(void* widget);
int gtk_widget_get_allocated_height(void* widget);
const char* g_type_name_from_instance(void* instance);
void* gtk_window_get_focus(void* window);
const char* atk_role_get_name(int role);
}

namespace {

using namespace quenta;
using quenta_gui::Pump;
using quenta_gui::Settle;
using quenta_test::ToHex;

constexpr int kAtkRoleAlert = 2;
constexpr int kAtkRoleDialog = 16;
const char* const kLanguages[] = {"pl", "en", "de"};

std::string Utf8(const wxString& s) { return std::string(s.utf8_str()); }

void* Accessible(GtkWidget* w) { return gtk_widget_get_accessible(w); }

std::string NameOf(GtkWidget* w) {
  const char* name = atk_object_get_name(Accessible(w));
  return name ? name : "";
}

bool LabelledBy(GtkWidget* w) {
  void* set = atk_object_ref_relation_set(Accessible(w));
  const bool has = set && atk_relation_set_contains(set, gtk::kAtkRelationLabelledBy);
  if (set) g_object_unref(set);
  return has;
}

// Whether a text is the label of some control.
bool Labels(wxWindow* w) {
  void* set = atk_object_ref_relation_set(Accessible(w->GetHandle()));
  const bool has = set && atk_relation_set_contains(set, gtk::kAtkRelationLabelFor);
  if (set) g_object_unref(set);
  return has;
}

std::string TextOf(void* accessible) {
  if (!gtk::IsA(accessible, atk_text_get_type())) return "";
  char* text = atk_text_get_text(accessible, 0, -1);
  std::string s = text ? text : "";
  // GLib comes with GTK; the tests are not linked against it by name.
  using Free = void (*)(void*);
  static const auto gFree = reinterpret_cast<Free>(::dlsym(RTLD_DEFAULT, "g_free"));
  if (text && gFree) gFree(text);
  return s;
}

// The widget of a control a screen reader takes for it.
GtkWidget* FocusWidget(wxWindow* w) {
  if (gtk::IsA(w->GetHandle(), gtk_combo_box_get_type())) return w->GetHandle();
  GtkWidget* found = nullptr;
  gtk::ForEachWidget(w->GetHandle(), [&found](GtkWidget* g) {
    if (!found && gtk_widget_get_can_focus(g) && !gtk::IsScrolledWindow(g)) found = g;
  });
  return found ? found : w->GetHandle();
}

// The texts a screen reader reads from the cells of a list.
std::set<std::string> CellTexts(GtkWidget* tree) {
  std::set<std::string> texts;
  void* list = Accessible(tree);
  const int n = atk_object_get_n_accessible_children(list);
  for (int i = 0; i < n; ++i) {
    void* cell = atk_object_ref_accessible_child(list, i);
    if (!cell) continue;
    const std::string text = TextOf(cell);
    texts.insert(text.empty() ? (atk_object_get_name(cell) ? atk_object_get_name(cell) : "") : text);
    g_object_unref(cell);
  }
  return texts;
}

// The letter a label marks with "&", lower case; 0 without one.
char AccessKey(const wxString& label) {
  const std::string s = Utf8(label);
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '&') continue;
    if (s[i + 1] == '&') {
      ++i;
      continue;
    }
    return static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
  }
  return 0;
}

bool TakesFocus(wxWindow* w) {
  return w->IsShown() && w->IsEnabled() && !dynamic_cast<wxStaticText*>(w) && w->AcceptsFocus();
}

// Heard by a screen reader: tests/a11y/hear_gui_dialogs.py runs the device
// dialogs' test with Orca on the display and these set:
//   QUENTA_A11Y_PHRASES     the file each dialog appends a line to: what Orca
//                           must say about it (HearWindow); without it
//                           nothing of this runs;
//   QUENTA_A11Y_DIALOG      the one dialog to open, by its place in the
//                           test's list (from 0); all when unset. Heard, a
//                           dialog takes seconds, and GuiTest's watchdog
//                           gives a whole test 20 of them;
//   QUENTA_A11Y_READER_LOG  Orca's debug file: each step waits until Orca
//                           has had its say (a fixed pause without it).
struct Hearing {
  std::string phrases, readerLog;
  int only = -1;
  bool On() const { return !phrases.empty(); }
  bool Opens(int index) const { return !On() || only < 0 || only == index; }
};

Hearing HearingFromEnvironment() {
  Hearing h;
  const auto get = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  h.phrases = get("QUENTA_A11Y_PHRASES");
  h.readerLog = get("QUENTA_A11Y_READER_LOG");
  const std::string only = get("QUENTA_A11Y_DIALOG");
  if (!only.empty()) h.only = std::atoi(only.c_str());
  return h;
}

// Without Orca's debug file: the pauses for Orca to announce a window that
// takes the focus, and a control the focus moves to.
constexpr int kHearOpenMs = 2500;
constexpr int kHearStepMs = 600;
// With it: how long Orca writes nothing when it is done with an event (its
// pauses while it works on one are shorter), and the longest waits.
constexpr int kReaderQuietMs = 250;
constexpr int kReaderOpenTimeoutMs = 6000;
constexpr int kReaderStepTimeoutMs = 2000;

std::uintmax_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

// Orca's debug file, read on as Orca writes it: whether Orca has said
// something since a point. The echo of a key does not count: Orca writes
// "SPEECH OUTPUT: 'OK push button.'{voice}" for speech and
// "SPEECH OUTPUT: 'tab ' {voice}" for an echo; an utterance of several lines
// goes on in lines that start with spaces, its voice on the last.
class ReaderSpeech {
 public:
  ReaderSpeech(std::string path, std::uintmax_t from) : path_(std::move(path)), offset_(from) {}

  bool Spoke() {
    if (spoke_) return true;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset_));
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset_ += data.size();
    partial_ += data;
    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
      Line(partial_.substr(start, end - start));
    partial_.erase(0, start);
    return spoke_;
  }

 private:
  void Line(const std::string& line) {
    if (line.empty() || line[0] != ' ') {
      if (inUtterance_) spoke_ = true;  // one with no voice written
      inUtterance_ = line.find("SPEECH OUTPUT: '") != std::string::npos;
    }
    if (!inUtterance_) return;
    if (line.find("' {") != std::string::npos) {
      inUtterance_ = false;  // an echo
    } else if (line.find("'{") != std::string::npos || line.find("' voice=") != std::string::npos) {
      inUtterance_ = false;
      spoke_ = true;
    }
  }

  std::string path_;
  std::uintmax_t offset_;
  std::string partial_;  // the line Orca is still writing
  bool inUtterance_ = false, spoke_ = false;
};

// Processes events until Orca is done: it has spoken since `from` and then
// written nothing for kReaderQuietMs; at most timeoutMs. Events are taken
// as they come rather than between Pump's pauses: Orca asks the dialog for
// names, roles and cells many times for each thing it says, and waits for
// every answer.
void AwaitReader(const std::string& log, std::uintmax_t from, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  ReaderSpeech speech(log, from);
  std::uintmax_t size = FileSize(log);
  Clock::time_point changed = Clock::now();
  const Clock::time_point end = changed + std::chrono::milliseconds(timeoutMs);
  for (Clock::time_point now = changed; now < end; now = Clock::now()) {
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive()) loop->DispatchTimeout(5);
    else wxMilliSleep(5);
    if (const std::uintmax_t grown = FileSize(log); grown != size) {
      size = grown;
      changed = Clock::now();
    } else if (Clock::now() - changed >= std::chrono::milliseconds(kReaderQuietMs) && speech.Spoke()) {
      break;
    }
  }
  wxTheApp->Yield(true);
}

// The time of day as Orca's debug file stamps its lines (HH:MM:SS.micro,
// local time): what Orca said is told apart by dialog with it.
std::string ClockNow() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<long>(now.tv_usec));
  return text;
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;  // UTF-8 as it is
    }
  }
  return out + "\"";
}

class AccessibleWindow : public quenta_gui::SignWindowTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    SignWindowTest::SetUp();
    if (IsSkipped()) return;
    SelectLanguage(GetParam());
  }
  std::string Language() const { return kLanguages[GetParam()]; }

  // What every dialog must give assistive technology and the keyboard.
  // `labelled`: the ids of the controls that must be named by a label.
  void CheckWindow(WxDialogView& v, const std::string& what, const std::vector<int>& labelled) {
    SCOPED_TRACE(what + " " + Language());
    GtkWidget* window = v.GetHandle();
    EXPECT_EQ(atk_object_get_role(Accessible(window)), kAtkRoleDialog);
    EXPECT_EQ(NameOf(window), Utf8(v.GetTitle()));
    std::map<char, std::string> keys;
    for (wxWindow* w : v.GetChildren()) {
      if (!w->IsShown()) continue;
      const wxString label = w->GetLabel();
      // Access keys: one control each.
      if (const char key = AccessKey(label)) {
        const bool fresh = keys.emplace(key, Utf8(label)).second;
        EXPECT_TRUE(fresh) << "Alt+" << key << " on \"" << Utf8(label) << "\" and \"" << keys[key] << "\"";
      }
      // Every control that takes the focus has a name.
      if (TakesFocus(w)) {
        EXPECT_FALSE(NameOf(FocusWidget(w)).empty())
            << "unnamed " << g_type_name_from_instance(FocusWidget(w)) << ": \"" << Utf8(label) << "\"";
      }
      // A text that names no control (instructions, the origin line) is
      // read as text of its own: it must not be any control's label.
      if (dynamic_cast<wxStaticText*>(w) && !AccessKey(label)) {
        EXPECT_FALSE(Labels(w)) << "\"" << Utf8(label) << "\" is a label";
      }
      CheckWhole(w);
    }
    // A list's headings are no stops for the keyboard.
    for (wxWindow* w : v.GetChildren()) {
      if (!w->IsShown()) continue;
      GtkWidget* tree = FocusWidget(w);
      if (!gtk::IsA(tree, gtk_tree_view_get_type())) continue;
      for (int i = 0; void* column = gtk_tree_view_get_column(tree, i); ++i) {
        void* button = gtk_tree_view_column_get_button(column);
        EXPECT_FALSE(button && gtk_widget_get_can_focus(button)) << "heading " << i << " takes the focus";
      }
    }
    for (int id : labelled) {
      wxWindow* w = v.ControlWindow(id);
      ASSERT_NE(w, nullptr) << id;
      if (!w->IsShown()) continue;
      EXPECT_TRUE(LabelledBy(FocusWidget(w))) << "control " << id << " has no label related";
      EXPECT_FALSE(NameOf(FocusWidget(w)).empty()) << "control " << id;
    }
  }

  // A control's text shows whole: the control lies inside the window, a
  // label needs no more height than it has at its width, a button or a
  // radio button no more width.
  void CheckWhole(wxWindow* w) {
    if (!w->IsShown()) return;
    const wxRect r = w->GetRect(), client(w->GetParent()->GetClientSize());
    EXPECT_TRUE(client.Contains(r)) << "outside the window: \"" << Utf8(w->GetLabel()) << "\" at "
                                    << r.x << "," << r.y << " " << r.width << "x" << r.height;
    GtkWidget* g = w->GetHandle();
    const int width = gtk_widget_get_allocated_width(g), height = gtk_widget_get_allocated_height(g);
    int minimum = 0, natural = 0;
    if (dynamic_cast<wxStaticText*>(w)) {
      gtk_widget_get_preferred_height_for_width(g, width, &minimum, &natural);
      EXPECT_LE(minimum, height) << "label cut: \"" << Utf8(w->GetLabel()) << "\"";
    } else if (dynamic_cast<wxButton*>(w) || dynamic_cast<wxRadioButton*>(w) ||
               dynamic_cast<wxCheckBox*>(w)) {
      gtk_widget_get_preferred_width(g, &minimum, &natural);
      EXPECT_LE(minimum, width) << "cut: \"" << Utf8(w->GetLabel()) << "\"";
    }
  }

  // The control that holds GTK's focus (a combo box's button counts as the
  // combo box); kIdcStatic for none of the listed.
  static int Focused(WxDialogView& v, const std::vector<int>& ids) {
    void* focus = gtk_window_get_focus(v.GetHandle());
    for (int id : ids) {
      wxWindow* w = v.ControlWindow(id);
      if (!w || !focus) continue;
      bool inside = false;
      gtk::ForEachWidget(w->GetHandle(), [&](GtkWidget* g) { inside |= g == focus; });
      if (inside) return id;
    }
    return kIdcStatic;
  }

  // Tab from the first control visits these controls in this order.
  void CheckTabOrder(WxDialogView& v, const std::vector<int>& order) {
    v.SetFocus(order.front());
    PointAt(v);
    std::vector<int> visited{Focused(v, order)};
    for (std::size_t i = 1; i < order.size(); ++i) {
      Key(WXK_TAB);
      visited.push_back(Focused(v, order));
    }
    EXPECT_EQ(visited, order);
  }

  // Keys go to the window under the pointer: over the dialog, on no control.
  void PointAt(WxDialogView& v) {
    const wxPoint corner = v.ClientToScreen(wxPoint(2, v.GetClientSize().y - 2));
    sim_.MouseMove(corner);
    Settle(50);
  }

  // The access key of a label moves the focus to the control it names.
  void CheckLabelKey(WxDialogView& v, int labelId, int controlId) {
    wxWindow* label = v.ControlWindow(labelId);
    ASSERT_NE(label, nullptr);
    const char key = AccessKey(label->GetLabel());
    ASSERT_NE(key, 0) << Utf8(label->GetLabel());
    PointAt(v);
    sim_.Char(key, wxMOD_ALT);
    Settle(100);
    EXPECT_EQ(Focused(v, {controlId}), controlId) << "Alt+" << key;
  }

  void TypeKeys(const char* text) {
    sim_.Text(text);
    Settle(100);
  }

  // The pointer in the screen's corner, off every dialog: the next dialog
  // is made active by GTK as it maps, as a window manager would, not by the
  // pointer crossing into it.
  void PointAway() {
    const wxSize screen = wxGetDisplaySize();
    sim_.MouseMove(screen.x - 1, screen.y - 1);
    Settle(50);
  }

  // The control of the dialog holding GTK's focus, or null.
  static wxWindow* FocusedChild(WxDialogView& v) {
    void* focus = gtk_window_get_focus(v.GetHandle());
    if (!focus) return nullptr;
    for (wxWindow* w : v.GetChildren()) {
      bool inside = false;
      gtk::ForEachWidget(w->GetHandle(), [&](GtkWidget* g) { inside |= g == focus; });
      if (inside) return w;
    }
    return nullptr;
  }

  // For the screen reader: appends the dialog's line to the phrases file
  // (a JSON object: the dialog, its place in the list and the list's length,
  // its language, the time of day it was asked for, and the phrases a
  // sighted person reads: its title and the name of every control that
  // takes the focus), then points at the dialog (keys go to the window under
  // the pointer), waits for Orca to announce it and walks it as a screen
  // reader user would, each step once Orca is done with the last: one
  // Shift+Tab, then Tab until every control has had the focus (on a radio
  // button the arrows to the other one of its group and back). `asked`: the
  // size of Orca's debug file when the dialog was asked for.
  void HearWindow(WxDialogView& v, const std::string& what, int index, int count, const std::string& opened,
                  std::uintmax_t asked) {
    SCOPED_TRACE(what + " " + Language() + ", heard");
    std::vector<std::pair<std::string, std::string>> phrases{{"title", Utf8(v.GetTitle())}};
    std::set<wxWindow*> focusable;
    for (wxWindow* w : v.GetChildren()) {
      if (!TakesFocus(w)) continue;
      focusable.insert(w);
      const int role = atk_object_get_role(Accessible(FocusWidget(w)));
      phrases.emplace_back(atk_role_get_name(role), NameOf(FocusWidget(w)));
    }
    {
      std::ofstream out(hearing_.phrases, std::ios::app);
      out << "{\"dialog\": " << JsonString(what) << ", \"index\": " << index << ", \"count\": " << count
          << ", \"language\": " << JsonString(Language()) << ", \"opened\": " << JsonString(opened)
          << ", \"phrases\": [";
      for (std::size_t i = 0; i < phrases.size(); ++i) {
        out << (i ? ", " : "") << "{\"what\": " << JsonString(phrases[i].first)
            << ", \"text\": " << JsonString(phrases[i].second) << "}";
      }
      out << "]}\n";
      ASSERT_TRUE(out.good()) << hearing_.phrases;
    }

    const bool reader = !hearing_.readerLog.empty();
    PointAt(v);
    if (reader) AwaitReader(hearing_.readerLog, asked, kReaderOpenTimeoutMs);
    else Settle(kHearOpenMs);
    // Each key moves the focus to a control itself, never to a part of one
    // (a list's column heading) that a user would have to step over.
    const auto press = [&](int key, int modifiers = wxMOD_NONE) {
      const std::uintmax_t before = reader ? FileSize(hearing_.readerLog) : 0;
      sim_.Char(key, modifiers);
      if (reader) AwaitReader(hearing_.readerLog, before, kReaderStepTimeoutMs);
      else Settle(kHearStepMs);
      wxWindow* now = FocusedChild(v);
      auto* focus = static_cast<GtkWidget*>(gtk_window_get_focus(v.GetHandle()));
      const std::string keyName = std::string(modifiers == wxMOD_SHIFT ? "Shift+" : "") +
                                  (key == WXK_TAB ? "Tab" : "an arrow");
      if (!now) {
        ADD_FAILURE() << keyName << " took the focus off every control";
      } else if (focus != FocusWidget(now) && !gtk::IsA(now->GetHandle(), gtk_combo_box_get_type())) {
        ADD_FAILURE() << keyName << " put the focus on a " << g_type_name_from_instance(focus) << " \""
                      << NameOf(focus) << "\" inside \"" << NameOf(FocusWidget(now)) << "\"";
      }
      return now;
    };
    std::set<wxWindow*> visited{FocusedChild(v)};
    const auto all = [&] {
      return std::all_of(focusable.begin(), focusable.end(), [&](wxWindow* w) { return visited.count(w) > 0; });
    };
    const auto reach = [&](wxWindow* now) {
      visited.insert(now);
      if (!dynamic_cast<wxRadioButton*>(now) || all()) return;
      for (const auto& [there, back] : {std::pair{WXK_RIGHT, WXK_LEFT}, std::pair{WXK_DOWN, WXK_UP}}) {
        wxWindow* other = press(there);
        if (other == now) continue;
        visited.insert(other);
        press(back);
        break;
      }
    };
    // Backwards first, from where the focus starts round to the end, then
    // forwards.
    if (focusable.size() > 1) reach(press(WXK_TAB, wxMOD_SHIFT));
    for (std::size_t i = 0; i <= focusable.size() && !all(); ++i) reach(press(WXK_TAB));
    // Orca had the chance to say every name.
    for (wxWindow* w : focusable) {
      EXPECT_EQ(visited.count(w), 1u) << "the keyboard walk never reached \"" << NameOf(FocusWidget(w)) << "\"";
    }
  }

  const Hearing hearing_ = HearingFromEnvironment();
};

// The sign dialog as the bank's page opens it: collapsed, with the origin
// line; expanded by its access key, walked by Tab, the password typed and
// Enter pressed. Every row of the order is there for the reader, whole.
TEST_P(AccessibleWindow, SignDialogByKeyboardAlone) {
  using D = CSignDlg;
  AddKey("Main key");
  engine_.SetSignDialogType(2);
  engine_.SetRequester("https://bank.example");
  const std::string longTitle(150, 'x');
  const std::string order = "_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Odbiorca:Jan Kowalski|3:Tytu\xB3:" +
                            longTitle + "|";
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    CheckWindow(v, "sign collapsed", {D::kIdKeyList, D::kIdPassword});
    EXPECT_EQ(v.FocusedControl(), D::kIdPassword);
    EXPECT_FALSE(NameOf(v.ControlWindow(D::kIdKeyboard)->GetHandle()).empty());
    // The expand button by its access key.
    const char expand = AccessKey(v.ControlWindow(D::kIdExpand)->GetLabel());
    ASSERT_NE(expand, 0);
    PointAt(v);
    sim_.Char(expand, wxMOD_ALT);
    ASSERT_TRUE(Pump([&] { return v.ControlWindow(D::kIdOrderList)->IsShown(); }));
    Settle();
    CheckWindow(v, "sign expanded", {D::kIdKeyList, D::kIdPassword, D::kIdOrderList});
    Screenshot(v, "a11y_sign_" + Language());

    // The reader gets each parameter and its whole value, also the one the
    // screen cuts short.
    const std::set<std::string> cells = CellTexts(FocusWidget(v.ControlWindow(D::kIdOrderList)));
    for (const char* text : {"Kwota", "1 250,00 PLN", "Odbiorca", "Jan Kowalski", "Tytuł"})
      EXPECT_EQ(cells.count(text), 1u) << text;
    EXPECT_EQ(cells.count(longTitle), 1u);

    CheckTabOrder(v, {D::kIdKeyList, D::kIdPassword, D::kIdKeyboard, kIdcOk, kIdcCancel, D::kIdExpand,
                      D::kIdFormattedView, D::kIdOrderList});
    CheckLabelKey(v, D::kIdKeyLabel, D::kIdKeyList);
    CheckLabelKey(v, D::kIdPasswordLabel, D::kIdPassword);

    // Typed into the password field: the reader gets only the mask.
    TypeKeys(quenta_test::kSignKeyPassword);
    const std::string shown = TextOf(Accessible(FocusWidget(v.ControlWindow(D::kIdPassword))));
    EXPECT_EQ(shown.find(quenta_test::kSignKeyPassword), std::string::npos);
    EXPECT_EQ(shown, std::string(std::string(quenta_test::kSignKeyPassword).size(), '*'));
    Key(WXK_RETURN);
  });
  std::string signature, used, names;
  ASSERT_EQ(engine_.Sign("|K1|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names), kOk);
  EXPECT_TRUE(quenta_test::VerifiesWith(key_.pub, "sha256", order, quenta_test::Unhex(signature),
                                        work_.path()));
}

// Dialog type 0: the order open, no password row; the password dialog asks.
// Then the login challenge's layout, left with Escape.
TEST_P(AccessibleWindow, PasswordDialogAndLoginLayout) {
  using D = CSignDlg;
  AddKey("Main key");
  engine_.SetSignDialogType(0);
  const std::string order = "_ZLECENIE_|1:Kwota:10,00 PLN|";
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    CheckWindow(v, "sign type 0", {D::kIdKeyList, D::kIdOrderList});
    WhenOpen(CPasswordDialog::kResourceId, [&](WxDialogView& p) {
      CheckWindow(p, "password", {CPasswordDialog::kEditId});
      EXPECT_FALSE(NameOf(p.ControlWindow(CPasswordDialog::kKeyboardButtonId)->GetHandle()).empty());
      CheckTabOrder(p, {CPasswordDialog::kEditId, CPasswordDialog::kKeyboardButtonId, kIdcOk, kIdcCancel});
      p.SetFocus(CPasswordDialog::kEditId);
      PointAt(p);
      TypeKeys(quenta_test::kSignKeyPassword);
      EXPECT_EQ(TextOf(Accessible(FocusWidget(p.ControlWindow(CPasswordDialog::kEditId)))),
                std::string(std::string(quenta_test::kSignKeyPassword).size(), '*'));
      Screenshot(p, "a11y_password_" + Language());
      Key(WXK_RETURN);
    });
    v.SetFocus(kIdcOk);
    PointAt(v);
    Key(WXK_RETURN);
  });
  std::string signature, used, names;
  ASSERT_EQ(engine_.Sign("|K1|", "K1", ToHex(order).c_str(), 1, &signature, &used, &names), kOk);

  engine_.SetSignDialogType(2);
  WhenOpen(D::kResourceId, [&](WxDialogView& v) {
    CheckWindow(v, "login", {D::kIdKeyList, D::kIdPassword});
    Screenshot(v, "a11y_login_" + Language());
    PointAt(v);
    Key(WXK_ESCAPE);
  });
  std::string message;
  EXPECT_EQ(engine_.EncryptRand("|K1|", "K1", "0102030405060708", 1, "", &message, &used, &names),
            kErrCancelled);
}

// The token dialogs, the keyboard, key removal and the reader choice: each
// named and labelled, each left with Escape.
TEST_P(AccessibleWindow, DeviceDialogsAndTheKeyboard) {
  struct Case {
    const char* name;
    int resourceId;
    std::vector<int> labelled;
    std::function<int()> run;
  };
  CPinDlg changePin, unblock;
  changePin.SetMode(kPinModeChangePin);
  unblock.SetMode(kPinModeUnblockToken);
  CPinPukDlg initialise;
  CKeyboardDlg keyboard;
  CRemoveDlg remove;
  remove.AddKeyEntry("Klucz g\xB3\xF3wny", std::string(40, 'B').c_str(), 0, 21);
  remove.AddKeyEntry("Klucz g\xB3\xF3wny", std::string(40, 'B').c_str(), 1, 22);
  std::vector<TokenDevice> devices(2);
  devices[0].serial = "SN-0001";
  devices[1].serial = "SN-0002";
  CSelectReaderDlg reader;
  reader.SetDeviceKind(kDeviceUsbToken);
  reader.SetDevices(&devices);
  CGenKeyDlg generate;
  ASSERT_EQ(generate.SetParameters(&engine_, "|1|"), 0);

  const Case cases[] = {
      {"pin_change", CPinDlg::kResourceId, {CPinDlg::kFirstEditId, CPinDlg::kNewEditId, CPinDlg::kRepeatEditId},
       [&] { return changePin.DoModal(ui_); }},
      {"pin_unblock", CPinDlg::kResourceId, {CPinDlg::kFirstEditId, CPinDlg::kNewEditId, CPinDlg::kRepeatEditId},
       [&] { return unblock.DoModal(ui_); }},
      {"pin_puk_initialise", CPinPukDlg::kResourceId,
       {CPinPukDlg::kPinEditId, CPinPukDlg::kPinRepeatEditId, CPinPukDlg::kPukEditId, CPinPukDlg::kPukRepeatEditId},
       [&] { return initialise.DoModal(ui_); }},
      {"keyboard", CKeyboardDlg::kResourceId, {}, [&] { return keyboard.DoModal(ui_); }},
      {"remove_keys", CRemoveDlg::kResourceId, {}, [&] { return remove.DoModal(ui_); }},
      {"select_reader", CSelectReaderDlg::kResourceId, {CSelectReaderDlg::kListId},
       [&] { return reader.DoModal(ui_); }},
      {"generate_key", CGenKeyDlg::kResourceId, {CGenKeyDlg::kNameEditId}, [&] { return generate.DoModal(ui_); }},
  };
  // Heard by a screen reader: when the dialog was asked for, and how far
  // Orca's debug file had got by then.
  std::string opened;
  std::uintmax_t asked = 0;
  const int count = static_cast<int>(std::size(cases));
  for (int index = 0; index < count; ++index) {
    const Case& c = cases[index];
    if (!hearing_.Opens(index)) continue;
    WhenOpen(c.resourceId, [&](WxDialogView& v) {
      CheckWindow(v, c.name, c.labelled);
      // A list without a label of its own is named by the window.
      if (c.resourceId == CRemoveDlg::kResourceId) {
        EXPECT_FALSE(NameOf(FocusWidget(v.ControlWindow(CRemoveDlg::kListId))).empty());
      }
      Screenshot(v, std::string("a11y_") + c.name + "_" + Language());
      if (hearing_.On()) HearWindow(v, c.name, index, count, opened, asked);
      PointAt(v);
      Key(WXK_ESCAPE);
    });
    if (hearing_.On()) {
      // Whatever Orca says from here on is about this dialog.
      PointAway();
      opened = ClockNow();
      asked = hearing_.readerLog.empty() ? 0 : FileSize(hearing_.readerLog);
    }
    EXPECT_EQ(c.run(), kIdCancel) << c.name;
  }
}

// A message box is announced as an alert, its buttons named.
TEST_P(AccessibleWindow, MessageBoxIsAnAlert) {
  MessageRequest r;
  r.text = LoadText(kTextNoAllowedKey);
  r.caption = LoadText(kTextMessageTitle);
  r.icon = MsgIcon::kError;
  r.buttons = MsgButtons::kYesNo;
  WxMessageBox box(nullptr, r);
  box.Show();
  Settle();
  EXPECT_EQ(atk_object_get_role(Accessible(box.GetHandle())), kAtkRoleAlert);
  EXPECT_EQ(NameOf(box.GetHandle()), Utf8(box.GetTitle()));
  for (wxWindow* w : box.GetChildren()) {
    if (dynamic_cast<wxButton*>(w)) {
      EXPECT_FALSE(NameOf(w->GetHandle()).empty());
    }
    // The text names no control: screen readers read such text of an
    // alert when it opens.
    if (dynamic_cast<wxStaticText*>(w)) {
      EXPECT_FALSE(Labels(w));
    }
    CheckWhole(w);
  }
  box.Hide();
}

// Orca's debug file as the heard walk reads it, written piece by piece as
// Orca writes it: an utterance counts, the echo of a key does not, and
// nothing written before the point read from.
TEST(ReaderSpeech, TellsUtterancesFromEchoes) {
  const std::string voice = "{'established': False}";
  const struct {
    const char* what;
    std::vector<std::string> pieces;  // written in turn; Spoke() asked after each
    std::vector<bool> spoke;
  } cases[] = {
      {"an utterance", {"10:00:00.000001 - SPEECH OUTPUT: 'OK push button.'" + voice + "\n"}, {true}},
      {"a key's echo",
       {"10:00:00.000001 - SPEECH OUTPUT: 'tab ' " + voice + "\n", "10:00:00.000002 - EVENT MANAGER: x\n"},
       {false, false}},
      {"a voice by name", {"10:00:00.000001 - SPEECH OUTPUT: 'OK' voice=uppercase" + voice + "\n"}, {true}},
      {"other records", {"10:00:00.000001 - SPEECH: Last spoke 0.5 seconds ago\n"
                         "10:00:00.000002 - SPEECH DISPATCHER: Speaking '<speak>OK</speak>'\n"},
       {false}},
      {"a line in two pieces", {"10:00:00.000001 - SPEECH OUTPUT: 'OK pu", "sh button.'" + voice + "\n"},
       {false, true}},
      {"an utterance of two lines",
       {"10:00:00.000001 - SPEECH OUTPUT: 'The PIN is a code.\n", std::string(18, ' ') + "Keep it.'" + voice + "\n"},
       {false, true}},
      {"an echo, then an utterance",
       {"10:00:00.000001 - SPEECH OUTPUT: 'escape ' " + voice + "\n",
        "10:00:00.000002 - SPEECH OUTPUT: 'Keyboard dialog.'" + voice + "\n"},
       {false, true}},
      {"an utterance with no voice, ended by the next record",
       {"10:00:00.000001 - SPEECH OUTPUT: 'slower'\n", "10:00:00.000002 - EVENT MANAGER: x\n"}, {false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quenta_test::TempDir dir;
    const std::string log = dir.File("orca-debug.log");
    {
      std::ofstream(log) << "09:59:59.000000 - SPEECH OUTPUT: 'Screen reader on.'" << voice << "\n";
    }
    ReaderSpeech speech(log, FileSize(log));
    std::vector<bool> spoke;
    for (const std::string& piece : c.pieces) {
      std::ofstream(log, std::ios::app) << piece;
      spoke.push_back(speech.Spoke());
    }
    EXPECT_EQ(spoke, c.spoke);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleWindow, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kLanguages[info.param]);
                         });

}  // namespace
