// What keeping the chips' state costs a tool run: building the default board with and without a
// board directory (the directory's board takes every chip's power-on values and puts chips.json
// over them), and the save after a command that changed no chip (every chip's values compared
// with their power-on values). The baseline is the board without a directory, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "board/board.h"
#include "board/devices/smbus_controller.h"
#include "board/devices/voltage_regulator.h"

namespace {

namespace fs = std::filesystem;

// A board directory whose regulator holds something, so that its board has a chips.json to
// read; removed when the run ends.
struct KeptBoard {
  KeptBoard() : dir(fs::temp_directory_path() / ("power-on-bench-" + std::to_string(getpid()))) {
    fs::remove_all(dir);
    vboard::Board::OpenOptions options;
    options.notice = [](const std::string&) {};
    auto board = vboard::Board::Open(dir.string(), options);
    static_cast<vboard::RegisterFileSlave*>(board->Find<vboard::SmbusController>()->Slave(0x20))
        ->Set(vboard::VoltageRegulator::kCoreVid, 0xDC);
    board->Persist();
  }
  ~KeptBoard() { fs::remove_all(dir); }
  fs::path dir;
};

fs::path Directory() {
  static const KeptBoard kept;
  return kept.dir;
}

void BuildWithoutDirectory(benchmark::State& state) {
  const vboard::Profile profile = vboard::Profile::Load(Directory() / "board.json");
  for (auto _ : state) {
    vboard::Board board{profile};
    benchmark::DoNotOptimize(&board);
  }
}

void BuildFromDirectory(benchmark::State& state) {
  const vboard::Profile profile = vboard::Profile::Load(Directory() / "board.json");
  for (auto _ : state) {
    vboard::Board board{profile, Directory()};
    benchmark::DoNotOptimize(&board);
  }
}

void SaveWithNothingChanged(benchmark::State& state) {
  vboard::Board board{vboard::Profile::Load(Directory() / "board.json"), Directory()};
  for (auto _ : state) {
    board.Persist();
  }
}

}  // namespace

BENCHMARK(BuildWithoutDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildFromDirectory)->Unit(benchmark::kMillisecond);
BENCHMARK(SaveWithNothingChanged)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
