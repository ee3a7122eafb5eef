/*
 * Builds the texts that report errors and warnings about audio input, output and export records,
 * from the paths, reasons and counts passed in. Each function lists its pieces for Join, with
 * paths and driver names put through Quoted first, and returns a new string to which it adds no
 * line feed. Nothing is shown or logged here and no state is kept.
 */
#include "audio/messages.h"

#include <initializer_list>

namespace spinvert::audio::messages {

namespace {

// Adds the quotes only: a quote or control character inside the text is passed on as it is.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

// The parts are views, often of temporary strings from Quoted or std::to_string. Those live until
// the end of the full expression, so the list has to be built inside the call to Join and not
// stored beforehand.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

}  // namespace

std::string CannotStart(std::string_view reason) {
  return Join({"Cannot Start MPEG Audio Player (", reason, ")"});
}

std::string CannotFindFeature(std::string_view feature) {
  return Join({"Cannot Find Feature ", feature, " in libmpg123"});
}

std::string CannotOpenInput(std::string_view path, std::string_view reason) {
  return Join({"Cannot open ", Quoted(path), ": ", reason});
}

// `kind` carries its own article, and the text names no path, so it reads as a reason for
// CannotOpenInput: Cannot open "a.mp3": it is a folder, not a regular file.
std::string NotARegularFile(std::string_view kind) {
  return Join({"it is ", kind, ", not a regular file"});
}

std::string NotMpegAudio(std::string_view path) {
  return Join({Quoted(path), " is not an MPEG audio file: no stream of MPEG audio frames found"});
}

std::string CannotDecode(std::string_view path, std::string_view reason) {
  return Join({"Cannot decode ", Quoted(path), ": ", reason});
}

std::string UnsupportedOutput(std::string_view target) {
  // The plus sign belongs to the text shown; the target is expected to be "wav:" directly followed
  // by the path.
  return Join(
      {"Cannot open output ", Quoted(target), ": only \"wav:\" + a file path is supported"});
}

std::string CannotCreateWav(std::string_view path, std::string_view reason) {
  return Join({"Cannot create WAV file ", Quoted(path), ": ", reason});
}

std::string CannotWriteWav(std::string_view path, std::string_view reason) {
  return Join({"Cannot write WAV file ", Quoted(path), ": ", reason});
}

std::string CannotFinishWav(std::string_view path, std::string_view reason) {
  return Join({"Cannot finish WAV file ", Quoted(path), ": ", reason});
}

std::string CannotOpenDevice(std::string_view driver, std::string_view reason) {
  return Join({"Cannot open the sound device (libout123 output ", Quoted(driver), "): ", reason});
}

std::string CannotPlayOnDevice(std::string_view driver, std::string_view reason) {
  return Join(
      {"Cannot play on the sound device (libout123 output ", Quoted(driver), "): ", reason});
}

std::string DamagedDataSkipped(std::string_view path, std::int64_t bytes, std::int64_t places) {
  // Only a count of exactly 1 takes the singular: 417 bytes and 1 give "417 bytes of damaged data
  // in 1 place", while 0 or 2 give "places".
  return Join({Quoted(path), ": skipped ", std::to_string(bytes), " bytes of damaged data in ",
               std::to_string(places), places == 1 ? " place" : " places"});
}

std::string ZerosSkipped(std::string_view path, std::int64_t bytes, std::int64_t places) {
  return Join({Quoted(path), ": skipped ", std::to_string(bytes), " bytes of zeros in ",
               std::to_string(places), places == 1 ? " place" : " places"});
}

std::string EndsEarly(std::string_view path, std::int64_t decoded, std::int64_t expected) {
  return Join({Quoted(path), " ends early: cut short after ", std::to_string(decoded), " of ",
               std::to_string(expected), " samples"});
}

// Unlike EndsEarly this takes no expected total, so it suits a song whose full length is not
// known.
std::string CutShort(std::string_view path, std::int64_t decoded) {
  return Join({Quoted(path), " ends early: cut short in a frame after ", std::to_string(decoded),
               " samples"});
}

// `reason` opens the sentence here and in RecordNotUsed, so it has to say by itself what failed
// and on which file.
std::string RecordNotFlushed(std::string_view reason) {
  return Join({reason, "; the WAV files are in place, but the next run may write them again"});
}

std::string RecordNotUsed(std::string_view reason) {
  return Join(
      {reason, "; that record is not used: no song is skipped for it and nothing is added to it"});
}

// The text says that the WAV file is gone, so it is true only when the caller has removed it.
std::string CannotRecord(std::string_view path, std::string_view reason) {
  return Join({"Cannot record ", Quoted(path), ": ", reason,
               "; the WAV file was removed so that a later run writes it again"});
}

// The count covers both kinds of line together, as ParsedRecord::ignored does, so the text cannot
// say which of the two it was.
std::string RecordLinesIgnored(std::string_view path, std::size_t count) {
  return Join({Quoted(path), ": ", std::to_string(count), count == 1 ? " line" : " lines",
               " not written by Spinvert or cut short ignored"});
}

}  // namespace spinvert::audio::messages
