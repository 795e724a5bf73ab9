// parlunectl: drives the running Parlune from a command line or a desktop
// shortcut, through its remote control on the session bus.
// Exit codes: 0 done, 1 refused or failed (the program's message on standard
// error), 2 wrong usage, 3 no running program (or no session bus).
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFileInfo>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <optional>

#include "app/remote_protocol.h"

namespace {

namespace remote = parlune::remote;

// run returns kDone after any answered call, usage returns kUsage, and failure picks kNotRunning
// or kRefused from the bus error, so main only passes run's value on.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;
constexpr int kNotRunning = 3;

// A hotkey is pressed and forgotten: a program that does not answer within
// this long is not waited for.
constexpr int kCallTimeoutMs = 5000;

// Printed after a usage problem, to standard error with the problem above it, and with --help, to
// standard output with kBindingText after it.
const char* const kCommandsText =
    "Usage: parlunectl COMMAND [ARGUMENTS]\n"
    "Drives the running Parlune: the voice it plays into PARLUNE-01.\n"
    "\n"
    "  preset NAME|N            apply a preset by name (any case) or position (1-8)\n"
    "  next-preset              apply the next preset (the first when none is applied)\n"
    "  previous-preset          apply the previous preset\n"
    "  favorite NAME|N          apply a favorite by name or position (1-8)\n"
    "  bypass on|off|toggle     NORMAL (the voice unchanged) on or off\n"
    "  effect NAME on|off|toggle\n"
    "                           echo, reverb, chorus, distortion or tremolo\n"
    "  mode human|cartoon       the morph, as the HUMAN and CARTOON buttons\n"
    "  pad X Y                  the pad point: X 0.3 to 1.7 (pitch 0.65 to 1.7),\n"
    "                           Y the formant, -0.5 to 2.5 cartoon, 0.8 to 1.2 human\n"
    "  record start|stop        a recording of up to 30 seconds\n"
    "  live-mode classic|low-latency\n"
    "                           the live mode, as the setup menu's Low latency:\n"
    "                           low-latency plays the voice straight into\n"
    "                           PARLUNE-01 and leaves the default output alone\n"
    "  sound set N FILE [NAME]  put a sound file in SOUNDS slot N (1-8), named NAME\n"
    "                           or after the file\n"
    "  sound clear N            empty slot N\n"
    "  sound N|NAME             play a slot's sound from its start\n"
    "  sound stop               stop every sound\n"
    "  mute on|off|toggle       the voice muted (the sounds play on)\n"
    "  push-to-talk on|off      the voice passes only while talking\n"
    "  talk press|release|toggle\n"
    "                           push-to-talk's key held, let go, or switched\n"
    "  noise on|off             the NOISE switch: microphone noise suppressed\n"
    "  status                   print the voice\n"
    "  --help                   this text\n"
    "\n"
    "Exit codes: 0 done, 1 refused (the reason on standard error), 2 wrong usage,\n"
    "3 Parlune is not running.\n";

// Printed only by --help or -h, right after kCommandsText, which is why it begins with an empty
// line.
const char* const kBindingText =
    "\n"
    "Binding a key to a command\n"
    "  GNOME: Settings > Keyboard > View and Customize Shortcuts > Custom Shortcuts,\n"
    "    \"+\", a name, the command (parlunectl bypass toggle) and the key. Or:\n"
    "      base=org.gnome.settings-daemon.plugins.media-keys\n"
    "      slot=/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/parlune0/\n"
    "      gsettings set $base custom-keybindings \"['$slot']\"\n"
    "      gsettings set $base.custom-keybinding:$slot name 'Parlune bypass'\n"
    "      gsettings set $base.custom-keybinding:$slot command 'parlunectl bypass toggle'\n"
    "      gsettings set $base.custom-keybinding:$slot binding '<Control><Alt>b'\n"
    "    (the first line replaces the list of custom shortcuts: add the slot to\n"
    "    the ones `gsettings get $base custom-keybindings` shows, if any).\n"
    "  KDE Plasma 6: System Settings > Keyboard > Shortcuts > Add New > Command or\n"
    "    Script, the command, then the key.\n"
    "  KDE Plasma 5: System Settings > Shortcuts > Custom Shortcuts, Edit > New >\n"
    "    Global Shortcut > Command/URL: the key in Trigger, the command in Action.\n"
    "  sway and i3: a line in ~/.config/sway/config or ~/.config/i3/config, then\n"
    "    reload the configuration:\n"
    "      bindsym $mod+Shift+v exec parlunectl bypass toggle\n"
    "      bindsym $mod+Shift+n exec parlunectl next-preset\n"
    "\n"
    "Where the desktop offers global shortcuts through its portal (recent KDE\n"
    "Plasma and GNOME do), Parlune asks for its own when it starts:\n"
    "bypass toggle (Ctrl+Alt+B), next preset (Ctrl+Alt+N), previous preset\n"
    "(Ctrl+Alt+P), sounds 1 to 3 (Ctrl+Alt+1 to 3) and push-to-talk, held\n"
    "(Ctrl+Alt+T), as it proposes them; the desktop may ask first, and its\n"
    "settings change the keys. Without the portal a key bound to a command\n"
    "acts at its press only: bind talk toggle, or talk press and talk release\n"
    "where the desktop runs a command at the release too.\n";

// Prints parse's problem and the whole command list, but not the binding text, then hands back
// kUsage so run can return it as it is.
int usage(const char* problem) {
    std::fprintf(stderr, "parlunectl: %s\n%s(parlunectl --help also tells how to bind a key)\n",
                 problem, kCommandsText);
    return kUsage;
}

// The exit code of a call's answer, with the reason on standard error.
int failure(const QDBusError& error) {
    // An absent program can come back as the ServiceUnknown type or only by the NameHasNoOwner
    // name, so both are checked. Since run turns auto-start off, a call to a program that is not
    // running ends here with kNotRunning.
    const QDBusError::ErrorType type = error.type();
    if (type == QDBusError::ServiceUnknown ||
        error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        std::fprintf(stderr, "parlunectl: Parlune is not running\n");
        return kNotRunning;
    }
    // A timeout is reported in whole seconds, 5000 ms printed as 5. Any other error, such as the
    // program refusing a preset name, passes the program's own message through as exit 1.
    if (type == QDBusError::NoReply || type == QDBusError::Timeout)
        std::fprintf(stderr, "parlunectl: Parlune did not answer within %d s\n",
                     kCallTimeoutMs / 1000);
    else
        std::fprintf(stderr, "parlunectl: %s\n", error.message().toLocal8Bit().constData());
    return kRefused;
}

// What a command asks of the program, and what is printed of the answer.
struct Request {
    // Decides what run prints on success: nothing, the answer as text (Name), switchName then on
    // or off from the answer read as a bool (Switch), or the whole voice map (Voice).
    enum class Print { Nothing, Name, Switch, Voice };
    // The remote method. Every branch of parse that returns a request sets it, so run never builds
    // a call with a null name.
    const char* method = nullptr;
    QVariantList arguments;
    Print print = Print::Nothing;
    QString switchName;  // Print::Switch: "bypass", "echo", ...
};

// Accepts only one to four digits. "3" is a position, while "3a", "-1" or "12345" stay names. The
// cap keeps toInt well inside int; ranges such as 1 to 8 are left to the program.
bool isPosition(const QString& text) {
    if (text.isEmpty() || text.size() > 4) return false;
    for (const QChar c : text)
        if (!c.isDigit()) return false;
    return true;
}

// The request of a command line; nullopt with the problem when it is wrong.
// Names and numbers are the program's to judge; the words are the client's.
std::optional<Request> parse(const QStringList& args, const char** problem) {
    // Stores the reason in *problem and yields an empty optional, so each failing branch is a
    // single return.
    const auto wrong = [problem](const char* why) {
        *problem = why;
        return std::optional<Request>();
    };
    if (args.isEmpty()) return wrong("give a command");
    const QString& command = args[0];
    // Counts the arguments after the command, so "pad 1.2 0.5" gives 2.
    const int count = args.size() - 1;
    Request r;
    if (command == QLatin1String("preset") || command == QLatin1String("favorite")) {
        if (count != 1) return wrong("give one name or position");
        const bool preset = command == QLatin1String("preset");
        // "preset 3" becomes ApplyPresetAt with the int 3, and "preset robot" becomes ApplyPreset
        // with the text as typed. Letter case is left for the program to judge.
        if (isPosition(args[1])) {
            r.method = preset ? "ApplyPresetAt" : "ApplyFavoriteAt";
            r.arguments << args[1].toInt();
        } else {
            r.method = preset ? "ApplyPreset" : "ApplyFavorite";
            r.arguments << args[1];
        }
        return r;
    }
    if (command == QLatin1String("next-preset") || command == QLatin1String("previous-preset")) {
        // Only this pair answers with a name, which is printed as the preset now applied.
        if (count != 0) return wrong("next-preset and previous-preset take no arguments");
        r.method = command == QLatin1String("next-preset") ? "NextPreset" : "PreviousPreset";
        r.print = Request::Print::Name;
        return r;
    }
    if (command == QLatin1String("bypass") || command == QLatin1String("effect")) {
        const bool bypass = command == QLatin1String("bypass");
        // bypass takes only the state and effect takes a name before it, so in both forms the
        // state is the last argument.
        if (count != (bypass ? 1 : 2))
            return wrong(bypass ? "give on, off or toggle"
                                : "give an effect and on, off or toggle");
        const QString& state = args.last();
        if (!bypass) r.arguments << args[1];
        // The effect name is sent as typed but printed lower-cased after a toggle, so "effect Echo
        // toggle" prints "echo on" or "echo off".
        r.switchName = bypass ? QStringLiteral("bypass") : args[1].toLower();
        // Only toggles print, because their outcome is not known beforehand. on and off instead
        // append a bool for the Set call, after the effect name when there is one.
        if (state == QLatin1String("toggle")) {
            r.method = bypass ? "ToggleBypass" : "ToggleEffect";
            r.print = Request::Print::Switch;
        } else if (state == QLatin1String("on") || state == QLatin1String("off")) {
            r.method = bypass ? "SetBypass" : "SetEffect";
            r.arguments << (state == QLatin1String("on"));
        } else {
            return wrong("give on, off or toggle");
        }
        return r;
    }
    if (command == QLatin1String("mode")) {
        if (count != 1 ||
            (args[1] != QLatin1String("human") && args[1] != QLatin1String("cartoon")))
            return wrong("give human or cartoon");
        r.method = "SetMode";
        r.arguments << args[1];
        return r;
    }
    if (command == QLatin1String("pad")) {
        bool xOk = false, yOk = false;
        // The flags start false and stay so unless there are exactly two arguments. A wrong count
        // and an unreadable number therefore share one message; the ranges are the program's to
        // check.
        const double x = count == 2 ? args[1].toDouble(&xOk) : 0;
        const double y = count == 2 ? args[2].toDouble(&yOk) : 0;
        if (!xOk || !yOk) return wrong("give the point as two numbers, X and Y");
        r.method = "SetPad";
        r.arguments << x << y;
        return r;
    }
    if (command == QLatin1String("record")) {
        if (count != 1 || (args[1] != QLatin1String("start") && args[1] != QLatin1String("stop")))
            return wrong("give start or stop");
        r.method = args[1] == QLatin1String("start") ? "StartRecording" : "StopRecording";
        return r;
    }
    if (command == QLatin1String("live-mode")) {
        // The two accepted words are the ones in remote::liveMode, and the word is sent as typed,
        // so the check and the call use the same spelling.
        if (count != 1 || (args[1] != QLatin1String(remote::liveMode::classic) &&
                           args[1] != QLatin1String(remote::liveMode::lowLatency)))
            return wrong("give classic or low-latency");
        r.method = "SetLiveMode";
        r.arguments << args[1];
        return r;
    }
    if (command == QLatin1String("sound")) {
        // set and clear are tried before the one-argument forms, so "sound set" or "sound clear"
        // with missing parts fails. A slot named set or clear cannot be played by name.
        if (count >= 1 && args[1] == QLatin1String("set")) {
            if ((count != 3 && count != 4) || !isPosition(args[2]))
                return wrong("give sound set N FILE [NAME]");
            // SetSound always gets three arguments: the slot, the absolute path, and NAME or an
            // empty string when NAME was left out.
            r.method = "SetSound";
            // The file is the caller's: relative to the caller's folder.
            r.arguments << args[2].toInt() << QFileInfo(args[3]).absoluteFilePath()
                        << (count == 4 ? args[4] : QString());
            return r;
        }
        if (count >= 1 && args[1] == QLatin1String("clear")) {
            if (count != 2 || !isPosition(args[2])) return wrong("give sound clear N");
            r.method = "ClearSound";
            r.arguments << args[2].toInt();
            return r;
        }
        // Apart from set and clear, exactly one argument is taken: stop, a position, or any other
        // text, which is sent as a slot name.
        if (count != 1) return wrong("give a slot's position or name, or stop");
        if (args[1] == QLatin1String("stop")) {
            r.method = "StopSounds";
        } else if (isPosition(args[1])) {
            r.method = "PlaySound";
            r.arguments << args[1].toInt();
        } else {
            r.method = "PlaySoundNamed";
            r.arguments << args[1];
        }
        return r;
    }
    if (command == QLatin1String("mute")) {
        if (count != 1) return wrong("give on, off or toggle");
        // Labels the toggle's answer, so it prints as "muted on" or "muted off".
        r.switchName = QStringLiteral("muted");
        if (args[1] == QLatin1String("toggle")) {
            r.method = "ToggleMuted";
            r.print = Request::Print::Switch;
        } else if (args[1] == QLatin1String("on") || args[1] == QLatin1String("off")) {
            r.method = "SetMuted";
            r.arguments << (args[1] == QLatin1String("on"));
        } else {
            return wrong("give on, off or toggle");
        }
        return r;
    }
    // noise and push-to-talk have the same shape: one on or off sent as a bool, with nothing
    // printed.
    if (command == QLatin1String("push-to-talk") || command == QLatin1String("noise")) {
        if (count != 1 || (args[1] != QLatin1String("on") && args[1] != QLatin1String("off")))
            return wrong("give on or off");
        r.method = command == QLatin1String("noise") ? "SetNoiseSuppression" : "SetPushToTalk";
        r.arguments << (args[1] == QLatin1String("on"));
        return r;
    }
    if (command == QLatin1String("talk")) {
        // press and release both call Talk, with the bool telling which one. Only toggle prints
        // the state afterwards, as "talking on" or "talking off".
        r.switchName = QStringLiteral("talking");
        if (count == 1 && args[1] == QLatin1String("toggle")) {
            r.method = "ToggleTalk";
            r.print = Request::Print::Switch;
        } else if (count == 1 &&
                   (args[1] == QLatin1String("press") || args[1] == QLatin1String("release"))) {
            r.method = "Talk";
            r.arguments << (args[1] == QLatin1String("press"));
        } else {
            return wrong("give press, release or toggle");
        }
        return r;
    }
    if (command == QLatin1String("status")) {
        if (count != 0) return wrong("status takes no arguments");
        r.method = "GetVoice";
        r.print = Request::Print::Voice;
        return r;
    }
    return wrong("unknown command");
}

const char* onOff(bool on) { return on ? "on" : "off"; }

// Keeps six significant digits, so 1.2345678 prints as 1.23457. A missing key reads as 0.
QByteArray decimal(const QVariant& value) {
    return QString::number(value.toDouble(), 'g', 6).toUtf8();
}

// A missing key prints as an empty text after its label.
QByteArray text(const QVariantMap& voice, const char* key) {
    return voice.value(QLatin1String(key)).toString().toUtf8();
}

void printVoice(const QVariantMap& voice) {
    // A position of zero or less, or a missing one, prints "none". Otherwise it prints the
    // position, then the name, as in "3 NAME".
    const auto slotLine = [&voice](const char* name, const char* position) {
        const int at = voice.value(QLatin1String(position)).toInt();
        return at > 0 ? QByteArray::number(at) + ' ' + text(voice, name) : QByteArray("none");
    };
    const auto flag = [&voice](const char* key) {
        return voice.value(QLatin1String(key)).toBool();
    };
    std::printf("mode: %s\n", text(voice, remote::key::mode).constData());
    std::printf("pitch: %s\n", decimal(voice.value(QLatin1String(remote::key::pitch))).constData());
    std::printf("formant: %s\n",
                decimal(voice.value(QLatin1String(remote::key::formant))).constData());
    std::printf("pad: %s %s\n", decimal(voice.value(QLatin1String(remote::key::padX))).constData(),
                decimal(voice.value(QLatin1String(remote::key::padY))).constData());
    std::printf("preset: %s\n",
                slotLine(remote::key::preset, remote::key::presetPosition).constData());
    std::printf("favorite: %s\n",
                slotLine(remote::key::favorite, remote::key::favoritePosition).constData());
    std::printf("bypass: %s\n", onOff(flag(remote::key::bypass)));
    // Prints one line per name in remote::kEffects, each read as a flag under the effect's own
    // name.
    for (const char* effect : remote::kEffects)
        std::printf("%s: %s\n", effect, onOff(flag(effect)));
    std::printf("recording: %s\n", flag(remote::key::recording) ? "yes" : "no");
    std::printf("live mode: %s\n", text(voice, remote::key::liveMode).constData());
    std::printf("noise: %s\n", onOff(flag(remote::key::noise)));
    std::printf("muted: %s\n", flag(remote::key::muted) ? "yes" : "no");
    std::printf("push-to-talk: %s\n", onOff(flag(remote::key::pushToTalk)));
    std::printf("talking: %s\n", flag(remote::key::talking) ? "yes" : "no");
}

int run(const QStringList& args) {
    // Help is recognised only as the first word, before parse runs, so it never touches the bus
    // and prints both texts.
    if (!args.isEmpty() && (args[0] == QLatin1String("--help") || args[0] == QLatin1String("-h"))) {
        std::printf("%s%s", kCommandsText, kBindingText);
        return kDone;
    }
    const char* problem = nullptr;
    const std::optional<Request> request = parse(args, &problem);
    // A wrong command line exits with kUsage before any connection is made.
    if (!request) return usage(problem);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "parlunectl: no session bus (%s)\n",
                     bus.lastError().message().toLocal8Bit().constData());
        // With no session bus no program can be reached, so this counts as not running, exit 3,
        // not as a refusal.
        return kNotRunning;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(remote::kService), QLatin1String(remote::kPath),
        QLatin1String(remote::kInterface), QLatin1String(request->method));
    message.setArguments(request->arguments);
    // The program is never started by a call: no answer means not running.
    message.setAutoStartService(false);
    // Blocks for at most kCallTimeoutMs. An error reply, timeouts included, goes to failure for
    // its exit code.
    const QDBusMessage reply = bus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) return failure(QDBusError(reply));

    // Methods that answer nothing leave the list empty, giving an invalid QVariant. Only the Print
    // kinds that expect an answer read it.
    const QVariant answer = reply.arguments().isEmpty() ? QVariant() : reply.arguments().first();
    switch (request->print) {
        case Request::Print::Nothing:
            break;
        case Request::Print::Name:
            std::printf("%s\n", answer.toString().toUtf8().constData());
            break;
        case Request::Print::Switch:
            std::printf("%s %s\n", request->switchName.toUtf8().constData(),
                        onOff(answer.toBool()));
            break;
        case Request::Print::Voice:
            // The voice arrives as a bus argument and qdbus_cast turns it into a map. Keys it
            // lacks print as their empty or zero defaults.
            printVoice(qdbus_cast<QVariantMap>(answer));
            break;
    }
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    // QCoreApplication::arguments and the session-bus call made in run both rely on this object
    // existing.
    QCoreApplication application(argc, argv);
    QStringList args = QCoreApplication::arguments();
    // Drops the program's own path, so args[0] is the command word that parse and the help check
    // expect.
    args.removeFirst();
    return run(args);
}
