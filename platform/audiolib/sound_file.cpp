#include "platform/audiolib/sound_file.h"

#include <samplerate.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <new>

#include "platform/base/files.h"
#include "platform/base/pcm16.h"

namespace parlune::audiolib {
namespace {

// The last part of the path: the user knows the file by it.
std::string fileNameOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const size_t slash = trimmed.find_last_of('/');
    return slash == std::string::npos || trimmed.size() == 1 ? trimmed : trimmed.substr(slash + 1);
}

// "12.5 s", "1 min", "1 min 30 s", "2 h 5 min".
std::string spokenDuration(double seconds) {
    char text[64];
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%g s", std::round(seconds * 10.0) / 10.0);
    } else if (seconds < 3600.0) {
        const long whole = std::lround(seconds);
        if (whole % 60 == 0)
            std::snprintf(text, sizeof text, "%ld min", whole / 60);
        else
            std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
    } else {
        const long minutes = std::lround(seconds / 60.0);
        std::snprintf(text, sizeof text, "%ld h %ld min", minutes / 60, minutes % 60);
    }
    return text;
}

// Frames decoded per read: a fixed number of samples whatever the channel count.
constexpr size_t kChunkSamples = 1 << 16;

}  // namespace

std::vector<float> loadSound(const std::string& path, int targetRate, double maxSeconds,
                             std::string* why) {
    const std::string name = "\"" + fileNameOf(path) + "\"";
    auto refuse = [&](const std::string& reason) {
        if (why) *why = name + " " + reason + ".";
        return std::vector<float>{};
    };
    if (targetRate < kMinSoundRate || targetRate > kMaxSoundRate)
        return refuse("cannot be converted to " + std::to_string(targetRate) + " Hz");
    if (!(maxSeconds > 0.0)) return refuse("cannot be used: no length is allowed");

    std::string openWhy;
    const int fd = base::openRegularFile(path, kMaxSoundFileBytes, &openWhy);
    if (fd < 0) {
        switch (errno) {
            case ENOENT:
                return refuse("is not there");
            case EFBIG:
                return refuse("is larger than 256 MiB, too large for a sound");
            case EISDIR:
            case EINVAL:
                return refuse(openWhy);
            default:
                return refuse("cannot be opened (" + openWhy + ")");
        }
    }
    // The descriptor stays ours (libsndfile closes it on some failures and
    // not on others when asked to own it): closed here on every path.
    struct Closer {
        int fd;
        SNDFILE* file = nullptr;
        ~Closer() {
            if (file) sf_close(file);
            ::close(fd);
        }
    } open{fd};
    SF_INFO info{};
    open.file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!open.file)
        return refuse(
            "is not a sound file that can be read (WAV, FLAC, Ogg, MP3 and the like are)");
    if (info.channels < 1 || info.samplerate < 1)
        return refuse("holds no usable sound (" + std::to_string(info.channels) + " channels at " +
                      std::to_string(info.samplerate) + " Hz)");
    const double ratio = static_cast<double>(targetRate) / info.samplerate;
    if (!src_is_valid_ratio(ratio))
        return refuse("is recorded at " + std::to_string(info.samplerate) +
                      " Hz, which cannot be converted to " + std::to_string(targetRate) + " Hz");
    const auto tooLong = [&] { return "a sound may last at most " + spokenDuration(maxSeconds); };
    // Some formats do not know their length (SF_COUNT_MAX) or only estimate it
    // (MP3 without a length tag): the limit is kept while reading, too.
    const bool lengthKnown = info.frames > 0 && info.frames != SF_COUNT_MAX;
    if (lengthKnown && static_cast<double>(info.frames) > maxSeconds * info.samplerate)
        return refuse("is " + spokenDuration(static_cast<double>(info.frames) / info.samplerate) +
                      " long; " + tooLong());
    // (Capped so that a limit of hours, or infinity, still converts.)
    const auto maxFrames =
        static_cast<size_t>(std::floor(std::min(maxSeconds * info.samplerate, 1e15)));

    std::vector<float> mono;
    const auto channels = static_cast<size_t>(info.channels);
    const size_t chunkFrames = std::max<size_t>(1, kChunkSamples / channels);
    try {
        mono.reserve(lengthKnown ? std::min(static_cast<size_t>(info.frames), maxFrames)
                                 : std::min<size_t>(maxFrames, kChunkSamples));
        std::vector<float> chunk(chunkFrames * channels);
        for (;;) {
            const sf_count_t got =
                sf_readf_float(open.file, chunk.data(), static_cast<sf_count_t>(chunkFrames));
            if (got <= 0) break;
            const auto frames = static_cast<size_t>(got);
            if (mono.size() + frames > maxFrames) return refuse("is too long; " + tooLong());
            base::silenceNonFinite(chunk.data(), frames * channels);
            for (size_t f = 0; f < frames; ++f) {
                float sum = 0.0f;
                for (size_t c = 0; c < channels; ++c) sum += chunk[f * channels + c];
                mono.push_back(sum / static_cast<float>(channels));
            }
        }
    } catch (const std::bad_alloc&) {
        return refuse("does not fit in memory");
    }
    if (mono.empty()) {
        if (sf_error(open.file) != SF_ERR_NO_ERROR)
            return refuse(std::string("cannot be decoded (") + sf_strerror(open.file) + ")");
        if (info.frames == 0) return refuse("is empty: it holds no sound");
        return refuse("holds no sound that can be decoded: it may be cut short or damaged");
    }

    std::vector<float> out;
    if (info.samplerate == targetRate) {
        out = std::move(mono);
    } else {
        try {
            out.resize(static_cast<size_t>(std::ceil(mono.size() * ratio)) + 64);
        } catch (const std::bad_alloc&) {
            return refuse("does not fit in memory");
        }
        SRC_DATA data{};
        data.data_in = mono.data();
        data.input_frames = static_cast<long>(mono.size());
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.src_ratio = ratio;
        // The mixer's own quality for sounds at other rates (a passband to
        // 80% of the lower Nyquist frequency, 97 dB down beyond): medium
        // quality took 2.2 times as long (3.5 s for a minute of 44.1 kHz on a
        // busy two-core machine), and the page loads eight at its start.
        const int error = src_simple(&data, SRC_SINC_FASTEST, 1);
        if (error != 0)
            return refuse("cannot be converted to " + std::to_string(targetRate) + " Hz (" +
                          src_strerror(error) + ")");
        out.resize(static_cast<size_t>(data.output_frames_gen));
        if (out.empty()) return refuse("is too short to be heard");
    }
    // A float file may hold samples beyond full scale, and the sinc filter
    // overshoots a little at a clipped edge.
    for (float& sample : out) sample = std::clamp(sample, -1.0f, 1.0f);
    return out;
}

}  // namespace parlune::audiolib
