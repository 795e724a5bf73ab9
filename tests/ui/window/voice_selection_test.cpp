// The voice selection controls of the window, offscreen with the routing and
// the engine runs replaced by hooks: the pad, the presets, the favorites, the
// effect switches, the recording controls and the device menus.
#include <QAbstractButton>
#include <QAction>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QValidator>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "tests/ui/window/window_fixture.h"
#include "ui/core/favorites_file.h"
#include "ui/core/window_layout.h"

namespace parlune::ui {

using settings::properties;
using settings::PropertyStore;
namespace prop = settings::prop;
namespace {

// Drives one MainWindow through widgets found by object name, with synthetic events sent straight
// to them. Every check reads either the widget state or the shared property store from
// properties(). Each test body gets its window through Shown, so the startup log is already
// cleared when the test's own steps begin.
class VoiceSelectionTest : public MainWindowTest {
protected:
    // All pad conversions go through this widget's axes. A result from pixelOf therefore depends
    // on the ranges the current mode has set at the moment of the call.
    static QCustomPlot* plot(MainWindow& w) { return child<QCustomPlot>(w, "customPlot"); }
    // Returns the field's formatted text, such as "1.00", not the stored property. A check can
    // then see rounding that the property does not show.
    static QString text(MainWindow& w, const char* field) {
        return child<QLineEdit>(w, field)->text();
    }

    // A mouse event on the pad at a point given in pad coordinates (or a pixel).
    static void padEvent(MainWindow& w, QEvent::Type type, QPoint pixel,
                         Qt::MouseButton button = Qt::LeftButton) {
        // The event goes to the plot directly rather than through the window system, so it needs
        // no real pointer and works offscreen.
        QCustomPlot* p = plot(w);
        // A release reports no held buttons, as a real one does. For a press or a move the button
        // stays held, which is what makes a move count as a drag. In the right-press case the held
        // mask is therefore the right button.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        // The global position is mapped from the plot, so handlers that read either position see
        // the same point.
        QMouseEvent event(type, pixel, p->mapToGlobal(pixel), button, held, Qt::NoModifier);
        QApplication::sendEvent(p, &event);
    }
    // Maps a pad coordinate to a widget pixel through both axes and rounds it. A press can
    // therefore land up to half a pixel away from the point asked for, which is why press cases
    // compare within kPixel and not exactly.
    static QPoint pixelOf(MainWindow& w, double x, double y) {
        return QPoint(qRound(plot(w)->xAxis->coordToPixel(x)),
                      qRound(plot(w)->yAxis->coordToPixel(y)));
    }

    // Imitates a finished edit. setText clears the modified flag, so the flag is set again by
    // hand; without it the window would treat the editingFinished signal as a field that was left
    // untouched.
    static void typeInto(MainWindow& w, const char* field, const QString& value) {
        QLineEdit* edit = child<QLineEdit>(w, field);
        edit->setText(value);
        // The "leaving the field without typing" case relies on this flag. The window's own
        // refresh of the text clears it again, so a second editingFinished carries no new value.
        edit->setModified(true);  // as typing leaves it
        emit edit->editingFinished();
    }

    // The list comes back in the box's own order. The preset table and the favorite indices below
    // both rely on that order matching the slots, with index 6 being ROBOT.
    static QList<QAbstractButton*> slotButtons(MainWindow& w, const char* box) {
        return child<QDialogButtonBox>(w, box)->buttons();
    }

