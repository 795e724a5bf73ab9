// The links the program hands to the desktop: the setup pages, the product
// web site's pages and the three share links. Every web address is built from
// kWebsite, which the build sets (PARLUNE_WEBSITE; a placeholder under the
// reserved .example domain until the site is set). Until it is set, the setup
// pages are the ones shipped with the program (packaging/help). Share pages
// take plain HTTP addresses, and the query values go in as they stand: the URL
// parser's tolerant mode encodes what needs encoding.
//
// Thread contract: constants and pure functions; any thread.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QUrl>

#include "online/build_defaults.h"

namespace parlune::links {

inline constexpr char kWebsite[] = PARLUNE_WEBSITE_DEFAULT;
// Whether kWebsite names a real site rather than the placeholder.
inline constexpr bool kWebsiteConfigured = PARLUNE_WEBSITE_CONFIGURED != 0;
// The two share sites' pages for a new post and for sharing a page.
inline constexpr char kPostIntentPage[] = "http://twitter.com/intent/tweet";
inline constexpr char kPageSharePage[] = "http://www.facebook.com/sharer/sharer.php";

// The home page, with its trailing "/".
inline QString homePage() { return QString::fromLatin1(kWebsite) + QLatin1Char('/'); }
// What every entry of the setup menu opens.
inline QString howItWorksPage() { return homePage() + QStringLiteral("how-it-works/"); }
// The host name, as the share texts quote it.
inline QString host() {
    QString text = QString::fromLatin1(kWebsite);
    const int scheme = text.indexOf(QStringLiteral("://"));
    return scheme < 0 ? text : text.mid(scheme + 3);
}
// The web site button's text: the address in capitals, or the product's
// name while there is no site.
inline QString buttonText() {
    return kWebsiteConfigured ? host().toUpper() : QStringLiteral("PARLUNE");
}

// The setup pages shipped with the program: <prefix>/share/parlune/help
// beside the installed program's bin folder, which the build mirrors in the
// build folder (<build>/bin, <build>/share/parlune/help).
inline QString helpFolder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/parlune/help"));
}
// How Parlune works (no name), or how to pick PARLUNE-01 in one program
// ("discord", "zoom", "obs", "teamspeak", "steam", "mumble", "skype",
// "ventrilo"): on the configured site, its how-it-works page and the
// program's page under it; else the shipped page.
inline QUrl setupPage(const QString& name = QString()) {
    if (kWebsiteConfigured)
        return QUrl(howItWorksPage() + (name.isEmpty() ? QString() : name + QLatin1Char('/')));
    return QUrl::fromLocalFile(helpFolder() + QLatin1Char('/') +
                               (name.isEmpty() ? QStringLiteral("index") : name) +
                               QStringLiteral(".html"));
}
// What the web site button opens: the site, or how Parlune works.
inline QUrl websiteButtonLink() { return kWebsiteConfigured ? QUrl(homePage()) : setupPage(); }

// A new mail with no recipient: the subject and a three-paragraph body.
inline QUrl mailLink() {
    return QUrl(QStringLiteral("mailto:?subject=I just found this amazing voice changing app!"
                               "&body=Hey, I just discovered PARLUNE, a super cool voice changing "
                               "app to use with skype or any other voip app!\n\nYou can also "
                               "download it here: ") +
                    homePage() + QStringLiteral(" \n\nHave fun too!"),
                QUrl::TolerantMode);
}
inline QUrl postLink() {
    return QUrl(QString::fromLatin1(kPostIntentPage) +
                    QStringLiteral("?text=Checkout the Parlune Real-time Voice Changer for Skype "
                                   "and Game chat @ ") +
                    host(),
                QUrl::TolerantMode);
}
inline QUrl pageShareLink() {
    return QUrl(QString::fromLatin1(kPageSharePage) + QStringLiteral("?u=") + host() +
                    QStringLiteral("/share/"),
                QUrl::TolerantMode);
}

}  // namespace parlune::links
