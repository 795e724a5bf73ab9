// The window's layout and palette, the one table of them: every widget's
// rectangle by the form's object name (x, y, width, height in window pixels,
// as the form places it), the window's size, the few regions and points that
// are not a widget's (the title strip, the preset slots as the running
// window lays them out, the points a driver clicks) and the named colours the
// style sheets and the pictures share. The form keeps the same rectangles for
// Qt Designer; the window's tests hold the two together.
// Constant data and pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace parlune::ui::layout {

struct Point {
    int x, y;
};

struct Rect {
    int x, y, w, h;
    // One past the last column and row, as the widget's size counts them.
    constexpr int right() const { return x + w; }
    constexpr int bottom() const { return y + h; }
    constexpr Point centre() const { return {x + w / 2, y + h / 2}; }
    constexpr bool contains(Point p) const {
        return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
    }
};

struct Widget {
    std::string_view name;
    Rect rect;
};

inline constexpr int kWindowWidth = 1098;
inline constexpr int kWindowHeight = 727;

// Every widget on the window's central widget, bottom of the form first.
inline constexpr Widget kWidgets[] = {
    {"feedbackWarningLabel", {0, 10, 410, 340}},
    {"matrixLabel", {402, 114, 497, 357}},
    {"customPlot", {405, 118, 414, 349}},
    {"formant", {363, 280, 45, 27}},
    {"pitch", {590, 90, 41, 31}},
    {"dspButton", {337, 48, 191, 27}},
    {"echoButton", {936, 150, 144, 42}},
    {"reverbButton", {936, 200, 144, 42}},
    {"chorusButton", {936, 250, 144, 42}},
    {"distortionButton", {936, 300, 144, 42}},
    {"tremoloButton", {936, 350, 144, 42}},
    {"noiseButton", {936, 400, 144, 42}},
    {"voiceMuteButton", {936, 450, 144, 42}},
    {"toggleHuman", {820, 114, 71, 77}},
    {"toggleCartoon", {820, 190, 71, 77}},
    {"presetsTab", {39, 90, 84, 43}},
    {"favoritesTab", {123, 90, 84, 43}},
    {"soundsTab", {207, 90, 83, 43}},
    {"presetSlots", {38, 150, 251, 441}},
    {"favoriteSlots", {38, 150, 251, 441}},
    {"soundSlots", {38, 150, 251, 441}},
    {"presetsList", {40, 150, 251, 441}},
    {"favoritesList", {40, 150, 251, 441}},
    {"label_2", {80, 590, 161, 41}},
    {"savePresetButton", {139, 596, 150, 34}},
    {"inputCombo", {1090, 630, 252, 43}},
    {"outputCombo", {1090, 630, 252, 43}},
    {"InputList", {420, 610, 252, 43}},
    {"OutputList", {750, 610, 252, 43}},
    {"recordButton", {570, 466, 85, 84}},
    {"saveWavButton", {510, 479, 59, 62}},
    {"playButton", {656, 479, 59, 62}},
    {"muteButton", {890, 520, 127, 27}},
    {"twitterButton", {25, 663, 37, 37}},
    {"facebookButton", {62, 663, 36, 37}},
    {"emailButton", {98, 663, 36, 37}},
    {"helpButton", {150, 663, 27, 37}},
    {"setupButton", {190, 663, 28, 37}},
    {"soundSettingsButton", {230, 663, 34, 37}},
    {"websiteButton", {950, 690, 141, 31}},
    {"minimizeButton", {1038, 16, 20, 15}},
    {"closeButton", {1067, 16, 16, 15}},
    {"backdrop", {0, 0, kWindowWidth, kWindowHeight}},
    {"label", {10, 10, 47, 13}},
    {"warpText", {10, 30, 21, 16}},
    {"helpLabel", {0, 0, kWindowWidth, kWindowHeight}},
    {"prevSlideButton", {24, 340, 48, 48}},
    {"nextSlideButton", {1026, 340, 48, 48}},
    {"closeHelpButton", {1042, 52, 32, 32}},
};

// The rectangle of the widget of that name; a name the table lacks is a
// programming error (a compile error where the call is constant).
constexpr Rect rect(std::string_view name) {
    for (const Widget& widget : kWidgets)
        if (widget.name == name) return widget.rect;
    throw std::out_of_range("the window's layout has no widget of that name");
}

// The title strip across the top: the drag area left of the minimize button.
inline constexpr int kTitleStripBottom = 43;
inline constexpr Rect kDragStrip{0, 0, rect("minimizeButton").x, kTitleStripBottom};