    // A double click as the window's filter sees it, `dy` pixels below the
    // button's top edge.
    static void doubleClick(MainWindow& w, QAbstractButton* button, int dy = 10) {
        // The slot is checked first, as the first click of a real double click would check it.
        // Only the second half of the gesture is then sent as an event.
        button->setChecked(true);
        // x is fixed at 20 pixels, and dy chooses the height inside the button. A dy within the
        // bottom 8 pixels is expected to apply nothing.
        const QPoint local(20, dy);
        // Sent to the button itself; the window is expected to see the event through its filter on
        // the button and not through the button's own handler.
        QMouseEvent event(QEvent::MouseButtonDblClick, local, button->mapToGlobal(local),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
        (void)w;
    }

    // QAbstractButton::click emits clicked and toggles a checkable button, just as a full press
    // and release would.
    static void click(MainWindow& w, const char* name) { child<QPushButton>(w, name)->click(); }

    // A window on screen, so the slot boxes have laid out their buttons.
    struct Shown {
        // Defaults to loggingServices, so every hook call and box is noted in the log. A test that
        // needs a different hook builds its services first and passes them in.
        explicit Shown(WindowServices services = loggingServices()) : window(std::move(services)) {
            // Showing the window lets the slot boxes lay out their buttons. Button heights and
            // positions, which doubleClick's dy relies on, exist only after this.
            window.show();
            // Runs the work queued during construction and showing, so it does not land in the
            // middle of a test's own steps.
            QCoreApplication::processEvents();
            // Drops the startup log lines, so later takeLog filters see only what the test itself
            // caused.
            takeLog();
        }
        // Destroyed when the Shown goes out of scope. A loop that declares a Shown per case
        // therefore starts each case on a fresh window.
        MainWindow window;
    };
};

// --- The pad -------------------------------------------------------------

TEST_F(VoiceSelectionTest, StartPointIsAppliedSoCursorFieldsAndPropertiesAgree) {
    // With no services passed in, the window opens in the default cartoon mode, whose y range is
    // -0.5 to 2.5.
    Shown s;
    // The start point is (1.0, 1.5), shown in two decimals. Its formant value is also written to
    // the property store, so the fields and the store agree from the first frame.
    EXPECT_EQ(text(s.window, "pitch"), QStringLiteral("1.00"));
    EXPECT_EQ(text(s.window, "formant"), QStringLiteral("1.50"));
    EXPECT_EQ(properties().get(prop::formant), 1.5);
    // A pad x of 1.0 lies right of the 0.86 turn checked below, so the warp label starts at "Log".
    EXPECT_EQ(child<QLabel>(s.window, "warpText")->text(), QStringLiteral("Log"));
    EXPECT_EQ(plot(s.window)->yAxis->range().lower, -0.5);
    EXPECT_EQ(plot(s.window)->yAxis->range().upper, 2.5);
}

// Each case starts in the mode given, then acts on the pad or its fields.
TEST_F(VoiceSelectionTest, PadCases) {
    // One pad scenario. It gives the mode to start in, what to do, and the expected pitch and
    // formant in the store and as shown in the fields.
    struct Case {
        const char* name;
        bool human;
        std::function<void(MainWindow&)> act;
        double pitch, formant;
        const char* pitchText;
        const char* formantText;
        // Exact unless overridden. Cases that press at a rounded pixel pass kPixel instead.
        double within = 1e-12;  // a press lands on a pixel of the pad
    };
    using W = MainWindow;
    // The tolerance for a press. It is one hundredth of a pad unit, meant to cover the rounding
    // that pixelOf does.
    constexpr double kPixel = 0.01;
    // The expected pitches fit pitch = (x + 1) / 2 for a pad x. A press at 0.7 gives 0.85, and a
    // typed 0.5 gives 0.75.
    const std::vector<Case> cases = {
        {"press at 0.7 gives pitch 0.85", false,
         [](W& w) {
             // A press and a release at one point, with no move between them, is enough to set the
             // point.
             padEvent(w, QEvent::MouseButtonPress, pixelOf(w, 0.7, 1.0));
             padEvent(w, QEvent::MouseButtonRelease, pixelOf(w, 0.7, 1.0));
         },
         0.85, 1.0, "0.85", "1.00", kPixel},
        {"drag beyond the top right stays on the edge", false,
         [](W& w) {
             // The press starts inside the pad, and the move and the release then go far past its
             // top right corner.
             padEvent(w, QEvent::MouseButtonPress, pixelOf(w, 1.4, 1.0));
             padEvent(w, QEvent::MouseMove, pixelOf(w, 2.5, 4.0));
             // The release lies further out than the move. Both are expected to clamp to the same
             // corner, pitch 1.7 and formant 2.5.
             padEvent(w, QEvent::MouseButtonRelease, pixelOf(w, 3.0, 5.0));
         },
         1.7, 2.5, "1.70", "2.50"},
        {"drag beyond the bottom left in human mode", true,
         [](W& w) {
             // Starts in human mode, where the lowest formant is 0.8. A drag out past the bottom
             // left is expected to clamp to pitch 0.65 and formant 0.8.
             padEvent(w, QEvent::MouseButtonPress, pixelOf(w, 1.0, 1.0));
             padEvent(w, QEvent::MouseMove, pixelOf(w, -1.0, 0.0));
             padEvent(w, QEvent::MouseButtonRelease, pixelOf(w, -1.0, 0.0));
         },
         0.65, 0.8, "0.65", "0.80"},
        {"typed formant 0.0 in cartoon mode becomes 0.1", false,
         [](W& w) { typeInto(w, "formant", QStringLiteral("0")); }, 1.0, 0.1, "1.00", "0.10"},
        {"typed formant 0.0 in human mode is off its range: the point stays", true,
         [](W& w) { typeInto(w, "formant", QStringLiteral("0")); }, 1.0, 1.0, "1.00", "1.00"},
        {"a negative formant is written whole, shown in four characters", false,
         [](W& w) { typeInto(w, "formant", QStringLiteral("-.25")); }, 1.0, -0.25, "1.00", "-0.2"},
        {"typed pitch 0.5 is the pad coordinate", false,
         [](W& w) { typeInto(w, "pitch", QStringLiteral("0.5")); }, 0.75, 1.5, "0.75", "1.50"},
        {"typed text that is no number leaves the point", false,
         [](W& w) { typeInto(w, "pitch", QStringLiteral("ab")); }, 1.0, 1.5, "1.00", "1.50"},
        {"leaving the pitch field without typing keeps the point", false,
         [](W& w) {
             // The window rewrites the field to 0.85, which also clears its modified flag.
             typeInto(w, "pitch", QStringLiteral("0.7"));  // shows 0.85
             // Emitted with the flag clear, so the shown 0.85 must not be read back as a pad x. If
             // it were, pitch would move to (0.85 + 1) / 2 = 0.925.
             emit child<QLineEdit>(w, "pitch")->editingFinished();
         },
         0.85, 1.5, "0.85", "1.50"},
        {"a right press does nothing", false,
         [](W& w) {
             // The right-button press and move change nothing. The loop also checks that they
             // leave no drag open and no override cursor set.
             padEvent(w, QEvent::MouseButtonPress, pixelOf(w, 0.5, 0.0), Qt::RightButton);
             padEvent(w, QEvent::MouseMove, pixelOf(w, 0.6, 0.0), Qt::RightButton);
         },
         1.0, 1.5, "1.00", "1.50"},
    };
    // Each case builds a fresh window, so no case inherits the point, the mode or a drag from the
    // one before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shown s;
        if (c.human) {
            // Switches to human mode and then types the human middle, 1.0. This gives human cases
            // a known height, as the mode switch alone would remap the cartoon 1.5.
            click(s.window, "toggleHuman");
            typeInto(s.window, "formant", QStringLiteral("1.0"));
        }
        c.act(s.window);
        // Checks the store and the fields together, since the pad can move one without the other.
        EXPECT_NEAR(properties().get(prop::pitch), c.pitch, c.within);
        EXPECT_NEAR(properties().get(prop::formant), c.formant, c.within);
        EXPECT_EQ(text(s.window, "pitch"), QString::fromLatin1(c.pitchText));
        EXPECT_EQ(text(s.window, "formant"), QString::fromLatin1(c.formantText));
        // Every case, the right press included, must end with no drag open and the pointer
        // restored.
        EXPECT_FALSE(s.window.padDragging());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// A press away from the cursor picture jumps the point there and blanks the pointer until release.
// A press on the picture grabs it where it is and keeps the pointer visible.
TEST_F(VoiceSelectionTest, PressOnEmptySpaceHidesThePointerPressOnTheCursorDoesNotJump) {
    Shown s;
    padEvent(s.window, QEvent::MouseButtonPress, pixelOf(s.window, 0.5, 0.5));
    // Asserted first because the next line dereferences the override cursor.
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BlankCursor);
    EXPECT_NEAR(s.window.padX(), 0.5, 0.01);
    padEvent(s.window, QEvent::MouseButtonRelease, pixelOf(s.window, 0.5, 0.5));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // The cursor picture's centre: picked up where it is, pointer kept.
    const double x = s.window.padX(), y = s.window.padY();
    // The pixel is rounded, yet the check below is exact. Grabbing the picture must not move the
    // point by the half-pixel difference.
    padEvent(s.window, QEvent::MouseButtonPress, pixelOf(s.window, x, y));
    EXPECT_TRUE(s.window.padDragging());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(s.window.padX(), x);
    EXPECT_EQ(s.window.padY(), y);
    // After the grab, a move carries the point to where the pointer is.
    padEvent(s.window, QEvent::MouseMove, pixelOf(s.window, 1.2, 2.0));
    EXPECT_NEAR(s.window.padX(), 1.2, 0.01);
    padEvent(s.window, QEvent::MouseButtonRelease, pixelOf(s.window, 1.2, 2.0));
    EXPECT_FALSE(s.window.padDragging());
}

// What the fields take as a person types and presses Return: a number in
// the mode's range moves the point; anything else (the field's validator
// lets it stand until the edit ends) gives way to the value shown before.
TEST_F(VoiceSelectionTest, APadFieldTakesOnlyANumberInRange) {
    // A field's name, the text typed into it, and the pad point expected after Return.
    struct Case {
        const char* field;
        const char* typed;
        double x, y;  // the point afterwards
    };
    // The first nine leave the start point (1.0, 1.5). "9" is past the pitch range, "2.6" is above
    // the cartoon top of 2.5, and the others are no plain decimal number. The last two move the
    // point: pitch 1.3 becomes pad x 1.3, and formant -0.5 becomes y -0.5.
    const Case cases[] = {
        {"pitch", "nan", 1.0, 1.5}, {"pitch", "abc", 1.0, 1.5},    {"pitch", "", 1.0, 1.5},
        {"pitch", "1,3", 1.0, 1.5}, {"pitch", "1e3", 1.0, 1.5},    {"pitch", "9", 1.0, 1.5},
        {"pitch", "-", 1.0, 1.5},   {"formant", "inf", 1.0, 1.5},  {"formant", "2.6", 1.0, 1.5},
        {"pitch", "1.3", 1.3, 1.5}, {"formant", "-.5", 1.0, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        Shown s;
        QLineEdit* field = child<QLineEdit>(s.window, c.field);
        const QString before = field->text();
        // Focus and a real Return key press, so the field goes through the same path as typing,
        // validator included, rather than having editingFinished emitted by hand.
        field->setFocus();
        // setText does not go through the validator, so refused texts such as "abc" reach the
        // field here.
        field->setText(QString::fromLatin1(c.typed));
        field->setModified(true);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(field, &enter);
        EXPECT_DOUBLE_EQ(s.window.padX(), c.x);
        EXPECT_DOUBLE_EQ(s.window.padY(), c.y);
        // Only the refused cases are checked against the old text; an accepted value is shown
        // reformatted.
        if (c.x == 1.0 && c.y == 1.5) {
            EXPECT_EQ(field->text(), before);
        }
        // The validator refuses the keys that can make no number.
        QString typed = QString::fromLatin1(c.typed);
        int at = 0;
        // Only texts with a letter or a comma are required to be Invalid. "9", "-" and the empty
        // text can start a valid number, so the validator may call them Intermediate.
        if (typed.contains(QRegularExpression("[a-z,]"))) {
            EXPECT_EQ(field->validator()->validate(typed, at), QValidator::Invalid);
        }
    }
}

// The warp must switch on the first pixel whose coordinate is 0.86 or more: 1 ("Sig") left of it,
// 3 ("Log") from it on.
TEST_F(VoiceSelectionTest, WarpTurnsAtPadX086) {
    Shown s;
    QCustomPlot* p = plot(s.window);
    // The last pixel left of 0.86 and the first at or right of it.
    int pixel = 0;
    while (p->xAxis->pixelToCoord(pixel + 1) < 0.86) ++pixel;
    // The height is the same for the press and the move, so only x changes between the two checks.
    const int y = pixelOf(s.window, 1.0, 1.0).y();
    // The loop stops when pixel + 1 is the first pixel at or past 0.86, so this press lands just
    // short of the turn.
    padEvent(s.window, QEvent::MouseButtonPress, QPoint(pixel, y));
    EXPECT_EQ(properties().get(prop::warp), 1);
    EXPECT_EQ(child<QLabel>(s.window, "warpText")->text(), QStringLiteral("Sig"));
    // A move by one pixel crosses the turn, so the warp changes during the drag and not only on a
    // press.
    padEvent(s.window, QEvent::MouseMove, QPoint(pixel + 1, y));
    EXPECT_EQ(properties().get(prop::warp), 3);
    EXPECT_EQ(child<QLabel>(s.window, "warpText")->text(), QStringLiteral("Log"));
    // Released so that no drag or override cursor is left behind when the window is destroyed.
    padEvent(s.window, QEvent::MouseButtonRelease, QPoint(pixel + 1, y));
}

// A mode button remaps the pad height only if the mode really changes. It also records which
// button was pressed last, apart from any mode a preset sets.
TEST_F(VoiceSelectionTest, ModeSwitchRemapsTheHeightOnlyWhenTheModeChanges) {
    Shown s;
    click(s.window, "toggleHuman");
    // 1.0 is the human middle, and switching modes maps middle to middle. The padY check after the
    // switch to cartoon expects 1.0 again.
    typeInto(s.window, "formant", QStringLiteral("1.0"));  // the human middle
    EXPECT_FALSE(properties().get(prop::isCartoonMorph));
    // The human y range starts at 0.8; the preset checks below show that it ends at 1.2.
    EXPECT_EQ(plot(s.window)->yAxis->range().lower, 0.8);
    EXPECT_FALSE(s.window.toggledCartoon());

    click(s.window, "toggleCartoon");
    EXPECT_TRUE(properties().get(prop::isCartoonMorph));
    EXPECT_TRUE(s.window.toggledCartoon());
    EXPECT_NEAR(s.window.padY(), 1.0, 1e-12);  // the cartoon middle
    EXPECT_EQ(plot(s.window)->yAxis->range().upper, 2.5);
    // The mode colour reaches the fields' style sheets, so it is checked as text inside the sheet.
    EXPECT_TRUE(child<QLineEdit>(s.window, "pitch")
                    ->styleSheet()
                    .contains(palette::css(palette::kCartoon).text));

    // Sets the cartoon top, 2.5, so the switch back shows where the top maps to.
    typeInto(s.window, "formant", QStringLiteral("2.5"));
    // Already cartoon, so the click leaves padY at 2.5 rather than remapping it again.
    click(s.window, "toggleCartoon");  // already cartoon: no remap
    EXPECT_NEAR(s.window.padY(), 2.5, 1e-12);
    // The cartoon top of 2.5 maps to the human top of 1.2, in the pad and in the formant property
    // alike.
    click(s.window, "toggleHuman");
    EXPECT_NEAR(s.window.padY(), 1.2, 1e-12);
    EXPECT_NEAR(properties().get(prop::formant), 1.2, 1e-12);
    EXPECT_TRUE(child<QLineEdit>(s.window, "formant")
                    ->styleSheet()
                    .contains(palette::css(palette::kHuman).text));
}

// --- Presets -------------------------------------------------------------

TEST_F(VoiceSelectionTest, EachPresetAppliesItsVoice) {
    // One preset: its button text, the mode it sets, pitch, formant, warp, and how the fields show
    // them.
    struct Case {
        const char* name;
        bool cartoon;
        double pitch, formant;
        int warp;
        const char* pitchText;
        const char* formantText;
    };
    // The rows follow the button order in presetSlots. JOHN shows how two decimals display 0.835:
    // as "0.83".
    const Case cases[] = {
        {"DAVID", false, 0.85, 0.85, 1, "0.85", "0.85"},
        {"JOHN", false, 0.835, 1.07, 1, "0.83", "1.07"},
        {"ALICE", false, 1.4, 1.15, 3, "1.40", "1.15"},
        {"EMILY", false, 1.5, 0.9, 3, "1.50", "0.90"},
        {"GOBLIN", true, 1.4, 0.75, 3, "1.40", "0.75"},
        {"MEERKAT", true, 1.67, 0.1, 3, "1.67", "0.10"},
        {"ROBOT", true, 0.85, 2.0, 1, "0.85", "2.00"},
        {"ALIEN", true, 0.9, 0.4, 1, "0.90", "0.40"},
    };
    // One window serves all eight presets, so each preset is applied over whatever the one before
    // it left.
    Shown s;
    const QList<QAbstractButton*> buttons = slotButtons(s.window, "presetSlots");
    ASSERT_EQ(buttons.size(), 8);
    for (int i = 0; i < 8; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Start from the other mode, so the mode change shows.
        click(s.window, c.cartoon ? "toggleHuman" : "toggleCartoon");
        EXPECT_EQ(buttons[i]->text(), QString::fromLatin1(c.name));
        // A preset is applied by a double click; a single check of the slot applies nothing.
        doubleClick(s.window, buttons[i]);
        EXPECT_EQ(properties().get(prop::isCartoonMorph), c.cartoon);
        EXPECT_NEAR(properties().get(prop::pitch), c.pitch, 1e-12);
        EXPECT_NEAR(properties().get(prop::formant), c.formant, 1e-12);
        EXPECT_EQ(properties().get(prop::warp), c.warp);
        EXPECT_EQ(text(s.window, "pitch"), QString::fromLatin1(c.pitchText));
        EXPECT_EQ(text(s.window, "formant"), QString::fromLatin1(c.formantText));
        EXPECT_EQ(child<QLabel>(s.window, "warpText")->text(),
                  c.warp == 3 ? QStringLiteral("Log") : QStringLiteral("Sig"));
        // The y range follows the preset's mode, whose top is 2.5 for cartoon and 1.2 for human.
        EXPECT_EQ(plot(s.window)->yAxis->range().upper, c.cartoon ? 2.5 : 1.2);
        // Only the preset just applied is teal, so applying one clears the highlight from the
        // rest.
        EXPECT_TRUE(buttons[i]->styleSheet().contains(palette::css(palette::kTeal).text));
        for (int j = 0; j < 8; ++j) {
            if (j == i) continue;
            EXPECT_FALSE(buttons[j]->styleSheet().contains(palette::css(palette::kTeal).text)) << j;
        }
    }
    // The mode buttons' memory is the mode buttons' own.
    EXPECT_FALSE(s.window.toggledCartoon());
}

// Double clicks that land outside a preset's live area, or on a page where presets are hidden,
// leave the voice as it was.
TEST_F(VoiceSelectionTest, DoubleClicksThatMustNotApplyAPreset) {
    Shown s;
    const QList<QAbstractButton*> presets = slotButtons(s.window, "presetSlots");
    // Read once; both refused double clicks below must leave the pitch at this value.
    const double pitchBefore = properties().get(prop::pitch);
    // The bottom 8 pixels of ROBOT do not count, but the click is consumed
    // and the fields are refreshed.
    child<QLineEdit>(s.window, "pitch")->setText(QStringLiteral("x"));
    // height() - 4 lands inside the bottom 8 pixels of ROBOT, index 6.
    doubleClick(s.window, presets[6], presets[6]->height() - 4);
    EXPECT_EQ(properties().get(prop::pitch), pitchBefore);
    EXPECT_EQ(text(s.window, "pitch"), QStringLiteral("1.00"));
    // A refused double click gives no teal highlight either.
    EXPECT_FALSE(presets[6]->styleSheet().contains(palette::css(palette::kTeal).text));

    // On the favorites page a preset button's place applies nothing.
    child<QRadioButton>(s.window, "favoritesTab")->setChecked(true);
    EXPECT_TRUE(child<QWidget>(s.window, "presetSlots")->isHidden());
    EXPECT_FALSE(child<QWidget>(s.window, "savePresetButton")->isHidden());
    EXPECT_TRUE(child<QWidget>(s.window, "label_2")->isHidden());
    doubleClick(s.window, presets[6]);
    EXPECT_EQ(properties().get(prop::pitch), pitchBefore);
    // Switching back hides the favorites box and shows label_2 again.
    child<QRadioButton>(s.window, "presetsTab")->setChecked(true);
    EXPECT_TRUE(child<QWidget>(s.window, "favoriteSlots")->isHidden());
    EXPECT_FALSE(child<QWidget>(s.window, "label_2")->isHidden());
}

// --- Favorites -----------------------------------------------------------

TEST_F(VoiceSelectionTest, FavoritesSaveAndComeBackInTheirMode) {
    // The name that the input dialog is given. While it is empty, the name dialog counts as
    // cancelled.
    std::string typed;
    WindowServices services = loggingServices();
    // Every dialog is logged by title. Dialogs that are not input dialogs, such as the Error box,
    // are accepted at once so that no modal loop runs.
    services.execDialog = [&typed](QDialog& dialog) {
        note(QStringLiteral("hook: dialog ") + dialog.windowTitle());
        auto* input = qobject_cast<QInputDialog*>(&dialog);
        if (!input) return static_cast<int>(QDialog::Accepted);
        if (typed.empty()) return static_cast<int>(QDialog::Rejected);
        input->setTextValue(QString::fromStdString(typed));
        return static_cast<int>(QDialog::Accepted);
    };
    // Removed before the window starts, so startup writes a fresh file of default slots.
    fs::remove(dataFolder() / "favorites.dat");
    Shown s(services);
    const fs::path file = dataFolder() / "favorites.dat";
    const std::string defaults = readAll(file);
    // 640 bytes for the eight slots. The size is the same after saving, so a save rewrites the
    // table in place and does not append.
    ASSERT_EQ(defaults.size(), 640u);

    // No slot checked: the box, and nothing written.
    child<QRadioButton>(s.window, "favoritesTab")->setChecked(true);
    click(s.window, "savePresetButton");
    EXPECT_TRUE(takeLog().contains(QStringLiteral("hook: dialog Error")));
    EXPECT_EQ(readAll(file), defaults);

    // A cancelled name dialog changes nothing.
    slotButtons(s.window, "favoriteSlots")[2]->setChecked(true);
    click(s.window, "savePresetButton");
    EXPECT_TRUE(takeLog().contains(QStringLiteral("hook: dialog Save Favorite")));
    EXPECT_EQ(readAll(file), defaults);
    // The backdrop shown behind the dialog must be hidden again after a cancel.
    EXPECT_TRUE(child<QWidget>(s.window, "backdrop")->isHidden());

    // A cartoon voice after a preset (the mode buttons untouched) into slot 2,
    // a human one into slot 5.
    s.window.updatePresetParams(6);  // ROBOT
    typed = "Robot mine";
    slotButtons(s.window, "favoriteSlots")[2]->setChecked(true);
    click(s.window, "savePresetButton");
    s.window.updatePresetParams(2);  // ALICE
    typed = "Alice mine";
    slotButtons(s.window, "favoriteSlots")[5]->setChecked(true);
    click(s.window, "savePresetButton");

    // Value-initialised, so any bytes the copy does not overwrite are zero.
    favorites::Table stored{};
    const std::string bytes = readAll(file);
    ASSERT_EQ(bytes.size(), 640u);
    // The file is copied as raw bytes into the table so that the check reads the slots exactly as
    // stored.
    std::memcpy(stored.data(), bytes.data(), 640);
    EXPECT_EQ(favorites::nameOf(stored[2]), "Robot mine");
    EXPECT_EQ(stored[2].cartoon, 1);
    // ROBOT's formant of 2.0 is kept as the pad height of the cartoon mode in which it was saved.
    EXPECT_EQ(stored[2].padY, 2.0);
    EXPECT_EQ(favorites::nameOf(stored[5]), "Alice mine");
    EXPECT_EQ(stored[5].cartoon, 0);
    const QList<QAbstractButton*> favs = slotButtons(s.window, "favoriteSlots");
    ASSERT_EQ(favs.size(), 8);
    EXPECT_EQ(favs[2]->text(), QStringLiteral("Robot mine"));
    // A save unchecks every slot, so the next save needs a fresh choice.
    for (QAbstractButton* b : favs) EXPECT_FALSE(b->isChecked());

    // Re-applied from the other mode, each comes back as it was.
    s.window.updatePresetParams(0);  // DAVID, human
    doubleClick(s.window, favs[2]);
    EXPECT_TRUE(properties().get(prop::isCartoonMorph));
    // The stored height 2.0 is used as it stands, with no mapping from human to cartoon, because
    // the favourite carries its own mode.
    EXPECT_EQ(properties().get(prop::formant), 2.0);
    EXPECT_NEAR(properties().get(prop::pitch), 0.85, 1e-12);
    // A favourite takes the teal highlight, and every preset loses it.
    EXPECT_TRUE(favs[2]->styleSheet().contains(palette::css(palette::kTeal).text));
    for (QAbstractButton* b : slotButtons(s.window, "presetSlots"))
        EXPECT_FALSE(b->styleSheet().contains(palette::css(palette::kTeal).text));
    doubleClick(s.window, favs[5]);
    EXPECT_FALSE(properties().get(prop::isCartoonMorph));
    EXPECT_NEAR(properties().get(prop::formant), 1.15, 1e-12);
    EXPECT_NEAR(properties().get(prop::pitch), 1.4, 1e-12);

    // A default slot: human, (1.0, 0.0) held to (1.0, 0.8).
    doubleClick(s.window, favs[0]);
    EXPECT_FALSE(properties().get(prop::isCartoonMorph));
    EXPECT_EQ(properties().get(prop::formant), 0.8);
    EXPECT_EQ(properties().get(prop::pitch), 1.0);
}

TEST_F(VoiceSelectionTest, NameFieldRefusesMoreThan55Bytes) {
    // The field text just after the allowed insert, and after the one that must be refused.
    QString accepted, refused;
    WindowServices services = loggingServices();
    // The hook edits whichever line edit the dialog has, then rejects the dialog, so nothing is
    // saved in this test.
    services.execDialog = [&](QDialog& dialog) {
        auto* field = dialog.findChild<QLineEdit*>();
        if (!field) return static_cast<int>(QDialog::Rejected);
        field->clear();
        // U+00E9 takes two bytes in UTF-8, so 27 of them make 54 bytes, which is within the
        // 55-byte limit.
        field->insert(QString(27, QChar(0x00e9)));  // 54 bytes
        accepted = field->text();
        // A 28th character would make 56 bytes, so the insert is refused and the text must stay at
        // 27 characters.
        field->insert(QStringLiteral("\u00e9"));  // would be 56
        refused = field->text();
        return static_cast<int>(QDialog::Rejected);
    };
    Shown s(services);
    child<QRadioButton>(s.window, "favoritesTab")->setChecked(true);
    slotButtons(s.window, "favoriteSlots")[0]->setChecked(true);
    click(s.window, "savePresetButton");
    EXPECT_EQ(accepted.size(), 27);
    EXPECT_EQ(refused, accepted);
}

// Services whose name dialog is accepted with `typed` (other dialogs only
// logged) and whose boxes are kept in `boxes` as "title / text".
WindowServices namingServices(const QString& typed, QStringList& boxes) {
    // The returned services hold a reference to boxes, so the caller's list must outlive the
    // window built from them.
    WindowServices services = loggingServices();
    // typed is captured by value, so the string may be a temporary.
    services.execDialog = [typed](QDialog& dialog) {
        note(QStringLiteral("hook: dialog ") + dialog.windowTitle());
        auto* input = qobject_cast<QInputDialog*>(&dialog);
        if (!input) return static_cast<int>(QDialog::Accepted);
        input->setTextValue(typed);
        return static_cast<int>(QDialog::Accepted);
    };
    // Boxes are recorded and never shown, so a failure message does not block the run.
    services.messageBox = [&boxes](QMessageBox::Icon, const QString& title, const QString& text) {
        boxes << title + QStringLiteral(" / ") + text;
    };
    return services;
}

// A favorites.dat that cannot be read: the defaults, one box, and the thing
// left as it is through a whole run; the first save keeps it as
// favorites.dat.bad and writes a new favorites.dat.
TEST_F(VoiceSelectionTest, UnreadableFavoritesAreKeptUntilTheFirstSave) {
    // A way to put something unreadable at the favorites path, and a check that it is still
    // exactly that thing.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> unchanged;
    };
    const Case cases[] = {
        {"a folder",
         [](const fs::path& path) {
             // A folder with a file inside. The check for the folder case below also requires that
             // file to survive, so removing the folder outright would fail.
             fs::create_directory(path);
             writeAll(path / "inside", "kept");
         },
         [](const fs::path& path) {
             return fs::is_directory(path) && readAll(path / "inside") == "kept";
         }},
        {"a FIFO", [](const fs::path& path) { mkfifo(path.c_str(), 0600); },
         [](const fs::path& path) { return fs::is_fifo(path); }},
    };
    const fs::path file = dataFolder() / "favorites.dat";
    const fs::path bad = dataFolder() / "favorites.dat.bad";
    // The data folder may not exist yet; the cases create things inside it.
    fs::create_directories(dataFolder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all removes a folder or a FIFO left by the previous case as well as a plain file.
        fs::remove_all(file);
        fs::remove_all(bad);
        c.make(file);
        QStringList boxes;
        {
            // The first window only starts and closes, which shows that reading alone neither
            // replaces nor moves the unreadable thing.
            Shown s(namingServices(QStringLiteral("Mine"), boxes));
            // The load failure is told once, at startup, in a box whose message names the path.
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].startsWith(
                QStringLiteral("Favorites / Your favorites could not be read from %1 (")
                    .arg(QString::fromStdString(file.string()))))
                << boxes[0].toStdString();
            // Reading failed, so slot 3 shows the default name "-".
            EXPECT_EQ(s.window.favoriteName(3), QStringLiteral("-"));
        }
        EXPECT_TRUE(c.unchanged(file));
        // No backup is made while nothing has been saved.
        EXPECT_FALSE(fs::exists(bad));

