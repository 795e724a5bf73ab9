#include "ui/window/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QPixmap>
#include <QStyleOption>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QValidator>
#include <QWidgetAction>
#include <QWindow>
#include <QtConcurrent>

#include <filesystem>

#include "assets/assets.h"
#include "online/feed_update.h"
#include "online/links.h"
#include "online/update_check.h"
#include "online/usage_ping.h"
#include "platform/userfiles/data_files.h"
#include "platform/userfiles/playdev_file.h"
#include "platform/userfiles/program_files.h"
#include "settings/properties.h"
#include "ui/core/window_layout.h"
#include "ui/window/step_runner.h"
#include "ui/window/style_colours.h"
#include "ui_main_window.h"

#include <qcustomplot.h>

namespace parlune::ui {

Q_LOGGING_CATEGORY(stepsLog, "parlune.steps", QtInfoMsg)

using settings::properties;
namespace prop = settings::prop;
namespace {

// The playback and the export each have a thread at once; a stopped
// playback ends within a pass, and the window waits for it this long.
constexpr int kRunThreads = 4;
constexpr int kRunEndWaitMs = 1000;

// The device menus open under their choosers, as wide as them.
QString deviceMenuStyle() {
    return QStringLiteral(
               "QMenu { width: %1px; background-color: %2; border: solid 2px %3; } "
               "QMenu::item { height: 24px; padding-left: 6px; font-family: 'Roboto'; "
               "color: white; background-color: transparent; } "
               "QMenu::item:selected { color: %4; }")
        .arg(QString::number(layout::rect("InputList").w), css(palette::kNavy), css(palette::kTeal),
             css(palette::kLightTeal));
}

QString setupMenuStyle() {
    return QStringLiteral(
               "QMenu { padding: 8px; background-color: %1; } QMenu::item { font-family: "
               "'Roboto'; color: white; background-color: transparent; } "
               "QMenu::item:selected { color: %2; } QMenu QLabel{color:white}")
        .arg(css(palette::kDeep), css(palette::kLightTeal));
}

QString dialogStyleHead() {
    return QStringLiteral(
               "QDialog {\n\tbackground-color: qlineargradient(spread:pad, x1:0.006, y1:0, x2:1, "
               "y2:0, stop:0 %1, stop:1 %2);\n\tborder: 1px solid %3;\n\tborder-radius: "
               "5px;\n}\n\nQDialog * {\n\tfont: bold 'Roboto';\n}\n\nQDialog QLabel {\n\tcolor: "
               "white;\n\tfont-size: 12px;\n}\n\nQDialog QPushButton {\n\tcolor: %4;\n\tborder: "
               "1px solid %5;\n\tborder-radius: 5px;\n\tbackground-color: %6;\n\tpadding: 10px "
               "20px 10px 20px;\n}")
        .arg(css(palette::kDialogTop), css(palette::kDialogBottom), css(palette::kDialogBorder),
             css(palette::kDialogButtonText), css(palette::kDialogButtonBorder),
             css(palette::kDialogButton));
}

QString dialogLineEditStyle() {
    return QStringLiteral(
               "\n\nQDialog QLineEdit {\n\tcolor: white;\n\theight: 25px;\n\tbackground-color: "
               "%1;\n\tborder: 2px solid %2;\n\tborder-radius: 5px;\n\tpadding-left: 5px;\n}")
        .arg(css(palette::kDialogField), css(palette::kDialogFieldBorder));
}

// Accepts a name while its UTF-8 form fits a favorite's name field.
class FavoriteNameValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int&) const override {
        if (input.toUtf8().size() >= static_cast<int>(favorites::kNameBytes)) return Invalid;
        // Blank is no name yet.
        return input.trimmed().isEmpty() ? Intermediate : Acceptable;
    }
};