// Where the setup menu opens, in window pixels.
inline constexpr Point kSetupMenuAt{600, 340};

// The preset and favorite slots as the button box lays them out: one every
// kSlotPitch pixels from the box's top, each kSlotHeight tall, of which the
// bottom kSlotBottomMargin pixels take no click.
inline constexpr int kSlotPitch = 56;
inline constexpr int kSlotHeight = 50;
inline constexpr int kSlotBottomMargin = 8;

// Points a driver clicks: the middle of a widget, or of a slot's clickable part.
constexpr Point slotClick(int index) {
    constexpr Rect box = rect("presetSlots");
    return {box.centre().x, box.y + index * kSlotPitch + (kSlotHeight - kSlotBottomMargin) / 2};
}
inline constexpr Point kCloseClick = rect("closeButton").centre();
inline constexpr Point kHumanModeClick = rect("toggleHuman").centre();

}  // namespace parlune::ui::layout

// The colours as 0xRRGGBB, by the part of the window that wears them.
namespace parlune::ui::palette {

inline constexpr std::uint32_t kDeep = 0x14172f;       // window edges, the setup menu
inline constexpr std::uint32_t kNavy = 0x28365f;       // panels, the device menus
inline constexpr std::uint32_t kTeal = 0x50a0ad;       // active borders, device texts
inline constexpr std::uint32_t kLightTeal = 0x67d2dd;  // hover, selection
inline constexpr std::uint32_t kCartoon = 0x159d8c;    // the cartoon mode
inline constexpr std::uint32_t kHuman = 0x3c5d8e;      // the human mode
inline constexpr std::uint32_t kField = 0x231f20;      // the number fields' background
inline constexpr std::uint32_t kText = 0xe6e7e8;
inline constexpr std::uint32_t kMuted = 0x808184;
inline constexpr std::uint32_t kVersionGrey = 0xaaaa7f;  // the version and warp labels
inline constexpr std::uint32_t kWhite = 0xffffff;
inline constexpr std::uint32_t kPanel = 0x1b2242;   // between deep and navy
inline constexpr std::uint32_t kEdge = 0x34416d;    // thin outlines on navy
inline constexpr std::uint32_t kRecord = 0xe0565b;  // the one warm accent: recording
// The favorite name dialog.
inline constexpr std::uint32_t kDialogTop = 0x2e394f;
inline constexpr std::uint32_t kDialogBottom = 0x222a48;
inline constexpr std::uint32_t kDialogBorder = 0x101226;
inline constexpr std::uint32_t kDialogButton = 0x34477b;
inline constexpr std::uint32_t kDialogButtonBorder = 0x364b83;
inline constexpr std::uint32_t kDialogButtonText = 0x60c8d4;
inline constexpr std::uint32_t kDialogField = 0x171e34;
inline constexpr std::uint32_t kDialogFieldBorder = 0x3f4862;

struct Colour {
    std::string_view name;
    std::uint32_t rgb;
};

inline constexpr Colour kColours[] = {
    {"deep", kDeep},
    {"navy", kNavy},
    {"teal", kTeal},
    {"lightTeal", kLightTeal},
    {"cartoon", kCartoon},
    {"human", kHuman},
    {"field", kField},
    {"text", kText},
    {"muted", kMuted},
    {"versionGrey", kVersionGrey},
    {"white", kWhite},
    {"panel", kPanel},
    {"edge", kEdge},
    {"record", kRecord},
    {"dialogTop", kDialogTop},
    {"dialogBottom", kDialogBottom},
    {"dialogBorder", kDialogBorder},
    {"dialogButton", kDialogButton},
    {"dialogButtonBorder", kDialogButtonBorder},
    {"dialogButtonText", kDialogButtonText},
    {"dialogField", kDialogField},
    {"dialogFieldBorder", kDialogFieldBorder},
};

constexpr int red(std::uint32_t rgb) { return static_cast<int>((rgb >> 16) & 0xff); }
constexpr int green(std::uint32_t rgb) { return static_cast<int>((rgb >> 8) & 0xff); }
constexpr int blue(std::uint32_t rgb) { return static_cast<int>(rgb & 0xff); }

// A colour as a style sheet writes it: "#50a0ad".
struct CssColour {
    char text[8];
};
constexpr CssColour css(std::uint32_t rgb) {
    constexpr char kDigits[] = "0123456789abcdef";
    CssColour out{};
    out.text[0] = '#';
    for (int i = 0; i < 6; ++i) out.text[1 + i] = kDigits[(rgb >> (20 - 4 * i)) & 0xf];
    return out;
}

}  // namespace parlune::ui::palette
