// The module's sign dialog as a screen reader on Windows reads it: through
// Active Accessibility (oleacc), from another thread of the page's process
// while the page's Sign call runs the dialog, in Polish, with the password
// row (dialog type 2), folded and unfolded.
//
// Every child window of the dialog is taken as AccessibleChildren hands it
// out (a window object), then asked for through its window's client object,
// which is where a control's role and name live. What the system's own
// object says without the adapter's help (CreateStdAccessibleObject) is
// kept beside it: it shows which names only the adapter gives.
//
// What is required holds on Windows and under Wine alike. Wine 8's oleacc
// answers less than Windows does, and the test says so where it matters:
//   - only edits get a role of their own; buttons, radio buttons, the group
//     box, the combo box and the list view are all "client";
//   - the window objects the dialog hands out as its children answer
//     neither role nor name (E_NOTIMPL): a reader has to go to each child's
//     client object, as this test does;
//   - a list view's client object counts the list's child windows (its
//     header), not its rows, and names no row;
//   - no default action (a button is not pressed through oleacc).
// An edit is named by the static text before it among the dialog's
// children, on Windows and under Wine alike. The table of what was answered
// is printed for every walk.
//
// The key comes from the signing fixture (win32_signing.sh). Windows only
// (run under Wine here).
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/browser_host.h"
#include "tests/module/module_page.h"
#include "tests/module/window_driver.h"
#include "tests/support/test_support.h"

namespace {

using quenta_host::BrowserHost;
using quenta_host::Instance;
using quenta_test::ReadFile;
using quenta_test::ToHex;
using quenta_windows::Act;
using quenta_windows::SleepMs;
using quenta_windows::Type;
using quenta_windows::VisibleWindows;
using quenta_windows::WindowId;
using quenta_windows::WindowOf;

// Polish texts of the dialog (SetLanguage(0)), UTF-8.
constexpr char kCaption[] = "Podpisz dyspozycję";
constexpr char kSignName[] = "Podpisz";
constexpr char kCancelName[] = "Anuluj";
constexpr char kExpandName[] = "Rozwiń";
constexpr char kCollapseName[] = "Zwiń";
constexpr char kKeyboardTip[] = "Klawiatura ekranowa";
constexpr char kKeyLabel[] = "Wybierz klucz do podpisu:";
constexpr char kPasswordLabel[] = "Hasło do klucza:";
constexpr char kOrderGroup[] = "Treść dyspozycji:";
constexpr char kFormatted[] = "Sformatowana";
constexpr char kSigned[] = "Podpisywana";
const std::string kOrder =
    "_ZLECENIE_|1:Kwota:1 250,00 PLN|2:Odbiorca:Jan Kowalski|3:Tytu\xB3:Faktura 7/2026|";
constexpr int kOrderRows = 4;  // the order's heading ("ZLECENIE 1") and its three fields

bool HaveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string Utf8(const wchar_t* text, int length) {
  if (!text || length <= 0) return std::string();
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// A BSTR's text, the BSTR freed.
std::string Take(BSTR text) {
  std::string out = text ? Utf8(text, static_cast<int>(::SysStringLen(text))) : std::string();
  ::SysFreeString(text);
  return out;
}

// A window's text, access-key marks and all.
std::string WindowText(HWND window) {
  wchar_t text[512];
  const int n = ::GetWindowTextW(window, text, 512);
  return Utf8(text, n);
}

std::string ClassOf(HWND window) {
  wchar_t name[128];
  const int n = ::RealGetWindowClassW(window, name, 128);
  return Utf8(name, static_cast<int>(n));
}

std::string WithoutMark(std::string text) {
  const std::size_t at = text.find('&');
  if (at != std::string::npos) text.erase(at, 1);
  return text;
}

VARIANT Self() {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = CHILDID_SELF;
  return v;
}

std::string RoleText(long role) {
  if (role < 0) return "-";
  wchar_t text[128];
  const UINT n = ::GetRoleTextW(static_cast<DWORD>(role), text, 128);
  return std::to_string(role) + " " + Utf8(text, static_cast<int>(n));
}

std::string Hresult(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(hr));
  return hr == E_NOTIMPL ? std::string("E_NOTIMPL") : std::string(text);
}

// What one accessible object answers about itself.
struct Answers {
  HRESULT roleResult = E_FAIL, nameResult = E_FAIL, valueResult = E_FAIL;
  long role = -1;
  std::string name, value, shortcut;
  long state = 0;
  long children = -1;
};

Answers Ask(IAccessible* object) {
  Answers a;
  if (!object) return a;
  VARIANT self = Self(), v;
  ::VariantInit(&v);
  a.roleResult = object->get_accRole(self, &v);
  if (SUCCEEDED(a.roleResult) && v.vt == VT_I4) a.role = v.lVal;
  ::VariantClear(&v);
  BSTR text = nullptr;
  a.nameResult = object->get_accName(self, &text);
  a.name = Take(text);
  text = nullptr;
  a.valueResult = object->get_accValue(self, &text);
  a.value = Take(text);
  text = nullptr;
  if (SUCCEEDED(object->get_accKeyboardShortcut(self, &text))) a.shortcut = Take(text);
  else ::SysFreeString(text);
  ::VariantInit(&v);
  if (SUCCEEDED(object->get_accState(self, &v)) && v.vt == VT_I4) a.state = v.lVal;
  ::VariantClear(&v);
  LONG count = -1;
  if (SUCCEEDED(object->get_accChildCount(&count))) a.children = count;
  return a;
}

// One child of the dialog.
struct Child {
  HWND window = nullptr;
  std::string className, text;  // the window's class and text
  LONG style = 0;
  bool shown = false;
  // The child before it among the dialog's children: a field's label.
  std::string previousClass, previousText;
  Answers windowObject;        // the object AccessibleChildren handed out
  Answers client;               // its window's client object, as a reader asks it
  Answers system;               // the system's own client object for the window
  std::string firstItemName;    // the client object's child 1, by number
  long rows = -1;               // a list view's rows, as the list holds them
};

struct Walk {
  HRESULT opened = E_FAIL;
  Answers dialog;               // the dialog's client object
  Answers dialogWindow;         // and its window object
  LONG handedOut = 0;           // what AccessibleChildren returned
  std::vector<HWND> windows;    // the dialog's child windows, in their order
  std::vector<Child> children;
  std::string error;

