/*
 * Draws the pictures: font and text helpers, a gradient panel, a set of line-art glyphs and a
 * cache of finished images. Each glyph paints inside a 24 x 24 unit box that is scaled onto the
 * caller's rectangle, so one set of coordinates serves every size. picture() takes a picture's
 * size from kPictures and its painter from painters(). It paints each (name, scale) pair once into
 * a transparent image and keeps that image in a static map for later calls. put() draws the cached
 * image at the scale of the target device. A painter has to be registered in painters() before its
 * picture is requested.
 */
#include "assets/paint/kit.h"

#include <QLinearGradient>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace parlune::assets::paint {

// ---------------------------------------------------------------- drawing

QFont roboto(double px, bool bold, double spacing) {
    QFont f(QStringLiteral("Roboto"));
    // The pixel size is rounded and clamped to at least 1, because setPixelSize ignores values of
    // zero or less; for example 0.4 rounds to 0 and becomes 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
    f.setBold(bold);
    // With hinting off, outlines are not snapped to the pixel grid, so text keeps the same shapes
    // at every scale.
    f.setHintingPreference(QFont::PreferNoHinting);
    // A spacing of 0 keeps the font's default; otherwise the value is added in pixels after each
    // character.
    if (spacing != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return f;
}

void drawText(QPainter& p, const QRectF& r, int flags, const QString& s, const QFont& f,
              const QColor& c) {
    // Saving and restoring keeps the font and pen from leaking into the caller's painter.
    p.save();
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, flags, s);
    p.restore();
}

