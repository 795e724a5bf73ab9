/*
 * Paints the program's control pictures with QPainter, each as a function of a painter and the
 * picture's size. registerControlPictures puts one such painter per picture file name into the
 * shared painters() map. Most entries are short lambdas that bind a common routine, such as tab,
 * recordButton, smallRoundButton, slideButton or footerIcon, to one state, so a picture's on,
 * hover, pressed or disabled twins differ only in colours and offsets. The background and pad
 * pictures take positions from the window's layout rectangles, so their marks line up with the
 * widgets placed over them. Routines that change the painter's clip or transform wrap the change
 * in save and restore.
 */
#include "assets/paint/controls.h"

#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/paint/kit.h"

namespace parlune::assets::paint {

// -- the program's mark

void appIcon(QPainter& p, const QSize& s) {
    // Only the width is read: the mark is drawn as a w by w square from the top-left corner,
    // whatever the height.
    const double w = s.width();
    // The 3% margin holds the outer half of the edge pen, which is 2.5% of w wide.
    const QRectF r(w * 0.03, w * 0.03, w * 0.94, w * 0.94);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, pal(kNavy));
    g.setColorAt(1, pal(kDeep));
    p.setPen(QPen(pal(kTeal), w * 0.025));
    p.setBrush(g);
    p.drawRoundedRect(r, w * 0.2, w * 0.2);
    // Three broad bars rather than the wordmark's five, so the mark still
    // reads when a desktop shows it at 16 px.
    p.setPen(Qt::NoPen);
    p.setBrush(pal(kLightTeal));
    const double bar = w * 0.16, gap = w * 0.09;
    const double heights[3] = {0.36, 0.62, 0.46};
    for (int i = 0; i < 3; ++i) {
        // The three bars and two gaps span 3 × 0.16w + 2 × 0.09w = 0.66w, so the first starts at
        // w/2 − 0.33w = 0.17w; at w = 256 the bars start at x 43.5, 107.5 and 171.5.
        const double x = w / 2 - 1.5 * bar - gap + i * (bar + gap);
        const double h = heights[i] * w;
        // Each bar is centred on the mark's middle row, and corners of radius bar/2 make its ends
        // round.
        p.drawRoundedRect(QRectF(x, w / 2 - h / 2, bar, h), bar / 2, bar / 2);
    }
}

namespace {

// Framed panels of the background, around the widgets they hold.
namespace frame {
// Panel rectangles in window pixels, drawn on the background behind the widgets they frame.
const QRect left(26, 80, 276, 562);
const QRect centre(340, 82, 576, 480);
// Down to below the voice's mute switch, the last of the column.
const QRect effects(926, 108, 164, ui::widget("voiceMuteButton").bottom() + 11 - 108);
const QRect devices(340, 576, 750, 80);
}  // namespace frame

// -- the background

void paintBackground(QPainter& p, const QSize& s) {
    // The picture fills the size given, but the panels, labels and glyphs below sit at fixed
    // window coordinates and layout rectangles.
    const QRectF all(0, 0, s.width(), s.height());
    // Rounded window: the window is translucent, so the corners stay clear.
    QRadialGradient glow(QPointF(s.width() * 0.55, s.height() * 0.42), s.width() * 0.75);
    // The glow is centred 55% across and 42% down and fades to the deep colour at 0.75 of the
    // width from there.
    glow.setColorAt(0, QColor(0x22, 0x2c, 0x50));
    glow.setColorAt(1, pal(kDeep));
    p.setBrush(glow);
    p.setPen(QPen(pal(kEdge), 1));
    // The half-pixel inset centres the 1 px edge on whole pixels, so it stays sharp and inside the
    // picture.
    p.drawRoundedRect(all.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    // Title strip: the drag area, a shade darker, with the wordmark.
    QPainterPath strip;
    // Intersecting the window's rounded shape, inset 1 px, with the rectangle above
    // kTitleStripBottom gives a strip whose top corners follow the window's curve and whose lower
    // edge is straight.
    strip.addRoundedRect(all.adjusted(1, 1, -1, 0), 9, 9);
    QPainterPath top;
    top.addRect(QRectF(0, 0, s.width(), layout::kTitleStripBottom));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x10, 0x13, 0x28));
    p.drawPath(strip.intersected(top));
    p.setPen(QPen(pal(kEdge), 1));
    // Adding 0.5 puts the 1 px line on the pixel row just below the strip.
    const double stripEdge = layout::kTitleStripBottom + 0.5;
    p.drawLine(QPointF(1, stripEdge), QPointF(s.width() - 1, stripEdge));
    glyphWave(p, QRectF(420, 10, 24, 24), pal(kTeal), 2.6);
    drawText(p, QRectF(450, 0, 200, 44), Qt::AlignVCenter | Qt::AlignLeft, "PARLUNE",
             roboto(17, true, 5), pal(kText));

    // Panels.
    for (const QRect& r : {frame::left, frame::centre, frame::effects, frame::devices})
        panel(p, r, 6, QColor(0x26, 0x32, 0x58, 230), QColor(0x1a, 0x21, 0x40, 230), pal(kEdge));