  const Child* Find(const std::function<bool(const Child&)>& match) const {
    for (const Child& c : children)
      if (match(c)) return &c;
    return nullptr;
  }
};

Walk Read(HWND dialog) {
  Walk w;
  for (HWND c = ::GetWindow(dialog, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
    w.windows.push_back(c);
  IAccessible* client = nullptr;
  w.opened = ::AccessibleObjectFromWindow(dialog, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                          reinterpret_cast<void**>(&client));
  if (FAILED(w.opened) || !client) {
    w.error = "AccessibleObjectFromWindow: " + Hresult(w.opened);
    return w;
  }
  w.dialog = Ask(client);
  IAccessible* window = nullptr;
  if (SUCCEEDED(::AccessibleObjectFromWindow(dialog, static_cast<DWORD>(OBJID_WINDOW),
                                             IID_IAccessible, reinterpret_cast<void**>(&window))) &&
      window) {
    w.dialogWindow = Ask(window);
    window->Release();
  }
  const LONG count = std::max<LONG>(w.dialog.children, 0);
  std::vector<VARIANT> handed(static_cast<size_t>(count) + 1);
  const HRESULT hr = ::AccessibleChildren(client, 0, count, handed.data(), &w.handedOut);
  if (FAILED(hr)) w.error = "AccessibleChildren: " + Hresult(hr);
  for (LONG i = 0; i < w.handedOut; ++i) {
    VARIANT& v = handed[static_cast<size_t>(i)];
    Child c;
    IAccessible* object = nullptr;
    if (v.vt == VT_DISPATCH && v.pdispVal)
      v.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&object));
    if (object) {
      c.windowObject = Ask(object);
      ::WindowFromAccessibleObject(object, &c.window);
      object->Release();
    }
    ::VariantClear(&v);
    if (!c.window) {
      w.error = "child " + std::to_string(i + 1) + " has no window";
      w.children.push_back(c);
      continue;
    }
    c.className = ClassOf(c.window);
    c.text = WindowText(c.window);
    c.style = ::GetWindowLongW(c.window, GWL_STYLE);
    if (c.className == "SysListView32")
      c.rows = static_cast<long>(::SendMessageW(c.window, LVM_GETITEMCOUNT, 0, 0));
    c.shown = ::IsWindowVisible(c.window) != FALSE;
    if (HWND before = ::GetWindow(c.window, GW_HWNDPREV)) {
      c.previousClass = ClassOf(before);
      c.previousText = WindowText(before);
    }
    IAccessible* own = nullptr;
    if (SUCCEEDED(::AccessibleObjectFromWindow(c.window, static_cast<DWORD>(OBJID_CLIENT),
                                               IID_IAccessible, reinterpret_cast<void**>(&own))) &&
        own) {
      c.client = Ask(own);
      if (c.client.children > 0) {
        VARIANT first;
        ::VariantInit(&first);
        first.vt = VT_I4;
        first.lVal = 1;
        BSTR text = nullptr;
        if (SUCCEEDED(own->get_accName(first, &text))) c.firstItemName = Take(text);
        else ::SysFreeString(text);
      }
      own->Release();
    }
    IAccessible* system = nullptr;
    if (SUCCEEDED(::CreateStdAccessibleObject(c.window, OBJID_CLIENT, IID_IAccessible,
                                              reinterpret_cast<void**>(&system))) &&
        system) {
      c.system = Ask(system);
      system->Release();
    }
    w.children.push_back(c);
  }
  client->Release();
  return w;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

void Print(const char* title, const Walk& w) {
  std::printf("\n%s: dialog client role %s, name %s; its window object: role %s, name %s\n", title,
              RoleText(w.dialog.role).c_str(), Quoted(w.dialog.name).c_str(),
              w.dialogWindow.roleResult == S_OK ? RoleText(w.dialogWindow.role).c_str()
                                                : Hresult(w.dialogWindow.roleResult).c_str(),
              w.dialogWindow.nameResult == S_OK ? Quoted(w.dialogWindow.name).c_str()
                                                : Hresult(w.dialogWindow.nameResult).c_str());
  std::printf("%-3s %-14s %-5s %-22s %-28s %-28s %-7s %-9s %s\n", "#", "class", "shown", "role",
              "name", "system's own name", "keys", "children", "window object (role/name)");
  int i = 0;
  for (const Child& c : w.children) {
    std::string flags;
    if (c.client.state & STATE_SYSTEM_PROTECTED) flags += " protected";
    if (c.client.state & STATE_SYSTEM_INVISIBLE) flags += " invisible";
    std::printf("%-3d %-14s %-5s %-22s %-28s %-28s %-7s %2ld/%-6ld %s/%s%s\n", ++i,
                c.className.c_str(), c.shown ? "yes" : "no", RoleText(c.client.role).c_str(),
                Quoted(c.client.name).c_str(), Quoted(c.system.name).c_str(),
                c.client.shortcut.c_str(), c.client.children, c.system.children,
                c.windowObject.roleResult == S_OK ? RoleText(c.windowObject.role).c_str()
                                                   : Hresult(c.windowObject.roleResult).c_str(),
                c.windowObject.nameResult == S_OK ? Quoted(c.windowObject.name).c_str()
                                                   : Hresult(c.windowObject.nameResult).c_str(),
                flags.c_str());
  }
  for (const Child& c : w.children)
    if (c.rows >= 0)
      std::printf("%s: %ld rows; its object's child 1 is named %s\n", c.className.c_str(), c.rows,
                  Quoted(c.firstItemName).c_str());
  std::fflush(stdout);
}

// The role a control's client object must have: the one Windows gives it,
// or under Wine the client role its oleacc gives every control but edits.
void ExpectRole(const Child& c, long windowsRole, const std::string& what) {
  if (UnderWine() && c.client.role == ROLE_SYSTEM_CLIENT) return;
  EXPECT_EQ(c.client.role, windowsRole) << what << ": role " << RoleText(c.client.role);
}

class Win32Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveDisplay()) GTEST_SKIP() << "no X display for the windows (run under xvfb-run)";
    keyHex_ = ReadFile(std::string(QUENTA_BINARY_DIR) + "/wine-signing/key.hex");
    while (!keyHex_.empty() && (keyHex_.back() == '\n' || keyHex_.back() == '\r'))
      keyHex_.pop_back();
    ASSERT_FALSE(keyHex_.empty()) << "no wrapped key from the signing fixture";
    settings_.SetComponents("GemPCTwin USB=1\n");
    ASSERT_NO_FATAL_FAILURE(quenta_test::OpenModulePage(host_, page_));
    ASSERT_TRUE(page_->Invoke("SetLanguage", {0}).ok);
    auto key = page_->Invoke("SetKey", {"K1", ToHex("Klucz g\xB3\xF3wny"), keyHex_, 0});
    ASSERT_TRUE(key.ok && key.result.is_string() && key.result.as_string() == "0");
  }
  void TearDown() override {
    page_.reset();
    host_.reset();
  }

  std::string keyHex_;
  quenta_test::ModuleSettings settings_;
  std::unique_ptr<BrowserHost> host_;
  std::unique_ptr<Instance> page_;
};

