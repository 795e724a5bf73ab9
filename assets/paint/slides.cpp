/*
 * Paints the app's main window and its help overlays with QPainter. paintWindow layers named
 * pictures and text according to a Scene's flags, and windowImage renders that into an image at a
 * given pixel scale. Each slide asks windowImage for a fresh window, darkens it under a veil, and
 * copies the widgets it talks about back on top from that same image. It then adds numbered
 * callouts whose curved arrows run from the box edge to window points. registerSlidePictures files
 * each slide and the headset warning card under a picture name in the painters() map, so they can
 * be looked up by those names.
 */
#include "assets/paint/slides.h"

#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

#include "assets/paint/kit.h"
#include "ui/core/presets.h"

namespace parlune::assets::paint {
namespace {

// -- the window put together, for the slides and the preview

void paintWindow(QPainter& p, const Scene& sc) {
    // Later calls paint over earlier ones, so the background must come first and everything else
    // stacks on it in call order.
    put(p, "background.png", {0, 0});
    if (sc.warning) put(p, "overlay_headsetWarning.png", ui::warning.topLeft());
    put(p, sc.human ? "matrix_human.png" : "matrix_cartoon.png", ui::matrixLabel.topLeft());
    // The cursor where the pad places it at start: top-left (0.95, 1.105)
    // in cartoon units, the point (1.0, 1.0).
    {
        // PadGeometry maps pad units into its own plot rectangle; subtracting g.plot's corner and
        // adding customPlot's moves that point into window coordinates.
        PadGeometry g;
        g.range = sc.human ? parlune::ui::kHumanRange : parlune::ui::kCartoonRange;
        // Human mode puts the cursor's top at 1.013 instead of 1.105 in its own range.
        const double y = sc.human ? 1.0 + 0.013 : 1.105;
        put(p, "matrix_cursor.png",
            QPoint(static_cast<int>(ui::customPlot.left() + g.px(0.95) - g.plot.left()),
                   static_cast<int>(ui::customPlot.top() + g.py(y) - g.plot.top())));
    }
    put(p, "switch_parlune.png", ui::dspButton.topLeft());
    const QColor mode = sc.human ? pal(kHuman) : pal(kCartoon);
    // The pen is 2 px wide and the rect is pulled in by 1 px, so the whole stroke stays inside
    // each field's rect.
    for (const QRect& f : {ui::pitch, ui::formant}) {
        p.setPen(QPen(mode, 2));
        p.setBrush(pal(kField));
        p.drawRoundedRect(QRectF(f).adjusted(1, 1, -1, -1), 5, 5);
    }
    drawText(p, QRectF(ui::pitch).adjusted(0, 6, 0, 0), Qt::AlignHCenter | Qt::AlignTop, "1",
             roboto(13, true), mode);
    drawText(p, ui::formant, Qt::AlignCenter, "1.00", roboto(13, true), mode);

    // Every effect is drawn in its off state, with the label inset 20 px from the item's left
    // edge.
    for (const ui::Effect& effect : ui::effects) {
        put(p, "item_fx_off.png", effect.rect.topLeft());
        drawText(p, effect.rect.adjusted(20, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                 effect.label, roboto(12, true), pal(kText));
    }
    put(p, sc.favoritesPage ? "tab_presets_off.png" : "tab_presets_on.png",
        ui::presetsTab.topLeft());
    put(p, sc.favoritesPage ? "tab_favorites_on.png" : "tab_favorites_off.png",
        ui::favoritesTab.topLeft());
    put(p, "tab_sounds_off.png", ui::soundsTab.topLeft());
    // The loop reads presets[i] for i up to 7, so presets() must hold at least eight entries.
    const auto& presets = parlune::ui::presets();
    for (int i = 0; i < 8; ++i) {
        const QPoint at(ui::slotBox.left(), ui::slotBox.top() + i * ui::slotHeight);
        put(p, "item_presets_off.png", at);
        // On the Favorites page every slot shows the human icon and "-" instead of the preset's
        // name.
        const bool cartoonSlot = sc.favoritesPage ? false : presets[i].cartoon;
        // The icon is fetched at the painter's scale and drawn into a 16 x 16 logical rect, so it
        // keeps its logical size at any scale.
        p.drawImage(
            QRectF(at.x() + 10, at.y() + 12, 16, 16),
            picture(cartoonSlot ? "icon_cartoonPreset.png" : "icon_humanPreset.png", scaleOf(p)));
        drawText(p, QRectF(at.x() + 44, at.y(), 200, 41), Qt::AlignVCenter | Qt::AlignLeft,
                 sc.favoritesPage ? "-" : presets[i].name, roboto(12, false), Qt::white);
    }
    // Either the save button or the hint is shown, never both; the Favorites page always gets the
    // button.
    if (sc.favoritesPage || sc.saveButton)
        put(p, "btn_save.png", ui::savePreset.topLeft());
    else
        drawText(p, ui::hint, Qt::AlignCenter, "(Double click to select)", roboto(14, true),
                 Qt::white);

    put(p, "ddown_drivers_off.png", ui::inputList.topLeft());
    put(p, "ddown_drivers_off.png", ui::outputList.topLeft());
    for (const QRect& r : {ui::inputList, ui::outputList})
        drawText(p, r.adjusted(30, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, "- none",
                 roboto(13, true), pal(kTeal));
    // The three recording buttons appear only for scenes with recording set.
    if (sc.recording) {
        put(p, "btn_saveWav.png", ui::saveWavButton.topLeft());
        put(p, "btn_record.png", ui::recordButton.topLeft());
        put(p, "btn_play.png", ui::playButton.topLeft());
    }
    put(p, "btn_twitter.png", ui::twitter.topLeft());
    put(p, "btn_facebook.png", ui::facebook.topLeft());
    put(p, "btn_email.png", ui::email.topLeft());
    put(p, "btn_help.png", ui::help.topLeft());
    put(p, "btn_headset.png", ui::setup.topLeft());
    put(p, "btn_soundSettings.png", ui::soundSettings.topLeft());
    put(p, "btn_minimize.png", ui::minimize.topLeft());
    put(p, "btn_close.png", ui::close.topLeft());
    drawText(p, ui::version, Qt::AlignLeft | Qt::AlignVCenter, "2.2.0.0", roboto(11, false),
             pal(kVersionGrey));
}

// -- help slides

struct Callout {
    // Callers pass a height of 0; drawCallout replaces it with calloutHeight's result.
    QRectF box;  // width and top left; the height follows the text
    QString title;
    QString body;
    // Window points the arrows end at; an empty list draws no arrows.
    std::vector<QPointF> targets;
};

// Height of a callout's box for its text.
double calloutHeight(QPainter& p, const Callout& c) {
    // save/restore keeps the font and pen set for measuring from leaking into the caller's
    // painter.
    p.save();
    p.setFont(roboto(14, false));
    p.setPen(Qt::white);  // with no pen, Qt measures no text at all
    // The body is wrapped to the box width less 14 px padding per side, with 1000 px as a generous
    // height limit.
    const QRectF body = p.boundingRect(QRectF(0, 0, c.box.width() - 28, 1000),
                                       Qt::TextWordWrap | Qt::AlignLeft, c.body);
    p.restore();
    // 14 + 20 + 6 puts the body 40 px below the top, where drawCallout draws it, and 14 is the
    // bottom padding. A two-line body 40 px tall gives 94.
    return 14 + 20 + 6 + body.height() + 14;
}

void arrow(QPainter& p, const QPointF& from, const QPointF& to) {
    // A gentle curve from the box to the target, with a solid head.
    const QPointF mid = (from + to) / 2;
    const QPointF d = to - from;
    // The control point is pushed sideways by 12 % of the span, perpendicular to it. From (0, 0)
    // to (100, 0): d = (100, 0), bend = (0, 12), control (50, 12).
    const QPointF bend(-d.y() * 0.12, d.x() * 0.12);
    QPainterPath path(from);
    path.quadTo(mid + bend, to);
    p.setPen(QPen(pal(kLightTeal), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    // The head follows the curve's direction at its end, which points from the control point to
    // the target.
    const QPointF tangent = to - (mid + bend);
    const double len = std::hypot(tangent.x(), tangent.y());
    const QPointF u = tangent / len;
    const QPointF n(-u.y(), u.x());
    p.setPen(Qt::NoPen);
    p.setBrush(pal(kLightTeal));
    // The head is a triangle 11 px long and 11 px wide at its base, with its tip on the target.
    p.drawPolygon(QPolygonF() << to << to - u * 11 + n * 5.5 << to - u * 11 - n * 5.5);
    p.setBrush(pal(kLightTeal));
    // A small dot marks the arrow's start on the box edge.
    p.drawEllipse(from, 3, 3);
}

QPointF boxAnchor(const QRectF& box, const QPointF& target) {
    // The point on the box's edge facing the target.
    const QPointF c = box.center();
    const double dx = target.x() - c.x(), dy = target.y() - c.y();
    // The two slopes are compared cross-multiplied, so no division is needed. Box (318, 122, 250,
    // 94), centre (443, 169), target (292, 240): dx = -151, dy = 71, 151*94 = 14194 is not more
    // than 71*250 = 17750, so the bottom edge is used at x = clamp(292, 332, 554) = 332.
    if (std::abs(dx) * box.height() > std::abs(dy) * box.width())
        return {dx > 0 ? box.right() : box.left(),
                std::clamp(target.y(), box.top() + 14, box.bottom() - 14)};
    return {std::clamp(target.x(), box.left() + 14, box.right() - 14),
            dy > 0 ? box.bottom() : box.top()};
}

void drawCallout(QPainter& p, const Callout& c, int number) {
    QRectF box = c.box;
    box.setHeight(calloutHeight(p, c));
    // Arrows go first so the box is painted over their starting ends.
    for (const QPointF& t : c.targets) arrow(p, boxAnchor(box, t), t);
    panel(p, box, 6, QColor(0x2a, 0x39, 0x66), QColor(0x22, 0x2e, 0x55), pal(kTeal), 1.5);
    // The badge, title and body offsets line up with the 14 + 20 + 6 rows in calloutHeight.
    QRectF badge(box.left() + 12, box.top() + 12, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(pal(kLightTeal));
    p.drawEllipse(badge);
    drawText(p, badge, Qt::AlignCenter, QString::number(number), roboto(13, true), pal(kDeep));
    drawText(p, QRectF(box.left() + 42, box.top() + 12, box.width() - 54, 22),
             Qt::AlignVCenter | Qt::AlignLeft, c.title, roboto(13, true, 1.5), pal(kLightTeal));
    drawText(p, QRectF(box.left() + 14, box.top() + 40, box.width() - 28, box.height() - 46),
             Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, c.body, roboto(14, false),
             pal(kText));
}

// The window under a dark veil, the widgets a slide talks about lit.
void slideBase(QPainter& p, const Scene& sc, const std::vector<QRect>& lit, const QString& title) {
    // The scale is taken from the painter so the window picture and the copies cut from it match
    // the target's pixel density.
    const int scale = scaleOf(p);
    const QImage win = windowImage(sc, scale);
    p.drawImage(0, 0, win);
    QPainterPath outline;
    // The veil is clipped to the window's rounded outline, inset by half a pixel, so it does not
    // fill past the corners.
    outline.addRoundedRect(QRectF(ui::window).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.save();
    p.setClipPath(outline);
    p.fillRect(ui::window, QColor(0x0b, 0x0d, 0x1c, 217));  // about 85 %
    p.restore();
    for (const QRect& r : lit) {
        // Each lit widget grows by 4 px per side, so its outline sits around the widget instead of
        // on it.
        const QRect spot = r.adjusted(-4, -4, 4, 4);
        // The copy is cut in the picture's own pixels and keeps its scale.
        p.drawImage(spot.topLeft(), win.copy(QRect(spot.topLeft() * scale, spot.size() * scale)));
        p.setPen(QPen(pal(kLightTeal), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(spot).adjusted(1, 1, -1, -1), 6, 6);
    }
    // The title gets the strip to itself.
    p.fillRect(QRectF(ui::window.width() * 0.3, 1, ui::window.width() * 0.4, 42),
               QColor(0x0b, 0x0d, 0x1c, 235));
    drawText(p, QRectF(0, 4, ui::window.width(), 36), Qt::AlignCenter, title, roboto(18, true, 4),
             pal(kText));
}

// The bounding rect of effects 0 and 4, so ui::effects must have at least five entries.
QRect effectsRect() { return ui::effects[0].rect.united(ui::effects[4].rect); }

// The pad point (1.0, 1.0) in the cartoon range, in window coordinates, by the same mapping
// paintWindow uses for the cursor.
QPointF cursorPoint() {
    PadGeometry g;
    g.range = parlune::ui::kCartoonRange;
    return QPointF(ui::customPlot.left() + g.px(1.0) - g.plot.left(),
                   ui::customPlot.top() + g.py(1.0) - g.plot.top());
}

void slideA(QPainter& p, const QSize& s) {
    // The label centres this 2 px taller picture: the window sits 1 px down.
    (void)s;
    p.translate(0, 1);
    Scene sc;
    sc.saveButton = true;  // it shows on the Favorites tab; the slide names it
    const QPointF cur = cursorPoint();
    // A 32 x 32 spot centred on the cursor point, to light the pad's cursor.
    const QRect cursorSpot(static_cast<int>(cur.x()) - 16, static_cast<int>(cur.y()) - 16, 32, 32);
    // The lit left panel starts at the Presets tab and is 251 x 494 px.
    const QRect leftPanel(ui::presetsTab.left(), ui::presetsTab.top(), 251, 494);
    // slideBase paints the window itself, so the callouts drawn after it sit above both veil and
    // lit spots.
    slideBase(p, sc,
              {leftPanel, ui::dspButton, effectsRect(), cursorSpot, ui::savePreset, ui::inputList,
               ui::outputList},
              "HOW PARLUNE WORKS");
    std::vector<Callout> cs = {
        {QRectF(318, 122, 250, 0),
         "VOICES",
         "Presets and Favorites. Click a voice, then double-click it to use it.",
         {QPointF(292, 240)}},
        {QRectF(560, 48, 290, 0),
         "ON / OFF",
         "PARLUNE changes your voice, NORMAL lets it through unchanged.",
         {QPointF(530, 62)}},
        {QRectF(650, 250, 250, 0),
         "EFFECTS",
         "Add an effect on top of the voice. Click again to take it off.",
         {QPointF(932, 272)}},
        {QRectF(432, 330, 200, 0),
         "THE PAD",
         "Drag the point: across for pitch, up and down for formant.",
         {cur + QPointF(-4, 12)}},
        {QRectF(312, 482, 240, 0),
         "SAVE A FAVORITE",
         "On the Favorites tab, pick a slot and press SAVE FAVORITE to keep the voice you made.",
         {QPointF(292, 612)}},
        {QRectF(600, 470, 250, 0),
         "INPUT AND OUTPUT",
         "Choose your microphone, and the speaker or headset you listen on.",
         {QPointF(546, 606), QPointF(876, 606)}},
    };
    // Callouts are numbered from 1 in the order of the vector.
    int n = 1;
    for (const Callout& c : cs) drawCallout(p, c, n++);
}

void slideB(QPainter& p, const QSize& s) {
    (void)s;
    Scene sc;
    // recording makes the window show the three buttons this slide lights.
    sc.recording = true;
    // QRect::bottom() is top + height - 1, so the + 1 makes the height cover both toggles
    // completely.
    const QRect modes(ui::toggleHuman.left(), ui::toggleHuman.top(), ui::toggleHuman.width(),
                      ui::toggleCartoon.bottom() - ui::toggleHuman.top() + 1);
    // Spans from the save-WAV button's left to the play button's right, on the record button's row
    // and height.
    const QRect rec(ui::saveWavButton.left(), ui::recordButton.top(),
                    ui::playButton.right() - ui::saveWavButton.left() + 1,
                    ui::recordButton.height());
    slideBase(p, sc, {modes, rec, ui::setup}, "HOW PARLUNE WORKS");
    std::vector<Callout> cs = {
        {QRectF(560, 120, 220, 0),
         "TWO KINDS OF VOICE",
         "HUMAN keeps the voice natural; CARTOON goes much further.",
         {QPointF(818, 170), QPointF(818, 232)}},
        {QRectF(120, 380, 300, 0),
         "TRY IT OUT",
         "Record up to 30 seconds with the round button, listen with play, keep it as a WAV file "
         "with save.",
         {QPointF(508, 512), QPointF(612, 464)}},
        {QRectF(60, 530, 280, 0),
         "SET UP A CHAT PROGRAM",
         "The headset button shows how to use PARLUNE in your chat program.",
         {QPointF(204, 660)}},
    };
    int n = 1;
    for (const Callout& c : cs) drawCallout(p, c, n++);
}

// A chat program's audio settings, generic, with PARLUNE-01 picked.
void chatSettingsSketch(QPainter& p, const QRectF& r) {
    // A mock settings panel: a path line, then two labelled 32 px tall combos, each inset 16 px
    // from the sides.
    panel(p, r, 8, QColor(0x22, 0x2a, 0x48), QColor(0x1b, 0x22, 0x3e), pal(kEdge), 1.5);
    drawText(p, QRectF(r.left() + 16, r.top() + 10, r.width() - 32, 22),
             Qt::AlignVCenter | Qt::AlignLeft, "Your chat program  ›  Settings  ›  Audio",
             roboto(12, false), pal(kMuted));
    drawText(p, QRectF(r.left() + 16, r.top() + 40, r.width() - 32, 18),
             Qt::AlignVCenter | Qt::AlignLeft, "Microphone", roboto(12, true), pal(kText));
    const QRectF combo(r.left() + 16, r.top() + 62, r.width() - 32, 32);
    // The microphone combo is lit with a 2 px light teal edge and bold white text; the speaker
    // combo below stays muted.
    panel(p, combo, 4, QColor(0x12, 0x16, 0x2e), QColor(0x12, 0x16, 0x2e), pal(kLightTeal), 2);
    glyphMic(p, QRectF(combo.left() + 8, combo.top() + 7, 18, 18), pal(kLightTeal));
    drawText(p, combo.adjusted(32, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft,
             "PARLUNE-01 Microphone", roboto(13, true), Qt::white);
    glyphChevron(p, QRectF(combo.right() - 26, combo.top() + 7, 18, 18), pal(kLightTeal), 0);
    drawText(p, QRectF(r.left() + 16, r.top() + 104, r.width() - 32, 18),
             Qt::AlignVCenter | Qt::AlignLeft, "Speaker", roboto(12, true), pal(kText));
    const QRectF combo2(r.left() + 16, r.top() + 126, r.width() - 32, 32);
    panel(p, combo2, 4, QColor(0x12, 0x16, 0x2e), QColor(0x12, 0x16, 0x2e), pal(kEdge), 1);
    glyphSpeaker(p, QRectF(combo2.left() + 8, combo2.top() + 7, 18, 18), pal(kMuted));
    drawText(p, combo2.adjusted(32, 0, -30, 0), Qt::AlignVCenter | Qt::AlignLeft, "Your headset",
             roboto(13, false), pal(kMuted));
    glyphChevron(p, QRectF(combo2.right() - 26, combo2.top() + 7, 18, 18), pal(kMuted), 0);
}

void slideHowTo(QPainter& p, const QSize& s) {
    (void)s;
    Scene sc;
    // The lit widgets are the two device lists and the setup button that steps 1 and 2 and the
    // closing note refer to.
    slideBase(p, sc, {ui::inputList, ui::outputList, ui::setup}, "SET UP PARLUNE IN 3 STEPS");
    std::vector<Callout> cs = {
        {QRectF(412, 440, 270, 0),
         "CHOOSE YOUR MICROPHONE",
         "Open the left list and pick the microphone you speak into.",
         {QPointF(520, 606)}},
        {QRectF(742, 440, 300, 0),
         "CHOOSE YOUR SPEAKER",
         "Pick the headset or speaker you listen on, or \"Output to Skype/VoIP App\".",
         {QPointF(850, 606)}},
        {QRectF(40, 96, 340, 0),
         "IN YOUR CHAT PROGRAM",
         "Open its audio settings and pick \"PARLUNE-01 Microphone\" as the microphone. "
         "Your friends now hear the changed voice.",
         {}},
    };
    int n = 1;
    for (const Callout& c : cs) drawCallout(p, c, n++);
    // The sketch starts at y 250, leaving 154 px below the third callout's top at y 96.
    chatSettingsSketch(p, QRectF(40, 250, 340, 172));
    drawText(p, QRectF(40, 436, 340, 40), Qt::TextWordWrap | Qt::AlignLeft,
             "The setup menu lists chat programs; each entry opens a step-by-step page.",
             roboto(12, false), pal(kMuted));
}

void slideD(QPainter& p, const QSize& s) {
    (void)s;
    Scene sc;
    // Only the setup button is lit; the card covers the middle of the window.
    slideBase(p, sc, {ui::setup}, "FOR THE BEST SOUND");
    const QRectF card(274, 150, 550, 390);
    panel(p, card, 10, QColor(0x2a, 0x39, 0x66), QColor(0x1e, 0x28, 0x4c), pal(kTeal), 1.5);
    // The 140 px headset glyph is centred horizontally on the card.
    glyphHeadset(p, QRectF(card.center().x() - 70, card.top() + 30, 140, 140), pal(kLightTeal));
    drawText(p, QRectF(card.left(), card.top() + 186, card.width(), 34), Qt::AlignCenter,
             "USE A HEADSET", roboto(24, true, 4), Qt::white);
    drawText(p, QRectF(card.left() + 50, card.top() + 232, card.width() - 100, 90),
             Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop,
             "A USB headset is best. With loudspeakers your microphone hears its own changed "
             "voice again and the sound feeds back.",
             roboto(16, false), pal(kText));
    drawText(p, QRectF(card.left(), card.bottom() - 56, card.width(), 30), Qt::AlignCenter,
             "Then choose it as input and output below.", roboto(14, true), pal(kLightTeal));
}

void headsetWarning(QPainter& p, const QSize& s) {
    // One card over the left panel: the window raises the label for its
    // five seconds, so nothing covers it.
    const QRectF card(6.5, 6.5, s.width() - 13, s.height() - 13);
    // Alpha 250 keeps the card nearly opaque.
    panel(p, card, 10, QColor(0x2c, 0x3c, 0x6c, 250), QColor(0x1c, 0x25, 0x48, 250),
          pal(kLightTeal), 2);
    glyphHeadset(p, QRectF(card.center().x() - 55, card.top() + 34, 110, 110), pal(kLightTeal));
    drawText(p, QRectF(card.left(), card.top() + 162, card.width(), 34), Qt::AlignCenter,
             "PLUG IN A HEADSET", roboto(20, true, 3), Qt::white);
    drawText(p, QRectF(card.left() + 40, card.top() + 206, card.width() - 80, 80),
             Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop,
             "Plug in a headset to avoid feedback from your microphone.", roboto(15, false),
             pal(kText));
}

}  // namespace

QImage windowImage(const Scene& sc, int scale) {
    // The image is created at the window's logical size and the given scale, and begin prepares
    // the painter before any drawing.
    QImage img = blank(ui::window.width(), ui::window.height(), scale);
    QPainter p(&img);
    begin(p);
    paintWindow(p, sc);
    return img;
}

// Each painter takes the painter and the requested size. Assigning into the map replaces any entry
// under the same name, so calling this again changes nothing.
void registerSlidePictures() {
    auto& m = painters();
    m["overlay_helpA.png"] = slideA;
    m["overlay_helpB.png"] = slideB;
    m["overlay_howTo.png"] = slideHowTo;
    m["overlay_helpD.png"] = slideD;
    // The same name paintWindow puts when a Scene has warning set.
    m["overlay_headsetWarning.png"] = headsetWarning;
}

}  // namespace parlune::assets::paint
