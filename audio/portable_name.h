// File names that FAT, exFAT and NTFS accept, for WAV files meant to be
// copied to memory cards, players and Windows drives.
//
// PortableFileName maps one name (a file or a folder, never a path):
//   - the characters these file systems refuse, : * ? " < > | \ and /,
//     control characters (U+0000-U+001F, U+007F-U+009F) and the invisible
//     characters that steer layout (bidirectional controls, zero-width
//     characters; see NameText) become "_";
//   - trailing dots and blanks are dropped (Windows drops them itself, so a
//     name ending in them cannot be opened there);
//   - a leading dot becomes "_", so the file is not hidden;
//   - a reserved device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9,
//     COM¹-COM³ and LPT¹-LPT³, in any letter case and with any extension)
//     gets "_" after it: "con.wav" gives "con_.wav";
//   - bytes that are not UTF-8 are read as ISO-8859-1 and written as UTF-8;
//   - a name left empty becomes "_";
//   - the name is kept within 255 bytes, cut at a character boundary before
//     its extension, so "Long title....wav" keeps ".wav".
// Other characters, letters beyond ASCII among them, are kept.
#pragma once

#include <string>
#include <string_view>

namespace spinvert::audio {

// The longest file name, in bytes, the file systems above take.
inline constexpr std::size_t kMaxPortableNameBytes = 255;

std::string PortableFileName(std::string_view name);

// `relative_path` ("A/B/C", "/"-separated) with PortableFileName applied to
// each of its folder names; empty names and "." are left out.
std::string PortablePath(std::string_view relative_path);

}  // namespace spinvert::audio