// What a reader sees in both walks: the dialog named by its caption, every
// child window handed out once in its order, the fields named by their
// labels, the buttons by their texts (the icon button by its tip), no
// access key twice, and the password nowhere.
void ExpectReadable(const Walk& w, const char* when) {
  SCOPED_TRACE(when);
  ASSERT_EQ(w.error, "");
  EXPECT_EQ(w.dialog.name, kCaption);
  EXPECT_EQ(w.dialog.role, ROLE_SYSTEM_CLIENT);
  // The window object answers the caption where it answers a name at all.
  if (w.dialogWindow.nameResult == S_OK) {
    EXPECT_EQ(w.dialogWindow.name, kCaption);
  }
  EXPECT_EQ(w.dialog.children, static_cast<long>(w.windows.size()));
  ASSERT_EQ(static_cast<size_t>(w.handedOut), w.windows.size());
  for (size_t i = 0; i < w.windows.size(); ++i)
    EXPECT_EQ(w.children[i].window, w.windows[i]) << "child " << i + 1;

  auto button = [&w](const std::string& text) {
    return w.Find([&text](const Child& c) { return c.className == "Button" && WithoutMark(c.text) == text; });
  };
  struct Named {
    const char* what;
    const Child* child;
    std::string name;
    long windowsRole;
  };
  const Child* keyboard = w.Find([](const Child& c) {
    return c.className == "Button" && c.text.empty() && c.shown;
  });
  const Child* password = w.Find([](const Child& c) {
    return c.className == "Edit" && (c.style & ES_PASSWORD) != 0;
  });
  const Child* keyList = w.Find([](const Child& c) { return c.className == "ComboBox"; });
  const Named named[] = {
      {"the sign button", button(kSignName), kSignName, ROLE_SYSTEM_PUSHBUTTON},
      {"the cancel button", button(kCancelName), kCancelName, ROLE_SYSTEM_PUSHBUTTON},
      // Without wx's accessibility the button has no name: no text of its own.
      {"the keyboard button", keyboard, QUENTA_WX_ACCESSIBILITY ? kKeyboardTip : "",
       ROLE_SYSTEM_PUSHBUTTON},
      {"the password", password, kPasswordLabel, ROLE_SYSTEM_TEXT},
      {"the key list", keyList, QUENTA_WX_ACCESSIBILITY ? kKeyLabel : "", ROLE_SYSTEM_COMBOBOX},
  };
  for (const Named& n : named) {
    ASSERT_NE(n.child, nullptr) << n.what;
    EXPECT_TRUE(n.child->shown) << n.what;
    EXPECT_FALSE(n.child->client.state & STATE_SYSTEM_INVISIBLE) << n.what;
    if (n.child != keyList || QUENTA_WX_ACCESSIBILITY) {
      EXPECT_EQ(n.child->client.name, n.name) << n.what;
    }
    ExpectRole(*n.child, n.windowsRole, n.what);
  }
  // The icon button's name comes from the adapter alone.
  EXPECT_EQ(keyboard->system.name, "");

  // A field comes right after its label among the children, and the
  // system itself names the password by it and takes its access key.
  for (const Child* field : {password, keyList}) {
    EXPECT_EQ(field->previousClass, "Static");
    EXPECT_EQ(WithoutMark(field->previousText), field == password ? kPasswordLabel : kKeyLabel);
  }
  EXPECT_EQ(password->system.name, kPasswordLabel);
  EXPECT_TRUE(password->client.state & STATE_SYSTEM_PROTECTED);
  const std::string& label = password->previousText;
  const std::size_t mark = label.find('&');
  ASSERT_NE(mark, std::string::npos) << "the password's label has no access key: " << label;
  EXPECT_EQ(password->client.shortcut, "Alt+" + label.substr(mark + 1, 1));

  // The bevel lines (plain wx windows) are separators without a name, not
  // wx's window name ("panel").
  int lines = 0;
  for (const Child& c : w.children) {
    if (c.className != "wxWindowNR") continue;
    ++lines;
    EXPECT_EQ(c.client.name, "") << "line " << lines;
    if (QUENTA_WX_ACCESSIBILITY) {
      EXPECT_EQ(c.client.role, ROLE_SYSTEM_SEPARATOR) << "line " << lines;
    }
  }
  EXPECT_EQ(lines, 2);

  // A named control keeps the system's answers on everything but the name
  // (a line its role).
  for (const Child& c : w.children) {
    if (c.className != "wxWindowNR") {
      EXPECT_EQ(c.client.role, c.system.role) << c.className << " " << c.text;
    }
    EXPECT_EQ(c.client.children, c.system.children) << c.className << " " << c.text;
    EXPECT_EQ(c.client.state & ~STATE_SYSTEM_FOCUSED, c.system.state & ~STATE_SYSTEM_FOCUSED)
        << c.className << " " << c.text;
  }

  // No access key twice among the controls shown (a label's key is its
  // field's).
  std::set<std::string> keys;
  for (const Child& c : w.children) {
    if (!c.shown || c.className == "Static" || c.client.shortcut.empty()) continue;
    std::string key = c.client.shortcut;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
    EXPECT_TRUE(keys.insert(key).second) << "access key " << c.client.shortcut << " twice";
  }

  // The password typed is in no name or value, and the field's value is
  // not handed out.
  EXPECT_TRUE(FAILED(password->client.valueResult) || password->client.value.empty());
  for (const Child& c : w.children)
    for (const std::string* s : {&c.client.name, &c.client.value, &c.system.name, &c.system.value,
                                 &c.windowObject.name, &c.windowObject.value})
      EXPECT_EQ(s->find(QUENTA_WINE_KEY_PASSWORD), std::string::npos) << c.className;
}

