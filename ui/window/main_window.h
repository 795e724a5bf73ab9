// The program's one window: a frameless, fixed-size form that owns the widget
// tree, the menus and dialogs, the background runs' watchers and the network
// manager. Its constructor is the program's start-up: it fills the
// application properties, sends the usage ping, prepares the data folder
// and reads the program's settings (settings.ini), builds the form, checks
// the playback device, starts the routing, the live chain and the update
// check, and sets up the voice selection, in a fixed order of named steps.
// The network work runs in the background.
//
// What the entry point does around it:
//   - before the window: the application object, then
//     parlune::assets::registerResources() so the pictures and fonts are found;
//   - `MainWindow window; window.show(); int code = app.exec();`
//   - after the event loop: properties().set(prop::isRunning, false), then
//     engine::waitForLiveChainIdle(1000) so the live chain has released its
//     audio, then routing::stopQuibRestore() (the close button quits the loop
//     without a close event, so this is the one restore that always runs);
//     then the window, then the application object.
//
// Thread contract: GUI thread only. The live chain it starts runs on the
// global thread pool and shares nothing with the window but the application
// properties.
#pragma once

#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <string>

#include "platform/userfiles/program_settings.h"
#include "ui/core/favorites_file.h"
#include "ui/core/help_walk.h"
#include "ui/core/pad_math.h"
#include "ui/core/sound_slots.h"

class QAbstractButton;
class QAction;
class QCloseEvent;
class QCPItemPixmap;
class QDialog;
class QInputDialog;
class QLineEdit;
class QMenu;
class QMouseEvent;
class QNetworkAccessManager;
class QPaintEvent;
class QRadioButton;
class QPushButton;
class QThreadPool;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace parlune::online {
class UpdateCheck;
}

namespace parlune::ui {

// The window's step lines ("+++++++++++++++++ PLAY", "selectdevice ...",
// the device lists, ...), category "parlune.steps": quiet unless enabled,
// e.g. QT_LOGGING_RULES="parlune.steps.debug=true".
Q_DECLARE_LOGGING_CATEGORY(stepsLog)

class StepRunner;

// What a run that writes a file came to: done, or why not, in one clause for
// the user (ui/core/write_failure.h words it).
struct RunOutcome {
    bool done = true;
    QString why;
};

// A capture device: the name the user sees and its own name on the audio
// server (its id), which stays the same while the list is rebuilt.
struct CaptureDevice {
    QString name;
    QString id;
};

// What the window does to the world outside itself: the audio server, the
// routing companions, the desktop. The program hands in the real ones
// (app/window_services.h); tests and tools hand in their own so the window
// builds offscreen without an audio server.
struct WindowServices {
    std::function<void(const std::string& chosenMicrophone)> muteOtherMicrophones;
    // The start-up playback device check; true when the virtual device is
    // still the default afterwards (the sound settings are then open).
    std::function<bool(bool playDevNamesVirtualDevice)> startupCheck;
    // PARLUNE-01 present, else a message and exit code 1.
    std::function<void()> requireVirtualDevice;
    // The routing of the live mode (prop::isLowLatency): in the classic one
    // startQuibDefault makes PARLUNE-01 the default and starts the
    // pass-through to the speaker; in the low-latency one it only turns the
    // program's own copy to the speaker on, and the default stays as it is.
    std::function<void()> startQuibDefault;
    std::function<void()> stopQuibRestore;
    // One live-chain run of the live mode, on a thread of its own; its
    // future is not kept.
    std::function<void()> startLiveChain;
    // Moves the running program to the live mode (true: low latency)
    // without a restart: sets prop::isLowLatency, starts the mode's run
    // (which retires the other within a pass) and moves the routing to it;
    // `toSpeaker` when a speaker gets the voice too (else PARLUNE-01 only).
    // Blocks on the server; the window runs it on its step runner. Empty:
    // only the property is set.
    std::function<void(bool lowLatency, bool toSpeaker)> switchLiveMode;
    std::function<void()> openSoundControlPanel;
    std::function<void(const QUrl& url)> openUrl;
    // A modal box with one OK button, shown until the user closes it.
    std::function<void(QMessageBox::Icon icon, const QString& title, const QString& text)>
        messageBox;
    // A modal box with the question icon and Yes and No; true on Yes only.
    std::function<bool(const QString& title, const QString& text)> askYesNo;