    // Left panel: a rule under the tabs, a quiet well behind the slots.
    p.setPen(QPen(pal(kTeal), 2));
    // The rule ends one past soundsTab's right, because QRect::right is the last column rather
    // than the edge.
    p.drawLine(QPointF(ui::presetsTab.left(), 134), QPointF(ui::soundsTab.right() + 1, 134));
    // The well reaches 4 px left, 6 px up and 6 px right of slotBox but not below it, and its
    // transparent, zero-width edge leaves it borderless.
    panel(p, QRectF(ui::slotBox).adjusted(-4, -6, 6, 0), 5, QColor(0x12, 0x16, 0x2e, 160),
          QColor(0x12, 0x16, 0x2e, 160), Qt::transparent, 0);

    // Centre: the pad's well and the names of the two number fields.
    panel(p, QRectF(ui::matrixLabel).adjusted(-3, -3, 3, 3), 8, QColor(0x0f, 0x12, 0x26),
          QColor(0x0f, 0x12, 0x26), pal(kEdge));
    // The label's box runs from x 480 to 8 px left of the pitch field, with the text right-aligned
    // so it ends there.
    drawText(p, QRectF(480, ui::pitch.top(), ui::pitch.left() - 488, ui::pitch.height()),
             Qt::AlignVCenter | Qt::AlignRight, "PITCH", roboto(11, true, 2), pal(kMuted));
    {
        // save and restore keep the translate and rotate from reaching the drawing after this
        // block.
        p.save();
        // After the -90 degree turn x points up, so FORMANT reads bottom to top, starting 10 px
        // above the formant field and 4 px left of its centre.
        p.translate(ui::formant.center().x() - 4, ui::formant.top() - 10);
        p.rotate(-90);
        drawText(p, QRectF(0, -8, 110, 16), Qt::AlignVCenter | Qt::AlignLeft, "FORMANT",
                 roboto(11, true, 2), pal(kMuted));
        p.restore();
    }
    // Recording: a shallow tray under the three buttons.
    panel(p, QRectF(500, 472, 225, 78), 6, QColor(0x14, 0x19, 0x33), QColor(0x14, 0x19, 0x33),
          pal(kEdge));

    // Effects heading.
    drawText(p,
             QRectF(frame::effects.left(), frame::effects.top() + 10, frame::effects.width(), 24),
             Qt::AlignCenter, "EFFECTS", roboto(12, true, 3), pal(kTeal));
    p.setPen(QPen(pal(kEdge), 1));
    const QRect& firstEffect = ui::effects[0].rect;
    // At y 139.5 the 1 px line fills one whole row; it runs from 6 px inside the first effect's
    // left edge to 5 px before its last column.
    p.drawLine(QPointF(firstEffect.left() + 6, 139.5), QPointF(firstEffect.right() - 5, 139.5));

    // Devices: the two choosers' names above them.
    drawText(p, QRectF(ui::inputList.left() + 4, 582, 240, 22), Qt::AlignVCenter | Qt::AlignLeft,
             "MICROPHONE", roboto(11, true, 2), pal(kMuted));
    // Both labels share row 582 and sit 4 px in from their chooser's left edge, so they follow the
    // choosers across but not down.
    drawText(p, QRectF(ui::outputList.left() + 4, 582, 240, 22), Qt::AlignVCenter | Qt::AlignLeft,
             "SPEAKER", roboto(11, true, 2), pal(kMuted));
    // The two glyphs sit at fixed positions, not derived from the choosers' rectangles.
    glyphMic(p, QRectF(372, 618, 26, 26), pal(kTeal));
    glyphSpeaker(p, QRectF(705, 618, 26, 26), pal(kTeal));

    // Footer rule.
    p.setPen(QPen(pal(kEdge), 1));
    // The footer rule stops 20 px short of each side of the picture.
    p.drawLine(QPointF(20, 659.5), QPointF(s.width() - 20, 659.5));
}

// -- the pad

QString number(double v) {
    // Two decimals with trailing zeros trimmed, keeping at least one: 1.50 gives 1.5, 2.00 gives
    // 2.0, and 1.25 stays 1.25.
    QString s = QString::number(v, 'f', 2);
    if (s.endsWith('0') && !s.endsWith(".00")) s.chop(1);
    if (s.endsWith(".00")) s.chop(1);
    return s;
}

// One of the pad's two mode buttons, drawn at its rectangle r in picture coordinates: lit shows
// the mode's colour, unlit the plain face.
void modeButton(QPainter& p, const QRectF& r, bool human, bool lit) {
    const QColor mode = human ? pal(kHuman) : pal(kCartoon);
    // The face sits 5 px inside r at the top and sides and 4 px at the bottom.
    const QRectF b = r.adjusted(5, 5, -5, -4);
    if (lit) {
        panel(p, b, 6, mode.lighter(125), mode, pal(kLightTeal), 2);
    } else {
        panel(p, b, 6, QColor(0x1e, 0x26, 0x48), QColor(0x18, 0x1e, 0x3a), pal(kEdge), 1);
    }
    const QColor ink = lit ? QColor(Qt::white) : pal(kMuted);
    const QRectF glyph(b.center().x() - 14, b.top() + 8, 28, 28);
    if (human)
        glyphHuman(p, glyph, ink);
    else
        glyphCartoon(p, glyph, ink, lit ? mode : QColor(0x18, 0x1e, 0x3a));
    // The name fills a 20 px band ending 4 px above the face's bottom, under the 28 px glyph that
    // starts 8 px below its top.
    drawText(p, QRectF(b.left(), b.bottom() - 24, b.width(), 20), Qt::AlignCenter,
             human ? "HUMAN" : "CARTOON", roboto(10, true, 0.5), ink);
}