QString helpPicturePath(ui::HelpPicture picture) {
    switch (picture) {
        case ui::HelpPicture::SlideA:
            return QStringLiteral(":/fixed/assets/overlay_helpA.png");
        case ui::HelpPicture::SlideB:
            return QStringLiteral(":/fixed/assets/overlay_helpB.png");
        case ui::HelpPicture::HowTo:
            return QStringLiteral(":/fixed/assets/overlay_howTo.png");
        case ui::HelpPicture::SlideD:
            return QStringLiteral(":/fixed/assets/overlay_helpD.png");
        case ui::HelpPicture::None:
            break;
    }
    return QString();
}

}  // namespace

MainWindow::MainWindow(WindowServices services, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)), ui_(new Ui::MainWindow) {
    createMembers();
    writeStartupProperties();
    startUsagePing();
    muteMicrophonesAtStart();
    createRunWatchers();
    prepareDataFolder();
    buildForm();
    hideRecordingButtons();
    chooseStartupSpeaker();
    showHeadsetWarning();
    checkPlaybackDevice();
    startRouting();
    startLiveChain();
    raisePriorityAndCheckUpdates();
    applyWindowFrame();
    setUpVoiceSelection();
    setUpDeviceMenus();
    setUpSetupMenus();
    styleDialogs();
    setInitialDeviceTexts();
}

MainWindow::~MainWindow() {
    stopPlayback();
    runThreads_->waitForDone(kRunEndWaitMs);
}

// --- Construction steps ----------------------------------------------------

void MainWindow::createMembers() {
    // The pad, preset and favorite state gets its defaults with the voice
    // selection; the table of favorites has its defaults already.
    inputMenu_ = new QMenu(this);
    inputMenu_->setObjectName(QStringLiteral("inputMenu"));
    outputMenu_ = new QMenu(this);
    outputMenu_->setObjectName(QStringLiteral("outputMenu"));
    howToMenu_ = new QMenu(this);
    setupMenu_ = new QMenu(this);
    nameDialog_ = new QInputDialog(this);
    errorBox_ = new QMessageBox(this);
    recordTimer_ = new QTimer(this);
    recordTimer_->setObjectName(QStringLiteral("recordTimer"));
    steps_ = new StepRunner(this);
    connect(steps_, &StepRunner::busyChanged, this, &MainWindow::setBusy);
    // The routing steps must not run beside the tear-down's own stop.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::waitForBackgroundSteps);
}

void MainWindow::writeStartupProperties() { writeInitialProperties(properties()); }

void MainWindow::startUsagePing() {
    network_ = new QNetworkAccessManager(this);
    connect(network_, &QNetworkAccessManager::finished, this, &MainWindow::finished);
    post();
}

void MainWindow::muteMicrophonesAtStart() { services_.muteOtherMicrophones(std::string()); }

void MainWindow::createRunWatchers() {
    runThreads_ = new QThreadPool(this);
    runThreads_->setMaxThreadCount(kRunThreads);
    // However the program is asked to end, a playback ends with it.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { stopPlayback(); });
    playWatcher_ = new QFutureWatcher<void>(this);
    saveWatcher_ = new QFutureWatcher<RunOutcome>(this);
    connect(playWatcher_, &QFutureWatcher<void>::finished, this, &MainWindow::restartFmod);
    connect(saveWatcher_, &QFutureWatcher<RunOutcome>::finished, this, &MainWindow::postSaveFmod);
}

void MainWindow::prepareDataFolder() {
    getAppPath();
    writeDataFolderProperties(properties(), dataFolder_);
    readProgramSettings();
}

void MainWindow::readProgramSettings() {
    if (!dataFolder_.isEmpty())
        programSettings_ = data::ProgramSettings::load(data::programSettingsPath());
    const auto loaded = programSettings_.loaded();
    if (loaded == data::ProgramSettings::Loaded::Unreadable ||
        loaded == data::ProgramSettings::Loaded::Damaged)
        qWarning().noquote() << QStringLiteral(
                                    "The settings could not be read (%1): the defaults are used, "
                                    "and the file is left as it is")
                                    .arg(QString::fromStdString(programSettings_.why()));
    // Before the routing starts: a low-latency start never makes PARLUNE-01
    // the default.
    lowLatency_ = programSettings_.get(data::setting::lowLatency);
    properties().set(prop::isLowLatency, lowLatency_);
    qCDebug(stepsLog).noquote() << QStringLiteral("Live mode: ") +
                                       (lowLatency_ ? QStringLiteral("low latency")
                                                    : QStringLiteral("classic"));
}