    // The routing steps the recording and device controls drive (each
    // blocks for its pauses; the window runs them on its step runner). In
    // the low-latency mode the pass-through's stop and start are the
    // program's own copy to the speaker turned off and on.
    std::function<void()> stopQuib;
    std::function<void()> startQuib;
    std::function<void()> startRecordQuib;
    std::function<void()> stopRecordQuib;
    // The engine runs behind the recording controls: the conversion (blocks
    // until done), the playback and the export (blocking; the window runs
    // them on the global thread pool). The conversion and the export say
    // whether their file was written; a failed one leaves an older file as
    // it was and no partial one.
    std::function<RunOutcome()> convertRecording;
    std::function<void()> playRecording;
    std::function<RunOutcome()> exportRecording;
    // Device names, index = driver index, read afresh at each call.
    std::function<QStringList()> recordDevices;
    std::function<QStringList()> playbackDevices;
    // The microphone is kept by its id, never by its place in the list.
    // The capture devices with their ids, index = driver index (empty: the
    // names of recordDevices stand for the ids).
    std::function<QList<CaptureDevice>()> microphones;
    // Every later live-chain run (and take) records from what microphoneFor
    // gives for this id.
    std::function<void(const QString& id)> chooseMicrophone;
    // What a live-chain run records from for the chosen id: the chosen
    // device while it is listed, else the default capture device, never
    // PARLUNE-01's own sides (then `fallback` is set); an empty id when there
    // is nothing to record from. Empty: the chosen one, always.
    std::function<CaptureDevice(const QString& chosenId, bool* fallback)> microphoneFor;
    // The microphone standing in (by id) while the chosen one is gone is
    // unmuted when the program muted it, never when the user did. Empty:
    // nothing is unmuted.
    std::function<void(const QString& id)> spareStandIn;
    // Calls `changed` on the owner's thread after the audio server's devices
    // changed, as long as the owner lives. Empty: nothing watches.
    std::function<void(QObject* owner, std::function<void()> changed)> watchDevices;
    // Ends a playback run within one pass (true); false before each start.
    // Empty: a playback runs to its end.
    std::function<void(bool stop)> setPlaybackStop;
    // The fixed pauses between the steps.
    std::function<void(int ms)> pause;
    // Runs a modal dialog (the favorite's name, the error box) and returns
    // its result code.
    std::function<int(QDialog& dialog)> execDialog;
    // The export's file name; empty when the user cancels.
    std::function<QString(QWidget* parent)> askExportFileName;
    // The record button's blink and countdown tick.
    int recordTickMs = 500;
    // True: the start-up's routing (startQuibDefault, half a second of
    // server answers and the switcher) runs on the window's step runner and
    // the live chain's first run follows it there, so the window is drawn
    // meanwhile; false: both run in the constructor, in line.
    bool routeInBackground = false;
    // Watches the audio server from start-up on and puts the routing back
    // after the server lost PARLUNE-01 (routing::keepRoutingRepaired): given
    // the window as owner, a runner of the window's steps and the wait for
    // them. Empty: nothing watches.
    std::function<void(
        QObject* owner,
        std::function<void(std::function<void()> work, std::function<void()> then)> run,
        std::function<void()> waitForSteps)>
        keepRouting;

    // The soundboard and the voice's mute and push-to-talk (engine/engine.h).
    // setSound reads and converts the whole file (up to a second); false with
    // the sentence for the user in *why, and the slot keeps its old sound.
    // It is called on the window's run threads for the start-up loads (one
    // at a time, none while the GUI thread calls it); the others on the GUI
    // thread. Empty hooks: the page keeps its slots and nothing plays.
    std::function<bool(int slot, const QString& path, double volume, QString* why)> setSound;
    std::function<void(int slot)> clearSound;
    std::function<void(int slot)> playSound;
    std::function<bool(int slot)> toggleSound;
    std::function<void()> stopSounds;
    std::function<bool(int slot)> soundPlaying;
    std::function<void(bool muted)> setVoiceMuted;
    std::function<void(bool on)> setPushToTalk;
    std::function<void(bool held)> setTalking;
    // A sound file to put in a slot; empty when the user cancels.
    std::function<QString(QWidget* parent)> askSoundFileName;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(WindowServices services, QWidget* parent = nullptr);
    // Ends a playback that still runs (within a second) and deletes the form
    // and the members; stops nothing else (the entry point has stopped the
    // live chain and the routing by then).
    ~MainWindow() override;