void paintMatrix(QPainter& p, const QSize& s, bool human) {
    // The mode picks the pad's range, and every mark below is placed through g.px and g.py on
    // g.plot, so grid, labels and halo follow that range.
    PadGeometry g;
    g.range = human ? parlune::ui::kHumanRange : parlune::ui::kCartoonRange;
    const QColor mode = human ? pal(kHuman) : pal(kCartoon);
    (void)s;

    // Surface: dark, tinted by the mode towards the top.
    QLinearGradient surf(g.plot.topLeft(), g.plot.bottomLeft());
    QColor tint = mode;
    tint.setAlpha(70);
    surf.setColorAt(0, QColor(0x18, 0x22, 0x40));
    surf.setColorAt(1, QColor(0x11, 0x15, 0x2c));
    p.setPen(Qt::NoPen);
    p.setBrush(surf);
    p.drawRoundedRect(g.plot, 6, 6);
    // The halo is centred on the neutral point, pitch and formant 1.0, so the tint is strongest
    // there and gone 260 px away.
    QRadialGradient halo(QPointF(g.px(1.0), g.py(1.0)), 260);
    halo.setColorAt(0, tint);
    halo.setColorAt(1, Qt::transparent);
    p.setBrush(halo);
    p.drawRoundedRect(g.plot, 6, 6);

    p.save();
    // The clip keeps grid, ticks and axis names inside the plot; it holds, with the later
    // translate and rotate, until the restore after FORMANT.
    p.setClipRect(g.plot);
    // Grid in pad units: across at the pitch marks, up every step of the range.
    const std::vector<double> xs{0.3, 0.5, 0.7, 1.0, 1.2, 1.4, 1.7};
    std::vector<double> ys;
    const double step = human ? 0.1 : 0.5;
    // The 1e-9 slack lets the last row reach yMax although repeated additions drift: adding 0.1
    // ten times to 0.0 in doubles gives 0.9999999999999999, not 1.0.
    for (double y = g.range.yMin; y <= g.range.yMax + 1e-9; y += step) ys.push_back(y);
    QColor gridC = pal(kEdge);
    gridC.setAlpha(170);
    p.setPen(QPen(gridC, 1));
    for (double x : xs)
        p.drawLine(QPointF(g.px(x), g.plot.top()), QPointF(g.px(x), g.plot.bottom()));
    for (double y : ys)
        p.drawLine(QPointF(g.plot.left(), g.py(y)), QPointF(g.plot.right(), g.py(y)));
    // The neutral voice: pitch 1.0 and formant 1.0, a little brighter.
    QColor neutral = mode.lighter(150);
    neutral.setAlpha(200);
    p.setPen(QPen(neutral, 1.2));
    p.drawLine(QPointF(g.px(1.0), g.plot.top()), QPointF(g.px(1.0), g.plot.bottom()));
    p.drawLine(QPointF(g.plot.left(), g.py(1.0)), QPointF(g.plot.right(), g.py(1.0)));

    // The warp curve changes where the pad says so: the first pixel column
    // whose coordinate gives the other warp gets a faint dashed line.
    double warpX = g.plot.left();
    // Each column is sampled at its centre, xMin + (i + 0.5) / width of the range; the first whose
    // warpFromPad differs from xMin's sets warpX, and if none does warpX stays at the plot's left
    // edge.
    for (int i = 0; i < static_cast<int>(g.plot.width()); ++i) {
        const double x = g.range.xMin + (i + 0.5) / g.plot.width() * (g.range.xMax - g.range.xMin);
        if (parlune::ui::warpFromPad(x) != parlune::ui::warpFromPad(g.range.xMin)) {
            warpX = g.plot.left() + i;
            break;
        }
    }
    QPen dashed(QColor(170, 170, 127, 90), 1, Qt::DashLine);
    p.setPen(dashed);
    // The +0.5 centres the 1 px dash on a pixel column; the line starts at top + 22, just below
    // the labels' boxes that end at top + 20, and stops 22 px above the bottom.
    p.drawLine(QPointF(warpX + 0.5, g.plot.top() + 22), QPointF(warpX + 0.5, g.plot.bottom() - 22));
    // SIG sits in a 36 px box ending 4 px left of the line and LOG in one starting 4 px right of
    // it.
    drawText(p, QRectF(warpX - 40, g.plot.top() + 6, 36, 14), Qt::AlignRight | Qt::AlignVCenter,
             "SIG", roboto(9, true, 1), QColor(170, 170, 127, 150));
    drawText(p, QRectF(warpX + 4, g.plot.top() + 6, 36, 14), Qt::AlignLeft | Qt::AlignVCenter,
             "LOG", roboto(9, true, 1), QColor(170, 170, 127, 150));

    // Scale marks: the pitch each column gives, along the bottom; the formant
    // of each row, along the left.
    const QFont tick = roboto(10, true);
    const QColor tickC(0xb8, 0xc4, 0xd8);
    for (double x : xs) {
        const double at = g.px(x);
        p.setPen(QPen(tickC, 1.2));
        p.drawLine(QPointF(at, g.plot.bottom() - 5), QPointF(at, g.plot.bottom()));
        // The label shows the pitch the column gives, pitchFromPad(x), not the pad coordinate
        // itself.
        const QString label = number(parlune::ui::pitchFromPad(x));
        QRectF r(at - 20, g.plot.bottom() - 20, 40, 14);
        int align = Qt::AlignHCenter;
        // The first and last labels turn inwards, starting 5 px right of or ending 5 px left of
        // their tick, so the plot's edge does not cut them; comparing doubles exactly works
        // because x is taken from xs itself.
        if (x == xs.front()) {
            r.moveLeft(at + 5);
            align = Qt::AlignLeft;
        } else if (x == xs.back()) {
            r.moveRight(at - 5);
            align = Qt::AlignRight;
        }
        drawText(p, r, align | Qt::AlignVCenter, label, tick, tickC);
    }
    for (double y : ys) {
        const double at = g.py(y);
        p.setPen(QPen(tickC, 1.2));
        p.drawLine(QPointF(g.plot.left(), at), QPointF(g.plot.left() + 5, at));
        QRectF r(g.plot.left() + 8, at - 7, 40, 14);
        // The yMin row's label moves to end 20 px above its line, and the yMax row's to start 3 px
        // below its line.
        if (y == ys.front()) r.moveBottom(at - 20);  // above the pitch marks
        if (y == ys.back()) r.moveTop(at + 3);
        drawText(p, r, Qt::AlignLeft | Qt::AlignVCenter, number(y), tick, tickC);
    }
    // Axis names, with the way the value grows.
    const QFont axis = roboto(12, true, 3);
    const QColor axisC(0xe6, 0xe7, 0xe8, 200);
    drawText(p, QRectF(g.plot.right() - 180, g.plot.bottom() - 40, 150, 16),
             Qt::AlignRight | Qt::AlignVCenter, "PITCH", axis, axisC);
    glyphChevron(p, QRectF(g.plot.right() - 30, g.plot.bottom() - 42, 18, 18), axisC, 1, 3);
    // The axis turn is not undone here: the restore below also drops this translate and rotate, so
    // the outline and mode buttons draw unturned and unclipped.
    p.translate(g.plot.left() + 44, g.plot.top() + 30);
    p.rotate(-90);
    drawText(p, QRectF(-140, -8, 120, 16), Qt::AlignRight | Qt::AlignVCenter, "FORMANT", axis,
             axisC);
    glyphChevron(p, QRectF(-18, -9, 18, 18), axisC, 1, 3);
    p.restore();

    // Outline of the surface.
    p.setPen(QPen(mode.lighter(120), 1.5));
    p.setBrush(Qt::NoBrush);
    // Insetting by half the 1.5 px pen keeps the whole outline inside the plot.
    p.drawRoundedRect(g.plot.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);

    // The mode buttons sit on the picture at its right edge.
    const QPoint origin = ui::matrixLabel.topLeft();
    // Each picture lights the button of its own mode, so the human picture shows HUMAN lit and
    // CARTOON unlit, and the cartoon picture the reverse.
    modeButton(p, ui::toggleHuman.translated(-origin), true, human);
    modeButton(p, ui::toggleCartoon.translated(-origin), false, !human);

    // Below them, the active ranges in the values the fields show.
    const QRectF legend(420, 280, 74, 70);
    // The legend's top 24 px hold the mode's name; the ranges start 16 px down. Pitch bounds pass
    // through pitchFromPad like the tick labels, while formant bounds are printed as pad values.
    drawText(p, legend.adjusted(0, 0, 0, -46), Qt::AlignCenter, human ? "HUMAN" : "CARTOON",
             roboto(9, true, 1), mode.lighter(150));
    const QString ranges = QStringLiteral("pitch\n%1 – %2\nformant\n%3 – %4")
                               .arg(number(parlune::ui::pitchFromPad(g.range.xMin)))
                               .arg(number(parlune::ui::pitchFromPad(g.range.xMax)))
                               .arg(number(g.range.yMin))
                               .arg(number(g.range.yMax));
    drawText(p, legend.adjusted(0, 16, 0, 0), Qt::AlignHCenter | Qt::AlignTop, ranges,
             roboto(9, false), pal(kMuted));
}

