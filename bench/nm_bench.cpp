// The native messaging host on a large request: a Sign2 of a 16 MB order
// (a frame of 32 MB of hexadecimal text), answered up to the password
// prompt, which a scripted user interface cancels at once (the reply is the
// cancel code, so the prompt was reached). Baseline, measured in the same
// run: an echo host that reads the same frame and writes it back.
//
// Both hosts are this program run again with --serve-host or --serve-echo,
// talking over pipes, so each has a process of its own and its memory is
// its own: the parent reads the child's VmRSS and VmHWM from /proc (and
// resets VmHWM through clear_refs before each request) for the peak during
// a request and the resident size after it, against the size when idle.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "bench/bench_collector.h"
#include "nmhost/host_io.h"
#include "nmhost/session.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/test_support.h"

namespace {

constexpr std::size_t kOrderBytes = 16u << 20;

// ---------------------------------------------------------------- the children

int ServeHost() {
  quenta_test::ScriptedUi ui;  // no scripts: every dialog is closed at once
  quenta::CFdMessageWriter writer(1);
  quenta::CNativeSession session(writer, quenta::EngineServices{});
  return quenta::RunHostLoop(0, session);
}

bool ReadFully(int fd, char* p, std::size_t n) {
  while (n) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool WriteFully(int fd, const char* p, std::size_t n) {
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads a frame into a buffer of its announced length and writes it back.
int ServeEcho() {
  for (;;) {
    uint32_t length;
    if (!ReadFully(0, reinterpret_cast<char*>(&length), 4)) return 0;
    std::unique_ptr<char[]> body(new char[length ? length : 1]);
    if (!ReadFully(0, body.get(), length)) return 0;
    if (!WriteFully(1, reinterpret_cast<char*>(&length), 4) || !WriteFully(1, body.get(), length))
      return 1;
  }
}

// ---------------------------------------------------------------- the parent

struct Child {
  pid_t pid = -1;
  int to = -1;    // the child's standard input
  int from = -1;  // its standard output

  // This program again in `mode`, or with `program` the given program.
  void Start(const char* mode, const char* program = nullptr) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]); close(in[1]); close(out[0]); close(out[1]);
      if (program)
        execl(program, program, "chrome-extension://bench/", static_cast<char*>(nullptr));
      else
        execl("/proc/self/exe", "nm_bench", mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to = in[1];
    from = out[0];
  }

  void Stop() {
    if (pid < 0) return;
    close(to);
    close(from);
    int status;
    waitpid(pid, &status, 0);
    pid = -1;
  }

  // Sends a frame and reads one reply frame.
  std::string RoundTrip(const std::string& frame) {
    if (!WriteFully(to, frame.data(), frame.size())) std::abort();
    uint32_t length;
    if (!ReadFully(from, reinterpret_cast<char*>(&length), 4)) std::abort();
    std::string reply(length, '\0');
    if (!ReadFully(from, &reply[0], length)) std::abort();
    return reply;
  }

  // VmRSS or VmHWM of the child, in bytes.
  long Status(const char* field) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(in, line))
      if (line.compare(0, n, field) == 0 && line[n] == ':') return std::atol(line.c_str() + n + 1) * 1024;
    return -1;
  }

  void ResetPeak() const {
    std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
    out << "5";
  }
};

std::string Frame(const std::string& body) {
  uint32_t length = static_cast<uint32_t>(body.size());
  std::string frame(4, '\0');
  std::memcpy(&frame[0], &length, 4);
  return frame + body;
}

std::string Sign2Frame() {
  // An ordinary list-mode order of 16 MB, ASCII.
  const std::string block =
      "_ZLECENIE_|1:Rachunek nadawcy:12 1020 3456 0000 1234 5678 9012|"
      "2:Rachunek odbiorcy:98 1140 2004 0000 3702 7654 3210|3:Kwota:1 234,56 PLN|";
  std::string order;
  order.reserve(kOrderBytes + block.size());
  while (order.size() < kOrderBytes) order += block;
  order.resize(kOrderBytes);
  std::string hex;
  if (quenta::HexEncode(reinterpret_cast<const unsigned char*>(order.data()), order.size(), hex) !=
      quenta::kOk)
    std::abort();
  return Frame("{\"id\":2,\"method\":\"Sign2\",\"args\":[\"" + hex + "\",\"K\"]}");
}

const std::string& TheFrame() {
  static const std::string frame = Sign2Frame();
  return frame;
}

struct Memory {
  long idle = 0, peak = 0, after = 0;
};
Memory g_memory[2];  // echo, host: the last request measured