        boxes.clear();
        // A second run saves to slot 3. Only that save moves the unreadable thing aside.
        Shown s(namingServices(QStringLiteral("Mine"), boxes));
        child<QRadioButton>(s.window, "favoritesTab")->setChecked(true);
        slotButtons(s.window, "favoriteSlots")[3]->setChecked(true);
        click(s.window, "savePresetButton");
        // The one box is the startup one; the save itself gives no box.
        EXPECT_EQ(boxes.size(), 1);  // the start's, no other
        // The old thing is moved to .bad unchanged, with the folder's contents or the FIFO kept
        // intact.
        EXPECT_TRUE(c.unchanged(bad));
        ASSERT_TRUE(fs::is_regular_file(file));
        favorites::Table stored{};
        ASSERT_TRUE(favorites::readFile(file.string(), stored));
        EXPECT_EQ(favorites::nameOf(stored[3]), "Mine");
        // The new file holds the defaults and the one saved slot.
        EXPECT_EQ(favorites::nameOf(stored[2]), "-");
        EXPECT_EQ(slotButtons(s.window, "favoriteSlots")[3]->text(), QStringLiteral("Mine"));
    }
    // Removes the .bad left by the last case so that it does not reach other tests.
    fs::remove_all(bad);
}

TEST_F(VoiceSelectionTest, AFailedSaveIsToldAndTheSlotStaysAsItWas) {
    QStringList boxes;
    Shown s(namingServices(QStringLiteral("New name"), boxes));
    child<QRadioButton>(s.window, "favoritesTab")->setChecked(true);
    const fs::path folder = dataFolder();
    // The data folder is renamed away so that writing the favorites file fails with a known
    // reason.
    const fs::path away = folder.string() + "-away";
    fs::rename(folder, away);
    slotButtons(s.window, "favoriteSlots")[1]->setChecked(true);
    click(s.window, "savePresetButton");
    // Put back before any ASSERT, so a failing check cannot leave the folder missing for the tests
    // that follow.
    fs::rename(away, folder);
    ASSERT_EQ(boxes.size(), 1);
    // The box names the file, the folder and the reason, which is that the folder does not exist.
    EXPECT_EQ(boxes[0], QStringLiteral("Favorite not saved / Your favorite could not be saved: "
                                       "%1/favorites.dat could not be written: the folder %1 does "
                                       "not exist.")
                            .arg(QString::fromStdString(folder.string())));
    // A failed save leaves the slot's name and its button text as they were.
    EXPECT_EQ(s.window.favoriteName(1), QStringLiteral("-"));
    EXPECT_EQ(slotButtons(s.window, "favoriteSlots")[1]->text(), QStringLiteral("-"));

    // With the folder back, the same save goes through.
    slotButtons(s.window, "favoriteSlots")[1]->setChecked(true);
    click(s.window, "savePresetButton");
    // Still one box, so a successful save is not reported.
    EXPECT_EQ(boxes.size(), 1);
    EXPECT_EQ(s.window.favoriteName(1), QStringLiteral("New name"));
}

// A name shows as typed ("&" is no shortcut), a long one ends in an ellipsis
// with the whole name in its tooltip, and a blank one is refused.
TEST_F(VoiceSelectionTest, FavoriteNamesShowAsTypedAndABlankOneIsRefused) {
    // Long enough to be elided, and holding markup that must stay literal text.
    const QString longName = QString(40, QLatin1Char('W')) + QStringLiteral(" <b>end</b>");
    struct Case {
        QString typed;
        QString name;   // the slot's name afterwards
        // The button text expected. A lone ellipsis stands for a check that the text ends in one.
        QString shown;  // the button's text; "…" at the end: elided
        bool refused;
    };
    const Case cases[] = {
        {QStringLiteral("Rock & Roll"), QStringLiteral("Rock & Roll"),
         QStringLiteral("Rock && Roll"), false},
        {longName, longName, QStringLiteral("\u2026"), false},
        {QStringLiteral("   "), QStringLiteral("-"), QStringLiteral("-"), true},
    };
    // Each case uses a fresh window and slot 4, and the favorites file is removed at the end of
    // the loop body so the next case starts from the defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QStringList boxes;
        Shown s(namingServices(c.typed, boxes));
        child<QRadioButton>(s.window, "favoritesTab")->setChecked(true);
        slotButtons(s.window, "favoriteSlots")[4]->setChecked(true);
        // Clears anything logged since Shown, so the Error check below sees only the save.
        takeLog();
        click(s.window, "savePresetButton");
        // Only the blank name gives an Error box.
        EXPECT_EQ(takeLog().contains(QStringLiteral("hook: dialog Error")), c.refused);
        EXPECT_EQ(s.window.favoriteName(4), c.name);
        QAbstractButton* slot = slotButtons(s.window, "favoriteSlots")[4];
        // An elided name is checked loosely, since where the cut falls depends on the font: it
        // must end in the ellipsis and be shorter than the name.
        if (c.shown == QStringLiteral("\u2026")) {
            EXPECT_TRUE(slot->text().endsWith(c.shown)) << slot->text().toStdString();
            EXPECT_LT(slot->text().size(), longName.size());
            // The tooltip holds the whole name in its HTML-escaped form, so the markup in the name
            // is shown as text.
            EXPECT_TRUE(slot->toolTip().contains(longName.toHtmlEscaped()));
        } else {
            // "&" is doubled so the button shows a literal ampersand instead of a shortcut letter.
            EXPECT_EQ(slot->text(), c.shown);
            // A name that fits gets no tooltip.
            EXPECT_TRUE(slot->toolTip().isEmpty());
        }
        fs::remove(dataFolder() / "favorites.dat");
    }
}