    static constexpr int kHeadsetWarningMs = 5000;
    static constexpr int kRecordSeconds = 30;

    // The favorites table as readFile left it.
    const favorites::Table& favoriteTable() const { return favorites_; }
    // A slot's name as the window shows it (invalid UTF-8 becomes
    // replacement characters).
    QString favoriteName(int slot) const;
    int helpSlideIndex() const { return helpWalk_.slideIndex(); }

    // The pad point, in pad coordinates.
    double padX() const { return padX_; }
    double padY() const { return padY_; }
    bool padDragging() const { return padDragging_; }
    bool toggledCartoon() const { return toggledCartoon_; }
    int recordCountdown() const { return recordCountdown_; }
    // Blocks until the window's background steps have ended and delivers
    // their endings; for the end of the program and tests.
    void waitForBackgroundSteps();
    // Whether a background step sequence is running.
    bool busy() const;

    // Pitch factor from the pad's horizontal coordinate.
    static double pitchFromPad(double x) { return ui::pitchFromPad(x); }
    // True when `mouse` (window coordinates) lies on one of the enabled
    // buttons, the bottom 8 pixels of each (the style's margin) excluded.
    bool isCollision(const QList<QAbstractButton*>& buttons, QPoint mouse) const;

    // What the remote control drives (and the double clicks and the pad
    // call too): each acts as its click does, through the same slots, so the
    // looks and the properties follow as they would.
    enum class Switch { Morph, Echo, Reverb, Chorus, Distortion, Tremolo, Noise };
    // Whether the switch's button is on; the morph's is on at PARLUNE.
    bool switchOn(Switch which) const;
    // Clicks the switch's button unless it shows that state already.
    void setSwitch(Switch which, bool on);
    // Applies a preset or a favorite slot (from 0) as a double click on it
    // does: it gets the applied look and the other page's slots lose theirs.
    // An index outside the page applies nothing and leaves no slot of either
    // page with the applied look (a double click with no slot checked).
    void applyPreset(int index);
    void applyFavorite(int index);
    // The preset `step` places after the one with the applied look (before
    // it when negative), around the list; from none, the first or the last.
    void stepPreset(int step);
    // The slot with the applied look, -1 when none has it.
    int appliedPreset() const;
    int appliedFavorite() const;
    // Places the pad point as a press at it does, held in the mode's range.
    void setPadPoint(double x, double y);
    const ui::PadRange& padRange() const { return clampRange_; }
    bool recording() const { return recordingState_ == RecordingState::Recording; }
    // Clicks the record button; false when it is disabled (while a step
    // sequence or a playback runs) and takes no click.
    bool clickRecord();

    // The voice's mode as its toggles show it (true: cartoon); set as a
    // click on the toggle does.
    bool cartoonMode() const;
    void setCartoonMode(bool cartoon);
    // The microphone and the speaker chosen, by the names the device menus
    // show (the speaker empty while only PARLUNE-01 gets the voice).
    const QString& chosenMicrophoneName() const { return chosenMicrophoneName_; }
    const QString& chosenSpeaker() const { return chosenSpeaker_; }
    // The setup menu, which the tray adds its entries to.
    QMenu* setupMenu() const { return setupMenu_; }
    // settings.ini as read at start, shared with the tray and the voice's
    // memory so that each save writes every entry.
    data::ProgramSettings& programSettings() { return programSettings_; }
    // settings.ini written; a failure is logged, and the file is left.
    void saveProgramSettings();
    // The close button (and the desktop's close) hides the window rather
    // than quitting, while the tray keeps the program running.
    void setCloseHides(bool hides) { closeHides_ = hides; }
    bool closeHides() const { return closeHides_; }

