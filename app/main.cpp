// spinvert: the window of the MP3 to WAV conversion tool.
#include "app/application.h"

int main(int argc, char** argv) {
  return spinvert::RunSpinvert(argc, argv);
}
