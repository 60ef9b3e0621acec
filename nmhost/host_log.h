// The host's optional log, for support: off unless a configuration file
// switches it on, and never holding a secret or what a page sends — only
// when the host started and ended, each request's id, method and origin,
// the kind of its reply (of a result only its code), and dialogs ended
// because the page went away.
//
// Switch: "Log=1" in norvale/quenta/host.conf, the user's own
// ($XDG_CONFIG_HOME) or the machine's ($XDG_CONFIG_DIRS); the user's
// file wins. File: $XDG_STATE_HOME/quenta-sign/nmhost.log
// ($HOME/.local/state when XDG_STATE_HOME is unset), mode 0600, appended.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace quenta {

inline constexpr const char* kHostConfigFile = "norvale/quenta/host.conf";

class CHostLog {
 public:
  // The log the configuration asks for: null when it is off or the file
  // cannot be opened.
  static std::unique_ptr<CHostLog> FromConfiguration();
  // Whether the configuration switches the log on; reads only (the
  // diagnosis creates no folder and no file).
  static bool SwitchedOnByConfiguration();
  // The log file's path ("" when no state directory is known).
  static std::string Path();

  explicit CHostLog(std::FILE* file) : file_(file) {}
  ~CHostLog();
  CHostLog(const CHostLog&) = delete;
  CHostLog& operator=(const CHostLog&) = delete;

  // One line, with the time and the process id in front.
  void Write(const std::string& line);

 private:
  std::FILE* file_;
};

}  // namespace quenta
