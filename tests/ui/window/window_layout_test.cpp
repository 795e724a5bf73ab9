// The form and the layout table of ui/core agree, so the pictures, the style
// sheets and the drivers' clicks, which read the table, fit the window the
// form builds: every widget of the form sits where the table says and every
// rectangle of the table has its widget; the slots lie where the drivers
// click them; every colour a style sheet names is one of the palette's.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

#include "tests/ui/window/window_fixture.h"
#include "ui/core/window_layout.h"

namespace parlune::ui {
namespace {

QRect toQRect(const layout::Rect& r) { return QRect(r.x, r.y, r.w, r.h); }

TEST_F(MainWindowTest, EveryWidgetOfTheFormSitsWhereTheLayoutTableSays) {
    MainWindow window(loggingServices());
    EXPECT_EQ(window.size(), QSize(layout::kWindowWidth, layout::kWindowHeight));
    std::set<std::string> inForm;
    for (QObject* object : window.centralWidget()->children()) {
        auto* widget = qobject_cast<QWidget*>(object);
        if (!widget) continue;
        const std::string name = widget->objectName().toStdString();
        inForm.insert(name);
        bool inTable = false;
        for (const layout::Widget& entry : layout::kWidgets)
            if (entry.name == name) {
                inTable = true;
                EXPECT_EQ(widget->geometry(), toQRect(entry.rect)) << name;
            }
        EXPECT_TRUE(inTable) << "the layout table lacks " << name;
    }
    for (const layout::Widget& entry : layout::kWidgets)
        EXPECT_EQ(inForm.count(std::string(entry.name)), 1u)
            << "the form lacks " << std::string(entry.name);
}

// The drivers double-click a slot at its click point: it must fall inside the
// slot's part that takes a click, however the button box lays the slots out.
TEST_F(MainWindowTest, TheSlotsLieWhereTheDriversClickThem) {
    MainWindow window(loggingServices());
    window.show();
    const QList<QAbstractButton*> slotButtons =
        child<QDialogButtonBox>(window, "presetSlots")->buttons();
    ASSERT_EQ(slotButtons.size(), 8);
    for (int index = 0; index < slotButtons.size(); ++index) {
        const QRect where(slotButtons[index]->mapTo(&window, QPoint(0, 0)),
                          slotButtons[index]->size());
        const layout::Point click = layout::slotClick(index);
        EXPECT_EQ(where.top(), layout::rect("presetSlots").y + index * layout::kSlotPitch) << index;
        EXPECT_LE(where.height(), layout::kSlotHeight) << index;
        EXPECT_TRUE(where.adjusted(0, 0, 0, -layout::kSlotBottomMargin).contains(click.x, click.y))
            << index << ": " << click.x << "," << click.y;
    }
    // The close button takes its click point.
    EXPECT_TRUE(child<QWidget>(window, "closeButton")
                    ->geometry()
                    .contains(layout::kCloseClick.x, layout::kCloseClick.y));
}

// Colours written as #rrggbb, rgb(r, g, b) or rgba(r, g, b, a).
std::vector<std::uint32_t> coloursIn(const QString& styleSheet) {
    static const QRegularExpression hex(QStringLiteral("#([0-9a-fA-F]{6})\\b"));
    static const QRegularExpression rgb(
        QStringLiteral("rgba?\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)"));
    std::vector<std::uint32_t> out;
    for (auto it = hex.globalMatch(styleSheet); it.hasNext();)
        out.push_back(it.next().captured(1).toUInt(nullptr, 16));
    for (auto it = rgb.globalMatch(styleSheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.push_back(m.captured(1).toUInt() << 16 | m.captured(2).toUInt() << 8 |
                      m.captured(3).toUInt());
    }
    return out;
}

TEST_F(MainWindowTest, EveryColourOfTheStyleSheetsIsThePalettes) {
    MainWindow window(loggingServices());
    std::set<std::uint32_t> palette;
    for (const palette::Colour& colour : palette::kColours) palette.insert(colour.rgb);
    int seen = 0;
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets << &window;
    for (const QWidget* widget : widgets)
        for (std::uint32_t colour : coloursIn(widget->styleSheet())) {
            ++seen;
            EXPECT_EQ(palette.count(colour), 1u)
                << widget->objectName().toStdString() << " wears " << palette::css(colour).text
                << ", which the palette lacks";
        }
    // The form's sheets, the menus', the dialog's and the fields'.
    EXPECT_GT(seen, 30);
}

TEST(PaletteTest, WritesColoursAsStyleSheetsDo) {
    EXPECT_STREQ(palette::css(palette::kTeal).text, "#50a0ad");
    EXPECT_STREQ(palette::css(0x000000).text, "#000000");
    EXPECT_STREQ(palette::css(palette::kWhite).text, "#ffffff");
    std::set<std::string> names;
    std::set<std::uint32_t> values;
    for (const palette::Colour& colour : palette::kColours) {
        names.insert(std::string(colour.name));
        values.insert(colour.rgb);
    }
    EXPECT_EQ(names.size(), std::size(palette::kColours));
    EXPECT_EQ(values.size(), std::size(palette::kColours)) << "two names for one colour";
}

}  // namespace
}  // namespace parlune::ui
