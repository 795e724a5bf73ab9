/*
 * Implements the property store: a mutex-guarded hash of named variants, plus atomic copies of the
 * four morph controls that write keeps current so morphSnapshot can read them without the lock.
 * properties() creates one store per application object on first use and ties its lifetime to that
 * object. With no application object it hands out a function-local static store instead. The two
 * writer functions fill in the start-up values and the data-folder paths through set. The one
 * exception is pitch, which goes through the private write as an integer.
 */
#include "settings/properties.h"

#include <QCoreApplication>
#include <QThread>

#include <cstring>

namespace parlune::settings {

// Compilation stops on any platform where these atomics would need a hidden lock, because
// morphSnapshot must never block.
static_assert(std::atomic<float>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the audio thread reads the voice controls without a lock");

PropertyStore::PropertyStore(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("parluneProperties"));
}

// The hash entry is always replaced, even by the invalid QVariant that clear writes. A cleared
// mirrored name therefore sets its mirror to false or 0, since an invalid variant converts to
// those. A pitch stored as the integer 3 reaches the mirror as 3.0f through toFloat.
void PropertyStore::write(const char* name, const QVariant& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.insert(QLatin1String(name), value);
    // The mirrors change under the same lock, so they never disagree with the
    // stored value for longer than one write.
    if (std::strcmp(name, prop::isCartoonMorph.name) == 0)
        cartoon_.store(value.toBool(), std::memory_order_relaxed);
    else if (std::strcmp(name, prop::pitch.name) == 0)
        pitch_.store(value.toFloat(), std::memory_order_relaxed);
    else if (std::strcmp(name, prop::formant.name) == 0)
        formant_.store(value.toFloat(), std::memory_order_relaxed);
    else if (std::strcmp(name, prop::warp.name) == 0)
        warp_.store(value.toInt(), std::memory_order_relaxed);
}

// QHash::value returns a default-constructed, invalid QVariant for a name that was never written,
// which is what makes unwritten properties read as false, 0 or empty.
QVariant PropertyStore::read(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.value(QLatin1String(name));
}

// Each load is atomic on its own, but the four together are not one snapshot: a write landing
// between two loads can mix an old value with a new one.
voice::MorphParams PropertyStore::morphSnapshot() const {
    voice::MorphParams params;
    params.isCartoonMorph = cartoon_.load(std::memory_order_relaxed);
    params.pitch = pitch_.load(std::memory_order_relaxed);
    params.formant = formant_.load(std::memory_order_relaxed);
    params.warp = warp_.load(std::memory_order_relaxed);
    return params;
}

namespace {

// storeMutex covers both creating the application's store and clearing the pointer when that store
// is destroyed.
std::mutex storeMutex;
PropertyStore* applicationStore = nullptr;  // guarded by storeMutex

}  // namespace

// The lock is held across creation, so two threads calling at once cannot each make a store.
PropertyStore& properties() {
    std::lock_guard<std::mutex> lock(storeMutex);
    if (applicationStore) return *applicationStore;
    QCoreApplication* application = QCoreApplication::instance();
    // The static store serves only while no application object exists. Once one exists,
    // applicationStore is still null, so a separate store is created for it.
    if (!application) {
        static PropertyStore processStore;
        return processStore;
    }
    auto* store = new PropertyStore;
    // On the application's thread the store becomes its child, and QObject deletes it together
    // with the application.
    if (QThread::currentThread() == application->thread()) {
        store->setParent(application);
    } else {
        // Made off the application's thread: it still lives and dies with it.
        store->moveToThread(application->thread());
        QObject::connect(
            application, &QObject::destroyed, store, [store] { delete store; },
            Qt::DirectConnection);
    }
    // A later application object gets a store of its own.
    QObject::connect(store, &QObject::destroyed, [store] {
        std::lock_guard<std::mutex> relock(storeMutex);
        if (applicationStore == store) applicationStore = nullptr;
    });
    applicationStore = store;
    return *store;
}

// The effect flags are written as true, so every effect starts bypassed. The three morph values
// written after them also update the atomic mirrors through write.
void writeInitialProperties(PropertyStore& store) {
    store.set(prop::isRunning, true);
    store.set(prop::isDspEchoBipassed, true);
    store.set(prop::isDspChorusBipassed, true);
    store.set(prop::isDspDistortionBipassed, true);
    store.set(prop::isDspTremoloBipassed, true);
    constexpr voice::MorphParams start = voice::kStartVoice;
    store.set(prop::isCartoonMorph, start.isCartoonMorph);
    // Key<double> needs a double; the mirror still narrows it back to float with toFloat.
    store.set(prop::formant, static_cast<double>(start.formant));
    // An integer, as the start-up writes it.
    store.write(prop::pitch.name, static_cast<int>(start.pitch));
    store.set(prop::warp, start.warp);
}

void writeDataFolderProperties(PropertyStore& store, const QString& dataFolder) {
    QString folder = dataFolder;
    while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) folder.chop(1);
    store.set(prop::applicationPath, folder);
    store.set(prop::applicationPathREC, folder + QStringLiteral("/media/recorded.wav"));
    store.set(prop::applicationPathREC16khz, folder + QStringLiteral("/media/recorded16khz.wav"));
}

}  // namespace parlune::settings
