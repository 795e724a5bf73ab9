// Microphone mute: so that chat programs hear only the changed voice, every
// capture endpoint is muted except the chosen microphone and the virtual
// device (whose name carries "Parlune"). What the pass muted is remembered
// (MuteRecord) and unmuted again when the routing stops at the end of the
// run; a microphone that was muted before a pass reached it is the user's
// choice and stays as it is.
//
// Thread contract: one pass or unmute at a time (the GUI thread or the
// window's step runner, which run them in order); each blocks for the
// endpoint calls. The process's record is guarded, so the end of the run may
// come from another thread than the passes.
#pragma once

#include <set>
#include <string>

namespace parlune::endpoints {
class CaptureEndpoints;
}

namespace parlune::routing {

// The microphones the program muted and has not unmuted, by server name,
// kept in a file (data::mutedMicrophonesPath, beside PlayDev.ini) so a run
// that ended without its stop (a crash, a kill) leaves a record the next run
// takes over: its pass keeps them as its own and its stop unmutes them.
// The file: UTF-8, one server name a line, each control character, DEL and
// '%' written as '%' and two hexadecimal digits. An empty path keeps the
// record in memory only.
class MuteRecord {
public:
    explicit MuteRecord(std::string path = {});

    // Adds the names the file holds (a missing or unreadable file adds none).
    void load();
    // Replaces the file (written aside and renamed); removes it when the
    // record is empty. False when that failed.
    bool save() const;

    const std::set<std::string>& names() const { return names_; }
    const std::string& path() const { return path_; }
    void add(const std::string& name) { names_.insert(name); }
    void remove(const std::string& name) { names_.erase(name); }
    bool contains(const std::string& name) const { return names_.count(name) != 0; }

    static std::string encode(const std::set<std::string>& names);
    static std::set<std::string> decode(const std::string& bytes);

private:
    std::string path_;
    std::set<std::string> names_;
};

// chosenName is the microphone's friendly name, empty at start-up; when no
// endpoint carries it, the default capture endpoint is unmuted. When several
// carry it, exactly one stays unmuted: the default one if it is among them,
// else the first. A failed endpoint call ends the pass at once. Every
// endpoint the pass mutes that was not muted is added to `record`, every one
// it unmutes is taken out; the record is saved before the first mute, so no
// microphone is muted without a trace.
void muteOtherMicrophones(const std::string& chosenName, endpoints::CaptureEndpoints& endpoints,
                          MuteRecord& record);
// The same with the process's record (its file's leftovers taken over at the
// first pass) on the audio server.
void muteOtherMicrophones(const std::string& chosenName);

// The microphone standing in (by server name) while the chosen one is gone:
// unmuted when this program muted it (and taken out of the record), left as
// it is when it was not (a microphone the user muted stays muted). A later
// pass for the chosen one, once it is back, mutes it again. False when the
// endpoint call failed.
bool spareStandIn(const std::string& id, endpoints::CaptureEndpoints& endpoints,
                  MuteRecord& record);
// The same with the process's record on the audio server.
bool spareStandIn(const std::string& id);

// Unmutes each recorded endpoint that is there and takes it out of the
// record; an endpoint that is gone stays recorded (a later run unmutes it
// once it is back). False when an endpoint call failed; those stay recorded.
bool unmuteWhatWasMuted(endpoints::CaptureEndpoints& endpoints, MuteRecord& record);
// The same with the process's record on the audio server; the part of the
// routing stop at the end of the run.
bool unmuteWhatWasMuted();

}  // namespace parlune::routing
