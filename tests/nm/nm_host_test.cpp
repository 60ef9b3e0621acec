// The built quenta-nmhost as a browser runs it: a child process with its
// standard input and output on pipes, started with the arguments Chromium
// or Firefox pass.
#include <fcntl.h>
#include <signal.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/test_support.h"

namespace {

using quenta_test::ScopedEnv;
using quenta_test::TempDir;

std::string Header(uint32_t length) {
  std::string h(4, '\0');
  std::memcpy(&h[0], &length, 4);
  return h;
}
std::string Frame(const std::string& body) {
  return Header(static_cast<uint32_t>(body.size())) + body;
}

// The site the requests come from, on the fixture's list of allowed sites.
const char kBankOrigin[] = "https://bank.example";

// A request as the extension sends it: with the page's origin.
std::string Request(const std::string& body) {
  return Frame("{\"origin\":\"" + std::string(kBankOrigin) + "\"," + body.substr(1));
}

class HostProcess {
 public:
  // workDir: the host starts there with its core size limit raised to the
  // hard limit, so that a core it may write lands in a known place.
  explicit HostProcess(const std::vector<std::string>& args = {},
                       const std::string& workDir = std::string()) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return;
    // A host that stopped reading must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    pid_ = fork();
    if (pid_ == 0) {
      signal(SIGPIPE, SIG_DFL);  // as a browser starts it
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (!workDir.empty()) {
        if (chdir(workDir.c_str()) != 0) _exit(126);
        struct rlimit core;
        if (getrlimit(RLIMIT_CORE, &core) == 0) {
          core.rlim_cur = core.rlim_max;
          setrlimit(RLIMIT_CORE, &core);
        }
      }
      std::vector<char*> argv;
      std::string exe = QUENTA_NMHOST_EXE;
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    // Standard error is drained all along so the host never blocks on it.
    errReader_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, static_cast<size_t>(n));
    });
  }
  ~HostProcess() {
    CloseInput();
    CloseOutput();
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (errReader_.joinable()) errReader_.join();
    if (err_ >= 0) close(err_);
  }

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }

  // Sends the signal and waits for the end: the raw wait status.
  int KillAndWait(int signal) {
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (errReader_.joinable()) errReader_.join();
    return status;
  }

  // Writes the bytes in pieces of `piece` bytes.
  void Send(const std::string& bytes, std::size_t piece = 0) {
    if (!piece) piece = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      std::size_t n = std::min(piece, bytes.size() - i);
      if (write(in_, bytes.data() + i, n) != static_cast<ssize_t>(n)) return;
      if (piece < bytes.size()) usleep(200);  // let the host see the pieces separately
    }
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void CloseOutput() {
    if (out_ >= 0) close(out_);
    out_ = -1;
  }

  // Reads one framed message; false at the end of the output. Anything that
  // is not a whole frame fails the test.
  bool Receive(std::string* body) {
    std::string header;
    if (!ReadExactly(4, &header)) {
      EXPECT_TRUE(header.empty()) << "the output ended inside a frame header";
      return false;
    }
    uint32_t length;
    std::memcpy(&length, header.data(), 4);
    EXPECT_LE(length, 1024u * 1024u);
    if (!ReadExactly(length, body)) {
      ADD_FAILURE() << "the output ended inside a frame body";
      return false;
    }
    return true;
  }
  std::vector<std::string> ReceiveAll() {
    std::vector<std::string> all;
    std::string body;
    while (Receive(&body)) all.push_back(body);
    return all;
  }
  // Waits at most `ms` milliseconds for the end: the exit status, -1 for a
  // signal, -2 when the host is still running.
  int WaitAtMost(int ms) {
    for (int waited = 0;; waited += 5) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        if (errReader_.joinable()) errReader_.join();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (waited >= ms) return -2;
      usleep(5000);
    }
  }
  // Exit status, or -1 for a signal.
  int Wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (errReader_.joinable()) errReader_.join();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& Stderr() const { return stderr_; }

 private:
  bool ReadExactly(std::size_t n, std::string* out) {
    out->clear();
    char buf[65536];
    while (out->size() < n) {
      ssize_t got = read(out_, buf, std::min(sizeof buf, n - out->size()));
      if (got <= 0) return false;
      out->append(buf, static_cast<size_t>(got));
    }
    return true;
  }

  pid_t pid_ = -1;
  bool waited_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::thread errReader_;
  std::string stderr_;
};

