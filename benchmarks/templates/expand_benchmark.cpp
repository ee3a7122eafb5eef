// Cost of expanding templates against an analysed record: the empty
// template every scan expands, a short listing line, and a line touching
// number, duration and date keywords.
#include <benchmark/benchmark.h>

#include "analysis/mpeg_audio.h"
#include "templates/expander.h"

namespace spinvert {
namespace {

TMPEGAudio Song() {
  TMPEGAudio analyser;
  analyser.AutoLoad = false;
  AudioFileInfo& info = analyser.Info;
  info.TagHeader = "TAG";
  info.Title = "Yesterday";
  info.Artist = "The Beatles";
  info.Album = "Help!";
  info.Year = "1965";
  info.Genre = 17;
  info.Duration = 125;
  info.FileLength = 2'012'345;
  info.Version = 1;
  info.Layer = 3;
  info.SampleRate = 44100;
  info.BitRate = 128;
  info.Mode = 1;
  info.FileName = "/music/The Beatles - Yesterday.mp3";
  info.FileDate = (44 << 25) | (3 << 21) | (15 << 16) | (13 << 11) | (45 << 5) | 4;
  return analyser;
}

void Expand(benchmark::State& state, const char* templ) {
  const TMPEGAudio analyser = Song();
  for (auto _ : state) benchmark::DoNotOptimize(ExpandTemplate(templ, &analyser));
}

BENCHMARK_CAPTURE(Expand, Empty, "");
BENCHMARK_CAPTURE(Expand, ArtistTitleDuration, "%A,T% - %T,T% (%DF,T%)");
BENCHMARK_CAPTURE(Expand, FileDateAndTime, "%FD,T% %FT,T%");
BENCHMARK_CAPTURE(Expand, Numbers, "%DM%|%SRK%|%LC%|%LM%");
BENCHMARK_CAPTURE(Expand, Wide,
                  "%GA,T% - %GT,T%|%ALB,T%|%DF%|%DM%|%BR%|%SRK%|%V%/%LY%|%M%|%LC%|%LM%|"
                  "%FD,T% %FT,T%|%FN%");

}  // namespace
}  // namespace spinvert

BENCHMARK_MAIN();
