// Throughput of FingerprintFile beside md5sum, on one 1 GiB file held in the page cache.
// The goal is at least 1.05 times md5sum's bytes per second; the ratio over all runs of each
// side is printed at the end.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "check/Fingerprint.h"

extern char** environ;

namespace {

constexpr std::int64_t fileSize = std::int64_t{1} << 30;
std::string benchFile;
// Seconds and runs of each side over all its iterations.
// The processor time is counted too: on a busy machine the wall clock mostly measures the
// other programs, while processor time compares the two digests themselves.
struct Tally {
  double seconds = 0;
  double cpuSeconds = 0;
  int runs = 0;
  double Rate() const { return runs == 0 ? 0 : static_cast<double>(fileSize) * runs / seconds; }
  double CpuRate() const {
    return runs == 0 ? 0 : static_cast<double>(fileSize) * runs / cpuSeconds;
  }
};

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}
Tally fingerprintTally, md5sumTally;

bool CreateBenchFile() {
  benchFile = "/tmp/dockgate-fingerprint-bench-" + std::to_string(getpid()) + ".bin";
  const int file = open(benchFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return false;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB of varied bytes
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  bool written = true;
  for (std::int64_t done = 0; written && done < fileSize; done += 1 << 20) {
    for (auto& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    written = write(file, block.data(), 1 << 20) == (1 << 20);
  }
  close(file);
  if (!written) return false;
  // One reading puts the whole file into the page cache.
  std::string warm;
  return dockgate::FingerprintFile(benchFile, warm);
}

void Record(double seconds, double cpuSeconds, Tally& tally) {
  tally.seconds += seconds;
  tally.cpuSeconds += cpuSeconds;
  ++tally.runs;
}

void BM_FingerprintFile(benchmark::State& state) {
  for (auto _ : state) {
    std::string fingerprint;
    const double cpuStart = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    if (!dockgate::FingerprintFile(benchFile, fingerprint)) state.SkipWithError("cannot read");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(fingerprint);
    Record(took.count(), ThreadCpuSeconds() - cpuStart, fingerprintTally);
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
}

void BM_Md5sum(benchmark::State& state) {
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "md5sum";
    char* argv[] = {program.data(), benchFile.data(), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    int status = -1;
    rusage usage{};
    if (posix_spawnp(&child, "md5sum", &actions, nullptr, argv, environ) == 0) {
      wait4(child, &status, 0, &usage);
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) state.SkipWithError("md5sum failed");
    Record(took.count(), Seconds(usage.ru_utime) + Seconds(usage.ru_stime), md5sumTally);
  }
  state.SetBytesProcessed(state.iterations() * fileSize);
}

// Each side runs twice in turn, so that a busy moment of the machine falls on both.
BENCHMARK(BM_Md5sum)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FingerprintFile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5sum)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FingerprintFile)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!CreateBenchFile()) {
    std::fprintf(stderr, "cannot create %s\n", benchFile.c_str());
    unlink(benchFile.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  unlink(benchFile.c_str());
  if (md5sumTally.runs > 0 && fingerprintTally.runs > 0) {
    std::printf("FingerprintFile %.0f MB/s, md5sum %.0f MB/s over all runs: ratio %.3f (goal 1.05)\n",
                fingerprintTally.Rate() / 1e6, md5sumTally.Rate() / 1e6,
                fingerprintTally.Rate() / md5sumTally.Rate());
    std::printf("FingerprintFile %.0f MB/s, md5sum %.0f MB/s of processor time: ratio %.3f\n",
                fingerprintTally.CpuRate() / 1e6, md5sumTally.CpuRate() / 1e6,
                fingerprintTally.CpuRate() / md5sumTally.CpuRate());
  }
  return 0;
}