void MainWindow::saveProgramSettings() {
    if (dataFolder_.isEmpty()) return;
    if (!programSettings_.save())
        qWarning().noquote() << QStringLiteral("The settings were not saved: %1")
                                    .arg(QString::fromStdString(programSettings_.why()));
}

void MainWindow::buildForm() {
    installEventFilter(this);
    setMouseTracking(true);
    ui_->setupUi(this);
    ui_->websiteButton->setText(links::buttonText());
    // The buttons that show only a picture say what they do.
    const std::pair<QWidget*, const char*> tips[] = {
        {ui_->helpButton, "How Parlune works"},
        {ui_->setupButton, "Set up your chat program"},
        {ui_->soundSettingsButton, "Sound settings"},
        {ui_->emailButton, "Tell a friend by e-mail"},
        {ui_->twitterButton, "Share on Twitter"},
        {ui_->facebookButton, "Share on Facebook"},
        {ui_->recordButton, "Record your voice (up to 30 seconds)"},
        {ui_->playButton, "Hear the recording with the voice"},
        {ui_->saveWavButton, "Save the recording with the voice as a WAV file"},
        {ui_->minimizeButton, "Minimize"},
        {ui_->closeButton, "Quit"},
    };
    for (const auto& [button, tip] : tips) button->setToolTip(QString::fromLatin1(tip));
}

void MainWindow::hideRecordingButtons() {
    // The record, play and export buttons stay on screen (the help describes
    // them); play and export wait for a recording. The monitor switch stays
    // hidden: the output menu is where the speaker is chosen.
    ui_->playButton->setEnabled(false);
    ui_->saveWavButton->setEnabled(false);
    ui_->muteButton->setChecked(true);
    ui_->muteButton->hide();
}

void MainWindow::chooseStartupSpeaker() {
    // The first output is the default, which is still the virtual device
    // when the last run ended without giving the speaker back: playing the
    // recordings there, or naming it to Looptap, would be heard by nobody.
    const QStringList outputs = services_.playbackDevices();
    QString speaker = outputs.isEmpty() ? QString() : outputs.first();
    for (const QString& output : outputs)
        if (!isVirtualDevice(output)) {
            speaker = output;
            break;
        }
    // The speaker the user chose last time, while it is listed.
    const QString remembered =
        QString::fromStdString(programSettings_.get(data::setting::speakerName));
    if (!remembered.isEmpty() && !isVirtualDevice(remembered) && outputs.contains(remembered))
        speaker = remembered;
    properties().set(prop::speakerPlayDevice, speaker);
    qCDebug(stepsLog).noquote() << QStringLiteral("selectdevice ........ ") + speaker;
    if (!configPath_.empty()) data::writeConfigIni(configPath_, speaker.toStdString());
}

void MainWindow::showHeadsetWarning() {
    ui_->muteButton->hide();
    ui_->feedbackWarningLabel->setPixmap(
        assets::pixmap(QStringLiteral(":/fixed/assets/overlay_headsetWarning.png")));
    ui_->feedbackWarningLabel->setVisible(true);
    // Over the left panel for its five seconds, so it can be read; back to
    // the bottom of the stack when it goes.
    ui_->feedbackWarningLabel->raise();
    ui_->feedbackWarningLabel->installEventFilter(this);
    QTimer::singleShot(kHeadsetWarningMs, this, &MainWindow::hideWarningLabel);
}

bool MainWindow::closeOverlay() {
    if (ui_->feedbackWarningLabel->isVisibleTo(this)) {
        hideWarningLabel();
        return true;
    }
    if (helpWalk_.view().close) {
        on_closeHelpButton_clicked();
        return true;
    }
    return false;
}