// --- Effects and recording -----------------------------------------------

TEST_F(VoiceSelectionTest, EffectButtonsWriteTheirSwitches) {
    // The button, the switch it writes, and the switch's value while the button is on.
    struct Case {
        const char* button;
        settings::Key<bool> key;
        bool whenOn;
    };
    // The bypass switches are false while their button is on. The reverb switch is the only one
    // that is true.
    const Case cases[] = {
        {"echoButton", prop::isDspEchoBipassed, false},
        {"chorusButton", prop::isDspChorusBipassed, false},
        {"distortionButton", prop::isDspDistortionBipassed, false},
        {"tremoloButton", prop::isDspTremoloBipassed, false},
        {"reverbButton", prop::isReverb, true},
        {"dspButton", prop::isDspBipassed, false},
    };
    Shown s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        QPushButton* b = child<QPushButton>(s.window, c.button);
        // Only the morph switch, dspButton, is expected to start on. It is switched off first so
        // that every button is tested going from off to on.
        const bool startsOn = b->isChecked();
        if (startsOn) b->click();  // the morph switch starts on
        b->click();
        EXPECT_TRUE(b->isChecked());
        EXPECT_EQ(properties().get(c.key), c.whenOn);
        b->click();
        EXPECT_EQ(properties().get(c.key), !c.whenOn);
        // Restores the starting state, so the morph button is left on as it was found.
        if (startsOn) b->click();
    }
}

