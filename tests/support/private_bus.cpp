/*
 * Starts a private dbus-daemon session bus for tests and waits until it takes connections. The
 * escaped unix:path address goes both into the generated config's listen element and into
 * address_, so the daemon and its users name the same socket. ok_ records whether the socket ever
 * accepted, and log() uses it.
 */
#include "tests/support/private_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace parlune::test {
namespace {

// Whether a connection to the socket is taken: the daemon creates the file
// when it binds, a moment before it listens, and a client that comes in
// between is refused.
bool accepts(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL copied below, so a path of exactly sizeof
    // sun_path characters is refused too.
    if (socketPath.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    // A fresh socket for each probe, closed at once: only whether connect succeeds matters, and
    // CLOEXEC keeps it out of any program started meanwhile.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

// Percent-encodes a D-Bus address value: the listed bytes pass through and any other byte becomes
// % and two lowercase hex digits, e.g. "/tmp/parlune test ab12/bus" becomes
// "/tmp/parlune%20test%20ab12/bus".
std::string escapeBusAddressValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                           (c >= 'A' && c <= 'Z') || c == '-' || c == '_' || c == '/' || c == '.' ||
                           c == '\\' || c == '*';
        if (plain) {
            escaped += c;
        } else {
            // Room for % and two digits plus the NUL; the unsigned char cast keeps bytes above
            // 0x7f at two digits.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    return escaped;
}

PrivateBus::PrivateBus() {
    const std::string socket = dir_.file("bus");
    address_ = "unix:path=" + escapeBusAddressValue(socket);
    // Only what a session bus needs to let the test's programs talk: no
    // service folders (nothing of the machine is started on demand).
    const std::string config = dir_.file("bus.conf");
    writeFileBytes(config,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>" +
                       address_ +
                       "</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n");
    daemon_ = std::make_unique<BackgroundProgram>(std::vector<std::string>{
        "dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config});
    if (!daemon_->started()) return;
    // Polls every 10 ms for up to 500 tries, about 5 s, and stops early once the daemon has
    // exited; ok_ then stays false.
    for (int attempt = 0; attempt < 500 && daemon_->running(); ++attempt) {
        if (accepts(socket)) {
            ok_ = true;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PrivateBus::~PrivateBus() = default;

// Only when the bus never came up is the daemon killed and its output returned; otherwise an empty
// string.
std::string PrivateBus::log() { return ok_ ? std::string() : daemon_->kill().output; }

}  // namespace parlune::test
