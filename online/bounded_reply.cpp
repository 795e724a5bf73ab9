/*
 * Bounds a QNetworkReply by attaching a BoundedReader as its child. The reader checks the headers
 * when metadata arrives, drains the readable bytes in pieces of at most kReadBufferBytes on
 * readyRead and on finished, counts them against maxBytes, and passes each piece to the sink. A
 * refusal stores its reason as a dynamic property on the reply and then aborts the reply.
 * boundedReadRefusal reads that property back.
 */
#include "online/bounded_reply.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

namespace parlune::online {
namespace {

// Name of the dynamic property that holds the reason. A reply that was never refused has no such
// property, so its refusal reads as empty.
constexpr char kRefusal[] = "parluneBoundedReadRefusal";

// Lives as the reply's child, so it goes with the reply.
class BoundedReader : public QObject {
public:
    BoundedReader(QNetworkReply* reply, qint64 maxBytes, Encodings encodings, PieceSink sink)
        : QObject(reply),
          reply_(reply),
          maxBytes_(maxBytes),
          encodings_(encodings),
          sink_(std::move(sink)) {
        // Holds Qt's buffer of unread body to this size, so Qt stops reading from the socket until
        // the pieces are taken.
        reply->setReadBufferSize(kReadBufferBytes);
        connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedReader::checkHeaders);
        connect(reply, &QNetworkReply::readyRead, this, &BoundedReader::readPieces);
        // Whatever arrived with the end, before the caller hears of it.
        connect(reply, &QNetworkReply::finished, this, &BoundedReader::readPieces);
    }

private:
    // abort() emits finished() at once: the reason is set before.
    void refuse(const QString& why) {
        reply_->setProperty(kRefusal, why);
        reply_->abort();
    }

    void checkHeaders() {
        // An aborted reply is no longer open, so signals that come after a refusal do nothing.
        if (!reply_->isOpen()) return;
        const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
        // The header is trimmed and lowercased, so " Identity " passes and "gzip" is refused. Only
        // the first 40 bytes of the value go into the reason.
        if (encodings_ == Encodings::IdentityOnly && !encoding.isEmpty() && encoding != "identity")
            return refuse(QStringLiteral("the server sent it compressed (Content-Encoding: %1)")
                              .arg(QString::fromLatin1(encoding.left(40))));
        bool known = false;
        const qint64 declared =
            reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        // A missing or unreadable Content-Length passes; readPieces still counts the bytes that
        // actually arrive.
        if (known && declared > maxBytes_)
            return refuse(QStringLiteral("the server declares %1 bytes, more than %2")
                              .arg(declared)
                              .arg(maxBytes_));
    }

    void readPieces() {
        while (reply_->isOpen() && reply_->bytesAvailable() > 0) {
            const QByteArray piece = reply_->read(kReadBufferBytes);
            // The bytes are counted before the sink sees the piece. With maxBytes 100 and two
            // pieces of 60, the total reaches 120 on the second piece, and that piece is refused
            // without reaching the sink.
            received_ += piece.size();
            if (received_ > maxBytes_)
                return refuse(QStringLiteral("the server sent more than %1 bytes").arg(maxBytes_));
            const QString why = sink_(piece);
            if (!why.isEmpty()) return refuse(why);
        }
    }

    QNetworkReply* reply_;
    const qint64 maxBytes_;
    const Encodings encodings_;
    const PieceSink sink_;
    qint64 received_ = 0;
};

}  // namespace

void askForIdentityEncoding(QNetworkRequest& request) {
    request.setRawHeader("Accept-Encoding", "identity");
}

void readBounded(QNetworkReply* reply, qint64 maxBytes, Encodings encodings, PieceSink sink) {
    // The reply owns the reader as its parent, so the pointer is not kept.
    new BoundedReader(reply, maxBytes, encodings, std::move(sink));
}

QString boundedReadRefusal(const QNetworkReply* reply) {
    return reply->property(kRefusal).toString();
}

}  // namespace parlune::online
