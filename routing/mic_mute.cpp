#include "routing/mic_mute.h"

#include <QDebug>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/base/files.h"
#include "platform/endpoints/endpoints.h"
#include "platform/userfiles/data_files.h"
#include "platform/vdev/device_names.h"
#include "routing/routing.h"

namespace parlune::routing {
namespace {

// A list of server names; anything larger is not the record.
constexpr uint64_t kMaxRecordBytes = 64 * 1024;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The process's record, for the per-user temporary folder in effect: made,
// and its file's leftovers taken over, at the first use.
std::mutex processRecordMutex;
MuteRecord& processRecord() {
    static std::unique_ptr<MuteRecord> record;
    const std::string path =
        data::perUserTempFolder().empty() ? std::string() : data::mutedMicrophonesPath();
    if (!record || record->path() != path) {
        record = std::make_unique<MuteRecord>(path);
        record->load();
        if (!record->names().empty())
            qDebug().noquote() << QStringLiteral(
                                      "Microphones muted by a run that did not end cleanly: %1")
                                      .arg(record->names().size());
    }
    return *record;
}

void saveOrSay(const MuteRecord& record) {
    if (!record.save())
        qDebug().noquote() << QStringLiteral(
                                  "The list of muted microphones could not be written: ") +
                                  QString::fromStdString(data::printable(record.path()));
}

}  // namespace

MuteRecord::MuteRecord(std::string path) : path_(std::move(path)) {}

std::string MuteRecord::encode(const std::set<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        for (const char ch : name) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c == 0x7F || c == '%') {
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                text += escaped;
            } else {
                text += ch;
            }
        }
        text += '\n';
    }
    return text;
}

std::set<std::string> MuteRecord::decode(const std::string& bytes) {
    std::set<std::string> names;
    std::string name;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (!name.empty()) names.insert(name);
            name.clear();
        } else if (c == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 &&
                   hexValue(bytes[i + 2]) >= 0) {
            name += static_cast<char>(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else if (c != '\r') {
            name += c;
        }
    }
    if (!name.empty()) names.insert(name);
    return names;
}

void MuteRecord::load() {
    if (path_.empty()) return;
    std::string bytes;
    if (!base::readRegularFile(path_, kMaxRecordBytes, &bytes, nullptr)) return;
    for (const auto& name : decode(bytes)) names_.insert(name);
}

bool MuteRecord::save() const {
    if (path_.empty()) return true;
    if (names_.empty()) {
        // Nothing left to give back: no file, so no later run acts on it.
        return std::remove(path_.c_str()) == 0 || errno == ENOENT;
    }
    return base::writeFileReplacing(path_, encode(names_));
}

void muteOtherMicrophones(const std::string& chosenName, endpoints::CaptureEndpoints& endpoints,
                          MuteRecord& record) {
    const auto list = endpoints.active();
    if (!list) return;

    int found = 0;
    long keep = -1;  // the one endpoint with the chosen name that stays unmuted
    for (size_t i = 0; i < list->size(); ++i) {
        const auto& name = (*list)[i].friendlyName;
        if (name == chosenName && !vdev::isOurDeviceName(name)) {
            ++found;
            if (keep < 0) keep = static_cast<long>(i);
        }
    }
    if (found >= 2) {
        if (const auto def = endpoints.defaultEndpoint()) {
            for (size_t i = 0; i < list->size(); ++i)
                if ((*list)[i].id == def->id && (*list)[i].friendlyName == chosenName)
                    keep = static_cast<long>(i);
        }
    }
    const auto spared = [&](size_t i) {
        const auto& endpoint = (*list)[i];
        const bool chosen =
            endpoint.friendlyName == chosenName && (found < 2 || static_cast<long>(i) == keep);
        return chosen || vdev::isOurDeviceName(endpoint.friendlyName);
    };

    // Written down before any of them is muted: a run that ends in the
    // middle of the pass still leaves the trace the next run unmutes by.
    const MuteRecord before = record;
    for (size_t i = 0; i < list->size(); ++i)
        if (!spared(i) && !(*list)[i].muted) record.add((*list)[i].id);
    if (record.names() != before.names()) saveOrSay(record);
    const auto settle = [&](size_t reached) {
        // The ones the pass did not reach keep what they had.
        for (size_t i = reached; i < list->size(); ++i)
            if (!before.contains((*list)[i].id)) record.remove((*list)[i].id);
        if (record.names() != before.names()) saveOrSay(record);
    };

    for (size_t i = 0; i < list->size(); ++i) {
        const auto& endpoint = (*list)[i];
        rememberDeviceName(endpoint.friendlyName);
        const bool spare = spared(i);
        qDebug().nospace().noquote() << "i: " << i << (spare ? " UN-MUTE: " : " MUTE: ")
                                     << QString::fromStdString(endpoint.friendlyName);
        if (!endpoints.setMute(endpoint.id, !spare)) {
            settle(i);
            return;
        }
        if (spare) record.remove(endpoint.id);
    }

    if (found == 0) {
        // Nothing carried the chosen name (always so at start-up): the live
        // chain records from the default microphone, which must be heard.
        if (const auto def = endpoints.defaultEndpoint())
            if (endpoints.setMute(def->id, false)) record.remove(def->id);
    }
    settle(list->size());
}

void muteOtherMicrophones(const std::string& chosenName) {
    endpoints::PulseEndpoints endpoints;
    if (!endpoints.available()) return;
    std::lock_guard<std::mutex> lock(processRecordMutex);
    muteOtherMicrophones(chosenName, endpoints, processRecord());
}

bool spareStandIn(const std::string& id, endpoints::CaptureEndpoints& endpoints,
                  MuteRecord& record) {
    if (!record.contains(id)) return true;
    if (!endpoints.setMute(id, false)) return false;
    record.remove(id);
    saveOrSay(record);
    return true;
}

bool spareStandIn(const std::string& id) {
    endpoints::PulseEndpoints endpoints;
    if (!endpoints.available()) return false;
    std::lock_guard<std::mutex> lock(processRecordMutex);
    return spareStandIn(id, endpoints, processRecord());
}

bool unmuteWhatWasMuted(endpoints::CaptureEndpoints& endpoints, MuteRecord& record) {
    if (record.names().empty()) return true;
    const auto list = endpoints.active();
    if (!list) return false;
    bool ok = true;
    const std::set<std::string> names = record.names();
    for (const auto& name : names) {
        const endpoints::Endpoint* endpoint = nullptr;
        for (const auto& e : *list)
            if (e.id == name) endpoint = &e;
        // One that is gone (a headset unplugged) stays recorded: a later
        // run unmutes it when it is back.
        if (!endpoint) continue;
        // Unmuted whatever the list says: the list may not show a change
        // made by another process (a run that ended without its stop) yet.
        if (!endpoints.setMute(name, false)) {
            ok = false;
            continue;
        }
        qDebug().noquote() << QStringLiteral("Unmuted ") +
                                  QString::fromStdString(endpoint->friendlyName);
        record.remove(name);
    }
    saveOrSay(record);
    return ok;
}

bool unmuteWhatWasMuted() {
    endpoints::PulseEndpoints endpoints;
    if (!endpoints.available()) return false;
    std::lock_guard<std::mutex> lock(processRecordMutex);
    return unmuteWhatWasMuted(endpoints, processRecord());
}

}  // namespace parlune::routing