// A soft glow, a dark 4 px ring with a 2.2 px light ring drawn over it, and a white dot with a
// dark outline, all centred; the 13 px glow fits inside a 27 px picture.
void paintCursor(QPainter& p, const QSize& s) {
    const QPointF c(s.width() / 2.0, s.height() / 2.0);
    QRadialGradient glow(c, 13);
    glow.setColorAt(0, QColor(0x67, 0xd2, 0xdd, 110));
    glow.setColorAt(1, Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(c, 13, 13);
    p.setPen(QPen(QColor(0x0b, 0x0e, 0x1e), 4));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 8.5, 8.5);
    p.setPen(QPen(pal(kLightTeal), 2.2));
    p.drawEllipse(c, 8.5, 8.5);
    p.setPen(QPen(QColor(0x0b, 0x0e, 0x1e), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(c, 3, 3);
}

// -- switches and plain items

void segmentSwitch(QPainter& p, const QSize& s, const QString& leftText, const QString& rightText,
                   bool rightOn, const QColor& onColor) {
    // The half-pixel inset keeps the 1 px edge sharp, and a radius of half the height makes the
    // track a pill.
    const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
    panel(p, r, r.height() / 2, QColor(0x12, 0x16, 0x2e), QColor(0x1a, 0x20, 0x3d), pal(kEdge));
    const double half = r.width() / 2;
    // The knob fills one half with a 2 px inset, except on the right where it starts exactly at
    // the middle; the label under it is white and the other muted.
    const QRectF knob = rightOn ? QRectF(r.left() + half, r.top() + 2, half - 2, r.height() - 4)
                                : QRectF(r.left() + 2, r.top() + 2, half - 2, r.height() - 4);
    panel(p, knob, knob.height() / 2, onColor.lighter(120), onColor, onColor.lighter(150));
    const QFont f = roboto(11, true, 1.5);
    drawText(p, QRectF(r.left(), r.top(), half, r.height()), Qt::AlignCenter, leftText, f,
             rightOn ? pal(kMuted) : QColor(Qt::white));
    drawText(p, QRectF(r.left() + half, r.top(), half, r.height()), Qt::AlignCenter, rightText, f,
             rightOn ? QColor(Qt::white) : pal(kMuted));
}

// The label ends at x 76 and the 42 px knob starts 46 px from the right edge, so the two overlap
// when the picture is narrower than 122 px.
void micSwitch(QPainter& p, const QSize& s, bool on) {
    const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
    panel(p, r, r.height() / 2, QColor(0x12, 0x16, 0x2e), QColor(0x1a, 0x20, 0x3d), pal(kEdge));
    glyphMic(p, QRectF(8, 4, 19, 19), on ? pal(kLightTeal) : pal(kMuted));
    drawText(p, QRectF(30, 0, 46, s.height()), Qt::AlignVCenter | Qt::AlignLeft, "MONITOR",
             roboto(9, true, 0.5), on ? pal(kText) : pal(kMuted));
    const QRectF knob(s.width() - 46, 3, 42, s.height() - 6);
    if (on)
        panel(p, knob, knob.height() / 2, pal(kTeal).lighter(115), pal(kTeal), pal(kLightTeal));
    else
        panel(p, knob, knob.height() / 2, QColor(0x30, 0x38, 0x58), QColor(0x28, 0x2f, 0x4c),
              pal(kEdge));
    drawText(p, knob, Qt::AlignCenter, on ? "ON" : "OFF", roboto(10, true, 1),
             on ? QColor(Qt::white) : pal(kMuted));
}

// The 1 px highlight runs from radius to width minus radius, stopping where the corners start to
// curve.
void item(QPainter& p, const QSize& s, double radius) {
    const QRectF r(0, 0, s.width(), s.height());
    panel(p, r, radius, QColor(0x2c, 0x3a, 0x66), QColor(0x22, 0x2d, 0x52), pal(kEdge));
    // A soft highlight along the top edge.
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    p.drawLine(QPointF(radius, 1.5), QPointF(s.width() - radius, 1.5));
}

enum class TabGlyph { Bars, Star, Wave };

void tab(QPainter& p, const QSize& s, const QString& label, bool on, TabGlyph glyph) {
    // The face is 6 px taller than the picture and clipped to it, so its lower rounded corners are
    // cut off and the tab is rounded only at the top.
    const QRectF r(0.5, 0.5, s.width() - 1, s.height() + 6);
    p.save();
    p.setClipRect(QRectF(0, 0, s.width(), s.height()));
    if (on)
        panel(p, r, 6, QColor(0x34, 0x46, 0x7a), pal(kNavy), pal(kTeal));
    else
        panel(p, r, 6, QColor(0x1a, 0x20, 0x3e), QColor(0x16, 0x1b, 0x35), pal(kEdge));
    p.restore();
    const QColor ink = on ? QColor(Qt::white) : pal(kMuted);
    const QColor mark = on ? pal(kLightTeal) : pal(kMuted);
    // Three tabs share the slot column: the glyph sits above the label.
    const QRectF g(s.width() / 2.0 - 7, 5, 14, 14);
    switch (glyph) {
        case TabGlyph::Bars:
            glyphBars(p, g, mark);
            break;
        case TabGlyph::Star:
            glyphStar(p, g, mark);
            break;
        case TabGlyph::Wave:
            glyphWave(p, g, mark, 1.6);
            break;
    }
    drawText(p, QRectF(2, 20, s.width() - 4, s.height() - 22), Qt::AlignCenter, label,
             roboto(9.5, true, 0.8), ink);
}

// Hover brightens the face and edge and turns the star and label from light teal to white.
void saveButton(QPainter& p, const QSize& s, bool hover) {
    const QRectF r(0, 0, s.width(), s.height());
    if (hover)
        panel(p, r, 5, QColor(0x3b, 0x8c, 0x98), QColor(0x2f, 0x74, 0x80), pal(kLightTeal), 1.5);
    else
        panel(p, r, 5, QColor(0x34, 0x47, 0x7b), QColor(0x2a, 0x3a, 0x66), pal(kTeal), 1.5);
    const QColor ink = hover ? QColor(Qt::white) : pal(kLightTeal);
    glyphStar(p, QRectF(12, s.height() / 2.0 - 8, 16, 16), ink);
    drawText(p, QRectF(32, 0, s.width() - 38, s.height()), Qt::AlignCenter, "SAVE FAVORITE",
             roboto(11, true, 1), ink);
}

// A chooser face with a bars glyph on the left and a chevron in the last 25 px, behind a 1 px
// separator 30 px from the right edge; it carries no text.
void deviceChooser(QPainter& p, const QSize& s) {
    const QRectF r(0.5, 0.5, s.width() - 1, s.height() - 1);
    panel(p, r, 5, QColor(0x17, 0x1d, 0x37), QColor(0x12, 0x16, 0x2e), pal(kTeal));
    glyphBars(p, QRectF(8, s.height() / 2.0 - 8, 16, 16), pal(kTeal));
    p.setPen(QPen(pal(kEdge), 1));
    p.drawLine(QPointF(s.width() - 30.5, 8), QPointF(s.width() - 30.5, s.height() - 8));
    glyphChevron(p, QRectF(s.width() - 25, s.height() / 2.0 - 9, 18, 18), pal(kLightTeal), 0);
}

// -- recording

void roundButton(QPainter& p, const QSize& s, const QColor& ring, bool pressed) {
    // The face is a circle of the smaller side minus 4, centred; the 2 px downward shadow shows
    // only when not pressed, and the 1 px inset keeps the 2 px ring inside c.
    const double d = std::min(s.width(), s.height()) - 4;
    const QRectF c(s.width() / 2.0 - d / 2, s.height() / 2.0 - d / 2, d, d);
    // Drop shadow, then the face; pressed looks pushed in: no shadow, darker.
    if (!pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 90));
        p.drawEllipse(c.translated(0, 2));
    }
    QLinearGradient g(c.topLeft(), c.bottomLeft());
    g.setColorAt(0, pressed ? QColor(0x16, 0x1b, 0x33) : QColor(0x30, 0x3f, 0x6e));
    g.setColorAt(1, pressed ? QColor(0x1e, 0x26, 0x48) : QColor(0x1e, 0x27, 0x4a));
    p.setBrush(g);
    p.setPen(QPen(ring, 2));
    p.drawEllipse(c.adjusted(1, 1, -1, -1));
}

