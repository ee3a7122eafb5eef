// Output naming for one export: many songs that share a file name each get
// "Name (n).wav". The time should grow about linearly with the song count.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/playlist.h"

namespace {

void BM_SameNamedSongs(benchmark::State& state) {
  const auto songs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    spinvert::UniqueNames names;
    for (int i = 0; i < songs; ++i) {
      benchmark::DoNotOptimize(names.Claim(spinvert::WavNameFor("/music/album/Track.mp3")));
    }
  }
  state.SetItemsProcessed(state.iterations() * songs);
}
BENCHMARK(BM_SameNamedSongs)->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

// Names that are all different: the common case must not get slower.
void BM_DistinctSongs(benchmark::State& state) {
  const auto songs = static_cast<int>(state.range(0));
  for (auto _ : state) {
    spinvert::UniqueNames names;
    for (int i = 0; i < songs; ++i) {
      benchmark::DoNotOptimize(names.Claim("Track " + std::to_string(i) + ".wav"));
    }
  }
  state.SetItemsProcessed(state.iterations() * songs);
}
BENCHMARK(BM_DistinctSongs)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
