// paint_assets: draws every picture of the program's resource bundle with
// QPainter and writes them, with the bundle's .qrc, into one folder.
//
//   paint_assets <out-dir> <Roboto-Regular.ttf> <Roboto-Bold.ttf>
//
// The pictures and their sizes come from assets/asset_list.h; a listed
// picture without a painter (kit.h's registry, filled by controls.cpp and
// slides.cpp) is an error, so the two cannot drift apart. Beside the bundle
// it writes preview/ (the window put together from the pictures, both pad
// modes, and a contact sheet) for a person to look at. Runs once at build
// time on one thread; the offscreen platform suffices.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "assets/asset_list.h"
#include "assets/paint/controls.h"
#include "assets/paint/kit.h"
#include "assets/paint/slides.h"

namespace {

using namespace parlune::assets::paint;
using parlune::assets::kPictures;
using parlune::assets::Picture;

// ---------------------------------------------------------------- preview

bool save(const QImage& img, const QString& path) {
    if (img.save(path, "PNG")) return true;
    std::fprintf(stderr, "paint_assets: cannot write %s\n", qPrintable(path));
    return false;
}

// Every small picture at twice its size on a grid, with its name; the
// program icon at the sizes a desktop shows it.
QImage contactSheet() {
    const int cols = 6, cellW = 300, cellH = 210;
    std::vector<const Picture*> small;
    for (const Picture& pic : kPictures)
        if (pic.width <= 260 && pic.height <= 260) small.push_back(&pic);
    const int rows = static_cast<int>((small.size() + cols - 1) / cols) + 1;
    QImage img(cols * cellW, rows * cellH, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(0x30, 0x30, 0x38));
    QPainter p(&img);
    begin(p);
    for (size_t i = 0; i < small.size(); ++i) {
        const Picture& pic = *small[i];
        const QRect cell(static_cast<int>(i % cols) * cellW, static_cast<int>(i / cols) * cellH,
                         cellW, cellH);
        const double scale =
            std::min(2.0, std::min((cellW - 20.0) / pic.width, (cellH - 40.0) / pic.height));
        const QSizeF size(pic.width * scale, pic.height * scale);
        const QRectF at(cell.center().x() - size.width() / 2, cell.top() + 10, size.width(),
                        size.height());
        p.fillRect(at, QColor(0x14, 0x17, 0x2f));
        p.drawImage(at, picture(pic.name));
        drawText(p, QRectF(cell.left(), cell.bottom() - 28, cell.width(), 20), Qt::AlignCenter,
                 QStringLiteral("%1 %2x%3").arg(pic.name).arg(pic.width).arg(pic.height),
                 roboto(12, false), Qt::white);
    }
    const QImage icon = picture("icon_parlune.png");
    int x = 20;
    const int y = (rows - 1) * cellH + 20;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        p.drawImage(QPoint(x, y),
                    icon.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        x += size + 24;
    }
    return img;
}

// The program's icon for the desktop's hicolor theme, drawn at each size
// rather than scaled, so the bars stay sharp at 16 px. The file name is the
// desktop entry's Icon= (packaging/ installs the folder).
bool writeDesktopIcons(const QString& out) {
    bool ok = true;
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(folder)) {
            std::fprintf(stderr, "paint_assets: cannot create %s\n", qPrintable(folder));
            ok = false;
            continue;
        }
        QImage img = blank(size, size);
        {
            QPainter p(&img);
            begin(p);
            appIcon(p, img.size());
        }
        ok = save(img, folder + QStringLiteral("/io.github.parlune.Parlune.png")) && ok;
    }
    return ok;
}

bool writeQrc(const QString& out, const QString& regular, const QString& bold) {
    QFile f(out + "/parlune_assets.qrc");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream s(&f);
    s << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n";
    for (auto prefix : {parlune::assets::Prefix::Fixed, parlune::assets::Prefix::Icons,
                        parlune::assets::Prefix::Interactable}) {
        s << "  <qresource prefix=\"/" << prefixName(prefix) << "\">\n";
        for (const Picture& pic : kPictures)
            if (pic.prefix == prefix)
                for (const QString& name :
                     {QString::fromLatin1(pic.name),
                      QString::fromStdString(parlune::assets::hiDpiName(pic.name))})
                    s << "    <file alias=\"assets/" << name << "\">" << name << "</file>\n";
        s << "  </qresource>\n";
    }
    s << "  <qresource prefix=\"/fonts\">\n";
    for (const QString& font : {regular, bold})
        s << "    <file alias=\"" << QFileInfo(font).fileName() << "\">" << font << "</file>\n";
    s << "  </qresource>\n</RCC>\n";
    s.flush();
    return f.error() == QFileDevice::NoError;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: paint_assets <out-dir> <Roboto-Regular.ttf> <Roboto-Bold.ttf>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString regular = QString::fromLocal8Bit(argv[2]);
    const QString bold = QString::fromLocal8Bit(argv[3]);
    for (const QString& font : {regular, bold}) {
        const int id = QFontDatabase::addApplicationFont(font);
        if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains("Roboto")) {
            std::fprintf(stderr, "paint_assets: %s is not a Roboto font\n", qPrintable(font));
            return 1;
        }
    }
    if (!QDir().mkpath(out + "/preview")) {
        std::fprintf(stderr, "paint_assets: cannot create %s\n", qPrintable(out));
        return 1;
    }
    registerControlPictures();
    registerSlidePictures();
    bool ok = true;
    for (const Picture& pic : kPictures) {
        ok = save(picture(pic.name), out + "/" + pic.name) && ok;
        // The twin is drawn at its size, not scaled up from the picture.
        const QString twin = QString::fromStdString(parlune::assets::hiDpiName(pic.name));
        ok = save(picture(pic.name, parlune::assets::kHiDpiScale), out + "/" + twin) && ok;
    }
    for (const auto& entry : painters())
        if (!findPicture(entry.first)) {
            std::fprintf(stderr, "paint_assets: %s is painted but not listed\n",
                         qPrintable(entry.first));
            ok = false;
        }

    Scene start;
    start.warning = true;
    ok = save(windowImage(start), out + "/preview/window_start.png") && ok;
    ok = save(windowImage(start, parlune::assets::kHiDpiScale),
              out + "/preview/window_start@2x.png") &&
         ok;
    Scene cartoon;
    cartoon.recording = true;
    ok = save(windowImage(cartoon), out + "/preview/window_cartoon.png") && ok;
    Scene human;
    human.human = true;
    human.favoritesPage = true;
    ok = save(windowImage(human), out + "/preview/window_human_favorites.png") && ok;
    ok = save(contactSheet(), out + "/preview/contact_sheet.png") && ok;
    ok = writeDesktopIcons(out) && ok;

    // The .qrc last: the build takes it to mean every picture is written.
    if (!ok || !writeQrc(out, regular, bold)) {
        std::fprintf(stderr, "paint_assets: the pictures are incomplete\n");
        return 1;
    }
    return 0;
}
