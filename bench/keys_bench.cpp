// Large key lists. Filling the page's key list with SetKey, 10,000 and
// 100,000 keys (the larger should cost about ten times the smaller: the
// goal is at most 20 times); and GetKeyLocation of the last name of a
// keys.conf of 100,000 lines against a floor measured in the same run: the
// file read whole (open, fstat, one read) and searched with memmem for the
// name's line.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_collector.h"
#include "engine/keys_storage.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kLocationLines = 100000;

std::string KeyName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "key%06d", i);
  return name;
}

// Names, label and data made before the clock runs.
struct KeySet {
  std::vector<std::string> names;
  explicit KeySet(int n) {
    names.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) names.push_back(KeyName(i));
  }
};

void Fill(benchmark::State& state, int n) {
  const KeySet keys(n);
  for (auto _ : state) {
    auto engine = std::make_unique<quenta::CKeysStorage>(quenta::EngineServices{});
    for (const std::string& name : keys.names)
      if (engine->SetKey(name.c_str(), "4B6579", "0123456789ABCDEF", 0) != 0) std::abort();
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
}

std::string g_keysConf;

void GetLocation(benchmark::State& state) {
  quenta::CKeysStorage engine{quenta::EngineServices{}};
  const std::string name = KeyName(kLocationLines - 1);
  std::string hex;
  for (auto _ : state) {
    if (engine.GetKeyLocation(name.c_str(), hex) != 0) std::abort();
    benchmark::DoNotOptimize(hex.data());
  }
}

void ReadAndSearch(benchmark::State& state) {
  const std::string needle = "\n" + KeyName(kLocationLines - 1) + "=";
  for (auto _ : state) {
    int fd = ::open(g_keysConf.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
    std::unique_ptr<char[]> bytes(new char[static_cast<std::size_t>(st.st_size)]);
    if (::read(fd, bytes.get(), static_cast<std::size_t>(st.st_size)) != st.st_size) std::abort();
    ::close(fd);
    const void* hit = memmem(bytes.get(), static_cast<std::size_t>(st.st_size), needle.data(),
                             needle.size());
    if (!hit) std::abort();
    benchmark::DoNotOptimize(hit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process, as order_text_bench does: each fill
  // then works in pages that are already mapped, and the figures are those
  // of the code rather than of the kernel's first-touch page faults.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  quenta_test::TempDir home;
  quenta_test::ScopedEnv xdg("XDG_CONFIG_HOME", home.path());
  ::mkdir((home.path() + "/norvale").c_str(), 0700);
  ::mkdir((home.path() + "/norvale/quenta").c_str(), 0700);
  g_keysConf = home.path() + "/norvale/quenta/keys.conf";
  std::string conf;
  for (int i = 0; i < kLocationLines; ++i)
    conf += KeyName(i) + "=/home/user/keys/" + KeyName(i) + ".prv\n";
  quenta_test::WriteFile(g_keysConf, conf);

  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("Fill/10000", Fill, 10000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Fill/100000", Fill, 100000)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ReadAndSearch", ReadAndSearch)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("GetKeyLocation", GetLocation)->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quenta_bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\nSummary: CPU time per run\n");
  const auto small = collector.times.find("Fill/10000");
  const auto large = collector.times.find("Fill/100000");
  if (small != collector.times.end() && large != collector.times.end())
    std::printf("SetKey fill: 10,000 keys %.2f ms   100,000 keys %.2f ms   ratio %.1fx (goal 20x)\n",
                small->second / 1e6, large->second / 1e6, large->second / small->second);
  const auto floor = collector.times.find("ReadAndSearch");
  const auto get = collector.times.find("GetKeyLocation");
  if (floor != collector.times.end() && get != collector.times.end())
    std::printf("keys.conf of %d lines (%.1f MB): read and search %.1f us   GetKeyLocation %.1f us"
                "   ratio %.2fx (goal 5x)\n",
                kLocationLines, static_cast<double>(conf.size()) / (1 << 20), floor->second / 1e3,
                get->second / 1e3, get->second / floor->second);
  benchmark::Shutdown();
  return 0;
}
