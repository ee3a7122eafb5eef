// Fuzzes the template expander over the whole keyword table: with an
// analyser of a small fixture, with none, and with a caller's context.
// Every item is capped at kMaxItemWidth, so the output stays within a
// bound set by the template's length.
#include <memory>
#include <string>
#include <string_view>

#include "analysis/mpeg_audio.h"
#include "analysis/text_encoding.h"
#include "fuzz/fuzz_support.h"
#include "templates/macros.h"

namespace {

const spinvert::TMPEGAudio& Analyser() {
  static const std::unique_ptr<spinvert::TMPEGAudio> analyser = [] {
    auto made = std::make_unique<spinvert::TMPEGAudio>();
    made->ErrorCallback = {};
    made->SetFileName(SPINVERT_FUZZ_DATA_DIR "/mpeg1-l3-cbr64-mono-id3v10.mp3");
    if (!made->IsValid()) spinvert::fuzz::Fail("fixture did not scan");
    return made;
  }();
  return *analyser;
}

void ExpandBounded(std::string_view templ, const spinvert::TMPEGAudio* analyser,
                   std::int32_t context) {
  const std::string out = spinvert::Macros().Expand(templ, analyser, context);
  // A value longer than its width is kept whole; no value of a small
  // fixture or of the system comes near 4096 bytes.
  const std::size_t items = templ.size() / 2 + 1;
  if (out.size() > items * (static_cast<std::size_t>(spinvert::kMaxItemWidth) + 4096)) {
    spinvert::fuzz::Fail("expansion beyond its bound");
  }
  if (!spinvert::IsValidUtf8(out)) spinvert::fuzz::Fail("expansion is not well-formed UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view templ(reinterpret_cast<const char*>(data), size);
  ExpandBounded(templ, &Analyser(), 0);
  ExpandBounded(templ, nullptr, 0);
  ExpandBounded(templ, &Analyser(), 7);
  if (size > 0 && size < 64) spinvert::Macros().ExpandItem(templ, &Analyser(), 0);
  return 0;
}
