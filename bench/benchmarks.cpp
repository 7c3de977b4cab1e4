// Measurements of Vantrel's own work. Not run by the tests: run build/default/bench/vantrel_bench.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "controller.h"
#include "firmware_image.h"
#include "instant_link.h"
#include "quelm_comm.h"

// POSIX leaves this declaration to the program; WholeRun passes it to posix_spawn so that the
// child inherits the benchmark's environment.
extern char** environ;

namespace {

// A HEX file whose data records of `size` bytes fill the whole image, then the end-of-file
// record.
std::filesystem::path FullImageFile(unsigned size, std::size_t& lines, std::size_t& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vantrel-bench-full-" + std::to_string(size) + ".hex");
  std::ofstream out(path, std::ios::binary);
  lines = 0;
  char text[64];
  // The step is the record size, so `size` must divide kImageSize or the last record would reach
  // past the image: 16 gives 1,920 data records and 32 gives 960.
  for (unsigned address = 0; address < kImageSize; address += size) {
    unsigned sum = size + (address >> 8) + (address & 0xFF);
    std::snprintf(text, sizeof text, ":%02X%04X00", size, address);
    std::string line = text;
    for (unsigned i = 0; i < size; ++i) {
      const unsigned b = (address + i * 7) & 0xFF;
      std::snprintf(text, sizeof text, "%02X", b);
      line += text;
      sum += b;
    }
    // The checksum brings the record's byte sum to 0 modulo 256. The first 16-byte record sums to
    // 16 + 840 = 856, low byte 0x58, so it ends in A8; the outer mask turns 0x100 into 00 when the
    // low byte is 0.
    std::snprintf(text, sizeof text, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << line << text;
    ++lines;
  }
  out << ":00000001FF\r\n";
  ++lines;
  // Closing writes out the buffered text, without which file_size could come out short.
  out.close();
  bytes = std::filesystem::file_size(path);
  return path;
}

void LoadFullImage(benchmark::State& state) {
  std::size_t lines = 0;
  std::size_t bytes = 0;
  const auto path = FullImageFile(static_cast<unsigned>(state.range(0)), lines, bytes);
  FirmwareImage image;
  for (auto _ : state) {
    if (LoadFirmwareImage(path.c_str(), image) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(image.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // kIsRate divides the line count by the elapsed time and kInvert turns the quotient over, which
  // gives time per line.
  state.counters["ns_per_line"] =
      benchmark::Counter(static_cast<double>(state.iterations() * lines),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::filesystem::remove(path);
}
BENCHMARK(LoadFullImage)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

void ProgrammingPass(benchmark::State& state) {
  FirmwareImage image;
  image.bytes.fill(0x5A);
  int32_t handle = 0;
  LinkOpen(0, 0, 0, 0, &handle);
  // Keep the progress marks off the report.
  std::fflush(stdout);
  // The duplicate keeps the real standard output reachable while descriptor 1 points to /dev/null.
  const int console = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  // The counters run on from one benchmark run to the next, so only the difference belongs to this
  // one.
  const LinkCounts before = instantLinkCounts;
  for (auto _ : state) {
    if (ProgramController(handle, kChannelPair23, image) != 0) state.SkipWithError("timeout");
  }
  // Marks still buffered must drain into /dev/null before descriptor 1 is restored, or they would
  // land in the report.
  std::fflush(stdout);
  dup2(console, 1);
  close(null);
  close(console);
  constexpr double kBlocks = kImageSize / kBlockSize;
  const double passes = static_cast<double>(state.iterations());
  state.counters["ns_per_block"] = benchmark::Counter(
      passes * kBlocks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["writes_per_block"] =
      static_cast<double>(instantLinkCounts.writes - before.writes) / (passes * kBlocks);
  state.counters["reads_per_block"] =
      static_cast<double>(instantLinkCounts.reads - before.reads) / (passes * kBlocks);
}
BENCHMARK(ProgrammingPass)->Unit(benchmark::kMicrosecond);

// A whole Vantrel process against the simulated board, four-channel board with both unlock
// pauses; the reported time leaves the 1.1 s of pauses out.
void WholeRun(benchmark::State& state) {
  const char* argv[] = {VANTREL_PATH, "1", "2", "3", SAMPLE_HEX, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      state.SkipWithError("cannot start Vantrel");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    // A run of 1.35 s on the clock is reported as 250 ms.
    state.SetIterationTime(wall.count() - 1.1);
  }
  posix_spawn_file_actions_destroy(&actions);
}
// The iteration count is fixed because the library would otherwise repeat these runs, each over a
// second long, until the much shorter reported times added up to its minimum.
BENCHMARK(WholeRun)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