enum class RecLook { Idle, Pressed, BlinkOn, BlinkOff };
void recordButton(QPainter& p, const QSize& s, RecLook look) {
    const bool pressed = look == RecLook::Pressed;
    // Ring: record colour while blinking on, edge colour while blinking off, teal when idle or
    // pressed.
    const QColor ring = look == RecLook::BlinkOn    ? pal(kRecord)
                        : look == RecLook::BlinkOff ? pal(kEdge)
                                                    : pal(kTeal);
    roundButton(p, s, ring, pressed);
    const QPointF c(s.width() / 2.0, s.height() / 2.0);
    QColor dot = pal(kRecord);
    double r = 24;
    if (look == RecLook::Pressed) dot = pal(kRecord).darker(140);
    if (look == RecLook::BlinkOff) dot = pal(kRecord).darker(220);
    // Blinking on adds a 40 px glow and grows the dot from 24 to 26 px radius; pressed and
    // blink-off only darken it, by factors 140 and 220.
    if (look == RecLook::BlinkOn) {
        QRadialGradient glow(c, 38);
        glow.setColorAt(0.55, QColor(0xe0, 0x56, 0x5b, 160));
        glow.setColorAt(1, Qt::transparent);
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(c, 40, 40);
        dot = pal(kRecord).lighter(115);
        r = 26;
    }
    // The highlight is offset 6 px left and 8 px up from the centre, so the dot is brightest
    // towards its top left.
    QRadialGradient g(c - QPointF(6, 8), r * 1.6);
    g.setColorAt(0, dot.lighter(125));
    g.setColorAt(1, dot);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(c, r, r);
}

