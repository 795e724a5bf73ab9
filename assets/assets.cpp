#include "assets/assets.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmapCache>
#include <QStringList>

#include <algorithm>

#include "assets/asset_list.h"
#include "ui/core/window_layout.h"

// Q_INIT_RESOURCE declares a function and so cannot sit inside a namespace.
static void initBundle() { Q_INIT_RESOURCE(parlune_assets); }

namespace parlune::assets {

bool registerResources() {
    static bool fontsOk = [] {
        initBundle();
        QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        // A picture larger than the pixmap cache is never kept in it, so
        // each style-sheet rule that names it decodes a copy of its own: the
        // background at ratio 2 (12.8 MB) is larger than the default 10 MB.
        // Room for two window-sized pictures at the screen's ratio.
        const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
        const int windowKb = static_cast<int>(ui::layout::kWindowWidth * ui::layout::kWindowHeight *
                                              4 * ratio * ratio / 1024);
        QPixmapCache::setCacheLimit(std::max(QPixmapCache::cacheLimit(), 2 * windowKb));
        bool ok = true;
        for (const char* path : kFonts) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
            ok = ok && id >= 0 &&
                 QFontDatabase::applicationFontFamilies(id).contains(QStringLiteral("Roboto"));
        }
        // The form names two more families, for the hint and the record
        // button; neither ships with the program, so both draw in Roboto.
        for (const char* family : kFallbackFamilies)
            QFont::insertSubstitution(QString::fromLatin1(family), QStringLiteral("Roboto"));
        return ok;
    }();
    return fontsOk;
}

QPixmap pixmap(const QString& path) {
    qreal sourceRatio = 1.0;
    const QString file = qt_findAtNxFile(path, qApp->devicePixelRatio(), &sourceRatio);
    QPixmap picture(file);
    picture.setDevicePixelRatio(sourceRatio);
    return picture;
}

}  // namespace parlune::assets
