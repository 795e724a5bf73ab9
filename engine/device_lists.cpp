// The record and playback driver lists, read with a temporary system each
// time so that devices plugged in since the last look are there.
#include "engine/engine.h"
#include "engine/engine_internal.h"

#include "platform/audiolib/audiolib.h"
#include "platform/vdev/device_names.h"

#include <QDebug>

namespace parlune::engine {

Q_LOGGING_CATEGORY(stepsLog, "parlune.steps", QtInfoMsg)

namespace al = audiolib;

namespace {
// The library hands out UTF-8 names; decoding them as UTF-8 keeps the menu
// text right and gives the original bytes back when a name is written out
// (config.ini) and compared later.
QString driverName(const char* bytes) { return QString::fromUtf8(bytes); }
}  // namespace

QStringList recordDriverNames() {
    al::System system;
    al::createSystem(&system);
    int count = 0;
    int connected = 0;
    system.getRecordNumDrivers(&count, &connected);
    qCDebug(stepsLog).noquote()
        << QString("record drivers: %1, connected: %2").arg(count).arg(connected);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        system.getRecordDriverInfo(i, name, sizeof name, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
        names << driverName(name);
    }
    system.release();
    return names;
}

QList<Microphone> microphones() {
    al::System system;
    al::createSystem(&system);
    int count = 0;
    system.getRecordNumDrivers(&count, nullptr);
    QList<Microphone> list;
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        char device[256] = {};
        system.getRecordDriverInfo(i, name, sizeof name, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
        system.getRecordDriverDevice(i, device, sizeof device);
        list.append({driverName(name), driverName(device)});
    }
    system.release();
    return list;
}

MicrophoneInUse pickMicrophone(const QList<Microphone>& list, const QString& chosenId) {
    const auto ours = [](const Microphone& m) {
        return vdev::isOurServerName(m.id.toStdString()) ||
               vdev::isOurDeviceName(m.name.toStdString());
    };
    MicrophoneInUse use;
    if (!chosenId.isEmpty()) {
        for (int i = 0; i < list.size(); ++i)
            if (list[i].id == chosenId && !ours(list[i])) return {list[i], i, false};
        use.fallback = true;
    }
    for (int i = 0; i < list.size(); ++i)
        if (!ours(list[i])) {
            use.device = list[i];
            use.driver = i;
            break;
        }
    return use;
}

QStringList playbackDriverNames() {
    al::System system;
    al::createSystem(&system);
    int count = 0;
    system.getNumDrivers(&count);
    QStringList names;
    for (int i = 0; i < count; ++i) {
        char name[256] = {};
        system.getDriverInfo(i, name, sizeof name, nullptr, nullptr, nullptr, nullptr);
        names << driverName(name);
    }
    system.release();
    return names;
}

}  // namespace parlune::engine