    // The SOUNDS page (ui/window/main_window_sounds.cpp): eight slots from
    // sounds.ini, loaded into the engine off the GUI thread at start.
    const sounds::Page& soundPage() const { return soundPage_; }
    // Loads the file into the slot (index from 0) and keeps the page in
    // sounds.ini; a name left empty is taken from the file, a volume in
    // percent. Blocks while the engine converts the file. False with the
    // engine's or the file's reason in *why; the slot keeps its old sound.
    bool setSoundSlot(int index, const QString& path, const QString& name, int volumePercent,
                      QString* why);
    void clearSoundSlot(int index);
    // The slot's dialog, as its context menu's "Set sound..." opens it: the
    // file, then its name and volume; a refusal shows the engine's sentence.
    void editSoundSlot(int index);
    // As a double click on the slot: plays it, or stops it while it plays;
    // true when it plays now. An empty slot or an index off the page: false.
    bool toggleSoundSlot(int index);
    // Starts the slot's sound from its start; false for an empty slot.
    bool playSoundSlot(int index);
    void stopSounds();
    // The slot (from 0) whose name is `name` in any case; -1 none, -2 more
    // than one.
    int soundSlotNamed(const QString& name) const;
    bool soundSlotPlaying(int index) const;
    // Blocks until the start-up loads of the slots have ended and delivers
    // their endings; for the end of the program and tests.
    void waitForSoundLoads();

    // The voice's mute (the sounds play on) and push-to-talk (the voice
    // passes only while the key is held), as the window shows them.
    bool voiceMuted() const { return voiceMuted_; }
    void setVoiceMuted(bool muted);
    bool pushToTalk() const { return pushToTalk_; }
    void setPushToTalk(bool on);
    bool talking() const { return talking_; }
    void setTalking(bool held);

    // The live mode, as the setup menu's "Low latency" entry shows it.
    bool lowLatency() const { return lowLatency_; }
    // Switches the live mode as that entry does: kept in settings.ini, the
    // first switch to low latency says once what it does, and the routing
    // moves on the step runner (switchLiveMode). Already in that mode:
    // nothing but the entry's check mark.
    void setLowLatency(bool on);

public slots:
    // Prepares the data folder and fixes the paths of config.ini and
    // favorites.dat in it. Without a home folder nothing is built and the
    // paths stay empty.
    void getAppPath();
    // Whether PlayDev.ini names the virtual device. A file that exists but
    // cannot be read shows the "error" box with the system's reason.
    bool isParluneinPlayDeviceINI();
    // Loads the favorites table from ficName; when there is none, the
    // defaults are used and written there; when it is there but cannot be
    // read, the defaults are used, a box says so, and it is left as it is.
    // Never fails on any content: a short file fills the records it covers,
    // the rest keep their defaults. True when read from the file.
    bool readFile(const char* ficName);

    void hideWarningLabel();
    void on_minimizeButton_clicked();
    // Asks the application to quit; the window is not closed first. While
    // the close hides the window, it only hides it.
    void on_closeButton_clicked();

    void on_helpButton_clicked();
    void on_nextSlideButton_clicked();
    void on_prevSlideButton_clicked();
    void on_closeHelpButton_clicked();
    void on_setupButton_clicked();
    void openHowTo();
    void closeHowTo();
    void showSetup();

    void on_soundSettingsButton_clicked();