TEST_F(VoiceSelectionTest, RecordingCountsDownAndEndsByItself) {
    Shown s;
    // A raw take must exist, or the stop has nothing to convert and reports a failure, as the next
    // test shows.
    writeAll(properties().get(prop::applicationPathREC).toStdString(), "raw");
    QPushButton* record = child<QPushButton>(s.window, "recordButton");
    // The morph is on, so the check below shows that recording leaves it on.
    properties().set(prop::isDspBipassed, false);
    record->click();
    // The live chain goes on morphing; the take is the microphone's own.
    EXPECT_FALSE(properties().get(prop::isDspBipassed));
    // The countdown starts at 30 and is shown on the button itself.
    EXPECT_EQ(record->text(), QStringLiteral("30"));
    // Play is disabled while a take is being recorded.
    EXPECT_FALSE(child<QWidget>(s.window, "playButton")->isEnabled());

    // Read after each tick: the window's own slot runs first.
    QStringList shown{record->text()};
    // Qt calls the slots of one signal in the order they were connected. The window connected
    // first, so this lambda sees each text after the window has updated it.
    QObject::connect(child<QTimer>(s.window, "recordTimer"), &QTimer::timeout, [&] {
        // The empty text after the end is skipped, and repeats are dropped, so the list holds one
        // entry per shown number.
        if (!record->text().isEmpty() && shown.last() != record->text()) shown << record->text();
    });
    // The take ends by itself when the count runs out, and conversion then runs until busy() is
    // false.
    ASSERT_TRUE(waitUntil([&] { return !record->isChecked(); }));
    ASSERT_TRUE(waitUntil([&] { return !s.window.busy(); }));
    EXPECT_EQ(shown.first(), QStringLiteral("30"));
    EXPECT_EQ(shown.last(), QStringLiteral("1"));
    // 30 distinct texts, from "30" down to "1".
    EXPECT_EQ(shown.size(), 30);
    EXPECT_EQ(record->text(), QString());
    // The count is reset to 30 for the next take.
    EXPECT_EQ(s.window.recordCountdown(), 30);
    EXPECT_FALSE(properties().get(prop::isDspBipassed));
    EXPECT_TRUE(properties().get(prop::isRunning));
    EXPECT_TRUE(child<QWidget>(s.window, "playButton")->isEnabled());
    EXPECT_TRUE(child<QWidget>(s.window, "saveWavButton")->isEnabled());

    QStringList log = takeLog();
    // Only the stop, start, convert and pause hooks are kept, so the check is of their order
    // alone: start, stop, then conversion.
    log = log.filter(QRegularExpression("^hook: (stop|start|convert|pause)"));
    const QStringList expected = {"hook: startRecordQuib", "hook: stopRecordQuib", "hook: convert"};
    EXPECT_EQ(log, expected);
}