void smallRoundButton(QPainter& p, const QSize& s, bool play, int state) {
    // state: 0 normal, 1 pressed, 2 disabled.
    const QColor ring = state == 2 ? pal(kEdge) : pal(kTeal);
    // State 2 dims the ring to the edge colour and the glyph to a darkened muted colour; only
    // state 1 draws the pressed face.
    roundButton(p, s, ring, state == 1);
    const QColor ink = state == 2   ? pal(kMuted).darker(130)
                       : state == 1 ? pal(kTeal)
                                    : pal(kLightTeal);
    const QRectF g(s.width() / 2.0 - 12, s.height() / 2.0 - 15, 24, 24);
    // The glyph box is 24 px, starting 15 px above centre; play moves it 1 px right and 3 px down,
    // and export adds WAV in a 12 px band starting 7 px below centre.
    if (play) {
        glyphPlay(p, g.translated(1, 3), ink);
    } else {
        glyphDownload(p, g, ink);
        drawText(p, QRectF(0, s.height() / 2.0 + 7, s.width(), 12), Qt::AlignCenter, "WAV",
                 roboto(9, true, 1), ink);
    }
}

// -- footer, window and slide buttons

void footerIcon(QPainter& p, const QSize& s, GlyphFn glyph) {
    // One glyph size across the footer, whatever the button's width.
    const double g = std::min(s.width() - 4.0, 22.0);
    // The glyph is 4 px narrower than the button, up to 22 px: a 30 px button gets 22, an 18 px
    // one 14.
    glyph(p, QRectF(s.width() / 2.0 - g / 2, s.height() / 2.0 - g / 2, g, g), pal(kTeal));
}

