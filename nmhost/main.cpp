// quenta-nmhost: the signing component for browsers that speak WebExtensions
// native messaging. The browser starts one process per page connection and
// talks to it over standard input and output; see docs/native-messaging.md.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "nmhost/diagnose.h"
#include "nmhost/host_io.h"
#include "nmhost/host_log.h"
#include "nmhost/host_ui.h"
#include "nmhost/origin_policy.h"
#include "nmhost/session.h"
#include "operations/engine_defaults.h"
#include "platform/toolkit_loader.h"

namespace {

// The two commands a person runs; a browser starts the host with an origin
// or a manifest path, never with these.
bool RunCommand(int argc, char** argv, int* status) {
  if (argc != 2) return false;
  const std::string command = argv[1];
  if (command == "--version") {
    std::printf("quenta-nmhost %s\n", quenta::ComponentVersion());
    *status = 0;
    return true;
  }
  if (command == "--diagnose") {
    std::string self = quenta::ToolkitLibraryBesideProgram();
    self = self.substr(0, self.find_last_of("/\\") + 1) + "quenta-nmhost";
    *status = quenta::PrintDiagnosis(quenta::DiagnosePaths::Installed(self), stdout);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything secret can be in memory: a crash writes no core, and no
  // other process of the user may read this one's memory.
  if (!quenta::ForbidCoreDumps())
    std::fprintf(stderr, "quenta-nmhost: cannot turn off core dumps\n");
  int commandStatus = 0;
  if (RunCommand(argc, argv, &commandStatus)) return commandStatus;
  // The reply pipe is private from here on: nothing else may write to it.
  int requestFd = -1, replyFd = -1;
  if (!quenta::TakeProtocolStreams(&requestFd, &replyFd)) {
    std::fprintf(stderr, "quenta-nmhost: cannot set up the browser pipes\n");
    return 2;
  }
  // A browser that goes away shows up as a failed write, not a signal.
#ifdef SIGPIPE
  signal(SIGPIPE, SIG_IGN);
#endif
  (void)argc;
  (void)argv;  // the caller's origin (Chromium) or manifest and id (Firefox): the
               // browser has already checked them against the host manifest

  // Dialogs open from this process, through the same toolkit adapter as the
  // plug-in's. Most requests need no window: the toolkit starts when the
  // first one opens (host_ui.h).
  std::unique_ptr<quenta::IUserInterface> ui = quenta::MakeHostUserInterface();
  // While a dialog is open the host reads no requests. A page that is
  // closed (tab closed, navigated away) closes the pipe: its open dialogs
  // then end as cancelled at once, later ones are not opened, and the host
  // loop finds the end of its input and exits.
  // The support log, when the configuration switches it on.
  std::unique_ptr<quenta::CHostLog> log = quenta::CHostLog::FromConfiguration();
  if (log) log->Write(std::string("started, version ") + quenta::ComponentVersion());
  ui->CancelWhenGone([requestFd, logged = false, &log]() mutable {
    if (!quenta::RequestPipeClosed(requestFd)) return false;
    if (log && !logged) log->Write("the page closed its connection: open windows cancelled");
    logged = true;
    return true;
  });
  int status;
  {
    quenta::CFdMessageWriter writer(replyFd);
    // The engine's services: that user interface, the reader choice and key
    // removal dialogs, the user's NSS database unlocked through the password
    // dialog.
    quenta::CNativeSession session(writer, quenta::DefaultEngineServices(*ui));
    // Only the sites on the machine's list are served, whatever extension
    // or script sends the requests.
    session.RequireAllowedOrigin(quenta::LoadAllowedOrigins());
    session.SetLog(log.get());
    status = quenta::RunHostLoop(requestFd, session);
  }
  close(replyFd);
  close(requestFd);
  ui.reset();  // ends the toolkit's application, if a window started it
  if (log) log->Write("ended with status " + std::to_string(status));
  return status;
}