class NmHostProcess : public ::testing::Test {
 protected:
  NmHostProcess()
      : config_("XDG_CONFIG_HOME", dir_.File("config")),
        dirs_("XDG_CONFIG_DIRS", dir_.File("xdg")) {
    // The machine's list of the sites the host serves.
    quenta_test::RunCommand("mkdir -p " + dir_.File("xdg/norvale/quenta"));
    quenta_test::WriteFile(dir_.File("xdg/norvale/quenta/allowed-origins"),
                           std::string(kBankOrigin) + "\n");
  }
  TempDir dir_;
  ScopedEnv config_, dirs_;
};

struct Exchange {
  const char* request;
  const char* reply;
};

const Exchange kConversation[] = {
    {R"({"id":1,"method":"TestComponent","args":[]})", R"({"id":1,"result":"OK|1,3,0,85"})"},
    {R"({"id":2,"method":"SetKey","args":["K1","4D61696E206B6579","data",1]})", R"({"id":2,"result":"0"})"},
    {R"({"id":3,"method":"SetKeyLocation","args":["K1","2F686F6D652F6B2E707276"]})", R"({"id":3,"result":"0"})"},
    {R"({"id":4,"method":"GetKeyLocation","args":["K1"]})", R"({"id":4,"result":"0|2F686F6D652F6B2E70727600"})"},
    {R"({"id":5,"method":"Sign","args":["a","b",3]})", R"({"id":5,"exception":"Sign: argument 3 must be a string"})"},
    {R"({"id":6,"method":"Nope"})", R"({"id":6,"error":"unknown method \"Nope\""})"},
    {R"({"id":7,"method":"SetLanguage","args":[1]})", R"({"id":7,"undefined":true})"},
    {R"({"id":8,"method":"RemoveKey","args":["K1"]})", R"({"id":8,"result":"0"})"},
    {R"({"id":9,"method":"RemoveKey","args":["K1"]})", R"({"id":9,"result":"1"})"},
};

TEST_F(NmHostProcess, AConversationWrittenInAnyPiecesGetsExactReplies) {
  struct Launch {
    std::vector<std::string> args;  // as Chromium and Firefox start a host
    std::size_t piece;
  } launches[] = {{{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, 0},
                  {{"/usr/lib/mozilla/native-messaging-hosts/x.json", "quenta@norvale"}, 1},
                  {{}, 7}};
  std::string stream;
  std::vector<std::string> expected;
  for (const Exchange& e : kConversation) {
    stream += Request(e.request);
    expected.push_back(e.reply);
  }
  for (const Launch& l : launches) {
    HostProcess host(l.args);
    ASSERT_TRUE(host.Started());
    std::thread writer([&] {
      host.Send(stream, l.piece);
      host.CloseInput();
    });
    EXPECT_EQ(host.ReceiveAll(), expected) << "piece " << l.piece;
    writer.join();
    EXPECT_EQ(host.Wait(), 0) << host.Stderr();
  }
}

TEST_F(NmHostProcess, TheBrowserClosingThePipeEndsTheHostWithStatusZero) {
  const std::string request = Request(R"({"id":2,"method":"SetKey","args":["K","4B","d",1]})");
  const std::string tails[] = {"", request.substr(0, 1), request.substr(0, 4),
                               request.substr(0, request.size() - 1)};
  for (const std::string& tail : tails) {
    HostProcess host;
    ASSERT_TRUE(host.Started());
    host.Send(Request(R"({"id":1,"method":"TestComponent"})") + tail);
    host.CloseInput();
    EXPECT_EQ(host.ReceiveAll(), std::vector<std::string>{R"({"id":1,"result":"OK|1,3,0,85"})"})
        << tail.size() << " bytes of the last frame";
    EXPECT_EQ(host.Wait(), 0) << host.Stderr();
  }
}

TEST_F(NmHostProcess, AnOversizedRequestIsRefusedAtOnce) {
  HostProcess host;
  ASSERT_TRUE(host.Started());
  // The pipe stays open: the host must not wait for the announced body.
  host.Send(Header(0xFFFFFFFFu) + "{\"id\":1");
  EXPECT_EQ(host.ReceiveAll(),
            std::vector<std::string>{R"({"id":null,"error":"request too large: 4294967295 bytes announced, the limit is 67108864; closing the connection"})"});
  EXPECT_EQ(host.Wait(), 1);
}

// The extension's own checks are not the last word: the host serves only
// the sites on the machine's list, whatever sends the requests.
TEST_F(NmHostProcess, ARequestFromASiteOffTheMachineListIsRefused) {
  HostProcess host;
  ASSERT_TRUE(host.Started());
  host.Send(Frame(R"({"id":1,"origin":"https://bank.example.evil","method":"TestComponent"})") +
            Frame(R"({"id":2,"method":"TestComponent"})") +
            Request(R"({"id":3,"method":"TestComponent"})"));
  host.CloseInput();
  const std::vector<std::string> replies = host.ReceiveAll();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0], R"({"id":1,"error":"the site https://bank.example.evil is not allowed to use the signing component on this computer (see )" +
                            dir_.File("xdg/norvale/quenta/allowed-origins") + ")\"}");
  EXPECT_EQ(replies[1], R"({"id":2,"error":"the request names no origin: the signing component serves only the sites allowed on this computer"})");
  EXPECT_EQ(replies[2], R"({"id":3,"result":"OK|1,3,0,85"})");
  EXPECT_EQ(host.Wait(), 0) << host.Stderr();
}

