// What a hostile server sends, made without holding it: gzip bodies that
// inflate to far more than they weigh; and the process's peak memory, to
// show that such a body was never held.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>

#include <zlib.h>

namespace parlune::test {

// A gzip stream fed piece by piece: compress() hands back what each piece
// added.
class GzipWriter {
public:
    GzipWriter() {
        // 15 window bits + 16: a gzip header and trailer around the deflate data.
        deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    }
    ~GzipWriter() { deflateEnd(&stream_); }
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;

    // As zlib's own example does: until the output stops filling the buffer.
    QByteArray compress(const QByteArray& in, int flush) {
        QByteArray out;
        char buffer[64 * 1024];
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        stream_.avail_in = static_cast<uInt>(in.size());
        do {
            stream_.next_out = reinterpret_cast<Bytef*>(buffer);
            stream_.avail_out = sizeof buffer;
            deflate(&stream_, flush);
            out.append(buffer, static_cast<int>(sizeof buffer - stream_.avail_out));
        } while (stream_.avail_out == 0);
        return out;
    }

private:
    z_stream stream_{};
};

inline QByteArray gzipOf(const QByteArray& bytes) { return GzipWriter().compress(bytes, Z_FINISH); }

// A gzip bomb: megabytes MiB of zeros in about a thousandth of that, made in
// the time it takes to compress two: after a full flush deflate starts
// afresh, so every further MiB comes out as the same bytes, and the trailer's
// checksum of the whole is combined from the checksum of one MiB.
inline QByteArray gzipOfZeros(int megabytes) {
    const QByteArray zeros(1024 * 1024, '\0');
    GzipWriter gzip;
    const QByteArray first = gzip.compress(zeros, Z_FULL_FLUSH);  // with the gzip header
    const QByteArray each = gzip.compress(zeros, Z_FULL_FLUSH);
    QByteArray end = gzip.compress({}, Z_FINISH);
    end.chop(8);  // the trailer of the two MiB deflate saw

    const uLong crcOfOne = crc32(crc32(0, nullptr, 0),
                                 reinterpret_cast<const Bytef*>(zeros.constData()), zeros.size());
    uLong crc = crcOfOne;
    QByteArray out = first;
    for (int i = 1; i < megabytes; ++i) {
        out += each;
        crc = crc32_combine(crc, crcOfOne, zeros.size());
    }
    out += end;
    const quint32 size = static_cast<quint32>(qint64(megabytes) * zeros.size());  // modulo 2^32
    for (const quint32 word : {static_cast<quint32>(crc), size})
        for (int shift = 0; shift < 32; shift += 8)
            out += static_cast<char>((word >> shift) & 0xff);
    return out;
}

// The most memory the process has held in RAM since the last reset, in
// bytes; -1 when the system does not say.
inline qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmHWM:\\s*(\\d+) kB")).match(status.readAll());
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

// Whether a sanitizer built this test: its allocator keeps freed memory in
// quarantine and adds shadow memory, so the peak says nothing about what the
// code held, and it runs many times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Starts the peak over from what is held now; false when the system cannot,
// and under a sanitizer.
inline bool resetPeakResident() {
    if (kSanitized) return false;
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace parlune::test