// dir 1 shifts the chevron 1 px right and any other value 1 px left; cross draws a cross instead
// and ignores dir. The glyph keeps the middle 56% of the circle.
void slideButton(QPainter& p, const QSize& s, int dir, bool hover, bool cross) {
    const QRectF c(1, 1, s.width() - 2, s.height() - 2);
    p.setPen(QPen(hover ? pal(kLightTeal) : pal(kTeal), 2));
    p.setBrush(hover ? QColor(0x2f, 0x40, 0x70) : QColor(0x1c, 0x24, 0x46, 235));
    p.drawEllipse(c);
    const QColor ink = hover ? QColor(Qt::white) : pal(kLightTeal);
    const QRectF g =
        c.adjusted(c.width() * 0.22, c.height() * 0.22, -c.width() * 0.22, -c.height() * 0.22);
    if (cross)
        glyphCross(p, g, ink, 2.8);
    else
        glyphChevron(p, g.translated(dir == 1 ? 1 : -1, 0), ink, dir, 3);
}

// -- icons

void menuIcon(QPainter& p, const QSize& s, GlyphFn glyph) {
    glyph(p, QRectF(0, 0, s.width(), s.height()), pal(kLightTeal));
}

// A filled disc in the mode's colour with the mode's glyph in white, 3 px inside; cartoonMode true
// selects the cartoon look.
void presetIcon(QPainter& p, const QSize& s, bool cartoonMode) {
    const QRectF r(0, 0, s.width(), s.height());
    const QColor mode = cartoonMode ? pal(kCartoon) : pal(kHuman);
    p.setPen(Qt::NoPen);
    p.setBrush(mode);
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    const QRectF g = r.adjusted(3, 3, -3, -3);
    if (cartoonMode)
        glyphCartoon(p, g, Qt::white, mode);
    else
        glyphHuman(p, g.adjusted(0, 0, 0, 0), Qt::white);
}

}  // namespace