    // The matrix pad.
    void mousePress(QMouseEvent* event);
    void mouseMove(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void on_toggleHuman_clicked();
    void on_toggleCartoon_clicked();
    void on_pitch_editingFinished();
    void on_formant_editingFinished();
    // Applies the point: properties, cursor, fields, redraw; clamps first
    // when asked.
    void updateMatrixCursor(bool clamp);
    void updateWarp();

    // Presets and favorites.
    void updatePresetParams(int id);
    void updateFavoriteParams(int id);
    void on_presetsTab_toggled(bool checked);
    void on_favoritesTab_toggled(bool checked);
    void on_savePresetButton_clicked();
    void initializeFavorites();

    // Effects, recording, playback, export.
    void on_dspButton_toggled(bool checked);
    void on_echoButton_released();
    void on_chorusButton_released();
    void on_distortionButton_released();
    void on_tremoloButton_released();
    void on_reverbButton_released();
    void on_recordButton_toggled(bool checked);
    void update();
    void on_playButton_clicked();
    void on_saveWavButton_clicked();
    void on_muteButton_toggled(bool checked);

    // Device menus.
    void setInput();
    void setOutput();

    // The usage ping: post() sends the one request of this start (or logs
    // why not); finished() logs a failed reply's error code.
    void post();
    void finished(QNetworkReply* reply);

    // The share and web links, handed to the desktop.
    void on_emailButton_clicked();
    void on_twitterButton_clicked();
    void on_facebookButton_clicked();
    void on_websiteButton_clicked();

signals:
    // The pad point, the mode, the applied slot, a switch, the recording
    // state or the live mode may have changed, whatever the cause. One action
    // can send it several times.
    void voiceChanged();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // Restores the default playback device and stops the pass-through; only
    // hides the window while the close hides it.
    void closeEvent(QCloseEvent* event) override;

private slots:
    // Filled by the recording controls: the end of a playback and of an export.
    void restartFmod();
    void postSaveFmod();
    // Filled by the device menus: rebuild both menus from the device lists.
    void getDevices();

private:
    // The construction order, one function per step.
    void createMembers();                 // 1
    void writeStartupProperties();        // 2
    void startUsagePing();                // 3
    void muteMicrophonesAtStart();        // 4
    void createRunWatchers();             // 5
    void prepareDataFolder();             // 6, with readProgramSettings
    void buildForm();                     // 7
    void hideRecordingButtons();          // 8
    void chooseStartupSpeaker();          // 9
    void showHeadsetWarning();            // 10
    void checkPlaybackDevice();           // 11
    void startRouting();                  // 12
    void startLiveChain();                // 13
    void raisePriorityAndCheckUpdates();  // 14
    void applyWindowFrame();              // 15
    void setUpVoiceSelection();           // 16
    void setUpDeviceMenus();              // 17
    void setUpSetupMenus();               // 18
    void styleDialogs();                  // 19
    void setInitialDeviceTexts();         // 20

    // Part of step 6: settings.ini read, the live mode set from it before
    // the routing and the live chain start.
    void readProgramSettings();
    void setUpLiveModeEntry();

    // Parts of step 16, the voice selection.
    void setUpPresets();
    void placeOverlays();
    void setUpMatrixPlot();
    void connectVoiceSelection();
    void setUpPresetButtons();
    void updateFavoriteSlots();
    void applyStartPoint();
    // The switches and the record button tell of their changes.
    void connectSwitchSignals();
    QAbstractButton* switchButton(Switch which) const;
    // The SOUNDS page, its slots' looks and the mute and noise switches.
    void setUpSoundsPage();
    void showSoundsPage();
    void rebuildSoundSlots();
    void refreshSoundLooks();
    void showVoiceGate();
    bool saveSoundPage(const sounds::Page& page, QString* why);

    // The pad's look and ranges for a mode.
    void showMode(bool cartoon);
    void setPadRanges(const ui::PadRange& range);
    void setPadPointFromPixel(const QPoint& at);
    // A pad field's number when the edit ended on one in range, else the
    // field shows `shown` again and the result is false.
    static bool takePadField(QLineEdit* field, const QString& shown, double* value);
    // Walks the buttons of one page after a double click: normal looks, the
    // applied look on the checked one, whose index is returned (-1: none).
    int markApplied(const QList<QAbstractButton*>& buttons);
    void setNormalLook(const QList<QAbstractButton*>& buttons);
    // Writes the table to favorites.dat (an unreadable one moved aside
    // first); what failed and why, or empty when written.
    QString writeFavorites(const favorites::Table& table);
    int runModal(QDialog& dialog);
    QRadioButton* makeSlotButton(const QString& text, bool cartoon);

    // Recording controls: the record button's looks and the enabled states,
    // which follow the recording state and whether a step sequence runs.
    enum class RecordingState { Idle, Recording, Playing };
    void refreshControlStates();
    void setBusy(bool busy);
    void endRecording();
    // After the recorder stopped: the conversion when the take was recorded;
    // what failed and why, for the box, or empty when the take is ready.
    static QString takeFailure(const WindowServices& services, const QString& raw,
                               const QString& converted);
    // Play and export follow the take's outcome; a failure shows its box.
    void endTake(const QString& failure);
    void startPlayback();
    // Asks the playback run to end; its end comes through restartFmod.
    void stopPlayback();
    // The live chain stopped and started again around a change of device.
    void restartLiveChain();
    void popUpDeviceMenu(QPushButton* button, QMenu* menu);
    // The microphone, kept by its id.
    QList<CaptureDevice> listMicrophones() const;
    CaptureDevice microphoneFor(const QString& chosenId, bool* fallback) const;
    void chooseStartupMicrophone();
    // The input button shows the device in use, with a note while it stands
    // in for the chosen one.
    void showMicrophone(const CaptureDevice& inUse, bool fallback);
    // After a change of the server's devices: the live chain moves to what
    // it should record from now (the chosen microphone, or the default while
    // the chosen one is gone) and the button says which.
    void followMicrophone();
    // The same for the speaker the pass-through plays to: the server's first
    // output other than PARLUNE-01 while the chosen one is gone.
    void followSpeaker();
    // Both, once no take, playback or step sequence runs.
    void followDevices();
    static bool isVirtualDevice(const QString& name);

    void startUpdateCheck();
    // The update component's events, as the update check passes them on.
    void updateHandler(quint16 value, quint16 event, const QString& text);
    // Double clicks on the preset and favorite slots.
    void handleSlotDoubleClick(const QMouseEvent* event);
    // A press in the title strip: the compositor moves the window on
    // Wayland (a window cannot place itself there); elsewhere the window
    // follows the cursor itself.
    void beginDrag();
    // Escape: the headset notice goes, else the help closes; false when
    // neither was open.
    bool closeOverlay();
    void applyHelpView();

    WindowServices services_;
    std::unique_ptr<Ui::MainWindow> ui_;

    QString dataFolder_;  // empty when the data folder could not be had
    std::string configPath_;
    std::string favoritesPath_;

    bool dragging_ = false;
    QPoint dragOffset_;

    QNetworkAccessManager* network_ = nullptr;
    std::unique_ptr<online::UpdateCheck> updateCheck_;
    // The playback's and the export's threads, never Qt's global pool: on a
    // one-CPU machine its one thread may be held by another run.
    QThreadPool* runThreads_ = nullptr;
    QFutureWatcher<void>* playWatcher_ = nullptr;
    QFutureWatcher<RunOutcome>* saveWatcher_ = nullptr;
    QMenu* inputMenu_ = nullptr;
    QMenu* outputMenu_ = nullptr;
    QMenu* howToMenu_ = nullptr;
    QMenu* setupMenu_ = nullptr;
    QInputDialog* nameDialog_ = nullptr;
    QMessageBox* errorBox_ = nullptr;
    QTimer* recordTimer_ = nullptr;
    StepRunner* steps_ = nullptr;

    // The pad.
    double padX_ = ui::kStartPadX;
    double padY_ = ui::kStartPadY;
    bool padDragging_ = false;
    bool padPointerHidden_ = false;
    bool toggledCartoon_ = false;
    ui::PadRange clampRange_ = ui::kCartoonRange;
    QCPItemPixmap* matrixCursor_ = nullptr;
    // What the pitch and formant fields show for the point.
    QString shownPitch_;
    QString shownFormant_;
    QList<QAbstractButton*> presetButtons_;
    QList<QAbstractButton*> favoriteButtons_;
    QPoint savePresetButtonAt_;

    // Recording.
    int recordCountdown_ = kRecordSeconds;
    bool recordBlinkOn_ = false;
    bool monitorFlag_ = true;
    // A take of this run is converted and ready to play and export.
    bool hasRecording_ = false;
    RecordingState recordingState_ = RecordingState::Idle;

    // The microphone chosen (by id and name) and the one the live chain
    // records from, which differ while the chosen one is gone.
    QString chosenMicrophone_;
    QString chosenMicrophoneName_;
    QString microphoneInUse_;
    // The speaker chosen (empty while only the voice application gets the
    // voice) and the one the pass-through plays to.
    QString chosenSpeaker_;
    QString speakerInUse_;
    bool deviceRecheckPending_ = false;

    // The setup menu's entries, walked together to build it.
    QStringList setupApplications_;
    QStringList setupIcons_;
    QStringList setupPages_;
    QAction* lowLatencyAction_ = nullptr;

    data::ProgramSettings programSettings_;
    bool lowLatency_ = false;
    bool closeHides_ = false;

    ui::HelpWalk helpWalk_;
    favorites::Table favorites_ = favorites::defaultTable();
    // favorites.dat is there but could not be read: it is kept until the
    // first save, which moves it aside.
    bool favoritesUnreadable_ = false;

    // The SOUNDS page; sounds.ini is read at start, written at each change.
    sounds::Page soundPage_;
    std::unique_ptr<sounds::SoundSlotsFile> soundFile_;
    QList<QAbstractButton*> soundButtons_;
    QFutureWatcher<QStringList>* soundLoads_ = nullptr;
    // Polls the playing sounds while the page shows one playing.
    QTimer* soundLookTimer_ = nullptr;
    QAction* pushToTalkAction_ = nullptr;
    bool voiceMuted_ = false;
    bool pushToTalk_ = false;
    bool talking_ = false;
};

}  // namespace parlune::ui
