// What a hostile server sends, made without holding it: gzip bodies that
// inflate to far more than they weigh; and the process's peak memory, to
// show that such a body was never held.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>

#include <zlib.h>

#include <algorithm>

namespace parlune::test {

// The gzip of `copies` repetitions of piece, compressed as it is made: only
// the compressed bytes are ever held.
inline QByteArray gzipOfRepeated(const QByteArray& piece, qint64 copies) {
    z_stream stream{};
    // 15 window bits + 16: a gzip header and trailer around the deflate data.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        return {};
    QByteArray out;
    char buffer[64 * 1024];
    // As zlib's own example does: each piece until its output stops filling
    // the buffer, the last one finishing the stream.
    for (qint64 i = 0; i < copies; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        stream.avail_in = static_cast<uInt>(piece.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, i + 1 == copies ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<int>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
}

inline QByteArray gzipOf(const QByteArray& bytes) { return gzipOfRepeated(bytes, 1); }

// A gzip bomb: decodedBytes of zeros in about a thousandth of that.
inline QByteArray gzipOfZeros(qint64 decodedBytes) {
    const qint64 piece = 1024 * 1024;
    return gzipOfRepeated(QByteArray(piece, '\0'), std::max<qint64>(1, decodedBytes / piece));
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

// Starts the peak over from what is held now; false when the system cannot.
inline bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace parlune::test
