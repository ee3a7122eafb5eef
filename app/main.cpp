// spinvert: the window of the MP3 to WAV conversion tool.
#include "app/application.h"
#include "audio/pending_wav_tags.h"

int main(int argc, char** argv) {
  // A tag read left running by a Stop must not meet the static destructors.
  return spinvert::audio::EndProgram(spinvert::RunSpinvert(argc, argv));
}