void Run(benchmark::State& state, const char* mode, Memory* memory) {
  const std::string& frame = TheFrame();
  Child child;
  child.Start(mode);
  const bool host = std::strcmp(mode, "--serve-host") == 0;
  if (host) {
    const std::string setKey = child.RoundTrip(Frame(
        "{\"id\":1,\"method\":\"SetKey\",\"args\":[\"K\",\"4B6579\",\"0123456789ABCDEF\",0]}"));
    if (setKey.find("\"result\":\"0\"") == std::string::npos) {
      state.SkipWithError(("SetKey: " + setKey).c_str());
      child.Stop();
      return;
    }
  }
  // A small request answered: the child has started, or has finished all
  // it does after its previous reply (freeing, handing memory back).
  const std::string ping = Frame("{\"id\":3,\"method\":\"TestComponent\"}");
  child.RoundTrip(ping);
  // Idle: the size before the first large request. Peak: the highest
  // VmHWM of any request. After: the size once the last one was answered.
  memory->idle = child.Status("VmRSS");
  memory->peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    child.ResetPeak();
    state.ResumeTiming();
    const std::string reply = child.RoundTrip(frame);
    state.PauseTiming();
    const long peak = child.Status("VmHWM");
    if (peak > memory->peak) memory->peak = peak;
    child.RoundTrip(ping);
    memory->after = child.Status("VmRSS");
    if (host ? reply != "{\"id\":2,\"result\":\"8\"}" : reply.size() + 4 != frame.size()) {
      state.SkipWithError(("unexpected reply: " + reply.substr(0, 80)).c_str());
      break;
    }
    state.ResumeTiming();
  }
  child.Stop();
}

void Echo(benchmark::State& state) { Run(state, "--serve-echo", &g_memory[0]); }
void Host(benchmark::State& state) { Run(state, "--serve-host", &g_memory[1]); }

// From a cold start to the first reply: a process started, one
// TestComponent request answered, the connection closed and the process
// gone. The installed host (which needs no window for this) against the
// echo host started the same way.
void ColdStart(benchmark::State& state, const char* mode, const char* program) {
  const std::string request =
      Frame("{\"id\":1,\"origin\":\"https://bank.example\",\"method\":\"TestComponent\"}");
  for (auto _ : state) {
    Child child;
    child.Start(mode, program);
    const std::string reply = child.RoundTrip(request);
    child.Stop();
    // The host answers the call; the echo host sends the request back.
    if (reply.find(program ? "OK|1,3,0,85" : "TestComponent") == std::string::npos) {
      state.SkipWithError(("unexpected reply: " + reply).c_str());
      break;
    }
  }
}
void ColdEcho(benchmark::State& state) { ColdStart(state, "--serve-echo", nullptr); }
void ColdHost(benchmark::State& state) { ColdStart(state, nullptr, QUENTA_NMHOST_EXE); }

double Mb(long bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve-host") == 0) return ServeHost();
  if (argc > 1 && std::strcmp(argv[1], "--serve-echo") == 0) return ServeEcho();
  signal(SIGPIPE, SIG_IGN);

  // The host's settings: a reader component registered (signing needs
  // one), the user's files in a directory of its own.
  quenta_test::TempDir machine, user;
  ::mkdir((machine.path() + "/norvale").c_str(), 0755);
  ::mkdir((machine.path() + "/norvale/smartcard").c_str(), 0755);
  quenta_test::WriteFile(machine.path() + "/norvale/smartcard/components.conf", "GemPCKey USB=1\n");
  // The installed host serves only the sites of the machine's list.
  ::mkdir((machine.path() + "/norvale/quenta").c_str(), 0755);
  quenta_test::WriteFile(machine.path() + "/norvale/quenta/allowed-origins", "https://bank.example\n");
  quenta_test::ScopedEnv dirs("XDG_CONFIG_DIRS", machine.path());
  quenta_test::ScopedEnv home("XDG_CONFIG_HOME", user.path());
  TheFrame();

  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("ColdStartEcho", ColdEcho)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ColdStartHost", ColdHost)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Echo", Echo)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Host", Host)->UseRealTime()->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quenta_bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  const double frameMb = Mb(static_cast<long>(TheFrame().size()));
  const double floorMb = frameMb + Mb(kOrderBytes);
  std::printf("\nSummary: Sign2 of a 16 MB order, a %.1f MB frame; wall time per request\n",
              frameMb);
  const auto echo = collector.times.find("Echo");
  const auto host = collector.times.find("Host");
  if (echo != collector.times.end() && host != collector.times.end())
    std::printf("echo host %.1f ms   host to the password prompt %.1f ms   ratio %.2fx (goal 3x)\n",
                echo->second / 1e6, host->second / 1e6, host->second / echo->second);
  const auto coldEcho = collector.times.find("ColdStartEcho");
  const auto coldHost = collector.times.find("ColdStartHost");
  if (coldEcho != collector.times.end() && coldHost != collector.times.end())
    std::printf("cold start to the first reply (TestComponent): echo host %.2f ms   host %.2f ms   "
                "ratio %.2fx (goal 5x)\n",
                coldEcho->second / 1e6, coldHost->second / 1e6, coldHost->second / coldEcho->second);
  const char* names[2] = {"echo host", "host"};
  for (int i = 0; i < 2; ++i) {
    const Memory& m = g_memory[i];
    std::printf("%-9s idle %.1f MB, peak %.1f MB (growth %.1f MB), after %.1f MB (%+.1f%% of idle)\n",
                names[i], Mb(m.idle), Mb(m.peak), Mb(m.peak - m.idle), Mb(m.after),
                m.idle ? 100.0 * (m.after - m.idle) / m.idle : 0.0);
  }
  const Memory& h = g_memory[1];
  std::printf("host peak growth %.1f MB = %.2fx the floor of %.1f MB (frame + decoded order; goal 1.5x)\n",
              Mb(h.peak - h.idle), Mb(h.peak - h.idle) / floorMb, floorMb);
  benchmark::Shutdown();
  return 0;
}