QImage blank(int w, int h, int scale) {
    // The buffer is in device pixels, while the ratio lets painters work in logical units; 40 x 20
    // at scale 2 gives 80 x 40 pixels painted as 40 x 20. The fill is needed because a new
    // QImage's memory is not cleared.
    QImage img(w * scale, h * scale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    return img;
}

int scaleOf(const QPainter& p) {
    // The device's ratio is rounded to a whole scale, which becomes the cache key, so 1.5 becomes
    // 2.
    return static_cast<int>(std::lround(p.device()->devicePixelRatioF()));
}

void begin(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

void panel(QPainter& p, const QRectF& r, double radius, const QColor& top, const QColor& bottom,
           const QColor& border, double borderWidth) {
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.save();
    p.setBrush(g);
    if (borderWidth > 0)
        p.setPen(QPen(border, borderWidth));
    else
        p.setPen(Qt::NoPen);
    // The rectangle is inset by half the border width because a stroke is centred on the outline.
    // For a 100-wide rectangle with a border of 2, the shape spans 1 to 99 and the stroke reaches
    // 0 to 100, so it stays inside r.
    const double h = borderWidth / 2;
    p.drawRoundedRect(r.adjusted(h, h, -h, -h), radius, radius);
    p.restore();
}

// ---------------------------------------------------------------- glyphs

namespace {

// The glyph's 24 x 24 unit box on the rectangle, for the glyph's lifetime.
struct Glyph {
    QPainter& p;
    // The constructor maps glyph units onto the box. With a 48 x 48 box the scale is 2, so unit
    // point (12, 12) lands at the box's centre. The destructor restores the painter, so each glyph
    // leaves the caller's state as it found it.
    Glyph(QPainter& painter, const QRectF& box) : p(painter) {
        p.save();
        p.translate(box.topLeft());
        p.scale(box.width() / 24.0, box.height() / 24.0);
    }
    ~Glyph() { p.restore(); }
    // Round caps and joins soften line ends, and NoBrush makes closed shapes drawn after this call
    // come out as outlines only.
    void stroke(const QColor& c, double w) {
        p.setPen(QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
    }
    // Clearing the pen keeps filled shapes from gaining an outline in the previous stroke's width.
    void fill(const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
    }
};

}  // namespace

void glyphMic(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    g.p.drawRoundedRect(QRectF(8.5, 2, 7, 12.5), 3.5, 3.5);
    g.stroke(c, 2);
    // Qt arc angles are in sixteenths of a degree and run counter-clockwise from three o'clock.
    // Starting at 180 and sweeping 180 draws the lower half, a cradle under the capsule.
    g.p.drawArc(QRectF(5, 5, 14, 13), 180 * 16, 180 * 16);
    g.p.drawLine(QPointF(12, 18), QPointF(12, 21.5));
    g.p.drawLine(QPointF(8, 21.5), QPointF(16, 21.5));
}

void glyphSpeaker(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    QPolygonF body;
    body << QPointF(3, 9) << QPointF(7.5, 9) << QPointF(13, 4) << QPointF(13, 20)
         << QPointF(7.5, 15) << QPointF(3, 15);
    g.p.drawPolygon(body);
    g.stroke(c, 2);
    // Sweeping from -50 to +50 degrees draws two arcs of growing size on the right, as sound
    // waves.
    g.p.drawArc(QRectF(11, 8, 8, 8), -50 * 16, 100 * 16);
    g.p.drawArc(QRectF(9, 4, 14, 16), -50 * 16, 100 * 16);
}

void glyphHeadset(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.stroke(c, 2.2);
    // Sweeping from 0 to 180 draws the upper half of the ellipse, the headband.
    g.p.drawArc(QRectF(4, 3, 16, 18), 0, 180 * 16);
    g.fill(c);
    g.p.drawRoundedRect(QRectF(2.5, 11, 5, 8.5), 2, 2);
    g.p.drawRoundedRect(QRectF(16.5, 11, 5, 8.5), 2, 2);
    g.stroke(c, 1.8);
    QPainterPath boom(QPointF(19, 19));
    boom.quadTo(QPointF(19, 22.5), QPointF(13.5, 22.5));
    g.p.drawPath(boom);
    g.fill(c);
    g.p.drawEllipse(QPointF(12.5, 22.5), 1.6, 1.6);
}

void glyphQuestion(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.stroke(c, 2);
    g.p.drawEllipse(QRectF(2, 2, 20, 20));
    QPainterPath q(QPointF(8.8, 9.2));
    q.cubicTo(QPointF(8.8, 5.8), QPointF(15.2, 5.8), QPointF(15.2, 9.2));
    q.cubicTo(QPointF(15.2, 11.8), QPointF(12, 11.8), QPointF(12, 14.5));
    g.p.drawPath(q);
    g.fill(c);
    g.p.drawEllipse(QPointF(12, 17.8), 1.4, 1.4);
}

void glyphSliders(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.stroke(c, 2);
    const double xs[3] = {5, 12, 19};
    const double knobs[3] = {15, 7, 12};
    for (int i = 0; i < 3; ++i) g.p.drawLine(QPointF(xs[i], 3), QPointF(xs[i], 21));
    g.fill(c);
    // Each knob is a 6 x 4 rectangle centred on its line at the height given in knobs.
    for (int i = 0; i < 3; ++i) g.p.drawRoundedRect(QRectF(xs[i] - 3, knobs[i] - 2, 6, 4), 1, 1);
}

void glyphEnvelope(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.stroke(c, 2);
    g.p.drawRoundedRect(QRectF(2.5, 5.5, 19, 13), 1.5, 1.5);
    g.p.drawPolyline(QPolygonF() << QPointF(3, 6.5) << QPointF(12, 13) << QPointF(21, 6.5));
}

void glyphShareNodes(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.stroke(c, 2);
    g.p.drawLine(QPointF(6, 12), QPointF(17.5, 5.5));
    g.p.drawLine(QPointF(6, 12), QPointF(17.5, 18.5));
    g.fill(c);
    g.p.drawEllipse(QPointF(6, 12), 3.2, 3.2);
    g.p.drawEllipse(QPointF(17.5, 5.5), 3.2, 3.2);
    g.p.drawEllipse(QPointF(17.5, 18.5), 3.2, 3.2);
}

void glyphBubble(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.stroke(c, 2);
    QPainterPath b;
    b.addRoundedRect(QRectF(2.5, 3.5, 19, 13), 4, 4);
    g.p.drawPath(b);
    g.p.drawPolyline(QPolygonF() << QPointF(7, 16.5) << QPointF(6, 21) << QPointF(11.5, 16.5));
    g.fill(c);
    for (double x : {7.5, 12.0, 16.5}) g.p.drawEllipse(QPointF(x, 10), 1.5, 1.5);
}

void glyphPhone(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    QPainterPath ph;
    // A handset seen from the side: earpiece top left, mouthpiece bottom right.
    ph.moveTo(5, 3);
    ph.lineTo(9, 3);
    ph.lineTo(10.5, 8);
    ph.lineTo(8, 10);
    ph.cubicTo(9.5, 13, 11, 14.5, 14, 16);
    ph.lineTo(16, 13.5);
    ph.lineTo(21, 15);
    ph.lineTo(21, 19);
    ph.cubicTo(21, 20.5, 19.5, 21.5, 18, 21);
    ph.cubicTo(10, 19.5, 4.5, 14, 3, 6);
    ph.cubicTo(2.6, 4.3, 3.5, 3, 5, 3);
    g.p.drawPath(ph);
}

void glyphGamepad(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    QPainterPath pad;
    pad.addRoundedRect(QRectF(1.5, 6.5, 21, 12), 6, 6);
    QPainterPath holes;
    holes.addRect(QRectF(5, 11.5, 6, 2));
    holes.addRect(QRectF(7, 9.5, 2, 6));
    holes.addEllipse(QPointF(16, 11), 1.4, 1.4);
    holes.addEllipse(QPointF(18.5, 13.8), 1.4, 1.4);
    // Subtracting the d-pad cross and the two buttons leaves holes, so the background shows
    // through them.
    g.p.drawPath(pad.subtracted(holes));
}

void glyphDots(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    for (double x : {5.0, 12.0, 19.0}) g.p.drawEllipse(QPointF(x, 12), 2.4, 2.4);
}

void glyphStar(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        // The ten points alternate between an outer radius of 10.5 and an inner one of 4.6, in
        // steps of 36 degrees from the top. For i = 0 the point is (12, 2.3). The centre sits at y
        // 12.8 so the star looks centred in the box.
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 ? 4.6 : 10.5;
        star << QPointF(12 + r * std::cos(a), 12.8 + r * std::sin(a));
    }
    g.p.drawPolygon(star);
}

void glyphPlay(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    g.p.drawPolygon(QPolygonF() << QPointF(7, 4) << QPointF(20, 12) << QPointF(7, 20));
}

void glyphDownload(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.stroke(c, 2.2);
    g.p.drawLine(QPointF(12, 3), QPointF(12, 14));
    g.p.drawPolyline(QPolygonF() << QPointF(7, 9.5) << QPointF(12, 14.5) << QPointF(17, 9.5));
    g.p.drawPolyline(QPolygonF() << QPointF(4, 15) << QPointF(4, 20) << QPointF(20, 20)
                                 << QPointF(20, 15));
}

// dir 0 points down, 1 right, 2 left and 3 up. Any other value leaves v empty and draws nothing.
void glyphChevron(QPainter& painter, const QRectF& box, const QColor& c, int dir, double w) {
    Glyph g(painter, box);
    g.stroke(c, w);
    QPolygonF v;
    if (dir == 0) v << QPointF(6, 9) << QPointF(12, 15) << QPointF(18, 9);
    if (dir == 1) v << QPointF(9, 5) << QPointF(16, 12) << QPointF(9, 19);
    if (dir == 2) v << QPointF(15, 5) << QPointF(8, 12) << QPointF(15, 19);
    if (dir == 3) v << QPointF(6, 15) << QPointF(12, 9) << QPointF(18, 15);
    g.p.drawPolyline(v);
}

void glyphCross(QPainter& painter, const QRectF& box, const QColor& c, double w) {
    Glyph g(painter, box);
    g.stroke(c, w);
    g.p.drawLine(QPointF(5, 5), QPointF(19, 19));
    g.p.drawLine(QPointF(19, 5), QPointF(5, 19));
}

void glyphHuman(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    g.p.drawEllipse(QPointF(12, 8), 4.6, 5.2);
    QPainterPath body(QPointF(3, 23));
    body.cubicTo(QPointF(3, 16), QPointF(7, 14), QPointF(12, 14));
    body.cubicTo(QPointF(17, 14), QPointF(21, 16), QPointF(21, 23));
    // Closing the subpath joins (21, 23) back to (3, 23), which gives the shoulders a flat bottom.
    body.closeSubpath();
    g.p.drawPath(body);
}

void glyphCartoon(QPainter& painter, const QRectF& box, const QColor& c, const QColor& eyes) {
    Glyph g(painter, box);
    g.fill(c);
    g.p.drawEllipse(QRectF(2, 2.5, 20, 19.5));
    // The eye whites are drawn in the eyes colour, then the pupils in the body colour on top of
    // them.
    g.fill(eyes);
    g.p.drawEllipse(QRectF(6.2, 6.5, 5, 6.5));
    g.p.drawEllipse(QRectF(12.8, 6.5, 5, 6.5));
    g.fill(c);
    g.p.drawEllipse(QPointF(9.3, 10.3), 1.5, 1.8);
    g.p.drawEllipse(QPointF(15.9, 10.3), 1.5, 1.8);
    g.stroke(eyes, 1.6);
    // Sweeping from 200 to 340 degrees passes six o'clock, so the arc is a smile.
    g.p.drawArc(QRectF(7.5, 11, 9, 6.5), 200 * 16, 140 * 16);
}

void glyphWave(QPainter& painter, const QRectF& box, const QColor& c, double w) {
    Glyph g(painter, box);
    g.stroke(c, w);
    const double heights[5] = {5, 10, 16, 10, 5};
    for (int i = 0; i < 5; ++i) {
        // The bars sit at x = 4, 8, 12, 16 and 20 and are centred on y = 12, with the tallest one
        // in the middle.
        const double x = 4 + i * 4;
        g.p.drawLine(QPointF(x, 12 - heights[i] / 2), QPointF(x, 12 + heights[i] / 2));
    }
}

void glyphBars(QPainter& painter, const QRectF& box, const QColor& c) {
    Glyph g(painter, box);
    g.fill(c);
    const double heights[4] = {6, 10, 14, 18};
    for (int i = 0; i < 4; ++i)
        g.p.drawRoundedRect(QRectF(3 + i * 5, 21 - heights[i], 3, heights[i]), 1, 1);
}

// ---------------------------------------------------------------- pictures

std::map<QString, Painter>& painters() {
    // This function-local static is built on first use, so registration can run before any other
    // global is ready.
    static std::map<QString, Painter> m;
    return m;
}
namespace {
// The key pairs a name with a scale, so one picture can be cached at several scales.
std::map<std::pair<QString, int>, QImage>& cache() {
    static std::map<std::pair<QString, int>, QImage> m;
    return m;
}
}  // namespace

// This is a linear scan by name over kPictures. It returns null when the name is absent.
const Picture* findPicture(const QString& name) {
    for (const Picture& pic : kPictures)
        if (name == QLatin1String(pic.name)) return &pic;
    return nullptr;
}

const QImage& picture(const QString& name, int scale) {
    // References returned here stay valid, since inserting into a std::map never moves existing
    // nodes.
    auto it = cache().find({name, scale});
    if (it != cache().end()) return it->second;
    const Picture* pic = findPicture(name);
    auto painter = painters().find(name);
    // Both the list entry, which gives the size, and the painter are needed. If either is missing,
    // the process stops with status 1.
    if (!pic || painter == painters().end()) {
        std::fprintf(stderr, "paint_assets: no painter or no list entry for %s\n",
                     qPrintable(name));
        std::exit(1);
    }
    QImage img = blank(pic->width, pic->height, scale);
    {
        QPainter p(&img);
        begin(p);
        painter->second(p, QSize(pic->width, pic->height));
    }
    // The pair was not found above, so emplace inserts it and returns the stored image.
    return cache().emplace(std::make_pair(name, scale), img).first->second;
}

void put(QPainter& p, const QString& name, const QPoint& at) {
    // Taking the scale from the painter's device gives an image whose pixel ratio matches the
    // target.
    p.drawImage(at, picture(name, scaleOf(p)));
}

}  // namespace parlune::assets::paint