TEST_F(VoiceSelectionTest, EarlyStopWithTheMorphOffKeepsItOffAndResetsTheCount) {
    WindowServices services = loggingServices();
    // A 2 ms tick makes the 30-step countdown finish quickly.
    services.recordTickMs = 2;
    // A recorder that writes nothing.
    services.stopRecordQuib = [] { note(QStringLiteral("hook: stopRecordQuib")); };
    Shown s(services);
    // With no raw file and a recorder that writes nothing, the take is bound to fail.
    fs::remove(properties().get(prop::applicationPathREC).toStdString());
    QPushButton* record = child<QPushButton>(s.window, "recordButton");
    // The morph is switched off, so the check later shows that the stop does not turn it back on.
    child<QPushButton>(s.window, "dspButton")->click();  // morph off
    ASSERT_TRUE(properties().get(prop::isDspBipassed));
    // Stopped by hand when the button shows 17.
    QString stoppedAt;
    QObject::connect(child<QTimer>(s.window, "recordTimer"), &QTimer::timeout, [&] {
        // The stop happens inside a tick, while the button shows 17 and is still checked.
        if (record->isChecked() && record->text() == QStringLiteral("17")) {
            stoppedAt = record->text();
            record->click();
        }
    });
    record->click();
    ASSERT_TRUE(waitUntil([&] { return !record->isChecked(); }));
    ASSERT_TRUE(waitUntil([&] { return !s.window.busy(); }));
    EXPECT_EQ(stoppedAt, QStringLiteral("17"));
    // An early stop resets the count to 30 just as the natural end does.
    EXPECT_EQ(s.window.recordCountdown(), 30);
    EXPECT_TRUE(properties().get(prop::isDspBipassed));
    // No raw file: no conversion, and the take's failure told.
    const QStringList log = takeLog();
    EXPECT_FALSE(log.contains(QStringLiteral("hook: convert")));
    // Exactly one failure box, with no second box from the skipped conversion.
    EXPECT_EQ(log.filter(QStringLiteral("hook: box Recording failed")).size(), 1);
    // A new take starts again from 30. It is then stopped and awaited so that no work is left
    // running at teardown.
    record->click();
    EXPECT_EQ(record->text(), QStringLiteral("30"));
    record->click();
    waitUntil([&] { return !s.window.busy(); });
}