void MainWindow::checkPlaybackDevice() {
    if (services_.startupCheck(isParluneinPlayDeviceINI()))
        services_.messageBox(
            QMessageBox::Warning, QStringLiteral("Something is wrong"),
            QStringLiteral("Please set your headset as default in sounds settings"));
}

void MainWindow::startRouting() {
    services_.requireVirtualDevice();
    qCDebug(stepsLog, "+++++++++++++++++ PLAY");
    // The live chain's first run follows the routing: in the classic mode it
    // plays to the default, which the routing makes PARLUNE-01.
    if (services_.routeInBackground)
        steps_->run([s = services_] { s.startQuibDefault(); }, [this] { restartLiveChain(); });
    else
        services_.startQuibDefault();
    if (services_.keepRouting)
        services_.keepRouting(
            this,
            [this](std::function<void()> work, std::function<void()> then) {
                steps_->run(std::move(work), std::move(then));
            },
            [this] { steps_->waitForIdle(); });
}

void MainWindow::startLiveChain() {
    chooseStartupMicrophone();
    if (!services_.routeInBackground) restartLiveChain();
}

void MainWindow::raisePriorityAndCheckUpdates() {
    // A request the system may refuse; the program runs the same without it.
    QThread::currentThread()->setPriority(QThread::HighestPriority);
    startUpdateCheck();
}

void MainWindow::startUpdateCheck() {
    updateCheck_ = std::make_unique<online::UpdateCheck>(online::makeUpdateComponent());
    const bool started =
        updateCheck_->start([this](quint16 value, quint16 event, const QString& text) {
            updateHandler(value, event, text);
        });
    if (!started)
        qDebug().noquote() << QStringLiteral("Update check not started: ") +
                                  updateCheck_->lastResultText();
}

void MainWindow::applyWindowFrame() {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/assets/icon_parlune.png")));
}

void MainWindow::setUpVoiceSelection() {
    setupApplications_ = QStringList{QStringLiteral("Discord"),   QStringLiteral("Skype"),
                                     QStringLiteral("TeamSpeak"), QStringLiteral("Steam"),
                                     QStringLiteral("Ventrilo"),  QStringLiteral("more...")};
    // Discord has no picture of its own; its entry is text alone.
    setupIcons_ = QStringList{QString(),
                              QStringLiteral(":/icons/assets/icon_skype.png"),
                              QStringLiteral(":/icons/assets/icon_teamspeak.png"),
                              QStringLiteral(":/icons/assets/icon_steam.png"),
                              QStringLiteral(":/icons/assets/icon_ventrilo.png"),
                              QStringLiteral(":/icons/assets/icon_more.png")};
    // Each entry's page ("more..." the one on how Parlune works, which lists
    // them all).
    setupPages_ = QStringList{QStringLiteral("discord"),   QStringLiteral("skype"),
                              QStringLiteral("teamspeak"), QStringLiteral("steam"),
                              QStringLiteral("ventrilo"),  QString()};
    setUpPresets();
    readFile(favoritesPath_.c_str());
    placeOverlays();
    setUpMatrixPlot();
    connectVoiceSelection();
    setUpPresetButtons();
    updateFavoriteSlots();
    setUpSoundsPage();
    applyStartPoint();
}

void MainWindow::placeOverlays() {
    ui_->helpLabel->resize(layout::kWindowWidth, layout::kWindowHeight);
    for (QWidget* w :
         {static_cast<QWidget*>(ui_->helpLabel), static_cast<QWidget*>(ui_->backdrop),
          static_cast<QWidget*>(ui_->nextSlideButton), static_cast<QWidget*>(ui_->prevSlideButton),
          static_cast<QWidget*>(ui_->closeHelpButton), static_cast<QWidget*>(ui_->presetsList),
          static_cast<QWidget*>(ui_->favoritesList), static_cast<QWidget*>(ui_->inputCombo),
          static_cast<QWidget*>(ui_->outputCombo), static_cast<QWidget*>(ui_->savePresetButton),
          static_cast<QWidget*>(ui_->favoriteSlots)})
        w->hide();
}