TEST_F(Win32Accessibility, SignDialogFoldedAndUnfolded) {
  ASSERT_TRUE(page_->Invoke("SetSignDialogType", {2}).ok);
  Walk folded, unfolded;
  std::string error, expandAction;
  std::atomic<bool> returned{false};
  std::thread reader([&] {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    HWND dialog = nullptr;
    for (int waited = 0; !dialog && waited < 30000 && !returned; waited += 100) {
      const auto shown = VisibleWindows(kCaption);
      if (!shown.empty()) dialog = WindowOf(shown.front());
      else SleepMs(100);
    }
    if (!dialog) {
      error = "no window \"" + std::string(kCaption) + "\"";
    } else {
      SleepMs(500);
      Act(WindowId(dialog), {Type(QUENTA_WINE_KEY_PASSWORD)});
      folded = Read(dialog);
      // Unfolded as a reader would: the button's default action, or where
      // the system has none to offer, the click the button would send.
      const Child* expand = folded.Find([](const Child& c) {
        return c.className == "Button" && WithoutMark(c.text) == kExpandName;
      });
      if (!expand) {
        error = "no button " + std::string(kExpandName);
      } else {
        IAccessible* object = nullptr;
        HRESULT hr = ::AccessibleObjectFromWindow(expand->window, static_cast<DWORD>(OBJID_CLIENT),
                                                  IID_IAccessible, reinterpret_cast<void**>(&object));
        if (SUCCEEDED(hr) && object) {
          hr = object->accDoDefaultAction(Self());
          object->Release();
        }
        expandAction = "default action " + Hresult(hr);
        if (FAILED(hr)) {
          ::PostMessageW(dialog, WM_COMMAND,
                         MAKEWPARAM(::GetDlgCtrlID(expand->window), BN_CLICKED),
                         reinterpret_cast<LPARAM>(expand->window));
          expandAction += ", clicked";
        }
        SleepMs(800);
        unfolded = Read(dialog);
      }
      Act(WindowId(dialog), {"key Return"});
    }
    ::CoUninitialize();
    // Whatever went wrong, the page's call must not wait for a person.
    while (!error.empty() && !returned) {
      for (const std::string& id : quenta_windows::AnyVisibleWindows()) Act(id, {"key Escape"});
      SleepMs(500);
    }
  });
  auto r = page_->Invoke("Sign", {"|K1|", "K1", ToHex(kOrder)});
  returned = true;
  reader.join();
  ASSERT_EQ(error, "");
  Print("folded", folded);
  std::printf("unfolding: %s\n", expandAction.c_str());
  Print("unfolded", unfolded);

  // The dialog took the password and signed: reading it changed nothing.
  ASSERT_TRUE(r.ok && r.result.is_string());
  EXPECT_EQ(r.result.as_string().rfind("0|K1|", 0), 0u) << r.result.as_string();

  ExpectReadable(folded, "folded");
  ExpectReadable(unfolded, "unfolded");

  // Folded, the order is out of sight; unfolded, the list shows it under
  // the group's caption, and the button says it folds.
  auto list = [](const Walk& w) {
    return w.Find([](const Child& c) { return c.className == "SysListView32"; });
  };
  ASSERT_NE(list(folded), nullptr);
  ASSERT_NE(list(unfolded), nullptr);
  EXPECT_FALSE(list(folded)->shown);
  EXPECT_TRUE(list(folded)->client.state & STATE_SYSTEM_INVISIBLE);
  const Child& orders = *list(unfolded);
  EXPECT_TRUE(orders.shown);
  EXPECT_FALSE(orders.client.state & STATE_SYSTEM_INVISIBLE);
  if (QUENTA_WX_ACCESSIBILITY) {
    EXPECT_EQ(orders.client.name, kOrderGroup);
  }
  ExpectRole(orders, ROLE_SYSTEM_LIST, "the order list");
  // The list holds the order's rows. Windows counts them among the list's
  // children; Wine 8 counts the list's header window and names no row.
  EXPECT_EQ(orders.rows, kOrderRows);
  if (!UnderWine()) {
    EXPECT_GE(orders.client.children, kOrderRows);
    EXPECT_FALSE(orders.firstItemName.empty());
  }
  // What unfolding shows, named by its own text.
  struct Shown {
    const char* text;
    long windowsRole;
  };
  const Shown shownUnfolded[] = {{kOrderGroup, ROLE_SYSTEM_GROUPING},
                                 {kFormatted, ROLE_SYSTEM_RADIOBUTTON},
                                 {kSigned, ROLE_SYSTEM_RADIOBUTTON},
                                 {kCollapseName, ROLE_SYSTEM_PUSHBUTTON}};
  for (const Shown& s : shownUnfolded) {
    const Child* c = unfolded.Find([&s](const Child& ch) { return WithoutMark(ch.text) == s.text; });
    ASSERT_NE(c, nullptr) << s.text;
    EXPECT_TRUE(c->shown) << s.text;
    EXPECT_EQ(c->client.name, s.text);
    ExpectRole(*c, s.windowsRole, s.text);
    EXPECT_EQ(folded.Find([&s](const Child& ch) { return ch.shown && WithoutMark(ch.text) == s.text; }),
              nullptr)
        << s.text << " shown while folded";
  }
}

}  // namespace