TEST_F(NmHostProcess, AHostWhoseReaderIsGoneExitsQuietly) {
  HostProcess host;
  ASSERT_TRUE(host.Started());
  host.CloseOutput();
  host.Send(Request(R"({"id":1,"method":"TestComponent"})") + Request(R"({"id":2,"method":"TestComponent"})"));
  host.CloseInput();
  EXPECT_EQ(host.Wait(), 0) << "killed by a signal or failed: " << host.Stderr();
}

// What a person runs: the version, and the report for a help desk, which
// names the machine's list of allowed sites and the configured components.
TEST_F(NmHostProcess, VersionAndDiagnosisForAHelpDesk) {
  std::string out;
  ASSERT_EQ(quenta_test::RunCommand(std::string(QUENTA_NMHOST_EXE) + " --version", &out), 0);
  EXPECT_EQ(out, "quenta-nmhost 1.3.0.85\n");

  quenta_test::RunCommand("mkdir -p " + dir_.File("xdg/norvale/smartcard") + " " + dir_.File("nssdb") +
                          " " + dir_.File("open"));
  // Files anyone could have put there (their folder is world-writable): the
  // diagnosis refuses them as the engine does, and loads neither.
  quenta_test::WriteFile(dir_.File("open/libpcsc.so"), "");
  quenta_test::WriteFile(dir_.File("open/p11.so"), "");
  ASSERT_EQ(::chmod(dir_.File("open").c_str(), 0777), 0);
  quenta_test::WriteFile(dir_.File("xdg/norvale/smartcard/components.conf"),
                         "PCSC Library=" + dir_.File("open/libpcsc.so") + "\nPKCS11 Module=" +
                             dir_.File("open/p11.so") + "\nGPK PKCS11 Module=/nonexistent/p11.so\n");
  ScopedEnv nss("QUENTA_NSS_DB", "sql:" + dir_.File("nssdb"));
  ASSERT_EQ(quenta_test::RunCommand(std::string(QUENTA_NMHOST_EXE) + " --diagnose", &out), 0);
  const std::string expected[] = {
      "component (as pages see it): 1.3.0.85",
      "Allowed sites\n  from " + dir_.File("xdg/norvale/quenta/allowed-origins") + "\n  https://bank.example\n",
      dir_.File("open/libpcsc.so") + ": REFUSED",
      "cards and USB tokens:\n    " + dir_.File("open/p11.so") + ": REFUSED",
      "GPK cards:\n    /nonexistent/p11.so: cannot be loaded",
      "Certificate store (NSS)\n  sql:" + dir_.File("nssdb") + " (no cert9.db)",
      "Host manifests (norvale.quenta.sign.json)",
  };
  for (const std::string& e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\n---\n" << out;

  // The diagnosis only reads: with the support log switched on it reports
  // so, and creates neither the state folder nor the log.
  ScopedEnv state("XDG_STATE_HOME", dir_.File("state"));
  quenta_test::RunCommand("mkdir -p " + dir_.File("xdg/norvale/quenta"));
  quenta_test::WriteFile(dir_.File("xdg/norvale/quenta/host.conf"), "Log=1\n");
  ASSERT_EQ(quenta_test::RunCommand(std::string(QUENTA_NMHOST_EXE) + " --diagnose", &out), 0);
  EXPECT_NE(out.find("  on: " + dir_.File("state/quenta-sign/nmhost.log")), std::string::npos) << out;
  struct stat st;
  EXPECT_NE(::stat(dir_.File("state").c_str(), &st), 0) << "the diagnosis created the state folder";
}

// The support log: off unless switched on; then the requests' ids, methods,
// origins and reply kinds, and nothing the page sent.
TEST_F(NmHostProcess, TheSupportLogIsOffByDefaultAndHoldsNoPageContent) {
  ScopedEnv state("XDG_STATE_HOME", dir_.File("state"));
  const std::string logFile = dir_.File("state/quenta-sign/nmhost.log");
  const std::string secretName = "Tajny-klucz-7f3a";
  const std::string exchange = Request(R"({"id":1,"method":"SetKey","args":[")" + secretName +
                                       R"(","4D61696E","data",1]})") +
                               Request(R"({"id":2,"method":"GetKeyLocation","args":[")" + secretName + R"("]})") +
                               Frame(R"({"id":3,"origin":"https://elsewhere.example","method":"TestComponent"})");
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switched on" : "default");
    if (on) {
      quenta_test::RunCommand("mkdir -p " + dir_.File("config/norvale/quenta"));
      quenta_test::WriteFile(dir_.File("config/norvale/quenta/host.conf"), "Log=1\n");
    }
    HostProcess host;
    ASSERT_TRUE(host.Started());
    host.Send(exchange);
    host.CloseInput();
    EXPECT_EQ(host.ReceiveAll().size(), 3u);
    EXPECT_EQ(host.Wait(), 0) << host.Stderr();
    const std::string log = quenta_test::ReadFile(logFile);
    if (!on) {
      EXPECT_EQ(log, "");
      continue;
    }
    for (const char* e : {"] started, version 1.3.0.85\n", "] request 1 SetKey from https://bank.example: result 0\n",
                          "] request 2 GetKeyLocation from https://bank.example: result",
                          "] request 3 refused: its origin is missing, malformed or not allowed\n",
                          "] ended with status 0\n"})
      EXPECT_NE(log.find(e), std::string::npos) << e << "\n---\n" << log;
    EXPECT_EQ(log.find(secretName), std::string::npos) << log;
    EXPECT_EQ(log.find("4D61696E"), std::string::npos) << log;
    // No result's length: that of a typed secret would tell its shape.
    EXPECT_EQ(log.find("bytes"), std::string::npos) << log;
  }
}