// Each key is a picture's file name; assigning replaces any painter already under that name, so
// another call leaves the same map.
void registerControlPictures() {
    auto& m = painters();
    m["background.png"] = paintBackground;
    m["matrix_human.png"] = [](QPainter& p, const QSize& s) { paintMatrix(p, s, true); };
    m["matrix_cartoon.png"] = [](QPainter& p, const QSize& s) { paintMatrix(p, s, false); };

    m["icon_parlune.png"] = appIcon;
    // Setup menu: generic glyphs for kinds of program, never a product's mark.
    m["icon_skype.png"] = [](QPainter& p, const QSize& s) { menuIcon(p, s, glyphPhone); };
    m["icon_teamspeak.png"] = [](QPainter& p, const QSize& s) { menuIcon(p, s, glyphHeadset); };
    m["icon_steam.png"] = [](QPainter& p, const QSize& s) { menuIcon(p, s, glyphGamepad); };
    m["icon_ventrilo.png"] = [](QPainter& p, const QSize& s) { menuIcon(p, s, glyphMic); };
    m["icon_more.png"] = [](QPainter& p, const QSize& s) { menuIcon(p, s, glyphDots); };
    m["icon_cartoonPreset.png"] = [](QPainter& p, const QSize& s) { presetIcon(p, s, true); };
    m["icon_humanPreset.png"] = [](QPainter& p, const QSize& s) { presetIcon(p, s, false); };

    // Both switch pictures carry the same labels; only the knob's side and colour tell PARLUNE on
    // from NORMAL.
    m["switch_parlune.png"] = [](QPainter& p, const QSize& s) {
        segmentSwitch(p, s, "NORMAL", "PARLUNE", true, pal(kTeal));
    };
    m["switch_normal.png"] = [](QPainter& p, const QSize& s) {
        segmentSwitch(p, s, "NORMAL", "PARLUNE", false, QColor(0x4a, 0x55, 0x78));
    };
    m["switch_micON.png"] = [](QPainter& p, const QSize& s) { micSwitch(p, s, true); };
    m["switch_micOFF.png"] = [](QPainter& p, const QSize& s) { micSwitch(p, s, false); };
    // The effect item and the preset item share one face, with corner radius 6 and 5.
    m["item_fx_off.png"] = [](QPainter& p, const QSize& s) { item(p, s, 6); };
    m["item_presets_off.png"] = [](QPainter& p, const QSize& s) { item(p, s, 5); };
    m["tab_presets_on.png"] = [](QPainter& p, const QSize& s) {
        tab(p, s, "PRESETS", true, TabGlyph::Bars);
    };
    m["tab_presets_off.png"] = [](QPainter& p, const QSize& s) {
        tab(p, s, "PRESETS", false, TabGlyph::Bars);
    };
    m["tab_favorites_on.png"] = [](QPainter& p, const QSize& s) {
        tab(p, s, "FAVORITES", true, TabGlyph::Star);
    };
    m["tab_favorites_off.png"] = [](QPainter& p, const QSize& s) {
        tab(p, s, "FAVORITES", false, TabGlyph::Star);
    };
    m["tab_sounds_on.png"] = [](QPainter& p, const QSize& s) {
        tab(p, s, "SOUNDS", true, TabGlyph::Wave);
    };
    m["tab_sounds_off.png"] = [](QPainter& p, const QSize& s) {
        tab(p, s, "SOUNDS", false, TabGlyph::Wave);
    };
    m["btn_save.png"] = [](QPainter& p, const QSize& s) { saveButton(p, s, false); };
    m["btn_save_hov.png"] = [](QPainter& p, const QSize& s) { saveButton(p, s, true); };
    m["ddown_drivers_off.png"] = deviceChooser;
    m["matrix_cursor.png"] = paintCursor;
    // The four record pictures are one routine in four looks: idle, pressed and the two blink
    // phases.
    m["btn_record.png"] = [](QPainter& p, const QSize& s) { recordButton(p, s, RecLook::Idle); };
    m["btn_record_clic.png"] = [](QPainter& p, const QSize& s) {
        recordButton(p, s, RecLook::Pressed);
    };
    m["btn_rec_on.png"] = [](QPainter& p, const QSize& s) { recordButton(p, s, RecLook::BlinkOn); };
    m["btn_rec_off.png"] = [](QPainter& p, const QSize& s) {
        recordButton(p, s, RecLook::BlinkOff);
    };
    // The last argument is smallRoundButton's state, 0 normal, 1 pressed, 2 disabled; false
    // selects the export look.
    m["btn_saveWav.png"] = [](QPainter& p, const QSize& s) { smallRoundButton(p, s, false, 0); };
    m["btn_saveWav_clic.png"] = [](QPainter& p, const QSize& s) {
        smallRoundButton(p, s, false, 1);
    };
    m["btn_saveWav_dis.png"] = [](QPainter& p, const QSize& s) {
        smallRoundButton(p, s, false, 2);
    };
    m["btn_play.png"] = [](QPainter& p, const QSize& s) { smallRoundButton(p, s, true, 0); };
    m["btn_play_clic.png"] = [](QPainter& p, const QSize& s) { smallRoundButton(p, s, true, 1); };
    // Share buttons: plain glyphs (post, share, mail), no network's mark.
    m["btn_twitter.png"] = [](QPainter& p, const QSize& s) { footerIcon(p, s, glyphBubble); };
    m["btn_facebook.png"] = [](QPainter& p, const QSize& s) { footerIcon(p, s, glyphShareNodes); };
    m["btn_email.png"] = [](QPainter& p, const QSize& s) { footerIcon(p, s, glyphEnvelope); };
    m["btn_help.png"] = [](QPainter& p, const QSize& s) { footerIcon(p, s, glyphQuestion); };
    m["btn_headset.png"] = [](QPainter& p, const QSize& s) { footerIcon(p, s, glyphHeadset); };
    m["btn_soundSettings.png"] = [](QPainter& p, const QSize& s) {
        footerIcon(p, s, glyphSliders);
    };
    // The minimize line sits 4 px from the bottom and sides, with round caps; its hover twin only
    // changes the colour.
    m["btn_minimize.png"] = [](QPainter& p, const QSize& s) {
        p.setPen(QPen(pal(kMuted), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, s.height() - 4), QPointF(s.width() - 4, s.height() - 4));
    };
    m["btn_minimize_hov.png"] = [](QPainter& p, const QSize& s) {
        p.setPen(QPen(pal(kLightTeal), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4, s.height() - 4), QPointF(s.width() - 4, s.height() - 4));
    };
    // The cross fills the whole picture with a 3 px pen, muted or, on hover, light teal.
    m["btn_close.png"] = [](QPainter& p, const QSize& s) {
        glyphCross(p, QRectF(0, 0, s.width(), s.height()), pal(kMuted), 3);
    };
    m["btn_close_hov.png"] = [](QPainter& p, const QSize& s) {
        glyphCross(p, QRectF(0, 0, s.width(), s.height()), pal(kLightTeal), 3);
    };
    // Next passes dir 1 and previous dir 2 to slideButton; the close pictures pass cross, so their
    // dir 0 is not used.
    m["btn_nextSlide.png"] = [](QPainter& p, const QSize& s) {
        slideButton(p, s, 1, false, false);
    };
    m["btn_nextSlide_hov.png"] = [](QPainter& p, const QSize& s) {
        slideButton(p, s, 1, true, false);
    };
    m["btn_prevSlide.png"] = [](QPainter& p, const QSize& s) {
        slideButton(p, s, 2, false, false);
    };
    m["btn_prevSlide_hov.png"] = [](QPainter& p, const QSize& s) {
        slideButton(p, s, 2, true, false);
    };
    m["btn_closeSlides.png"] = [](QPainter& p, const QSize& s) {
        slideButton(p, s, 0, false, true);
    };
    m["btn_closeSlides_hov.png"] = [](QPainter& p, const QSize& s) {
        slideButton(p, s, 0, true, true);
    };
}

}  // namespace parlune::assets::paint