// Play needs a take; the preview then plays beside the live chain and the
// routing, which stay as they were (a second press is take_and_devices_test's).
TEST_F(VoiceSelectionTest, PlayWaitsForARecording) {
    // Holds the play hook until the test has seen the state during playback.
    std::atomic<bool> release{false};
    WindowServices services = loggingServices();
    services.playRecording = [&release] {
        note(QStringLiteral("hook: play"));
        while (!release) QThread::msleep(2);
    };
    Shown s(services);
    const std::string converted = properties().get(prop::applicationPathREC16khz).toStdString();
    // With no converted take on disk, play has nothing to play.
    fs::remove(converted);
    QPushButton* play = child<QPushButton>(s.window, "playButton");
    QPushButton* record = child<QPushButton>(s.window, "recordButton");

    // Called directly, because the button is disabled; the handler itself has to refuse.
    s.window.on_playButton_clicked();
    EXPECT_TRUE(takeLog().contains(QStringLiteral("File does not exist")));
    EXPECT_TRUE(record->isEnabled());
    EXPECT_FALSE(play->isEnabled());

    writeAll(converted, "16k");
    // Clicked twice, starting and stopping a take at once. The stop then converts, and that
    // enables play.
    record->click();
    record->click();
    ASSERT_TRUE(waitUntil([&] { return !s.window.busy() && play->isEnabled(); }));
    takeLog();
    play->click();
    EXPECT_TRUE(properties().get(prop::isRunning));
    // While the preview plays, record is disabled, and the live chain keeps running.
    EXPECT_FALSE(record->isEnabled());
    // Waits until the play hook has started, so release cannot come before it.
    ASSERT_TRUE(waitUntil([] { return takeLogPeek().contains(QStringLiteral("hook: play")); }));
    release = true;
    ASSERT_TRUE(waitUntil([&] { return record->isEnabled() && !s.window.busy(); }));
    // Keeps the hook lines and the window's play banners, so the order checked is the press, then
    // the play, then its end.
    const QStringList log = takeLog().filter(QRegularExpression("^hook|PLAY"));
    const QStringList expected = {"***************PLAY BUTTON PRESSED!!********************* ",
                                  "hook: play",
                                  "***************PLAY ENDED!!********************* "};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(play->isEnabled());
    EXPECT_TRUE(properties().get(prop::isRunning));
}

TEST_F(VoiceSelectionTest, ExportGoesToTheChosenFile) {
    QString chosen;
    WindowServices services = loggingServices();
    // chosen is captured by reference, so each call asks with its current value; an empty string
    // stands for a cancelled dialog.
    services.askExportFileName = [&chosen](QWidget*) { return chosen; };
    Shown s(services);
    writeAll(properties().get(prop::applicationPathREC16khz).toStdString(), "16k");
    QPushButton* record = child<QPushButton>(s.window, "recordButton");
    record->click();
    record->click();
    // Waits for the conversion that enables export.
    ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !s.window.busy(); }));
    properties().set(prop::fname, QStringLiteral("before"));
    takeLog();

    // An empty choice leaves fname unchanged and exports nothing.
    s.window.on_saveWavButton_clicked();  // cancelled
    EXPECT_EQ(properties().get(prop::fname), QStringLiteral("before"));
    // A path under the test root, so the file name is known in advance.
    chosen = QString::fromStdString((*root_ / "mine.wav").string());
    s.window.on_saveWavButton_clicked();
    EXPECT_EQ(properties().get(prop::fname), chosen);
    // The window logs "Post Save....Fmod" when the export finishes. Waiting for it makes the log
    // complete before it is read.
    ASSERT_TRUE(
        waitUntil([] { return takeLogPeek().contains(QStringLiteral("Post Save....Fmod")); }));
    const QStringList log = takeLog().filter(QRegularExpression("^hook: (export|pause)"));
    // A 100 ms pause comes before the export, which receives the chosen path.
    EXPECT_EQ(log, (QStringList{"hook: pause 100", "hook: export " + chosen}));
}

// A take that fails (the recorder wrote nothing, the conversion failed) says
// what failed and why in one box, and leaves play and export off: the older
// take's file is there, but is never played or exported as the new one.
TEST_F(VoiceSelectionTest, AFailedTakeIsToldAndTheOlderOneIsNotOffered) {
    // How a take fails, the conversion's result, and the start of the one box expected. An empty
    // box means the take is good.
    struct Case {
        const char* what;
        bool recorded;
        RunOutcome converted;
        QString box;  // empty: none
    };
    // The good take passes an empty RunOutcome, which the expected results treat as a success.
    const Case cases[] = {
        {"the recorder wrote nothing",
         false,
         {},
         "hook: box Recording failed / Nothing was recorded"},
        {"the conversion failed",
         true,
         {false, QStringLiteral("the disk is full")},
         "hook: box Recording failed / The take could not be prepared for playback: the disk is "
         "full ("},
        {"a good take", true, {}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WindowServices services = loggingServices();
        // This recorder writes nothing, so a stale raw file is all that is on disk.
        if (!c.recorded)
            services.stopRecordQuib = [] { note(QStringLiteral("hook: stopRecordQuib")); };
        const RunOutcome converted = c.converted;
        // The outcome is captured by value, so each case's hook returns its own result.
        services.convertRecording = [converted] {
            note(QStringLiteral("hook: convert"));
            return converted;
        };
        Shown s(services);
        // The take before, from this run or an earlier one.
        writeAll(properties().get(prop::applicationPathREC).toStdString(), "older raw");
        writeAll(properties().get(prop::applicationPathREC16khz).toStdString(), "older 16k");
        QPushButton* record = child<QPushButton>(s.window, "recordButton");
        record->click();
        record->click();
        ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !s.window.busy(); }));
        const QStringList boxes = takeLog().filter(QStringLiteral("hook: box"));
        // Play and export are enabled only for the good take.
        const bool ready = c.box.isEmpty();
        if (ready) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
        } else {
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0].startsWith(c.box)) << boxes[0].toStdString();
        }
        EXPECT_EQ(child<QPushButton>(s.window, "playButton")->isEnabled(), ready);
        EXPECT_EQ(child<QPushButton>(s.window, "saveWavButton")->isEnabled(), ready);
        if (!ready) {
            // Called directly, because both buttons are disabled. Each handler must refuse the
            // older files, and neither may stop or restore the routing.
            s.window.on_playButton_clicked();
            s.window.on_saveWavButton_clicked();
            const QStringList log = takeLog();
            EXPECT_EQ(log.filter(QStringLiteral("File does not exist")).size(), 2);
            EXPECT_TRUE(log.filter(QStringLiteral("hook: stopQuibRestore")).isEmpty());
        }
    }
}

TEST_F(VoiceSelectionTest, AFailedExportIsToldWithItsReason) {
    WindowServices services = loggingServices();
    // The path is fixed and the export always fails, so the box text can be compared whole.
    services.askExportFileName = [](QWidget*) { return QStringLiteral("/nowhere/mine.wav"); };
    services.exportRecording = [] {
        return RunOutcome{false, QStringLiteral("the folder /nowhere does not exist")};
    };
    Shown s(services);
    QPushButton* record = child<QPushButton>(s.window, "recordButton");
    // Started and stopped at once, so that a take exists to export.
    record->click();
    record->click();
    ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !s.window.busy(); }));
    takeLog();
    s.window.on_saveWavButton_clicked();
    // The end-of-save log line comes after a failed export too.
    ASSERT_TRUE(
        waitUntil([] { return takeLogPeek().contains(QStringLiteral("Post Save....Fmod")); }));
    EXPECT_EQ(takeLog().filter(QStringLiteral("hook: box")),
              QStringList{"hook: box Export failed / The voice could not be saved as "
                          "/nowhere/mine.wav: the folder /nowhere does not exist. Nothing was "
                          "saved."});
}