// ------------------------------------------------------------ core dumps

// Files in dir whose names start with "core".
std::vector<std::string> CoreFiles(const std::string& dir) {
  std::vector<std::string> found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "core", 4) == 0) found.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return found;
}

// The soft "Max core file size" of a process, as /proc/<pid>/limits shows it.
// Whether the process has the toolkit (GTK, through the toolkit library)
// mapped.
bool HasToolkit(pid_t pid) {
  const std::string maps = quenta_test::ReadFile("/proc/" + std::to_string(pid) + "/maps");
  return maps.find("libgtk-3") != std::string::npos ||
         maps.find("libquenta-toolkit") != std::string::npos;
}

std::string CoreLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) != 0) continue;
    std::istringstream fields(line.substr(std::strlen("Max core file size")));
    std::string soft;
    fields >> soft;
    return soft;
  }
  return "(not found)";
}

bool HaveDialogTools() {
  const char* display = std::getenv("DISPLAY");
  return display && *display && quenta_test::RunCommand("xdotool version >/dev/null 2>&1") == 0;
}

// As a person would: waits for the window of process pid, puts the pointer on it (no
// window manager: keyboard focus follows the pointer), types the text and,
// if asked, presses Return.
bool TypeInto(pid_t pid, const std::string& title, const std::string& text, bool submit) {
  std::string out;
  if (quenta_test::RunCommand("timeout 30 xdotool search --sync --onlyvisible --pid " +
                                  std::to_string(pid) + " --name '" + title + "'",
                              &out) != 0)
    return false;
  const std::string window = out.substr(0, out.find('\n'));
  if (window.empty()) return false;
  usleep(500 * 1000);
  std::string geometry;
  quenta_test::RunCommand("xdotool getwindowgeometry --shell " + window, &geometry);
  auto value = [&](const char* name) {
    const std::size_t at = geometry.find(std::string(name) + "=");
    return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + std::strlen(name) + 1);
  };
  const int x = value("X"), y = value("Y"), width = value("WIDTH");
  if (x < 0 || y < 0 || width <= 0) return false;
  quenta_test::RunCommand("xdotool mousemove " + std::to_string(x + width / 2) + " " +
                          std::to_string(y + 20));
  usleep(300 * 1000);
  if (quenta_test::RunCommand("xdotool type --delay 40 '" + text + "'") != 0) return false;
  return !submit || quenta_test::RunCommand("xdotool key Return") == 0;
}

