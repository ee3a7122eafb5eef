// A song's audio fingerprint: what tells whether two files hold the same
// audio whatever their tags, without reading the audio whole.
//
// It is the length of the region between the song's tags (FindSongRegion)
// and a hash of 16 blocks of 4 KiB spread evenly over it, the first and the
// last included: about 64 KiB read for a song of any length. Every encoder
// setting, a re-encode and a gain change touch every block; a retag or a
// move touches none. Two files with equal fingerprints are taken to hold
// the same audio (an edit of a few frames between the blocks that keeps
// the length is the case it does not see).
#pragma once

#include <string>

namespace spinvert::audio {

// "LENGTH:HASH" for the song at `path`; empty when it is not a regular
// file or cannot be read.
std::string AudioFingerprint(const std::string& path);

}  // namespace spinvert::audio
