// The resource bundle is complete: every picture the window and its style
// sheets name loads at its size, with its @2x twin where Qt looks for it on
// a screen of pixel ratio 2, nothing unlisted hides in it, the pad pictures
// light their own mode, and the embedded Roboto registers.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>
#include <QSet>

#include <cmath>

#include "assets/asset_list.h"
#include "assets/assets.h"

using parlune::assets::kPictures;

// The font library keeps caches it never frees; the sanitizer build's leak
// checker is told so, for that library only.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

// The program may register the bundle by its resource name as well; the
// macro declares a function, so it sits outside any namespace.
static void initByName() { Q_INIT_RESOURCE(parlune_assets); }

namespace {

// Pixmaps and fonts need the application object; one for the whole run,
// kept reachable until exit.
void ensureApp() {
    static int argc = 1;
    static char name[] = "assets_bundle_test";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // A screen of pixel ratio 2, where the pictures' twins are drawn; the
    // pictures themselves are read as files, whatever the screen.
    qputenv("QT_SCALE_FACTOR", "2");
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

QString pathOf(const parlune::assets::Picture& pic) {
    return QStringLiteral(":/%1/assets/%2").arg(prefixName(pic.prefix), pic.name);
}

QString twinPathOf(const parlune::assets::Picture& pic) {
    return QStringLiteral(":/%1/assets/%2")
        .arg(prefixName(pic.prefix), QString::fromStdString(parlune::assets::hiDpiName(pic.name)));
}

bool anythingDrawn(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) return true;
    return false;
}

// Mean brightness of a region, 0..255.
double brightness(const QImage& img, const QRect& r) {
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += qGray(img.pixel(x, y)) * qAlpha(img.pixel(x, y)) / 255.0;
    return sum / (r.width() * r.height());
}

class AssetBundle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureApp();
        fontsRegistered = parlune::assets::registerResources();
    }
    static inline bool fontsRegistered = false;
};

TEST_F(AssetBundle, EveryListedPictureLoadsAtItsSize) {
    for (const auto& pic : kPictures) {
        const QString path = pathOf(pic);
        SCOPED_TRACE(path.toStdString());
        const QImage img(path);
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.width(), pic.width);
        EXPECT_EQ(img.height(), pic.height);
        // A blank picture would load too: something must have been drawn.
        EXPECT_TRUE(anythingDrawn(img));
    }
}

// The twin is the same picture drawn with twice the pixels: halved, it
// matches the picture (nothing moved or missing), and it is not the picture
// with each pixel doubled.
TEST_F(AssetBundle, EveryPictureHasItsTwinAtTwiceTheSize) {
    for (const auto& pic : kPictures) {
        const QString path = pathOf(pic);
        SCOPED_TRACE(path.toStdString());
        // Where the style sheets and icons look on a screen of ratio 2.
        EXPECT_EQ(qt_findAtNxFile(path, 2.0), twinPathOf(pic));
        const QImage twin =
            QImage(twinPathOf(pic)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_FALSE(twin.isNull());
        EXPECT_EQ(twin.width(), 2 * pic.width);
        EXPECT_EQ(twin.height(), 2 * pic.height);
        EXPECT_TRUE(anythingDrawn(twin));
        if (twin.size() != QSize(2 * pic.width, 2 * pic.height)) continue;

        const QImage img = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        double difference = 0;
        int finerBlocks = 0;
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x) {
                const QRgb block[4] = {twin.pixel(2 * x, 2 * y), twin.pixel(2 * x + 1, 2 * y),
                                       twin.pixel(2 * x, 2 * y + 1),
                                       twin.pixel(2 * x + 1, 2 * y + 1)};
                const QRgb one = img.pixel(x, y);
                // Red, green, blue and alpha.
                for (int shift : {16, 8, 0, 24}) {
                    double mean = 0;
                    for (QRgb p : block) mean += ((p >> shift) & 0xff) / 4.0;
                    difference += std::abs(mean - ((one >> shift) & 0xff));
                }
                finerBlocks +=
                    !(block[0] == block[1] && block[0] == block[2] && block[0] == block[3]);
            }
        const double meanDifference = difference / (4.0 * pic.width * pic.height);
        EXPECT_LT(meanDifference, 6.0) << "the twin does not match the picture";
        EXPECT_GT(finerBlocks, 0) << "the twin is the picture with its pixels doubled";
    }
}

