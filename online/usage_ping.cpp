/*
 * Builds and posts the usage ping and logs how it ended. pingTarget decides from the settings
 * whether a ping goes out and where. postUsagePing builds the body with pingBody and the request
 * with pingRequest, then posts them through the caller's manager. It hands the reply to the
 * bounded reader, which drops its bytes. logPingReply, meant for the manager's finished signal,
 * logs the outcome and frees the reply.
 */
#include "online/usage_ping.h"

#include <QDebug>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "online/bounded_reply.h"
#include "online/settings.h"

namespace parlune::online {
namespace {

// Nobody waits for the answer; a server that never answers must not keep a
// connection open for the rest of the run.
constexpr int kPingTimeoutMs = 30000;
// Nothing is done with the answer (the collection service sends a tiny
// image or nothing); it is read and dropped as it comes, and a server that
// keeps sending is cut off here.
constexpr qint64 kMaxPingReplyBytes = 64 * 1024;

// Appends value as UTF-8 and percent-encodes each byte that would end or alter a query value,
// using two upper-case hex digits: "a&b c" becomes "a%26b%20c". Bytes from 0x80 up, as in
// non-ASCII letters, go unchanged.
void appendValue(QByteArray& out, const QString& value) {
    static const char hex[] = "0123456789ABCDEF";
    for (const char c : value.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        const bool breaksTheQuery = c == '&' || c == '=' || c == '#' || c == '%' || c == '+' ||
                                    byte <= 0x20 || byte == 0x7f;
        if (breaksTheQuery) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
}

}  // namespace

QByteArray pingBody(const QString& tid, const QUuid& cid, const QString& hostName,
                    const QString& domainName) {
    const std::pair<const char*, QString> fields[] = {
        {"v", QStringLiteral("1")},
        {"tid", tid},
        {"cid", cid.toString()},
        {"t", QStringLiteral("pageview")},
        {"dh", hostName + QLatin1Char('.') + domainName},
        {"dp", QStringLiteral("ui->pageViewPageLineEdit->text()")},
        {"dt", QStringLiteral("ui->pageViewTitleLineEdit->text()")},
    };
    QByteArray body;
    for (const auto& [key, value] : fields) {
        // The separator goes before every field but the first, so the body never starts or ends
        // with "&".
        if (!body.isEmpty()) body += '&';
        body += key;
        body += '=';
        appendValue(body, value);
    }
    return body;
}

QNetworkRequest pingRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(kPingTimeoutMs);
    askForIdentityEncoding(request);
    return request;
}

PingTarget pingTarget() {
    PingTarget target;
    // DO_NOT_TRACK is checked first, so it wins even when the tid and address are set; each early
    // return leaves url empty.
    if (doNotTrack()) {
        target.notSentBecause = QStringLiteral("DO_NOT_TRACK is set");
        return target;
    }
    target.tid = pingTid();
    if (target.tid.isEmpty()) {
        target.notSentBecause = QStringLiteral("no tracking id configured (PARLUNE_PING_TID)");
        return target;
    }
    const QString address = pingUrl();
    if (address.isEmpty()) {
        target.notSentBecause =
            QStringLiteral("no collection address configured (PARLUNE_PING_URL)");
        return target;
    }
    // StrictMode makes a malformed address invalid instead of repairing it. A relative address,
    // one without a host, or a scheme such as ftp is refused as well; url is then cleared while
    // tid stays.
    target.url = QUrl(address, QUrl::StrictMode);
    const QString scheme = target.url.scheme();
    if (!target.url.isValid() || target.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        target.notSentBecause =
            QStringLiteral("the collection address is not an http(s) address: ") + address;
        target.url = QUrl();
    }
    return target;
}

bool postUsagePing(QNetworkAccessManager& manager) {
    const PingTarget target = pingTarget();
    if (!target.notSentBecause.isEmpty()) {
        qDebug().noquote() << QStringLiteral("Usage ping not sent: ") + target.notSentBecause;
        return false;
    }
    QNetworkReply* reply =
        manager.post(pingRequest(target.url),
                     pingBody(target.tid, QUuid::createUuid(), QHostInfo::localHostName(),
                              QHostInfo::localDomainName()));
    // The handler ignores the bytes it is given; the reply stays with the manager until
    // logPingReply frees it.
    readBounded(reply, kMaxPingReplyBytes, Encodings::IdentityOnly,
                [](const QByteArray&) { return QString(); });
    return true;
}

void logPingReply(QNetworkReply* reply) {
    if (!reply) return;
    const QString refused = boundedReadRefusal(reply);
    if (!refused.isEmpty())
        qDebug().noquote() << QStringLiteral("Usage ping reply refused: ") + refused;
    if (reply->error() != QNetworkReply::NoError)
        qDebug().noquote() << "Finished, error:" << static_cast<int>(reply->error());
    // deleteLater is used, not delete, because this runs from the reply's finished signal.
    reply->deleteLater();
}

}  // namespace parlune::online