void MainWindow::connectVoiceSelection() {
    connect(ui_->customPlot, &QCustomPlot::mousePress, this, &MainWindow::mousePress);
    connect(ui_->customPlot, &QCustomPlot::mouseMove, this, &MainWindow::mouseMove);
    connect(ui_->customPlot, &QCustomPlot::mouseRelease, this, &MainWindow::mouseRelease);
    recordTimer_->setInterval(services_.recordTickMs);
    connect(recordTimer_, &QTimer::timeout, this, &MainWindow::update);
    connect(howToMenu_, &QMenu::aboutToShow, this, &MainWindow::openHowTo);
    connect(howToMenu_, &QMenu::aboutToHide, this, &MainWindow::closeHowTo);
    connectSwitchSignals();
}

void MainWindow::setUpDeviceMenus() {
    getDevices();
    chosenSpeaker_ = properties().get(prop::speakerPlayDevice);
    if (isVirtualDevice(chosenSpeaker_)) chosenSpeaker_.clear();
    speakerInUse_ = chosenSpeaker_;
    if (services_.watchDevices) services_.watchDevices(this, [this] { followDevices(); });
    inputMenu_->setStyleSheet(deviceMenuStyle());
    outputMenu_->setStyleSheet(deviceMenuStyle());
    // The menus open from the event filter rather than through setMenu: a
    // push button with a menu attached ignores its style sheet's left
    // padding and would draw the device name over its picture's glyph.
    ui_->InputList->installEventFilter(this);
    ui_->OutputList->installEventFilter(this);
    connect(ui_->InputList, &QPushButton::clicked, this,
            [this] { popUpDeviceMenu(ui_->InputList, inputMenu_); });
    connect(ui_->OutputList, &QPushButton::clicked, this,
            [this] { popUpDeviceMenu(ui_->OutputList, outputMenu_); });
}

void MainWindow::setUpSetupMenus() {
    auto* title = new QLabel(QStringLiteral("<b>SETUP PARLUNE FOR...</b>"), setupMenu_);
    QFont font(QStringLiteral("Roboto"), 8);
    font.setWeight(100);
    title->setFont(font);
    title->setAlignment(Qt::AlignLeft);
    auto* titleAction = new QWidgetAction(setupMenu_);
    titleAction->setDefaultWidget(title);
    setupMenu_->addAction(titleAction);

    for (int i = 0; i < setupApplications_.size() && i < setupIcons_.size(); ++i) {
        QAction* action = setupMenu_->addAction(QIcon(setupIcons_[i]), setupApplications_[i]);
        action->setData(i);
        connect(action, &QAction::triggered, this, &MainWindow::showSetup);
    }
    setUpLiveModeEntry();
    pushToTalkAction_ = setupMenu_->addAction(QStringLiteral("Push to talk"));
    pushToTalkAction_->setObjectName(QStringLiteral("pushToTalkAction"));
    pushToTalkAction_->setCheckable(true);
    pushToTalkAction_->setToolTip(
        QStringLiteral("Your voice passes only while the push-to-talk key is held"));
    connect(pushToTalkAction_, &QAction::triggered, this, &MainWindow::setPushToTalk);
    setupMenu_->setStyleSheet(setupMenuStyle());
    ui_->setupButton->setMenu(howToMenu_);
}

void MainWindow::setUpLiveModeEntry() {
    setupMenu_->addSeparator();
    lowLatencyAction_ = setupMenu_->addAction(QStringLiteral("Low latency"));
    lowLatencyAction_->setObjectName(QStringLiteral("lowLatencyAction"));
    lowLatencyAction_->setCheckable(true);
    lowLatencyAction_->setChecked(lowLatency_);
    lowLatencyAction_->setToolTip(
        QStringLiteral("Your voice straight to PARLUNE-01; the rest of your desktop's sound stays "
                       "on your speaker"));
    connect(lowLatencyAction_, &QAction::triggered, this, &MainWindow::setLowLatency);
}

