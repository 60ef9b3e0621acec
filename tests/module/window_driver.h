// Answering the module's real windows the way a person would, from a
// thread of the test while the page's call runs the window: on the X
// display (xvfb-run) with xdotool, on Windows (Wine included) with
// EnumWindows, SetForegroundWindow and SendInput.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace quenta_windows {

using quenta_test::RunCommand;

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

#if defined(_WIN32)

// ---- Windows: the windows of this system, the input queue -------------------------

inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

inline std::string WindowId(HWND window) {
  char id[32];
  std::snprintf(id, sizeof id, "%lu",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(window)));
  return id;
}

inline HWND WindowOf(const std::string& id) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoul(id.c_str(), nullptr, 10)));
}

struct WindowSearch {
  std::wstring title;
  bool any;
  std::vector<std::string> ids;
};

inline BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  auto* s = reinterpret_cast<WindowSearch*>(param);
  if (!::IsWindowVisible(window)) return TRUE;
  wchar_t text[512];
  const int n = ::GetWindowTextW(window, text, 512);
  if ((s->any && n > 0) || (!s->any && std::wstring(text, n > 0 ? n : 0) == s->title))
    s->ids.push_back(WindowId(window));
  return TRUE;
}

// Visible top-level windows whose title is exactly this (UTF-8); every
// visible titled one for an empty title.
inline std::vector<std::string> VisibleWindows(const std::string& title) {
  WindowSearch search{Wide(title), title.empty(), {}};
  ::EnumWindows(&CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.ids;
}

inline void SendKey(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  ::SendInput(1, &in, sizeof in);
}

// Text as typed characters (KEYEVENTF_UNICODE: any character, no layout).
inline void TypeText(const std::string& utf8) {
  for (wchar_t c : Wide(utf8)) {
    INPUT in[2] = {};
    for (int i = 0; i < 2; ++i) {
      in[i].type = INPUT_KEYBOARD;
      in[i].ki.wScan = static_cast<WORD>(c);
      in[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
    }
    ::SendInput(2, in, sizeof in[0]);
    SleepMs(40);
  }
}

// An xdotool key name ("Return", "Tab", "Escape", "alt+n", "shift+Tab").
inline bool PressKeys(const std::string& combination) {
  std::vector<WORD> keys;
  std::istringstream parts(combination);
  for (std::string part; std::getline(parts, part, '+');) {
    static const struct { const char* name; WORD vk; } kNames[] = {
        {"Return", VK_RETURN}, {"Tab", VK_TAB}, {"Escape", VK_ESCAPE}, {"space", VK_SPACE},
        {"BackSpace", VK_BACK}, {"Delete", VK_DELETE}, {"Up", VK_UP}, {"Down", VK_DOWN},
        {"Left", VK_LEFT}, {"Right", VK_RIGHT}, {"Home", VK_HOME}, {"End", VK_END},
        {"alt", VK_MENU}, {"ctrl", VK_CONTROL}, {"shift", VK_SHIFT}};
    WORD vk = 0;
    for (const auto& k : kNames)
      if (part == k.name) vk = k.vk;
    if (!vk && part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])))
      vk = static_cast<WORD>(std::toupper(static_cast<unsigned char>(part[0])));
    if (!vk) return false;
    keys.push_back(vk);
  }
  for (WORD vk : keys) SendKey(vk, false);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) SendKey(*it, true);
  return true;
}

// The screen as a 24-bit BMP file.
inline bool Screenshot(const std::string& path) {
  const int w = ::GetSystemMetrics(SM_CXSCREEN), h = ::GetSystemMetrics(SM_CYSCREEN);
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  ::SelectObject(memory, old);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = h;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  std::string pixels(stride * static_cast<DWORD>(h), '\0');
  ::GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info),
              DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  std::fwrite(&file, sizeof file, 1, out);
  std::fwrite(&info, sizeof info, 1, out);
  std::fwrite(pixels.data(), 1, pixels.size(), out);
  return std::fclose(out) == 0;
}

// The action that keeps a picture of the screen in the build's screenshots
// folder (BMP here: the system has no PNG writer of its own).
inline std::string Shot(const std::string& name) { return "shot " + name + ".bmp"; }

inline void Act(const std::string& window, const std::vector<std::string>& actions) {
  HWND hwnd = WindowOf(window);
  ::SetForegroundWindow(hwnd);
  ::SetActiveWindow(hwnd);
  SleepMs(300);
  for (const std::string& action : actions) {
    if (action.rfind("type ", 0) == 0) {
      // "type --delay 40 'text'" (as Type() writes it) or "type text".
      const size_t open = action.find('\''), close = action.rfind('\'');
      TypeText(open != close ? action.substr(open + 1, close - open - 1) : action.substr(5));
    } else if (action.rfind("key ", 0) == 0) {
      std::istringstream keys(action.substr(4));
      for (std::string k; keys >> k;) PressKeys(k);
    } else if (action.rfind("shot ", 0) == 0) {
      Screenshot(std::string(QUENTA_BINARY_DIR) + "/screenshots/" + action.substr(5));
    }
    SleepMs(100);
  }
}

// name: "something.png"; kept as "something.bmp".
inline void FailureShot(const std::string& name) {
  Screenshot(std::string(QUENTA_BINARY_DIR) + "/screenshots/" +
             name.substr(0, name.rfind('.')) + ".bmp");
}