std::string HexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// A new key in the bank-repository format, protected by `password`, as
// hexadecimal text; empty on failure.
std::string WrappedKeyHex(const TempDir& dir, const std::string& password) {
  const std::string pem = dir.File("key.pem");
  if (quenta_test::RunCommand("openssl genrsa -out " + pem + " 1024 2>/dev/null") != 0) return {};
  std::string keyHex;
  if (quenta_test::RunCommand("QUENTA_KEY_PASSWORD='" + password + "' " + QUENTA_KEYTOOL_EXE +
                                  " wrap --in " + pem + " --hex",
                              &keyHex) != 0)
    return {};
  while (!keyHex.empty() && (keyHex.back() == '\n' || keyHex.back() == '\r')) keyHex.pop_back();
  return keyHex;
}

// Device support "installed" for the machine, as the signing methods require.
void InstallDeviceSupport(const TempDir& dir) {
  quenta_test::RunCommand("mkdir -p " + dir.File("xdg/norvale/smartcard"));
  quenta_test::WriteFile(dir.File("xdg/norvale/smartcard/components.conf"), "GemPCKey USB=1\n");
}

// A page closed while its dialog is open: the browser closes the host's
// pipes. The host reads no requests while the dialog is up, but watches the
// pipe: the dialog ends as cancelled at once and the host exits, well before
// the browser would kill it.
TEST_F(NmHostProcess, ClosingThePipeEndsTheOpenDialogAndTheHostAtOnce) {
  if (!HaveDialogTools())
    GTEST_SKIP() << "needs an X display and xdotool for the dialogs (run under xvfb-run)";
  const std::string keyHex = WrappedKeyHex(dir_, "zamkniete-okno-1");
  ASSERT_FALSE(keyHex.empty());
  InstallDeviceSupport(dir_);
  const std::string order = HexOf("_ZLECENIE_|1:Kwota:100,00|");
  struct Case {
    const char* what;
    std::string request;
    const char* title;
  } const cases[] = {
      {"the sign dialog", R"({"id":3,"method":"Sign","args":["|K1|","K1",")" + order + R"("]})",
       "^Sign order$"},
      {"the password dialog", R"({"id":3,"method":"Sign2","args":[")" + order + R"(","K1"]})",
       "^Password$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HostProcess host;
    ASSERT_TRUE(host.Started());
    host.Send(Request(R"({"id":1,"method":"SetLanguage","args":[1]})") +
              Request(R"({"id":2,"method":"SetKey","args":["K1","4D61696E",")" + keyHex + R"(",0]})"));
    std::string reply;
    ASSERT_TRUE(host.Receive(&reply));
    ASSERT_TRUE(host.Receive(&reply));
    ASSERT_EQ(reply, R"({"id":2,"result":"0"})");
    host.Send(Request(c.request));
    std::string window;
    ASSERT_EQ(quenta_test::RunCommand("timeout 30 xdotool search --sync --onlyvisible --pid " +
                                          std::to_string(host.Pid()) + " --name '" + c.title + "'",
                                      &window),
              0)
        << "no " << c.what;
    window = window.substr(0, window.find('\n'));
    const auto closed = std::chrono::steady_clock::now();
    host.CloseInput();
    host.CloseOutput();
    const int status = host.WaitAtMost(10000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - closed).count();
    ASSERT_NE(status, -2) << "the host still runs 10 s after its pipe closed";
    EXPECT_EQ(status, 0) << host.Stderr();
    // The process has gone, and its window with it.
    EXPECT_NE(quenta_test::RunCommand("xdotool getwindowname " + window + " >/dev/null 2>&1"), 0);
    std::printf("[ closed   ] %s ended %lld ms after the pipe closed\n", c.what,
                static_cast<long long>(ms));
    EXPECT_LT(ms, 1000) << c.what << " took " << ms << " ms to end";
  }
}

// The host aborted while the password it was given may be in its memory:
// waiting in the password dialog with the password typed, and a second
// after a finished Sign2. No core is written: the host has made itself
// undumpable and set its core limit to 0, although it was started with
// the limit raised and in a directory of its own.
TEST_F(NmHostProcess, AnAbortedHostWritesNoCore) {
  // A dumpable process in the same situation shows whether this machine
  // writes cores at all (the core pattern is the system's).
  bool machineDumps = false;
  {
    TempDir control;
    pid_t child = fork();
    if (child == 0) {
      struct rlimit core;
      if (chdir(control.path().c_str()) != 0) _exit(1);
      if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = core.rlim_max;
        setrlimit(RLIMIT_CORE, &core);
      }
      signal(SIGABRT, SIG_DFL);
      abort();
    }
    int status = 0;
    waitpid(child, &status, 0);
    machineDumps = WIFSIGNALED(status) && WCOREDUMP(status);
  }
  if (!HaveDialogTools())
    GTEST_SKIP() << "needs an X display and xdotool for the password dialog (run under xvfb-run)";

  const std::string password = "core-test-haslo-7";
  const std::string keyHex = WrappedKeyHex(dir_, password);
  ASSERT_FALSE(keyHex.empty());
  InstallDeviceSupport(dir_);

  struct Moment {
    const char* what;
    bool signs;
  } const moments[] = {{"waiting in the password dialog, the password typed", false},
                       {"a second after a finished Sign2", true}};
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    TempDir work;
    HostProcess host({}, work.path());
    ASSERT_TRUE(host.Started());
    host.Send(Request(R"({"id":1,"method":"SetLanguage","args":[1]})") +
              Request(R"({"id":2,"method":"SetKey","args":["K1","4D61696E",")" + keyHex + R"(",0]})"));
    std::string reply;
    ASSERT_TRUE(host.Receive(&reply));
    ASSERT_TRUE(host.Receive(&reply));
    ASSERT_EQ(reply, R"({"id":2,"result":"0"})");
    // The requests so far needed no window: the toolkit is not loaded yet.
    EXPECT_FALSE(HasToolkit(host.Pid()));
    host.Send(Request(R"({"id":3,"method":"Sign2","args":[")" + HexOf("1:Kwota:100,00|") +
                    R"(","K1"]})"));
    ASSERT_TRUE(TypeInto(host.Pid(), "^Password$", password, m.signs)) << "no password dialog";
    EXPECT_TRUE(HasToolkit(host.Pid()));
    if (m.signs) {
      ASSERT_TRUE(host.Receive(&reply));
      EXPECT_EQ(reply.rfind(R"({"id":3,"result":"0|)", 0), 0u) << reply;
      sleep(1);
    } else {
      usleep(500 * 1000);
    }
    EXPECT_EQ(CoreLimit(host.Pid()), "0");
    const int status = host.KillAndWait(SIGABRT);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    EXPECT_FALSE(WCOREDUMP(status)) << "the kernel reports a core dump";
    for (const std::string& core : CoreFiles(work.path())) {
      const std::string bytes = quenta_test::ReadFile(core);
      ADD_FAILURE() << "core written: " << core << " (" << bytes.size() << " bytes"
                    << (bytes.find(password) != std::string::npos ? ", holding the password" : "")
                    << ")";
    }
  }
  if (!machineDumps)
    GTEST_SKIP() << "this machine writes no cores even for a dumpable process (see "
                    "/proc/sys/kernel/core_pattern): only the host's core limit was shown";
}

}  // namespace