void MainWindow::setLowLatency(bool on) {
    if (lowLatencyAction_) lowLatencyAction_->setChecked(on);
    if (on == lowLatency_) return;
    lowLatency_ = on;
    qCDebug(stepsLog).noquote() << QStringLiteral("Live mode -> ") +
                                       (on ? QStringLiteral("low latency")
                                           : QStringLiteral("classic"));
    programSettings_.set(data::setting::lowLatency, on);
    const bool explain = on && !programSettings_.get(data::setting::lowLatencyExplained);
    if (explain) programSettings_.set(data::setting::lowLatencyExplained, true);
    saveProgramSettings();
    // The mode's property is set in the step, in order with the routing
    // steps queued before it, which still belong to the other mode.
    const bool toSpeaker = !chosenSpeaker_.isEmpty();
    steps_->run([s = services_, on, toSpeaker] {
        if (s.switchLiveMode)
            s.switchLiveMode(on, toSpeaker);
        else
            properties().set(prop::isLowLatency, on);
    });
    emit voiceChanged();
    // Once the caller is done: a remote call is answered, and a menu
    // closed, before the box holds the event loop.
    if (explain)
        QTimer::singleShot(0, this, [this] {
            services_.messageBox(
                QMessageBox::Information, QStringLiteral("Low latency"),
                QStringLiteral("Low latency: your voice goes to PARLUNE-01 in about 20 ms at "
                               "48 kHz, and the rest of your desktop's sound stays on your "
                               "speaker."));
        });
}

void MainWindow::styleDialogs() {
    // The style sheets come first: the buttons and the field a dialog makes
    // later are polished with them (set afterwards, under a window with a
    // style sheet of its own, they keep the desktop's look).
    nameDialog_->setStyleSheet(dialogStyleHead() + dialogLineEditStyle());
    errorBox_->setStyleSheet(dialogStyleHead());
    nameDialog_->setWindowFlags(nameDialog_->windowFlags() | Qt::FramelessWindowHint);
    nameDialog_->move(pos());
    nameDialog_->setSizeGripEnabled(false);
    nameDialog_->setWindowTitle(QStringLiteral("Save Favorite"));
    nameDialog_->setLabelText(QStringLiteral("Name your preset"));
    nameDialog_->setOkButtonText(QStringLiteral("SAVE"));
    nameDialog_->setCancelButtonText(QStringLiteral("CANCEL"));
    nameDialog_->setInputMode(QInputDialog::TextInput);
    // The slot holds 55 bytes of UTF-8: the field refuses what would not fit.
    if (auto* field = nameDialog_->findChild<QLineEdit*>())
        field->setValidator(new FavoriteNameValidator(field));

    // A shadow each: one effect can serve only one widget.
    for (QDialog* dialog : {static_cast<QDialog*>(nameDialog_), static_cast<QDialog*>(errorBox_)}) {
        auto* shadow = new QGraphicsDropShadowEffect(dialog);
        shadow->setColor(QColor(0, 0, 0, 100));
        shadow->setBlurRadius(10);
        shadow->setOffset(2, 2);
        dialog->setGraphicsEffect(shadow);
    }
    errorBox_->setWindowFlags(errorBox_->windowFlags() | Qt::FramelessWindowHint);
    errorBox_->setWindowTitle(QStringLiteral("Error"));
    errorBox_->setStandardButtons(QMessageBox::Ok);
    // The window's boxes show their texts as typed, never as markup.
    errorBox_->setTextFormat(Qt::PlainText);
    if (auto* label = nameDialog_->findChild<QLabel*>()) label->setTextFormat(Qt::PlainText);
    // Some desktops' styles put icons on dialog buttons; these are text only.
    for (QDialog* dialog : {static_cast<QDialog*>(nameDialog_), static_cast<QDialog*>(errorBox_)})
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) button->setIcon(QIcon());
}

