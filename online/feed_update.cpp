/*
 * Checks a JSON version feed and fetches the release it names. runUpdateCheck fetches the feed
 * under a 64 KiB bound. feedFinished parses it, compares its version with the installed one,
 * writes Status.ini by a rename, and keeps the entry in available_ when it is newer.
 * request(kDownload) streams that release into a .part file while hashing it, and downloadFinished
 * checks the size and SHA-256 before renaming the file. request(kInstall) then hands the file to
 * the desktop. checking_ and downloading_ are never both set, and every result reaches the caller
 * through report.
 */
#include "online/feed_update.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "online/bounded_reply.h"
#include "online/settings.h"

namespace parlune::online {
namespace {

// Bounds both the network read and parseFeed.
constexpr qint64 kMaxFeedBytes = 64 * 1024;
constexpr int kMaxTextLength = 255;  // what Status.ini's readers take

// Needs a valid URL with a host and a scheme of exactly http or https.
bool isWebAddress(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// "1.10.2" gives [1, 10, 2]. "1..2", "1.-2", " 1" and "" all give nullopt, because an empty or
// non-digit part fails.
std::optional<QList<qulonglong>> versionNumbers(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    QList<qulonglong> numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const qulonglong n = part.toULongLong(&ok);
        // toULongLong takes signs and spaces; a version part is digits only.
        if (!ok || part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) {
                return c >= QLatin1Char('0') && c <= QLatin1Char('9');
            }))
            return std::nullopt;
        numbers << n;
    }
    return numbers;
}

// 0 when the reply carries no HTTP status, as when the connection failed before a response.
quint16 httpStatus(QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status > 0 && status < 65536 ? static_cast<quint16>(status) : 0;
}

}  // namespace

// Compares the numbers part by part, with missing parts taken as 0. "1.2" against "1.2.0" gives 0,
// and "1.10" against "1.9" gives 1 because the parts are compared as numbers, not as text. nullopt
// when either side is not dotted digits.
std::optional<int> compareVersions(const QString& a, const QString& b) {
    const auto left = versionNumbers(a);
    const auto right = versionNumbers(b);
    if (!left || !right) return std::nullopt;
    for (int i = 0; i < std::max(left->size(), right->size()); ++i) {
        const qulonglong l = i < left->size() ? left->at(i) : 0;
        const qulonglong r = i < right->size() ? right->at(i) : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

// why is written only on failure and may be null.
std::optional<FeedEntry> parseFeed(const QByteArray& bytes, const QUrl& feedUrl, QString* why) {
    const auto fail = [why](const QString& reason) {
        if (why) *why = reason;
        return std::nullopt;
    };
    // Checked again here because parseFeed may be given bytes that did not come through
    // readBounded.
    if (bytes.size() > kMaxFeedBytes) return fail(QStringLiteral("the feed is larger than 64 KiB"));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("the feed is not JSON: ") + error.errorString());
    if (!document.isObject()) return fail(QStringLiteral("the feed is not a JSON object"));
    const QJsonObject object = document.object();

    // A missing key takes the fallback when there is one. A present key must be a string of at
    // most 255 characters with no character that breaksOneLine flags. A JSON null fails even with
    // a fallback, since it is not undefined.
    const auto text = [&object](const char* key, std::optional<QString> fallback,
                                QString* out) -> bool {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() && fallback) {
            *out = *fallback;
            return true;
        }
        if (!value.isString()) return false;
        *out = value.toString();
        return out->size() <= kMaxTextLength &&
               std::none_of(out->begin(), out->end(), breaksOneLine);
    };
    FeedEntry entry;
    // title falls back to "Parlune" and releaseDate to empty; version has no fallback and must be
    // dotted digits.
    if (!text("title", QStringLiteral("Parlune"), &entry.title))
        return fail(QStringLiteral("the feed's title is not one line of up to 255 characters"));
    if (!text("releaseDate", QString(), &entry.releaseDate))
        return fail(
            QStringLiteral("the feed's releaseDate is not one line of up to 255 characters"));
    if (!text("version", std::nullopt, &entry.version) || !versionNumbers(entry.version))
        return fail(QStringLiteral("the feed's version is not a dotted version"));

    const QJsonValue size = object.value(QLatin1String("size"));
    // JSON numbers are doubles: whole and within 2^53 to be exact.
    const double bytesDouble = size.toDouble(-1);
    if (!size.isDouble() || bytesDouble < 0 || bytesDouble > 9007199254740992.0 ||
        bytesDouble != static_cast<double>(static_cast<qint64>(bytesDouble)))
        return fail(QStringLiteral("the feed's size is not a whole number of bytes"));
    entry.size = static_cast<qint64>(bytesDouble);
    if (entry.size > kMaxDownloadBytes)
        return fail(QStringLiteral("the feed's size of %1 bytes is above the %2 bytes allowed")
                        .arg(entry.size)
                        .arg(kMaxDownloadBytes));

    QString address;
    if (!text("url", std::nullopt, &address) || address.isEmpty())
        return fail(QStringLiteral("the feed has no url"));
    entry.url = feedUrl.resolved(QUrl(address, QUrl::StrictMode));
    if (!isWebAddress(entry.url))
        return fail(QStringLiteral("the feed's url is not an http(s) address"));

    QString sha;
    // Exactly 64 hex digits in either case; fromHex turns them into the 32 bytes that the
    // download's hash must equal.
    if (!text("sha256", std::nullopt, &sha) || sha.size() != 64 ||
        !std::all_of(sha.begin(), sha.end(), [](QChar c) {
            return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                   (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        }))
        return fail(QStringLiteral("the feed's sha256 is not 64 hex digits"));
    entry.sha256 = QByteArray::fromHex(sha.toLatin1());
    return entry;
}

// Every character outside letters, digits and "._+-" becomes '_', so "my setup (1).exe" becomes
// "my_setup__1_.exe". An empty name, one starting with a dot, or one starting with "Status.ini" in
// any case gets "parlune-update" put in front. The download therefore can never take the status
// file's name in the shared folder.
QString downloadFileName(const QUrl& url) {
    QString name = url.fileName(QUrl::FullyDecoded);
    for (QChar& c : name) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                          QStringLiteral("._+-").contains(c);
        if (!kept) c = QLatin1Char('_');
    }
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) ||
        name.startsWith(QLatin1String("Status.ini"), Qt::CaseInsensitive))
        name.prepend(QStringLiteral("parlune-update"));
    return name;
}

