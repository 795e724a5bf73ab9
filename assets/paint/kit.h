// The painter's kit: the palette and the widgets' rectangles as Qt types
// (both from the window's layout table, ui/core/window_layout.h), the font,
// the drawing helpers and glyphs, and the registry of pictures by name that
// draws each once. Build time only, on one thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>

#include "assets/asset_list.h"
#include "ui/core/pad_math.h"
#include "ui/core/window_layout.h"

namespace parlune::assets::paint {

namespace layout = parlune::ui::layout;

// ---------------------------------------------------------------- palette
// The window's palette (its colours' names are the painter's too).

using namespace parlune::ui::palette;
inline QColor pal(std::uint32_t rgb) { return QColor(static_cast<QRgb>(rgb)); }

// ---------------------------------------------------------------- the window's layout
// The widgets' rectangles from the layout table; the background's frames
// and the slides' arrows follow them.

namespace ui {
inline QRect widget(const char* name) {
    const layout::Rect r = layout::rect(name);
    return QRect(r.x, r.y, r.w, r.h);
}
inline const QRect window(0, 0, layout::kWindowWidth, layout::kWindowHeight);
inline const QRect dspButton = widget("dspButton");
inline const QRect pitch = widget("pitch");
inline const QRect formant = widget("formant");
inline const QRect matrixLabel = widget("matrixLabel");
inline const QRect customPlot = widget("customPlot");
inline const QRect toggleHuman = widget("toggleHuman");
inline const QRect toggleCartoon = widget("toggleCartoon");
inline const QRect presetsTab = widget("presetsTab");
inline const QRect favoritesTab = widget("favoritesTab");
inline const QRect soundsTab = widget("soundsTab");
inline const QRect slotBox = widget("presetSlots");
inline const QRect hint = widget("label_2");
inline const QRect savePreset = widget("savePresetButton");
inline const QRect inputList = widget("InputList");
inline const QRect outputList = widget("OutputList");
inline const QRect recordButton = widget("recordButton");
inline const QRect saveWavButton = widget("saveWavButton");
inline const QRect playButton = widget("playButton");
inline const QRect twitter = widget("twitterButton");
inline const QRect facebook = widget("facebookButton");
inline const QRect email = widget("emailButton");
inline const QRect help = widget("helpButton");
inline const QRect setup = widget("setupButton");
inline const QRect soundSettings = widget("soundSettingsButton");
inline const QRect minimize = widget("minimizeButton");
inline const QRect close = widget("closeButton");
inline const QRect warning = widget("feedbackWarningLabel");
inline const QRect version = widget("label");
struct Effect {
    QRect rect;
    const char* label;
};
inline const Effect effects[5] = {{widget("echoButton"), "ECHO"},
                                  {widget("reverbButton"), "REVERB"},
                                  {widget("chorusButton"), "CHORUS"},
                                  {widget("distortionButton"), "DISTORTION"},
                                  {widget("tremoloButton"), "TREMOLO"}};
// The slots as the pictures show them: a 41 px picture and an 8 px gap.
constexpr int slotHeight = 49;
}  // namespace ui

// The pad's surface inside the matrix picture, and pad units to its pixels.
struct PadGeometry {
    QRectF plot{ui::customPlot.translated(-ui::matrixLabel.topLeft())};
    parlune::ui::PadRange range;
    double px(double x) const {
        return plot.left() + (x - range.xMin) / (range.xMax - range.xMin) * plot.width();
    }
    double py(double y) const {
        return plot.top() + plot.height() - 1 -
               (y - range.yMin) / (range.yMax - range.yMin) * plot.height();
    }
};

// ---------------------------------------------------------------- drawing

QFont roboto(double px, bool bold = true, double spacing = 0);
void drawText(QPainter& p, const QRectF& r, int flags, const QString& s, const QFont& f,
              const QColor& c);
// A transparent picture of that size in logical pixels, drawn at that scale:
// it holds w * scale x h * scale pixels and says so (its device pixel
// ratio), so a painter on it draws in logical pixels, twice as finely at 2.
QImage blank(int w, int h, int scale = 1);
// The scale of the picture a painter draws on (1 or 2).
int scaleOf(const QPainter& p);
// The render hints every picture is drawn with.
void begin(QPainter& p);
// A flat rounded shape with a vertical gradient and a thin outline.
void panel(QPainter& p, const QRectF& r, double radius, const QColor& top, const QColor& bottom,
           const QColor& border, double borderWidth = 1.0);

// ---------------------------------------------------------------- glyphs
// Each glyph is drawn in a 24 x 24 unit box scaled to the given rectangle.

using GlyphFn = void (*)(QPainter&, const QRectF&, const QColor&);
void glyphMic(QPainter& painter, const QRectF& box, const QColor& c);
void glyphSpeaker(QPainter& painter, const QRectF& box, const QColor& c);
void glyphHeadset(QPainter& painter, const QRectF& box, const QColor& c);
void glyphQuestion(QPainter& painter, const QRectF& box, const QColor& c);
void glyphSliders(QPainter& painter, const QRectF& box, const QColor& c);
void glyphEnvelope(QPainter& painter, const QRectF& box, const QColor& c);
void glyphShareNodes(QPainter& painter, const QRectF& box, const QColor& c);
void glyphBubble(QPainter& painter, const QRectF& box, const QColor& c);
void glyphPhone(QPainter& painter, const QRectF& box, const QColor& c);
void glyphGamepad(QPainter& painter, const QRectF& box, const QColor& c);
void glyphDots(QPainter& painter, const QRectF& box, const QColor& c);
void glyphStar(QPainter& painter, const QRectF& box, const QColor& c);
void glyphPlay(QPainter& painter, const QRectF& box, const QColor& c);
void glyphDownload(QPainter& painter, const QRectF& box, const QColor& c);
// dir: 0 down, 1 right, 2 left, 3 up.
void glyphChevron(QPainter& painter, const QRectF& box, const QColor& c, int dir, double w = 2.4);
void glyphCross(QPainter& painter, const QRectF& box, const QColor& c, double w);
void glyphHuman(QPainter& painter, const QRectF& box, const QColor& c);
void glyphCartoon(QPainter& painter, const QRectF& box, const QColor& c, const QColor& eyes);
// Sound bars, tall in the middle: the program's mark.
void glyphWave(QPainter& painter, const QRectF& box, const QColor& c, double w);
// Level bars rising left to right: an audio device, input or output.
void glyphBars(QPainter& painter, const QRectF& box, const QColor& c);

// ---------------------------------------------------------------- pictures

// A painter draws in logical pixels on a picture of the given logical size,
// whatever the scale it is drawn at.
using Painter = std::function<void(QPainter&, const QSize&)>;
// Every picture's painter by file name; the pictures' parts register theirs.
std::map<QString, Painter>& painters();
// The list entry of that name, or nullptr.
const Picture* findPicture(const QString& name);
// The picture as the bundle holds it at that scale (1, or 2 for its @2x
// twin), drawn once; a name without both a painter and a list entry ends
// the program.
const QImage& picture(const QString& name, int scale = 1);
// Draws a picture at its logical size, at the scale of the painter's picture.
void put(QPainter& p, const QString& name, const QPoint& at);

}  // namespace parlune::assets::paint
