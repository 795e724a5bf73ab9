// The soundboard's loader: a sound file the user chose, read whole into mono
// float samples at the rate the mixer runs at.
//
// Reads what libsndfile reads here (WAV and its kin, AIFF, FLAC, Ogg Vorbis
// and Opus, MP3, CAF, ...), at any rate and channel count: the channels are
// averaged to mono (a stereo pair in opposite phase cancels) and the rate is
// converted with libsamplerate (sinc, the fastest converter, which the mixer
// uses for sounds at other rates). Samples come back finite and within
// [-1, 1]. A minute of 44.1 kHz stereo took 0.4 to 0.8 s on a busy
// two-core machine, most of it the conversion: load off the GUI thread.
//
// Refused with a reason, and no samples:
// - anything but a regular file (a folder; a FIFO, which would block the
//   open; a device such as /dev/zero, which never ends): the rules of
//   platform/base/files.h;
// - a file larger than kMaxSoundFileBytes, before a byte of it is decoded, so
//   a 1 GB file costs nothing;
// - a sound whose header says it is longer than maxSeconds, before its
//   samples are read; one whose header does not know its length (or says too
//   little) stops being read at the limit and is refused then, so a lying
//   file costs at most maxSeconds of samples;
// - a file the library does not take as sound (a text file, a picture, a
//   header cut short), one with no frames, and one whose samples cannot be
//   decoded at all. A file damaged after some good frames gives those frames.
//
// Thread contract: a free function without shared state; any thread but an
// audio one (it does file I/O, allocates and takes a while). Several threads
// may load at once (libsndfile keeps a failed open's error in one global,
// which nothing here reads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace parlune::audiolib {

// 256 MiB: a minute of 96 kHz eight-channel 32-bit audio is 184 MB, and
// compressed files are far smaller; anything larger is not a soundboard clip.
constexpr uint64_t kMaxSoundFileBytes = 256ull << 20;
// The rates a sound may be converted to.
constexpr int kMinSoundRate = 8000;
constexpr int kMaxSoundRate = 192000;

// The file at `path` as mono samples at targetRate (kMinSoundRate to
// kMaxSoundRate; the mixer's 16000 or 48000), at most maxSeconds long.
// Empty when refused, with the reason in *why: one sentence naming the file
// by its name (not its folder), ready to show to the user once made
// printable (data::printable: the name is the file system's, any bytes).
std::vector<float> loadSound(const std::string& path, int targetRate, double maxSeconds,
                             std::string* why);

}  // namespace parlune::audiolib