void MainWindow::setInitialDeviceTexts() {
    bool fallback = false;
    showMicrophone(microphoneFor(chosenMicrophone_, &fallback), fallback);
    const QString speaker = properties().get(prop::speakerPlayDevice);
    if (isVirtualDevice(speaker)) {
        const QStringList outputs = services_.playbackDevices();
        if (outputs.size() > 1) ui_->OutputList->setText(outputs[1]);
    } else {
        ui_->OutputList->setText(speaker);
    }
}

// --- Data folder and files -------------------------------------------------

void MainWindow::getAppPath() {
    const std::string folder = data::dataFolder();
    if (folder.empty()) return;
    dataFolder_ = QString::fromStdString(folder);
    configPath_ = data::configIniPath();
    favoritesPath_ = data::favoritesPath();
    const QString programFolder = QString::fromStdString(
        data::switcherFolder(QCoreApplication::applicationDirPath().toStdString()));
    qCDebug(stepsLog).noquote() << "copyCommand" << programFolder + QStringLiteral("/swaplane")
                                << "->" << QString::fromStdString(data::switcherPath());
    data::prepareDataFolder(programFolder.toStdString());
}

bool MainWindow::isParluneinPlayDeviceINI() {
    const std::string path = data::playDevIniPath();
    std::string why;
    const bool named = playdev::isParluneinPlayDeviceINI(path, &why);
    // A missing file is the normal state of a fresh session (the per-user
    // temporary folder is emptied at logout, and the switcher writes the file
    // on its first "setplay"): only a file that is there but unreadable is
    // worth a box.
    std::error_code ec;
    if (!named && !why.empty() && std::filesystem::exists(path, ec))
        services_.messageBox(QMessageBox::Information, QStringLiteral("error"),
                             QString::fromStdString(why));
    return named;
}

bool MainWindow::readFile(const char* ficName) {
    const std::string path = ficName ? ficName : "";
    const favorites::LoadResult loaded = favorites::loadFile(path, favorites_);
    favoritesUnreadable_ = loaded.how == favorites::Loaded::Unreadable;
    if (favoritesUnreadable_)
        services_.messageBox(
            QMessageBox::Warning, QStringLiteral("Favorites"),
            QStringLiteral("Your favorites could not be read from %1 (%2). They start empty for "
                           "now; the file is left as it is until you save a favorite, which keeps "
                           "it as %1.bad.")
                .arg(QString::fromStdString(path), QString::fromStdString(loaded.why)));
    return loaded.how == favorites::Loaded::FromFile;
}

QString MainWindow::favoriteName(int slot) const {
    if (slot < 0 || slot >= favorites::kSlotCount) return QString();
    return QString::fromStdString(favorites::nameOf(favorites_[static_cast<size_t>(slot)]));
}

// --- Window ----------------------------------------------------------------

void MainWindow::hideWarningLabel() {
    ui_->feedbackWarningLabel->setVisible(false);
    ui_->feedbackWarningLabel->lower();
}

void MainWindow::on_minimizeButton_clicked() { setWindowState(Qt::WindowMinimized); }

void MainWindow::on_closeButton_clicked() {
    if (closeHides_)
        hide();
    else
        QCoreApplication::quit();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeHides_) {
        hide();
        event->ignore();
        return;
    }
    qCDebug(stepsLog, "closeEvent......");
    // The routing steps run one at a time: the queued ones end first.
    waitForBackgroundSteps();
    services_.stopQuibRestore();
    event->accept();
}