inline std::vector<std::string> AnyVisibleWindows() { return VisibleWindows(""); }

#else

// ---- X: xdotool ---------------------------------------------------------------------

inline bool Quiet(const std::string& command) {
  return RunCommand("(" + command + ") >/dev/null 2>&1") == 0;
}

// Visible windows whose title is exactly this (xdotool matches a pattern).
inline std::vector<std::string> VisibleWindows(const std::string& title) {
  std::string pattern = "^";
  for (char c : title) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += '\\';
    pattern += c;
  }
  pattern += "$";
  std::string out;
  RunCommand("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null", &out);
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

inline std::vector<std::string> AnyVisibleWindows() {
  std::string out;
  RunCommand("xdotool search --onlyvisible --name '.' 2>/dev/null", &out);
  std::vector<std::string> ids;
  std::istringstream in(out);
  for (std::string id; in >> id;) ids.push_back(id);
  return ids;
}

// Puts the pointer on the window (no window manager: keyboard focus follows
// the pointer) and runs the actions as xdotool commands.
inline void Act(const std::string& window, const std::vector<std::string>& actions) {
  std::string geometry;
  RunCommand("xdotool getwindowgeometry --shell " + window + " 2>/dev/null", &geometry);
  auto value = [&](const char* name) {
    const std::string key = std::string("\n") + name + "=";
    const std::size_t at = ("\n" + geometry).find(key);
    return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() - 1);
  };
  const int x = value("X") + value("WIDTH") / 2, y = value("Y") + 20;
  Quiet("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  SleepMs(300);
  for (const std::string& action : actions) {
    Quiet("xdotool " + action);
    SleepMs(100);
  }
}

inline std::string Shot(const std::string& name) {
  return "exec import -window root '" + std::string(QUENTA_BINARY_DIR) + "/screenshots/" + name +
         ".png'";
}

inline void FailureShot(const std::string& name) {
  RunCommand("import -window root '" + std::string(QUENTA_BINARY_DIR) + "/screenshots/" + name +
             "' 2>/dev/null");
}

#endif

// One window a person answers: its title and what they do in it, as
// xdotool commands ("type 1234", "key Tab"; on Windows "type", "key" and
// Shot() only). A window that stays open while
// the windows it opens are answered (the key generation dialog, the PIN and
// PUK dialog) is not waited for to go.
struct Answer {
  std::string title;
  std::vector<std::string> actions;
  bool goes = true;
  bool again = false;  // a window answered before (one that stayed open) may be this one
};

// Answers the windows of one page call in order, from its own thread. For
// each: waits for a window of that title not answered before, lets it
// settle, gives it the keyboard (the pointer on it on X, where no window
// manager runs; the foreground window on Windows), acts, and waits for it to go (unless it stays open behind
// the next ones). When a window does not come or does not go, it records
// why, keeps a picture of the screen, and dismisses whatever is shown
// (Escape, or No for a question) until the page's call has returned, so
// that a failure never leaves the call waiting for a person.
class WindowDriver {
 public:
  // failureShot: the file name of the screen picture kept on a failure.
  explicit WindowDriver(std::vector<Answer> answers,
                        std::string failureShot = "token_windows_failure.png")
      : answers_(std::move(answers)), failureShot_(std::move(failureShot)),
        thread_([this] { Run(); }) {}
  ~WindowDriver() { CallReturned(); }

  // The page's call is over: stop, and report what went wrong (empty: all
  // windows were answered).
  std::string CallReturned() {
    returned_ = true;
    if (thread_.joinable()) thread_.join();
    return error_;
  }

 private:
  static constexpr int kPollMs = 100;
  static constexpr int kPatienceMs = 30000;

  void Run() {
    std::set<std::string> answered;
    for (const Answer& a : answers_) {
      std::string window;
      for (int waited = 0; window.empty() && waited < kPatienceMs && !returned_; waited += kPollMs) {
        for (const std::string& id : VisibleWindows(a.title))
          if (a.again || !answered.count(id)) window = id;
        if (window.empty()) Sleep(kPollMs);
      }
      if (window.empty()) {
        error_ = "no window \"" + a.title + "\"" + (returned_ ? " before the call returned" : "");
        break;
      }
      answered.insert(window);
      Sleep(500);  // mapped and painted, its focus set
      Act(window, a.actions);
      bool gone = !a.goes;
      for (int waited = 0; !gone && waited < kPatienceMs; waited += kPollMs) {
        const std::vector<std::string> shown = VisibleWindows(a.title);
        gone = std::find(shown.begin(), shown.end(), window) == shown.end();
        if (!gone) Sleep(kPollMs);
      }
      if (!gone) {
        error_ = "window \"" + a.title + "\" still open after the answer";
        break;
      }
    }
    if (error_.empty()) return;
    FailureShot(failureShot_);
    while (!returned_) {
      for (const std::string& id : AnyVisibleWindows()) Act(id, {"key Escape", "key alt+n"});
      Sleep(500);
    }
  }

  static void Sleep(int ms) { SleepMs(ms); }

  std::vector<Answer> answers_;
  std::string failureShot_;
  std::atomic<bool> returned_{false};
  std::string error_;
  std::thread thread_;
};

inline std::string Type(const std::string& text) { return "type --delay 40 '" + text + "'"; }

}  // namespace quenta_windows
