/*
 * Wraps an update component so the window can start a check, pass actions on and read what the
 * component left in Status.ini. Every call into the component ends in keep, which records its code
 * and text. An exception from the component becomes code -1 instead of leaving this class. Events
 * pass through onEvent, which learns the status folder from event 0 before the window's handler
 * runs, so the getters can read the file afterwards.
 */
#include "online/update_check.h"

#include <QDebug>
#include <QDir>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <exception>
#include <sstream>

namespace parlune::online {
namespace {

// What the profile-file reader hands back at most.
constexpr int kMaxTextLength = 255;

}  // namespace

UpdateCheck::UpdateCheck(std::unique_ptr<UpdateComponent> component)
    : component_(std::move(component)) {}

UpdateCheck::~UpdateCheck() = default;

void UpdateCheck::keep(const UpdateResult& result) {
    lastCode_ = result.code;
    lastText_ = result.text;
}

bool UpdateCheck::start(Handler handler) {
    // The handler is replaced on each start and stored before the component runs. With a null
    // component it stays set, but nothing will call it.
    handler_ = std::move(handler);
    if (!component_) {
        keep({-1, QStringLiteral("no update component")});
        return false;
    }
    try {
        keep(component_->runUpdateCheck([this](quint16 value, quint16 event, const QString& text) {
            onEvent(value, event, text);
        }));
    } catch (const std::exception& e) {
        keep({-1, QString::fromLocal8Bit(e.what())});
    } catch (...) {
        keep({-1, QStringLiteral("the update component failed")});
    }
    // True only when the component accepted the check with code 0; any other code, or a caught
    // exception, gives false.
    return lastCode_ == 0;
}

void UpdateCheck::request(int action) {
    if (!component_) {
        keep({-1, QStringLiteral("no update component")});
        return;
    }
    try {
        keep(component_->request(action));
    } catch (const std::exception& e) {
        keep({-1, QString::fromLocal8Bit(e.what())});
    } catch (...) {
        keep({-1, QStringLiteral("the update component failed")});
    }
    if (lastCode_ != 0)
        qDebug().noquote()
            << QStringLiteral("Update request %1 refused: %2").arg(action).arg(lastText_);
}

void UpdateCheck::onEvent(quint16 value, quint16 event, const QString& text) {
    // The path is set before the handler runs, so a handler reading title() or version() on a
    // later event finds the file.
    if (event == update_event::kStatusFolder)
        statusFile_ = QDir(text).filePath(QStringLiteral("Status.ini"));
    if (handler_) handler_(value, event, text);
}

QString UpdateCheck::readText(const char* key) const {
    if (statusFile_.isEmpty()) return QString();
    QSettings file(statusFile_, QSettings::IniFormat);
    const QVariant value = file.value(QStringLiteral("Update/") + QLatin1String(key));
    // The INI reader splits an unquoted value at its commas; the profile
    // format does not.
    QString text = value.type() == QVariant::StringList
                       ? value.toStringList().join(QStringLiteral(", "))
                       : value.toString();
    // Truncating comes first and the replacement keeps the length. For example, a 300-character
    // value with a newline at position 10 reads as 255 characters with a space at 10.
    text.truncate(kMaxTextLength);
    std::replace_if(text.begin(), text.end(), breaksOneLine, QLatin1Char(' '));
    return text;
}

QString UpdateCheck::title() const { return readText("Title"); }
QString UpdateCheck::version() const { return readText("Version"); }
QString UpdateCheck::releaseDate() const { return readText("ReleaseDate"); }

qint64 UpdateCheck::downloadSize() const {
    bool ok = false;
    // A missing key, an empty text or one with non-digits fails the conversion and gives 0. A line
    // break became a space in readText and is trimmed here, so "15728640\n" reads as 15728640.
    const qint64 size = readText("DownloadSize").trimmed().toLongLong(&ok);
    return ok ? size : 0;
}

QString downloadSizeText(qint64 bytes) {
    std::ostringstream out;
    // The stream's default precision keeps six significant digits: 15728640 gives "15" and 1572864
    // gives "1.5".
    out << static_cast<double>(bytes) / 1048576.0;
    return QString::fromStdString(out.str());
}

void handleUpdateEvent(quint16 event, UpdateCheck& check, const UpdatePrompts& prompts) {
    const QString confirmation = QStringLiteral("Confirmation");
    switch (event) {
        case update_event::kUpToDate:
            prompts.information(QStringLiteral("Information"),
                                check.title() + QStringLiteral(" V ") + check.version() +
                                    QStringLiteral(" is up to date."));
            break;
        case update_event::kAvailable:
            if (prompts.question(confirmation,
                                 check.title() + QStringLiteral(" V ") + check.version() +
                                     QStringLiteral(" is available for download (Size: ") +
                                     downloadSizeText(check.downloadSize()) +
                                     QStringLiteral(" MB, Release Date: ") + check.releaseDate() +
                                     QStringLiteral("). Do you want to download now?")))
                check.request(update_action::kDownload);
            break;
        case update_event::kReadyToInstall:
            if (prompts.question(confirmation,
                                 check.title() + QStringLiteral(" V ") + check.version() +
                                     QStringLiteral(" is ready to install. Please close the old "
                                                    "program before installation."))) {
                // The event loop is asked to end before the install is requested. The request
                // itself still runs before this function returns.
                prompts.quit();
                check.request(update_action::kInstall);
            }
            break;
        case update_event::kInstallerOpened:
            prompts.quit();
            break;
        default:
            break;
    }
}

}  // namespace parlune::online
