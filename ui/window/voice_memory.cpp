/*
 * Remembers the window's voice in the program settings and puts it back at start. The constructor
 * connects voiceChanged to changed(), which restarts a single-shot timer; its timeout runs
 * remember(), which writes every field and saves, and aboutToQuit runs saveNow() to flush a
 * pending write. restore() applies the saved values through the window's setters with restoring_
 * set, so the changes they fire do not schedule a save.
 */
#include "ui/window/voice_memory.h"

#include <QCoreApplication>

#include <utility>

#include "ui/window/main_window.h"

namespace parlune::ui {
namespace {

using Switch = MainWindow::Switch;

// restore() and remember() loop over this one table, so a switch added here is both saved and
// restored.
constexpr std::pair<Switch, data::Setting<bool>> kSwitches[] = {
    {Switch::Morph, data::setting::morphOn},           {Switch::Echo, data::setting::echoOn},
    {Switch::Reverb, data::setting::reverbOn},         {Switch::Chorus, data::setting::chorusOn},
    {Switch::Distortion, data::setting::distortionOn}, {Switch::Tremolo, data::setting::tremoloOn},
};

}  // namespace

VoiceMemory::VoiceMemory(MainWindow& window, int saveDelayMs) : QObject(&window), window_(window) {
    timer_.setSingleShot(true);
    timer_.setInterval(saveDelayMs);
    connect(&timer_, &QTimer::timeout, this, &VoiceMemory::remember);
    connect(&window, &MainWindow::voiceChanged, this, &VoiceMemory::changed);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &VoiceMemory::saveNow);
}

bool VoiceMemory::restore() {
    const data::ProgramSettings& settings = window_.programSettings();
    if (!settings.get(data::setting::voiceRemembered)) return false;
    restoring_ = true;
    for (const auto& [which, setting] : kSwitches) window_.setSwitch(which, settings.get(setting));
    // The slot first, for its applied look; then the point, which may have
    // moved since it was applied.
    const auto preset = settings.get(data::setting::voicePreset);
    const auto favorite = settings.get(data::setting::voiceFavorite);
    // When both indices are set, the preset wins and the favorite is not applied.
    if (preset >= 0)
        window_.applyPreset(static_cast<int>(preset));
    else if (favorite >= 0)
        window_.applyFavorite(static_cast<int>(favorite));
    window_.setCartoonMode(settings.get(data::setting::voiceCartoon));
    window_.setPadPoint(settings.get(data::setting::voicePadX),
                        settings.get(data::setting::voicePadY));
    restoring_ = false;
    // This drops any save scheduled before the restore, so the restored voice is not written
    // straight back.
    timer_.stop();
    return true;
}

void VoiceMemory::saveNow() {
    // Nothing is written unless a save is waiting.
    if (!timer_.isActive()) return;
    timer_.stop();
    remember();
}

void VoiceMemory::changed() {
    if (restoring_) return;
    // Restarted by each change: a drag is written once it rests.
    timer_.start();
}

void VoiceMemory::remember() {
    // A drag in progress postpones the write by another full delay instead of saving a point that
    // is still moving.
    if (window_.padDragging()) {
        timer_.start();
        return;
    }
    data::ProgramSettings& settings = window_.programSettings();
    settings.set(data::setting::voiceRemembered, true);
    settings.set(data::setting::voiceCartoon, window_.cartoonMode());
    settings.set(data::setting::voicePadX, window_.padX());
    settings.set(data::setting::voicePadY, window_.padY());
    settings.set(data::setting::voicePreset, int64_t{window_.appliedPreset()});
    settings.set(data::setting::voiceFavorite, int64_t{window_.appliedFavorite()});
    for (const auto& [which, setting] : kSwitches) settings.set(setting, window_.switchOn(which));
    window_.saveProgramSettings();
}

}  // namespace parlune::ui
