// The window's services with a soundboard and a voice gate of the test's
// own: a file is taken unless its path says "refused", and what the engine
// was told is kept for the test to read (on the GUI thread, once the
// window's start-up loads have ended).
#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "tests/ui/window/window_fixture.h"

namespace parlune::ui {

struct StandInEngine {
    std::mutex mutex;
    std::map<int, std::pair<QString, double>> loaded;
    std::set<int> playing;
    bool muted = false;
    bool pushToTalk = false;
    bool talking = false;
};

inline WindowServices soundServices(std::shared_ptr<StandInEngine> engine) {
    WindowServices s = loggingServices();
    s.setSound = [engine](int slot, const QString& path, double volume, QString* why) {
        if (path.contains(QLatin1String("refused"))) {
            *why = QStringLiteral("This file is not a sound Parlune can play.");
            return false;
        }
        std::lock_guard<std::mutex> lock(engine->mutex);
        engine->loaded[slot] = {path, volume};
        return true;
    };
    s.clearSound = [engine](int slot) { engine->loaded.erase(slot); };
    s.playSound = [engine](int slot) { engine->playing.insert(slot); };
    s.toggleSound = [engine](int slot) {
        if (engine->playing.erase(slot)) return false;
        engine->playing.insert(slot);
        return true;
    };
    s.stopSounds = [engine] { engine->playing.clear(); };
    s.soundPlaying = [engine](int slot) { return engine->playing.count(slot) > 0; };
    s.setVoiceMuted = [engine](bool muted) { engine->muted = muted; };
    s.setPushToTalk = [engine](bool on) { engine->pushToTalk = on; };
    s.setTalking = [engine](bool held) { engine->talking = held; };
    return s;
}

}  // namespace parlune::ui
