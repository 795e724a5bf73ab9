// The program's real services, the ones the window is handed at start-up.
#include "app/window_services.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "settings/properties.h"
#include "tests/ui/window/window_fixture.h"

namespace parlune::app {
using namespace ui;
using namespace settings;
namespace {

// The real live chain on the in-process backend, stopped the way the entry
// point stops it.
TEST_F(MainWindowTest, LiveChainStartsOnThePoolAndStopsOnTheFlag) {
    WindowServices services = loggingServices();
    services.startLiveChain = systemWindowServices().startLiveChain;
    const uint64_t runsBefore = engine::liveChainStatus().runs;
    {
        MainWindow window(services);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine::liveChainStatus().activeRuns == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(engine::liveChainStatus().runs, runsBefore + 1);
        EXPECT_EQ(engine::liveChainStatus().activeRuns, 1);
        properties().set(prop::isRunning, false);
        EXPECT_TRUE(engine::waitForLiveChainIdle(1000));
    }
    EXPECT_TRUE(takeLog().contains(QStringLiteral("RunFmodFunction starts.................")));
}

// The real conversion and export on the in-process backend: an export that
// cannot be written shows its box with the reason and leaves no file, not
// even a partial one beside the name; a name typed without ".wav" gets it.
TEST_F(MainWindowTest, AFailedExportShowsItsBoxAndLeavesNoFile) {
    const WindowServices real = systemWindowServices();
    WindowServices services = loggingServices();
    services.stopRecordQuib = [] {
        fs::copy_file(PARLUNE_SPEECH_WAV, properties().get(prop::applicationPathREC).toStdString(),
                      fs::copy_options::overwrite_existing);
    };
    services.convertRecording = real.convertRecording;
    services.exportRecording = real.exportRecording;
    QString target;
    services.askExportFileName = [&target](QWidget*) { return target; };
    MainWindow window(services);
    QPushButton* record = window.findChild<QPushButton*>(QStringLiteral("recordButton"));
    record->click();
    ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !window.busy(); }, 20000));
    ASSERT_TRUE(window.findChild<QPushButton*>(QStringLiteral("saveWavButton"))->isEnabled());

    const fs::path file = *root_ / "a file";
    writeAll(file, "x");
    const fs::path readOnly = *root_ / "read-only";
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        const char* what;
        fs::path folder;
        QString why;  // empty: written
    };
    std::vector<Case> cases = {
        {"a folder that is not there", *root_ / "missing",
         QStringLiteral("the folder %1 does not exist")},
        {"a file where the folder should be", file, QStringLiteral("%1 is not a folder")},
        {"a good folder", *root_, QString()},
    };
    // Whoever may write anywhere (root) writes there too.
    if (::access(readOnly.c_str(), W_OK) != 0)
        cases.push_back({"a read-only folder", readOnly,
                         QStringLiteral("the folder %1 cannot be written to (Permission denied)")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = QString::fromStdString(c.folder.string());
        target = folder + QStringLiteral("/voice");
        takeLog();
        window.on_saveWavButton_clicked();
        ASSERT_TRUE(waitUntil(
            [] { return takeLogPeek().contains(QStringLiteral("Post Save....Fmod")); }, 20000));
        const QStringList boxes = takeLog().filter(QStringLiteral("hook: box"));
        const fs::path written = c.folder / "voice.wav";
        if (c.why.isEmpty()) {
            EXPECT_TRUE(boxes.isEmpty()) << boxes.join('\n').toStdString();
            EXPECT_GT(fs::file_size(written), 44u);
            continue;
        }
        EXPECT_EQ(boxes, QStringList{QStringLiteral("hook: box Export failed / The voice could "
                                                    "not be saved as %1.wav: %2. Nothing was "
                                                    "saved.")
                                         .arg(target, c.why.arg(folder))});
        std::error_code ec;
        EXPECT_FALSE(fs::exists(written, ec));
        if (fs::is_directory(c.folder)) {
            EXPECT_TRUE(fs::is_empty(c.folder));
        }
    }
    fs::permissions(readOnly, fs::perms::owner_all);
}

// The export's dialog opens in the music folder, or at home without one.
TEST(ExportStartFolder, IsTheMusicFolderElseHome) {
    const fs::path home = fs::temp_directory_path() / ("parlune-home-" + std::to_string(getpid()));
    fs::create_directories(home / ".config");
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((home / ".config").string()));
    EXPECT_EQ(exportStartFolder(), QString::fromStdString(home.string()));
    fs::create_directories(home / "Music");
    EXPECT_EQ(exportStartFolder(), QString::fromStdString((home / "Music").string()));
    qputenv("HOME", oldHome);
    qputenv("XDG_CONFIG_HOME", oldConfig);
    fs::remove_all(home);
}

// With nothing on the PATH to open a page or the sound settings, a box
// says so, with the page's address to copy.
TEST_F(MainWindowTest, WhatCannotBeOpenedIsToldInABox) {
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QByteArray::fromStdString((*root_ / "run").string()));
    const WindowServices services = systemWindowServices();
    const QUrl page = QUrl::fromLocalFile(QStringLiteral("/usr/share/parlune/help/discord.html"));
    struct Case {
        const char* what;
        std::function<void()> open;
        QString says;
    };
    const Case cases[] = {
        {"a page", [&] { services.openUrl(page); }, page.toString()},
        {"the sound settings", [&] { services.openSoundControlPanel(); },
         QStringLiteral("No sound settings program could be started")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString shown;
        QTimer::singleShot(0, [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    shown = box->text();
                    box->accept();
                }
        });
        c.open();
        EXPECT_TRUE(shown.contains(c.says)) << shown.toStdString();
    }
    qputenv("PATH", path);
}

// Texts from outside (an update feed's title, a file or device name) that
// look like markup: every box the program makes shows them as typed, so an
// <img> naming a FIFO or /dev/zero is never loaded.
TEST_F(MainWindowTest, EveryBoxShowsItsTextAsTyped) {
    const QString hostile = QStringLiteral("<b>1.2</b><img src=\"/dev/zero\"> & more");
    const WindowServices services = systemWindowServices();
    struct Case {
        const char* what;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"the message box",
         [&] { services.messageBox(QMessageBox::Information, QStringLiteral("t"), hostile); }},
        {"the question box", [&] { services.askYesNo(QStringLiteral("t"), hostile); }},
        {"a box of the program's own",
         [&] { execTextBox(QMessageBox::Critical, QStringLiteral("t"), hostile); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Qt::TextFormat format = Qt::RichText;
        QString shown;
        QTimer::singleShot(0, [&] {
            QMessageBox* box = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible() && qobject_cast<QMessageBox*>(widget))
                    box = qobject_cast<QMessageBox*>(widget);
            ASSERT_NE(box, nullptr);
            format = box->textFormat();
            shown = box->text();
            box->reject();
        });
        c.open();
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(shown, hostile);
    }
    // The window's own error box, too.
    MainWindow window(loggingServices());
    for (QMessageBox* box : window.findChildren<QMessageBox*>())
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace parlune::app
