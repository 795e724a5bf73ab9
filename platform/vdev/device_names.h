// How every part of the program tells PARLUNE-01 by its names: the server
// names the virtual device is loaded with, the descriptions a user sees, and
// the one rule for "is this device ours?" that the routing, the mute pass,
// PlayDev.ini's reader, the device menus and Looptap's capture screen share.
// Header-only and free of the audio server, so the window and Looptap use it
// without linking the server client.
//
// Thread contract: constants and pure functions; any thread.
#pragma once

#include <string_view>

namespace parlune::vdev {

// The null sink (playback side) and the microphone remapped from its monitor
// (capture side), by server name and by description.
constexpr char kSinkName[] = "parlune_01";
constexpr char kSinkDescription[] = "PARLUNE-01 (Parlune Virtual Audio)";
constexpr char kSourceName[] = "parlune_01_mic";
constexpr char kSourceDescription[] = "PARLUNE-01 Microphone (Parlune Virtual Audio)";

// Whether a device's user-visible name is one of PARLUNE-01's sides: it
// carries the product word "Parlune" (case-sensitive), as both descriptions
// do, whatever a server or an older run added around them.
constexpr bool isOurDeviceName(std::string_view friendlyName) {
    return friendlyName.find("Parlune") != std::string_view::npos;
}

// Whether a server name is one of PARLUNE-01's sides, its sink's monitor
// included.
constexpr bool isOurServerName(std::string_view serverName) {
    return serverName == kSinkName || serverName == kSourceName ||
           serverName == std::string_view("parlune_01.monitor");
}

// The capture screen Looptap applies to pick the virtual microphone (which
// the routing asks too before it starts the pass-through): a capture device
// of this name (as the device list reports it, cut to 31 bytes) passes when
// it is ours and does not contain "MIDI" in any case (ASCII only).
constexpr bool IsCaptureCandidate(std::string_view name) {
    if (!isOurDeviceName(name)) return false;
    for (size_t i = 0; i + 4 <= name.size(); ++i) {
        bool midi = true;
        for (size_t k = 0; k < 4 && midi; ++k) {
            char c = name[i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            midi = c == "MIDI"[k];
        }
        if (midi) return false;
    }
    return true;
}

}  // namespace parlune::vdev
