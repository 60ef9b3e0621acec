// Answering the module's real windows on the X display (xvfb-run) the way
// a person would, with xdotool, from a thread of the test while the page's
// call runs the window.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace quenta_windows {

using quenta_test::RunCommand;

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

// One window a person answers: its title and what they do in it, as
// xdotool commands ("type 1234", "key Tab"). A window that stays open while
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
// settle, puts the pointer on it (no window manager: keyboard focus follows
// the pointer), acts, and waits for it to go (unless it stays open behind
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
    RunCommand("import -window root '" + std::string(QUENTA_BINARY_DIR) +
               "/screenshots/" + failureShot_ + "' 2>/dev/null");
    while (!returned_) {
      std::string out;
      RunCommand("xdotool search --onlyvisible --name '.' 2>/dev/null", &out);
      std::istringstream in(out);
      for (std::string id; in >> id;) Act(id, {"key Escape", "key alt+n"});
      Sleep(500);
    }
  }

  static void Act(const std::string& window, const std::vector<std::string>& actions) {
    std::string geometry;
    RunCommand("xdotool getwindowgeometry --shell " + window + " 2>/dev/null", &geometry);
    auto value = [&](const char* name) {
      const std::string key = std::string("\n") + name + "=";
      const std::size_t at = ("\n" + geometry).find(key);
      return at == std::string::npos ? 0 : std::atoi(geometry.c_str() + at + key.size() - 1);
    };
    const int x = value("X") + value("WIDTH") / 2, y = value("Y") + 20;
    Quiet("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    Sleep(300);
    for (const std::string& action : actions) {
      Quiet("xdotool " + action);
      Sleep(100);
    }
  }

  static void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  std::vector<Answer> answers_;
  std::string failureShot_;
  std::atomic<bool> returned_{false};
  std::string error_;
  std::thread thread_;
};

inline std::string Type(const std::string& text) { return "type --delay 40 '" + text + "'"; }

}  // namespace quenta_windows