void MainWindow::paintEvent(QPaintEvent*) {
    // A subclass draws its style sheet only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

bool MainWindow::eventFilter(QObject* object, QEvent* event) {
    // The headset notice goes at a click on it; until then it would take
    // the clicks meant for what is under it.
    if (object == ui_->feedbackWarningLabel) {
        if (event->type() != QEvent::MouseButtonPress) return false;
        hideWarningLabel();
        return true;
    }
    switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && closeOverlay())
                return true;
            break;
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mapFromGlobal(mouse->globalPos());
            dragOffset_ = at;
            if (layout::kDragStrip.contains({at.x(), at.y()})) beginDrag();
            const QPoint inForm = ui_->centralWidget->mapFrom(this, at);
            if (ui_->InputList->geometry().contains(inForm) ||
                ui_->OutputList->geometry().contains(inForm))
                getDevices();
            break;
        }
        case QEvent::MouseMove:
            if (dragging_) move(static_cast<QMouseEvent*>(event)->globalPos() - dragOffset_);
            break;
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            break;
        case QEvent::MouseButtonDblClick:
            handleSlotDoubleClick(static_cast<QMouseEvent*>(event));
            return true;
        default:
            break;
    }
    return false;
}

void MainWindow::beginDrag() {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) && windowHandle()) {
        windowHandle()->startSystemMove();
        return;
    }
    dragging_ = true;
}

// --- Help and setup --------------------------------------------------------

void MainWindow::applyHelpView() {
    const ui::HelpView& view = helpWalk_.view();
    if (view.picture != ui::HelpPicture::None)
        ui_->helpLabel->setPixmap(assets::pixmap(helpPicturePath(view.picture)));
    ui_->helpLabel->setVisible(view.picture != ui::HelpPicture::None);
    ui_->nextSlideButton->setVisible(view.next);
    ui_->prevSlideButton->setVisible(view.previous);
    ui_->closeHelpButton->setVisible(view.close);
    ui_->customPlot->setVisible(view.padVisible());
}

void MainWindow::on_helpButton_clicked() {
    helpWalk_.open();
    applyHelpView();
}

void MainWindow::on_nextSlideButton_clicked() {
    helpWalk_.next();
    applyHelpView();
}

void MainWindow::on_prevSlideButton_clicked() {
    helpWalk_.previous();
    applyHelpView();
}

void MainWindow::on_closeHelpButton_clicked() {
    if (!helpWalk_.close() && ui_->backdrop->isVisible()) ui_->backdrop->hide();
    applyHelpView();
}

void MainWindow::on_setupButton_clicked() {
    // The button acts through its menu.
}

void MainWindow::openHowTo() {
    helpWalk_.openHowTo();
    applyHelpView();
    // Over the how-to picture, wherever the window stands.
    setupMenu_->exec(mapToGlobal(QPoint(layout::kSetupMenuAt.x, layout::kSetupMenuAt.y)));
}

void MainWindow::closeHowTo() {}

void MainWindow::showSetup() {
    const auto* action = qobject_cast<const QAction*>(sender());
    if (!action) return;
    const int index = action->data().toInt();
    if (index >= 0 && index < setupPages_.size())
        services_.openUrl(links::setupPage(setupPages_[index]));
}

void MainWindow::on_soundSettingsButton_clicked() { services_.openSoundControlPanel(); }

// --- Online services -------------------------------------------------------

void MainWindow::post() { online::postUsagePing(*network_); }

void MainWindow::finished(QNetworkReply* reply) { online::logPingReply(reply); }

void MainWindow::updateHandler(quint16, quint16 event, const QString&) {
    online::UpdatePrompts prompts;
    prompts.information = [this](const QString& title, const QString& text) {
        services_.messageBox(QMessageBox::Information, title, text);
    };
    // Services without a question box answer No.
    prompts.question = [this](const QString& title, const QString& text) {
        return services_.askYesNo && services_.askYesNo(title, text);
    };
    prompts.quit = [] { QCoreApplication::quit(); };
    online::handleUpdateEvent(event, *updateCheck_, prompts);
}

void MainWindow::on_emailButton_clicked() { services_.openUrl(links::mailLink()); }
void MainWindow::on_twitterButton_clicked() { services_.openUrl(links::postLink()); }
void MainWindow::on_facebookButton_clicked() { services_.openUrl(links::pageShareLink()); }
void MainWindow::on_websiteButton_clicked() { services_.openUrl(links::websiteButtonLink()); }

}  // namespace parlune::ui
