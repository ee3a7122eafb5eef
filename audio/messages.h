// Every text the engine reports, kept in one place.
//
// Init failures (thrown as EngineError) follow the engine's classic forms,
// naming the library that failed. Runtime errors and warnings name what
// failed, the file, and the system's or the library's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace spinvert::audio::messages {

// --- Init failures --------------------------------------------------------

// The decoder, the output handle or the worker thread could not be created.
// "Cannot Start MPEG Audio Player (<reason>)"
std::string CannotStart(std::string_view reason);

// The decoding library was built without something the engine needs.
// "Cannot Find Feature <feature> in libmpg123"
std::string CannotFindFeature(std::string_view feature);

// --- Errors of one input or output (followed by state 3) -------------------

// "Cannot open "<path>": <reason>"
std::string CannotOpenInput(std::string_view path, std::string_view reason);
// The reason given for an input that is a FIFO, a device or the like:
// "it is <kind> (<kind> e.g. "a named pipe"), not a regular file"
std::string NotARegularFile(std::string_view kind);
// ""<path>" is not an MPEG audio file: no stream of MPEG audio frames found"
std::string NotMpegAudio(std::string_view path);
// "Cannot decode "<path>": <reason>"
std::string CannotDecode(std::string_view path, std::string_view reason);
// "Cannot open output "<target>": only "wav:" + a file path is supported"
std::string UnsupportedOutput(std::string_view target);
// "Cannot create WAV file "<path>": <reason>"
std::string CannotCreateWav(std::string_view path, std::string_view reason);
// "Cannot write WAV file "<path>": <reason>"
std::string CannotWriteWav(std::string_view path, std::string_view reason);
// "Cannot finish WAV file "<path>": <reason>"
std::string CannotFinishWav(std::string_view path, std::string_view reason);
// "Cannot open the sound device (libout123 output "<driver>"): <reason>"
std::string CannotOpenDevice(std::string_view driver, std::string_view reason);
// "Cannot play on the sound device (libout123 output "<driver>"): <reason>"
std::string CannotPlayOnDevice(std::string_view driver, std::string_view reason);

// --- Warnings (decoding went on) ------------------------------------------

// ""<path>": skipped <bytes> bytes of damaged data in <places> place(s)"
std::string DamagedDataSkipped(std::string_view path, std::int64_t bytes, std::int64_t places);
// ""<path>": skipped <bytes> bytes of zeros in <places> place(s)"
std::string ZerosSkipped(std::string_view path, std::int64_t bytes, std::int64_t places);
// The song's header gives its length and fewer samples were decoded:
// ""<path>" ends early: cut short after <decoded> of <expected> samples"
std::string EndsEarly(std::string_view path, std::int64_t decoded, std::int64_t expected);
// The end of the file cuts the song's last frame, no header gives the length:
// ""<path>" ends early: cut short in a frame after <decoded> samples"
std::string CutShort(std::string_view path, std::int64_t decoded);

// --- Warnings of an export about its output folder ---------------------

// The record of an output folder is not a file to trust (a link, a named
// pipe, someone else's file, too large, ...):
// "<reason>; that record is not used: no song is skipped for it and
// nothing is added to it"
std::string RecordNotUsed(std::string_view reason);
// A record's new lines could not be flushed to the disk.
std::string RecordNotFlushed(std::string_view reason);
// The WAV was written but its line could not be added to the folder's
// record (a full disk, an I/O error): "Cannot record "<path>": <reason>;
// the WAV file was removed so that a later run writes it again"
std::string CannotRecord(std::string_view path, std::string_view reason);
// ""<path>": <count> line(s) not written by Spinvert or cut short ignored"
std::string RecordLinesIgnored(std::string_view path, std::size_t count);

}  // namespace spinvert::audio::messages