// Empty when there is no cache location, and runUpdateCheck then refuses with code 2.
QString updateCacheFolder() {
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    return cache.isEmpty() ? QString() : cache + QStringLiteral("/parlune");
}

// --- The component ---------------------------------------------------------

FeedUpdateComponent::FeedUpdateComponent(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // Never from https down to http.
    network_.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Without a given opener, install hands files to QDesktopServices.
    if (!options_.openUrl)
        options_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

// Disconnected before the abort, so the finished() that abort emits reaches no slot of this
// object.
FeedUpdateComponent::~FeedUpdateComponent() {
    // No reply may call back into a half-destroyed component, and a download
    // cut off by the end of the program is not kept.
    for (QNetworkReply* reply : {checking_.data(), downloading_.data()}) {
        if (!reply) continue;
        reply->disconnect(this);
        reply->abort();
    }
    // Only a download still in flight leaves partFile_ set.
    if (partFile_) partFile_->remove();
}

// Every request gets the configured transfer timeout and asks for the body as stored.
QNetworkRequest FeedUpdateComponent::requestFor(const QUrl& url) const {
    QNetworkRequest request(url);
    request.setTransferTimeout(options_.timeoutMs);
    askForIdentityEncoding(request);
    return request;
}

// Queued through the event loop, so the callback never runs inside the call that reported.
// callback_ is read at delivery, not when report is called.
void FeedUpdateComponent::report(quint16 value, quint16 event, const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, value, event, text] {
            if (callback_) callback_(value, event, text);
        },
        Qt::QueuedConnection);
}