TEST_F(VoiceSelectionTest, AnExportedNameGetsItsExtension) {
    QString chosen;
    WindowServices services = loggingServices();
    services.askExportFileName = [&chosen](QWidget*) { return chosen; };
    Shown s(services);
    QPushButton* record = child<QPushButton>(s.window, "recordButton");
    // Clicked only once; the take ends by itself when the countdown runs out.
    record->click();
    ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !s.window.busy(); }));
    // A missing extension gets .wav added. .WAV in capitals is kept as it is. Any other extension
    // keeps its text with .wav appended.
    const std::pair<QString, QString> cases[] = {
        {"/music/take", "/music/take.wav"},
        {"/music/take.WAV", "/music/take.WAV"},
        {"/music/take.mp3", "/music/take.mp3.wav"},
    };
    for (const auto& [typed, saved] : cases) {
        chosen = typed;
        // Clears the log so that the wait sees only this case's end-of-save line.
        takeLog();
        s.window.on_saveWavButton_clicked();
        ASSERT_TRUE(
            waitUntil([] { return takeLogPeek().contains(QStringLiteral("Post Save....Fmod")); }));
        EXPECT_EQ(properties().get(prop::fname), saved);
    }
}

// The headset notice goes at a click on it or at Escape, and Escape closes
// the help; the buttons that show only a picture have tooltips.
TEST_F(VoiceSelectionTest, TheNoticeAndTheHelpCloseAndTheIconButtonsSayWhatTheyDo) {
    Shown s;
    auto* notice = child<QLabel>(s.window, "feedbackWarningLabel");
    ASSERT_TRUE(notice->isVisible());
    // A press at (5, 5) inside the notice is enough to hide it.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 5), notice->mapToGlobal(QPoint(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(notice, &press);
    EXPECT_FALSE(notice->isVisible());

    // A second window, because the first one's notice is already gone.
    Shown again;
    auto* notice2 = child<QLabel>(again.window, "feedbackWarningLabel");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Sent to the window and not to the notice, so Escape works from the window as a whole.
    QApplication::sendEvent(&again.window, &escape);
    EXPECT_FALSE(notice2->isVisible());

    click(again.window, "helpButton");
    EXPECT_TRUE(child<QLabel>(again.window, "helpLabel")->isVisible());
    // The same Escape now closes the help, and the pad shows again.
    QApplication::sendEvent(&again.window, &escape);
    EXPECT_FALSE(child<QLabel>(again.window, "helpLabel")->isVisible());
    EXPECT_TRUE(child<QWidget>(again.window, "customPlot")->isVisible());

    // Each of these buttons shows only a picture, so each needs a tooltip to say what it does.
    for (const char* name :
         {"helpButton", "setupButton", "soundSettingsButton", "emailButton", "twitterButton",
          "facebookButton", "recordButton", "playButton", "saveWavButton"})
        EXPECT_FALSE(child<QPushButton>(again.window, name)->toolTip().isEmpty()) << name;
}

// --- Device menus --------------------------------------------------------

TEST_F(VoiceSelectionTest, MenusFollowTheDevicesAndAChoiceMovesTheOutput) {
    // The lists are captured by reference below, so an edit made after startup is seen the next
    // time a menu button is pressed.
    QStringList inputs = {"Built-in Microphone", "PARLUNE-01 Microphone Parlune"};
    QStringList outputs = {"Speakers", "PARLUNE-01 Parlune"};
    WindowServices services = loggingServices();
    services.recordDevices = [&inputs] { return inputs; };
    services.playbackDevices = [&outputs] { return outputs; };
    Shown s(services);
    QPushButton* in = child<QPushButton>(s.window, "InputList");
    QPushButton* out = child<QPushButton>(s.window, "OutputList");
    // A full press and release, so the button's own pressed handling runs.
    const auto press = [](QPushButton* button) {
        const QPoint at(10, 10);
        QMouseEvent event(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
        QMouseEvent up(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &up);
    };
    QMenu* inputMenu = child<QMenu>(s.window, "inputMenu");
    QMenu* outputMenu = child<QMenu>(s.window, "outputMenu");
    // Lists each entry as "text=data", so both the name and the stored index are checked.
    const auto entries = [](QMenu* menu) {
        QStringList texts;
        for (QAction* a : menu->actions())
            texts << QStringLiteral("%1=%2").arg(a->text()).arg(a->data().toInt());
        return texts;
    };
    // At startup each button shows the first device of its list.
    EXPECT_EQ(in->text(), QStringLiteral("Built-in Microphone"));
    EXPECT_EQ(out->text(), QStringLiteral("Speakers"));

    inputs.insert(1, "USB Headset Microphone");
    outputs.insert(1, "USB Headset \u00c9couteurs");
    // Pressing one button rebuilds both menus from the current lists.
    press(in);
    // The last input in the list is not offered. The inputs keep their list indices, 0 and 1.
    EXPECT_EQ(entries(inputMenu),
              (QStringList{"Built-in Microphone=0", "USB Headset Microphone=1"}));
    // The output menu begins with an entry for the voice application at 0. The last output in the
    // list is not offered, and the speakers follow at their menu positions.
    EXPECT_EQ(entries(outputMenu), (QStringList{"Output to Skype/VoIP App=0", "Speakers=1",
                                                "USB Headset \u00c9couteurs=2"}));
    EXPECT_TRUE(outputMenu->isVisible() || inputMenu->isVisible());
    // Closes whichever popup opened, so that no menu is left up for the steps that follow.
    inputMenu->hide();

    // The headset as speaker: config.ini, the pass-through moved, the live
    // chain started again.
    takeLog();
    // Action 2 is the headset, so the voice is also played to the headset.
    outputMenu->actions()[2]->trigger();
    // The button is disabled at once and only enabled again when the steps have finished.
    EXPECT_FALSE(out->isEnabled());  // while the steps run
    ASSERT_TRUE(waitUntil([&] { return !s.window.busy(); }));
    EXPECT_TRUE(out->isEnabled());
    EXPECT_EQ(out->text(), QStringLiteral("USB Headset \u00c9couteurs"));
    // The choice is written to config.ini as the device name in UTF-8.
    EXPECT_EQ(readAll(dataFolder() / "config.ini"),
              "USB Headset \xc3\x89"
              "couteurs");
    EXPECT_EQ(properties().get(prop::speakerPlayDevice),
              QStringLiteral("USB Headset \u00c9couteurs"));
    // Order matters: stop and restore the routing, pause one second, start the default routing,
    // then restart the live chain.
    EXPECT_EQ(takeLog().filter(QRegularExpression("^hook")),
              (QStringList{"hook: stopQuibRestore", "hook: pause 1000", "hook: startQuibDefault",
                           "hook: startLiveChain isRunning=1"}));

    // Unplugged: gone at the next press.
    inputs.removeAt(1);
    // Pressing the output button also refreshes the input menu.
    press(out);
    EXPECT_EQ(entries(inputMenu), (QStringList{"Built-in Microphone=0"}));

    // The voice application only: the pass-through stops, the voice stays
    // on PARLUNE-01.
    outputMenu->actions()[0]->trigger();
    ASSERT_TRUE(waitUntil([&] { return !s.window.busy(); }));
    EXPECT_EQ(takeLog().filter(QRegularExpression("^hook")), (QStringList{"hook: stopQuib"}));

    // A microphone: its index, the live chain restarted, the others muted.
    inputMenu->actions()[0]->trigger();
    ASSERT_TRUE(waitUntil([&] { return !s.window.busy(); }));
    EXPECT_EQ(properties().get(prop::micDevice), 0);
    const QStringList log = takeLog().filter(QRegularExpression("^hook"));
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], QStringLiteral("hook: pause 100"));
    EXPECT_EQ(log[1], QStringLiteral("hook: startLiveChain isRunning=1"));
    // Only the start of the mute line is checked, since the line goes on past the device name.
    EXPECT_TRUE(log[2].startsWith(QStringLiteral("hook: mute(Built-in Microphone)")));
}

}  // namespace
}  // namespace parlune::ui