// What a label shows on that screen: the twin, at the picture's logical
// size.
TEST_F(AssetBundle, APixmapOnAScreenOfRatioTwoIsTheTwin) {
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    for (const auto& pic : kPictures) {
        SCOPED_TRACE(pathOf(pic).toStdString());
        const QPixmap shown = parlune::assets::pixmap(pathOf(pic));
        EXPECT_EQ(shown.size(), QSize(2 * pic.width, 2 * pic.height));
        EXPECT_EQ(shown.devicePixelRatio(), 2.0);
    }
    EXPECT_TRUE(parlune::assets::pixmap(QStringLiteral(":/fixed/assets/none.png")).isNull());
}

// A picture larger than the pixmap cache is decoded again by every
// style-sheet rule naming it; the background's twin must fit.
TEST_F(AssetBundle, ThePixmapCacheHoldsTheBackgroundAtRatioTwo) {
    const QImage background(QStringLiteral(":/fixed/assets/background@2x.png"));
    ASSERT_FALSE(background.isNull());
    const qsizetype kb = background.sizeInBytes() / 1024;
    EXPECT_GE(QPixmapCache::cacheLimit(), kb);
}

TEST_F(AssetBundle, HoldsNoPictureOutsideTheList) {
    QSet<QString> listed;
    for (const auto& pic : kPictures) {
        listed.insert(pathOf(pic));
        listed.insert(twinPathOf(pic));
    }
    int found = 0;
    for (const char* prefix : {":/fixed/assets", ":/icons/assets", ":/interactable/assets"}) {
        QDirIterator it(QString::fromLatin1(prefix), QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            EXPECT_TRUE(listed.contains(path)) << path.toStdString();
            ++found;
        }
    }
    EXPECT_EQ(found, static_cast<int>(2 * kPictures.size()));
}

TEST_F(AssetBundle, PadPicturesLightTheirOwnModeButton) {
    // The mode buttons are flat and transparent: each pad picture draws both,
    // the active one lit (human at the top, cartoon below, at the right edge).
    const QImage human(":/fixed/assets/matrix_human.png");
    const QImage cartoon(":/fixed/assets/matrix_cartoon.png");
    ASSERT_FALSE(human.isNull());
    ASSERT_FALSE(cartoon.isNull());
    const QRect humanButton(418, 0, 71, 77), cartoonButton(418, 76, 71, 77);
    EXPECT_GT(brightness(human, humanButton), brightness(cartoon, humanButton) + 10);
    EXPECT_GT(brightness(cartoon, cartoonButton), brightness(human, cartoonButton) + 10);
}

TEST_F(AssetBundle, EmbeddedRobotoRegisters) {
    initByName();
    EXPECT_TRUE(fontsRegistered);
    EXPECT_TRUE(parlune::assets::registerResources()) << "a second call keeps the result";
    for (const char* font : parlune::assets::kFonts) EXPECT_TRUE(QFile::exists(font)) << font;
    const QFontDatabase db;
    EXPECT_TRUE(db.families().contains(QStringLiteral("Roboto")));
    EXPECT_TRUE(db.styles(QStringLiteral("Roboto")).contains(QStringLiteral("Bold")));
    // What a widget naming the form's other families really draws with.
    for (const char* family : parlune::assets::kFallbackFamilies)
        EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(family))).family(), QStringLiteral("Roboto"))
            << family;
}

}  // namespace