// Results: 1 for no feed or a feed that is not a web address, 2 when the folder cannot be made, 3
// when busy, 0 when the check has started. The folder is created here, and the callback is kept
// only after every test has passed.
UpdateResult FeedUpdateComponent::runUpdateCheck(Callback callback) {
    const QUrl feed(options_.feed, QUrl::StrictMode);
    if (options_.feed.isEmpty())
        return {1, QStringLiteral("no version feed configured (PARLUNE_UPDATE_FEED)")};
    if (!isWebAddress(feed))
        return {1, QStringLiteral("the version feed is not an http(s) address: ") + options_.feed};
    if (options_.folder.isEmpty() || !QDir().mkpath(options_.folder))
        return {2, QStringLiteral("no folder for the status file: ") + options_.folder};
    if (checking_ || downloading_) return {3, QStringLiteral("the update component is busy")};

    callback_ = std::move(callback);
    // A check forgets any newer version found by an earlier one.
    available_.reset();
    feedBytes_.clear();
    QNetworkReply* reply = network_.get(requestFor(feed));
    checking_ = reply;
    // Bounded before finished is connected, so the last piece is already in feedBytes_ when
    // feedFinished runs.
    readBounded(reply, kMaxFeedBytes, Encodings::IdentityOnly, [this](const QByteArray& piece) {
        feedBytes_ += piece;
        return QString();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { feedFinished(reply); });
    return {0, QStringLiteral("checking ") + feed.toString()};
}

void FeedUpdateComponent::feedFinished(QNetworkReply* reply) {
    // deleteLater keeps the reply usable until this handler returns.
    reply->deleteLater();
    checking_.clear();
    const auto fail = [&](const QString& why) {
        qDebug().noquote() << QStringLiteral("Update check failed: ") + why;
        report(httpStatus(reply), update_event::kCheckFailed, why);
    };
    // The refusal is tested first, since the abort behind it also sets a cancel error, and the
    // refusal's reason says more.
    const QString refused = boundedReadRefusal(reply);
    if (!refused.isEmpty()) return fail(QStringLiteral("the feed was refused: ") + refused);
    if (reply->error() != QNetworkReply::NoError)
        return fail(QStringLiteral("the feed could not be had: ") + reply->errorString());
    QString why;
    // Takes the body and leaves feedBytes_ empty for the next check.
    const QByteArray bytes = std::exchange(feedBytes_, QByteArray());
    const std::optional<FeedEntry> entry = parseFeed(bytes, reply->url(), &why);
    if (!entry) return fail(why);
    // Positive when the feed is newer than what is installed.
    const std::optional<int> order = compareVersions(entry->version, options_.installedVersion);
    if (!order) return fail(QStringLiteral("the program's version is not a dotted version"));

    FeedEntry facts = *entry;
    if (*order <= 0) {
        // What is installed is current: the dialog names it, not the feed.
        facts.version = options_.installedVersion;
        facts.releaseDate.clear();
        facts.size = 0;
    }
    // The caller receives kStatusFolder first and then kAvailable or kUpToDate; all are queued, so
    // they arrive in that order once the handler has returned.
    if (!writeStatusFile(facts, &why)) return fail(why);
    report(0, update_event::kStatusFolder, options_.folder);
    if (*order > 0) {
        // available_ keeps the feed's own entry, not the altered facts written to the file.
        available_ = entry;
        report(0, update_event::kAvailable, entry->version);
    } else {
        report(0, update_event::kUpToDate, options_.installedVersion);
    }
}

bool FeedUpdateComponent::writeStatusFile(const FeedEntry& facts, QString* why) {
    const QString path = QDir(options_.folder).filePath(QStringLiteral("Status.ini"));
    const QString beside = path + QStringLiteral(".new");
    // A stale .new file is removed first, because QSettings would otherwise keep its old keys
    // alongside the new ones.
    QFile::remove(beside);
    {
        QSettings file(beside, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Update"));
        file.setValue(QStringLiteral("Title"), facts.title);
        file.setValue(QStringLiteral("Version"), facts.version);
        file.setValue(QStringLiteral("ReleaseDate"), facts.releaseDate);
        file.setValue(QStringLiteral("DownloadSize"), facts.size);
        file.endGroup();
        // sync writes the file out, so status() reports any write error before the rename.
        // QSettings is destroyed at the end of this block, before the rename.
        file.sync();
        if (file.status() != QSettings::NoError) {
            *why = QStringLiteral("Status.ini could not be written in ") + options_.folder;
            QFile::remove(beside);
            return false;
        }
    }
    // rename() replaces the old file in one step, so a reader sees either.
    if (std::rename(QFile::encodeName(beside).constData(), QFile::encodeName(path).constData())) {
        *why = QStringLiteral("Status.ini could not be replaced in ") + options_.folder;
        QFile::remove(beside);
        return false;
    }
    return true;
}

UpdateResult FeedUpdateComponent::request(int action) {
    switch (action) {
        // Any other action gives code 4.
        case update_action::kDownload:
            return startDownload();
        case update_action::kInstall:
            return install();
        default:
            return {4, QStringLiteral("unknown action %1").arg(action)};
    }
}

// Needs a check that found a newer version (code 1) and no request in flight (code 3). The bytes
// go to "<name>.part" beside Status.ini, truncated on open, and a failed open gives code 2.
UpdateResult FeedUpdateComponent::startDownload() {
    if (!available_) return {1, QStringLiteral("no newer version to download")};
    if (downloading_ || checking_) return {3, QStringLiteral("the update component is busy")};
    target_ = QDir(options_.folder).filePath(downloadFileName(available_->url));
    partFile_ = std::make_unique<QFile>(target_ + QStringLiteral(".part"));
    // Unbuffered: each piece goes to the file as it arrives.
    if (!partFile_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const QString why = partFile_->fileName() + QStringLiteral(": ") + partFile_->errorString();
        partFile_.reset();
        return {2, why};
    }
    // The hash, the byte count and the ready path of any earlier download start over.
    hash_.reset();
    received_ = 0;
    ready_.clear();
    QNetworkReply* reply = network_.get(requestFor(available_->url));
    downloading_ = reply;
    // The feed's size bounds what is taken; the bytes are hashed as sent.
    readBounded(reply, available_->size, Encodings::TakenAsSent,
                [this](const QByteArray& piece) { return keepDownloadPiece(piece); });
    connect(reply, &QNetworkReply::finished, this, &FeedUpdateComponent::downloadFinished);
    return {0, QStringLiteral("downloading ") + available_->url.toString()};
}

// A non-empty return makes readBounded abort the download with this reason. A short write counts
// as failure.
QString FeedUpdateComponent::keepDownloadPiece(const QByteArray& piece) {
    if (!partFile_) return QStringLiteral("the download's file is gone");
    if (partFile_->write(piece) != piece.size())
        return partFile_->fileName() + QStringLiteral(": ") + partFile_->errorString();
    hash_.addData(piece);
    received_ += piece.size();
    return QString();
}

// The partial file is deleted, so nothing unverified is left in the folder.
void FeedUpdateComponent::failDownload(const QString& why, quint16 status) {
    qDebug().noquote() << QStringLiteral("Update download failed: ") + why;
    if (partFile_) {
        partFile_->remove();
        partFile_.reset();
    }
    report(status, update_event::kDownloadFailed, why);
}

void FeedUpdateComponent::downloadFinished() {
    QNetworkReply* reply = downloading_;
    // Returns when no download is in flight.
    if (!reply) return;
    reply->deleteLater();
    downloading_.clear();
    const quint16 status = httpStatus(reply);
    const QString refused = boundedReadRefusal(reply);
    if (!refused.isEmpty()) return failDownload(refused, status);
    if (reply->error() != QNetworkReply::NoError)
        return failDownload(
            QStringLiteral("the download could not be had: ") + reply->errorString(), status);
    // The file is flushed and closed before the checks. Fewer bytes than the feed declared count
    // as cut short; more were already refused while reading.
    if (!partFile_->flush()) return failDownload(partFile_->errorString(), status);
    partFile_->close();
    if (received_ != available_->size)
        return failDownload(QStringLiteral("the download was cut short: %1 of %2 bytes")
                                .arg(received_)
                                .arg(available_->size),
                            status);
    // The hash of the bytes as sent must equal the feed's 32-byte SHA-256.
    if (hash_.result() != available_->sha256)
        return failDownload(QStringLiteral("the download does not match the feed's SHA-256"),
                            status);
    // The .part file takes the final name only after both checks pass.
    if (std::rename(QFile::encodeName(partFile_->fileName()).constData(),
                    QFile::encodeName(target_).constData()))
        return failDownload(QStringLiteral("the download could not be renamed to ") + target_,
                            status);
    partFile_.reset();
    // ready_ is set only when every check has passed; install depends on it.
    ready_ = target_;
    report(0, update_event::kReadyToInstall, ready_);
}

UpdateResult FeedUpdateComponent::install() {
    // The file must still exist as a regular file (code 1), and the desktop must accept it (code
    // 2).
    if (ready_.isEmpty() || !QFileInfo(ready_).isFile())
        return {1, QStringLiteral("nothing is ready to install")};
    if (!options_.openUrl(QUrl::fromLocalFile(ready_)))
        return {2, QStringLiteral("the desktop could not open ") + ready_};
    report(0, update_event::kInstallerOpened, ready_);
    return {0, QStringLiteral("handed ") + ready_ + QStringLiteral(" to the desktop")};
}

// Takes the feed address from updateFeed and the folder from updateCacheFolder. The other options
// keep the values Options gives them.
std::unique_ptr<UpdateComponent> makeUpdateComponent() {
    FeedUpdateComponent::Options options;
    options.feed = updateFeed();
    options.folder = updateCacheFolder();
    return std::make_unique<FeedUpdateComponent>(std::move(options));
}

}  // namespace parlune::online
