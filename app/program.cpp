#include "app/program.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDebug>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QOpenGLContext>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "app/desktop_background.h"
#include "app/remote_control.h"
#include "app/signal_quit.h"
#include "app/single_instance.h"
#include "app/window_services.h"
#include "assets/assets.h"
#include "engine/engine.h"
#include "online/feed_update.h"
#include "platform/userfiles/autostart.h"
#include "routing/routing.h"
#include "settings/properties.h"
#include "ui/window/main_window.h"
#include "ui/window/tray.h"
#include "ui/window/voice_memory.h"

namespace parlune::app {

using settings::properties;
using settings::PropertyStore;
namespace prop = settings::prop;
namespace {

// The live run reads the property store from the mixer thread, so the store
// (a child of the application object) must outlive it: wait for the run to
// let go, but never hang the exit on it.
constexpr int kLiveChainReleaseWaitMs = 1000;

void fillIn(ProgramParts& parts) {
    if (!parts.trayAvailable) parts.trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    if (!parts.makeWindow)
        parts.makeWindow = [trayAvailable = parts.trayAvailable] {
            auto window = std::make_unique<ui::MainWindow>(systemWindowServices());
            startRemoteControl(*window);
            auto* tray = new ui::WindowTray(*window, trayAvailable(), data::autostartPath());
            // Where the desktop grants autostart itself, the entry asks it.
            if (QDBusConnection bus = QDBusConnection::sessionBus(); bus.isConnected()) {
                auto* background = new DesktopBackground(bus, window.get());
                tray->setAskDesktop([background](bool on, ui::DesktopAutostartAnswered answered) {
                    background->setAutostart(on, std::move(answered));
                });
            }
            (new ui::VoiceMemory(*window))->restore();
            return window;
        };
    if (!parts.showCrashBox)
        parts.showCrashBox = [](const QString& title) {
            execTextBox(QMessageBox::NoIcon, title, QStringLiteral("Catching crash..."));
        };
    if (!parts.waitForLiveChain) parts.waitForLiveChain = &engine::waitForLiveChainIdle;
    if (!parts.stopRouting) parts.stopRouting = &routing::stopAtExit;
    if (parts.lockPath.empty()) parts.lockPath = SingleInstance::defaultLockPath();
}

// The window draws with the raster painter only, yet the X11 platform sets
// up OpenGL for its first window, which maps the GL driver and its shader
// compiler (some 35 MB of the software driver's). Unless the user's
// environment chose a GL integration, the platform is told to set up none
// while the application object is made, and asked then whether it could
// draw with OpenGL, which makes it choose at once rather than at the first
// window. The variable goes again after it, so the programs the window
// starts (a browser, the sound settings) see the environment as it was.
class NoGlIntegrationWhileConnecting {
public:
    NoGlIntegrationWhileConnecting() : chosen_(qEnvironmentVariableIsSet(kGlIntegration)) {
        if (!chosen_) qputenv(kGlIntegration, "none");
    }
    ~NoGlIntegrationWhileConnecting() {
        if (chosen_) return;
        // The answer does not matter: the question settles the choice.
        if (QCoreApplication::instance()) (void)QOpenGLContext::supportsThreadedOpenGL();
        qunsetenv(kGlIntegration);
    }
    NoGlIntegrationWhileConnecting(const NoGlIntegrationWhileConnecting&) = delete;
    NoGlIntegrationWhileConnecting& operator=(const NoGlIntegrationWhileConnecting&) = delete;

private:
    static constexpr const char* kGlIntegration = "QT_XCB_GL_INTEGRATION";
    const bool chosen_;
};

// Logs once how long the start took, when the window is first on screen.
class FirstExposure : public QObject {
public:
    explicit FirstExposure(QElapsedTimer since) : since_(since) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            qDebug().noquote() << QStringLiteral("Window shown after %1 ms").arg(since_.elapsed());
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    QElapsedTimer since_;
};

}  // namespace

ProgramArguments readArguments(int argc, char** argv) {
    ProgramArguments read;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--help") == 0)
            read.help = true;
        else if (std::strcmp(argument, "--version") == 0)
            read.version = true;
        else if (std::strcmp(argument, "--minimized") == 0)
            read.minimized = true;
    }
    return read;
}

QString helpText() {
    return QStringLiteral(
        "Usage: parlune [--minimized] [Qt options]\n"
        "Changes your voice in real time for chat and game programs.\n"
        "\n"
        "  --minimized  start in the tray (or minimized where the desktop has no tray)\n"
        "  --version    print the version and exit\n"
        "  --help       print this help and exit\n"
        "\n"
        "Other options are Qt's (for example -platform, -style).\n");
}

int runProgram(int argc, char** argv, ProgramParts parts) {
    QElapsedTimer started;
    started.start();
    const ProgramArguments arguments = readArguments(argc, argv);
    if (arguments.help) {
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (arguments.version) {
        std::printf("parlune %s\n", online::kProgramVersion);
        return 0;
    }
    fillIn(parts);
    // Kept outside the handler, so a crash box has an application object.
    std::unique_ptr<QApplication> application;
    const auto ensureApplication = [&] {
        if (!application && !QApplication::instance()) {
            const NoGlIntegrationWhileConnecting noGl;
            application = std::make_unique<QApplication>(argc, argv);
        }
    };
    // Every way out gives the default playback device back, once.
    bool routingStopped = false;
    const auto stopRouting = [&] {
        if (routingStopped) return;
        // Marked first: a stop that throws is not run again by the handler.
        routingStopped = true;
        parts.stopRouting();
    };
    QString crashTitle;
    int failedStartCode = 0;
    try {
        SingleInstance instance(parts.lockPath);
        if (!instance.acquired()) return 0;

        ensureApplication();
        if (!assets::registerResources())
            qDebug("The embedded Roboto font could not be registered");
        quitEventLoopOnSignals();

        std::unique_ptr<QWidget> window = parts.makeWindow();
        FirstExposure exposure(started);
        int exitCode = 0;
        // A signal taken while a start-up box was open ended only the box's
        // loop: the program goes straight to its tear-down.
        if (!quitRequested()) {
            // Started minimized: in the tray the window waits hidden, its
            // icon's menu shows it.
            if (!arguments.minimized)
                window->show();
            else if (!parts.trayAvailable())
                window->showMinimized();
            if (QWindow* handle = window->windowHandle()) handle->installEventFilter(&exposure);
            exitCode = QApplication::exec();
        }

        properties().set(prop::isRunning, false);
        if (!parts.waitForLiveChain(kLiveChainReleaseWaitMs))
            qDebug("The live chain did not let go of its audio within a second");
        stopRouting();
        window.reset();
        application.reset();
        return exitCode;
    } catch (const routing::StartFailed& failed) {
        // The box saying why has been shown.
        qDebug("Start failed: %s", failed.what());
        failedStartCode = 1;
    } catch (const std::exception&) {
        crashTitle = QStringLiteral("CRASH 3");
    } catch (const std::string&) {
        crashTitle = QStringLiteral("CRASH 2");
    } catch (...) {
        crashTitle = QStringLiteral("CRASH");
    }
    // Whatever failed, a live run may still read the store that goes with
    // the application object: let it finish first. The window and its steps
    // are gone by now; the default playback device is given back before the
    // box waits for the user.
    properties().set(prop::isRunning, false);
    parts.waitForLiveChain(kLiveChainReleaseWaitMs);
    stopRouting();
    if (!crashTitle.isEmpty()) {
        ensureApplication();
        parts.showCrashBox(crashTitle);
    }
    return failedStartCode;
}

}  // namespace parlune::app
