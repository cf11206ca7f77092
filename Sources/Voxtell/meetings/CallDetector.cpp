/*
 * Notices calls by watching which programs record from the microphone. A timer asks the sound
 * server for its recording streams, and each answer is matched, by process name, Flatpak id or
 * stream name, against a table of call programs and browsers. The first match starts a call, and
 * the call ends once no match has been seen for longer than the quiet limit, so a short gap does
 * not split it. At most one call is current at a time, whichever programs take part. The wiring at
 * the end turns these two events into prompting for, starting and stopping a recording.
 */
#include "CallDetector.h"

#include "Meeting.h"
#include "core/Localizer.h"
#include "core/Preferences.h"

#include <QHash>
#include <QPointer>

#include <array>
#include <span>

namespace voxtell {

namespace {

using namespace Qt::StringLiterals;

// A call program or browser as Linux knows it: the names its processes run under, its
// Flatpak application ids, and the application names its sound streams carry. The display
// names are those the program shows everywhere.
struct CallApp {
    // Names the entry in code: it goes out as the call's bundleID, and callApp() tests it.
    const char* key;
    const char* name;
    std::initializer_list<const char*> binaries;
    std::initializer_list<const char*> appIds;
    std::initializer_list<const char*> appNames;
};

// clang-format off
const std::array<CallApp, 13> kCallApps{{
    {"zoom",     "Zoom",     {"zoom", "zoom.real", "ZoomLauncher", "ZoomWebviewHost"}, {"us.zoom.Zoom"},
                             {"ZOOM VoiceEngine"}},
    {"teams",    "Teams",    {"teams", "teams-for-linux", "teams-insiders"},
                             {"com.github.IsmaelMartinez.teams_for_linux", "com.microsoft.Teams"}, {"Microsoft Teams"}},
    {"telegram", "Telegram", {"telegram-desktop", "Telegram", "telegram"}, {"org.telegram.desktop"},
                             {"Telegram Desktop"}},
    {"whatsapp", "WhatsApp", {"whatsapp-for-linux", "whatsdesk", "zapzap"},
                             {"com.github.eneshecan.WhatsAppForLinux", "io.github.mimbrero.WhatsAppDesktop",
                              "com.rtosta.zapzap"}, {"WhatsApp"}},
    {"discord",  "Discord",  {"Discord", "DiscordPTB", "DiscordCanary", "vesktop"},
                             {"com.discordapp.Discord", "com.discordapp.DiscordCanary", "dev.vencord.Vesktop"},
                             {"Discord"}},
    {"slack",    "Slack",    {"slack"}, {"com.slack.Slack"}, {"Slack"}},
    {"skype",    "Skype",    {"skypeforlinux", "skype"}, {"com.skype.Client"}, {"Skype"}},
    {"webex",    "Webex",    {"CiscoCollabHost", "webex"}, {"com.cisco.Webex"}, {"Webex"}},
    {"chrome",   "Chrome",   {"chrome", "google-chrome", "google-chrome-stable", "chromium", "chromium-browser"},
                             {"com.google.Chrome", "org.chromium.Chromium"}, {"Google Chrome", "Chromium"}},
    {"edge",     "Edge",     {"msedge", "microsoft-edge", "microsoft-edge-stable"}, {"com.microsoft.Edge"},
                             {"Microsoft Edge"}},
    {"firefox",  "Firefox",  {"firefox", "firefox-esr", "firefox-bin"}, {"org.mozilla.firefox"}, {"Firefox"}},
    {"yandex",   "Яндекс Браузер", {"yandex_browser", "yandex-browser", "yandex-browser-stable"},
                             {"ru.yandex.Browser"}, {"Yandex Browser", "Yandex"}},
    {"opera",    "Opera",    {"opera"}, {"com.opera.Opera"}, {"Opera"}},
}};
// clang-format on

// Names compared without case: a program may spell itself either way.
struct Index {
    // The values point into kCallApps, which stays in place for the life of the process. A name
    // listed twice would belong to the later entry; "Telegram" and "telegram" fold to one key, but
    // of the same entry.
    QHash<QString, const CallApp*> binaries, appIds, appNames;
    Index() {
        // By reference, since the address of each entry is stored.
        for (const CallApp& app : kCallApps) {
            for (const char* b : app.binaries) binaries.insert(QString::fromUtf8(b).toCaseFolded(), &app);
            for (const char* a : app.appIds) appIds.insert(QString::fromUtf8(a).toCaseFolded(), &app);
            for (const char* n : app.appNames) appNames.insert(QString::fromUtf8(n).toCaseFolded(), &app);
        }
    }
};

const Index& index() {
    // Built at the first lookup and only read afterwards.
    static const Index i;
    return i;
}

const CallApp* find(const QHash<QString, const CallApp*>& table, const QString& name) {
    // A stream may leave a name empty, which matches nothing; an unknown name gives null too.
    return name.isEmpty() ? nullptr : table.value(name.toCaseFolded());
}

bool recordsInput(const RecordingStream& s, qint64 ownPid) {
    // Paused streams, streams connected to nothing and those that record a monitor (the sound
    // being played) do not count, nor do our own, or our recording would look like a call. A pid
    // of 0 is never taken for ours.
    return !s.corked && s.linked && !s.fromMonitor && !(s.pid != 0 && s.pid == ownPid);
}

}  // namespace

// Without a clock given, the steady one is used, so setting the system time neither ends a call
// early nor prolongs it.
CallDetector::CallDetector(RecordingStreamSource& streams, qint64 ownPid, Clock clock, QObject* parent)
    : QObject(parent),
      streams_(streams),
      ownPid_(ownPid),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {
    timer_.setInterval(kInterval);
    connect(&timer_, &QTimer::timeout, this, &CallDetector::poll);
}

// The first poll comes one interval later, not at once.
void CallDetector::start() { timer_.start(); }

std::optional<CallDetector::Call> CallDetector::callApp(const RecordingStream& stream) {
    const Index& i = index();
    // The first table that knows the stream decides: a stream with the binary "electron" and the
    // id "com.slack.Slack" fails the first lookup and is Slack by the second.
    const CallApp* app = find(i.binaries, stream.binary);
    if (!app) app = find(i.appIds, stream.appId);
    if (!app) app = find(i.appNames, stream.appName);
    if (!app) return std::nullopt;
    const QString name = QString::fromUtf8(app->name);
    return Call{QString::fromUtf8(app->key), QString::fromUtf8(app->key) == u"yandex"_s ? L(name) : name};
}

// One entry per recording stream, so a program with two streams is listed twice. Programs outside
// the table are listed too, by the first of their names that is not empty.
QStringList CallDetector::processesUsingMicrophone(const QList<RecordingStream>& streams, qint64 ownPid) {
    QStringList out;
    for (const RecordingStream& s : streams) {
        if (!recordsInput(s, ownPid)) continue;
        if (const auto call = callApp(s))
            out << call->bundleID;
        else
            out << (!s.binary.isEmpty() ? s.binary : !s.appId.isEmpty() ? s.appId : s.appName);
    }
    return out;
}

void CallDetector::poll() {
    // One question at a time: a tick that finds the last one unanswered is dropped, so answers
    // cannot pile up or arrive out of order.
    if (waiting_) return;
    waiting_ = true;
    // With this object as the context, the answer is handled on its thread, and not at all once it
    // is gone.
    streams_.recordingStreams().then(this, [this](std::optional<QList<RecordingStream>> streams) {
        waiting_ = false;
        // A server that cannot be asked shows no call program.
        take(streams.value_or(QList<RecordingStream>{}));
    });
}

// Moves between no call, a call, and a call gone quiet (quietSince_ set). A failed query arrives
// as an empty list, so it counts as quiet and does not end a call at once.
void CallDetector::take(const QList<RecordingStream>& streams) {
    std::optional<Call> hit;
    for (const RecordingStream& s : streams) {
        if (!recordsInput(s, ownPid_)) continue;
        if ((hit = callApp(s))) break;
    }
    if (hit) {
        // Any call program heard again cancels the countdown, even another than the one that began
        // the call.
        quietSince_.reset();
        if (current_) return;  // the call goes on, whoever holds the microphone now
        // Set before the callback, which thus runs with the call already current.
        current_ = hit;
        if (onCallStarted) onCallStarted(*hit);
        return;
    }
    if (!current_) return;
    const auto now = clock_();
    // The first quiet poll only marks the time. Were the limit 10 s and the mark at 100 s, a poll
    // at 110 s would still wait and the next one after it would end the call.
    if (!quietSince_) quietSince_ = now;
    if (std::chrono::duration<double>(now - *quietSince_).count() <= kQuietLimit) return;
    // Copied out, so the state is already cleared for the next call when the callback runs.
    const Call ended = *current_;
    current_.reset();
    quietSince_.reset();
    if (onCallEnded) onCallEnded(ended);
}

// The callbacks keep references to the recording, the prompt and the preferences, so these must
// outlive the detector's use of them.
void wireCallDetection(CallDetector& detector, CallRecording& recording, CallPrompt& prompt, const Preferences& prefs) {
    QPointer<CallDetector> guard(&detector);
    // Starting and stopping run after the event, as their own steps on the main thread.
    auto later = [guard](std::function<void()> step) {
        // Queued on the detector: a step still waiting when it is destroyed is dropped.
        if (guard) QMetaObject::invokeMethod(guard.data(), std::move(step), Qt::QueuedConnection);
    };
    // The mode is read at each call's start, so a changed setting holds from the next call on.
    detector.onCallStarted = [&recording, &prompt, &prefs, later](const CallDetector::Call& call) {
        if (recording.isRecording()) return;
        switch (MeetingAuto::current(prefs)) {
        case MeetingAutoMode::off: return;
        case MeetingAutoMode::ask:
            // The answer comes later, when the call object may be gone, so the name is copied.
            prompt.show(call.name, [&recording, later, app = call.name](bool record) {
                if (record) later([&recording, app] { recording.start(app); });
            });
            return;
        case MeetingAutoMode::always: later([&recording, app = call.name] { recording.start(app); }); return;
        }
    };
    // The prompt goes in any mode, its question being about a call that is over. The stop applies
    // to whatever recording is running, one started by hand included.
    detector.onCallEnded = [&recording, &prompt, &prefs, later](const CallDetector::Call&) {
        prompt.hide();
        if (recording.isRecording() && prefs.boolValue(u"meetingAutoStop"_s, true))
            later([&recording] { recording.stop(); });
    };
    detector.start();
}

}  // namespace voxtell
