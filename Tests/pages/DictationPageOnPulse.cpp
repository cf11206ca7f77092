// The dictation page's microphone picker against a private PulseAudio server (with-services.sh
// pulse), offscreen: a null source, remapped into two sources with the properties a Bluetooth
// headset and a USB microphone carry, gives its rows (the null source itself is left out); with the server stopped
// (SIGSTOP) the page still opens at once and its picker still opens, the list following once the server answers again.
#include "SettingsRig.h"
#include "pages/DictationPage.h"
#include "pages/PageSwitch.h"
#include "platform/SoundServer.h"
#include "support/Await.h"
#include "support/FirstPaint.h"
#include "support/InterfaceLanguage.h"
#include "ui/WindowRouter.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>

using namespace voxtell;
using namespace voxtell::pages;

namespace {

QString pactl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(voxtell::test::scaled(30'000)) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList rows(const QComboBox* box) {
    QStringList list;
    for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
    return list;
}

class DictationPageOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariable("PULSE_SERVER").isEmpty()) << "run through with-services.sh pulse";
        // A silent null source, and over it two sources carrying the properties of a Bluetooth
        // headset and of a USB microphone (module-null-source itself takes no properties).
        quiet = pactl({"load-module", "module-null-source", "source_name=test_quiet", "description=Quiet"});
        headset =
            pactl({"load-module", "module-remap-source", "master=test_quiet", "source_name=bluez_input.test_headset",
                   "source_properties='device.api=bluez5 device.bus=bluetooth device.description=Test-Headset'"});
        usb = pactl({"load-module", "module-remap-source", "master=test_quiet", "source_name=alsa_input.usb-test_mic",
                     "source_properties='device.api=alsa device.bus=usb device.description=USB-Mic'"});
        ASSERT_FALSE(quiet.isEmpty());
        ASSERT_FALSE(headset.isEmpty());
        ASSERT_FALSE(usb.isEmpty());
    }
    void TearDown() override {
        for (const QString& module : {usb, headset, quiet})
            if (!module.isEmpty()) pactl({"unload-module", module});
    }

    std::unique_ptr<DictationSettingsPage> open() {
        const PageContext context{
            .prefs = language.prefs, .router = router, .settings = &rig.services, .dictation = &services};
        return test::openPage<DictationSettingsPage>(SidebarSection::dictation, context);
    }

    QString quiet, headset, usb;
    test::InterfaceLanguage language{QStringLiteral("ru")};
    test::SettingsRig rig{language.prefs, language.localizer};
    ui::WindowRouter router{language.prefs};
    SoundServer sound;
    AudioDevices devices{sound.devices(), language.prefs};
    DictationServices services{.sound = {.devices = &devices}};
};

TEST_F(DictationPageOnPulse, TheServersSourcesAreThePickersRows) {
    auto page = open();
    page->resize(780, 900);
    page->show();
    MicPicker* picker = page->sound()->picker();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return picker->count() > 3; }, 10'000)) << rows(picker).join(" | ").toStdString();
    // The null sink's monitor is no microphone; the two sources are, by their names.
    EXPECT_EQ(rows(picker), (QStringList{"Встроенный микрофон (рекомендуется)", "Как в системе", "",
                                         "Test-Headset (Bluetooth)", "USB-Mic"}));
    picker->activated(4);
    EXPECT_EQ(language.prefs.stringValue("inputDevice"), "alsa_input.usb-test_mic");
}

TEST_F(DictationPageOnPulse, AStoppedServerNeverHoldsThePage) {
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + "/pulse/pid");
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << "no server pid file";
    const pid_t server = pid_t(pidFile.readAll().trimmed().toLongLong());
    ASSERT_GT(server, 0);
    // Connected before it stalls, as the program is after its start.
    ASSERT_TRUE(sound.devices().sources().has_value());
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{server};

    QElapsedTimer clock;
    test::FirstPaint painted(clock);
    clock.start();
    auto page = open();
    page->installEventFilter(&painted);
    page->resize(780, 900);
    page->show();
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return painted.at_ns >= 0; }, 10'000));
    const qint64 paintedMs = painted.at_ns / 1'000'000;
    std::printf("[measure] dictation page, server stopped: switch call to first paint %lld ms\n", paintedMs);
    EXPECT_LT(paintedMs, 1000);

    // The picker opens with the fixed entries while the list is asked for again.
    MicPicker* picker = page->sound()->picker();
    QElapsedTimer opened;
    opened.start();
    picker->showPopup();
    EXPECT_LT(opened.elapsed(), 500);
    EXPECT_EQ(picker->count(), 3);
    picker->hidePopup();
    ::kill(server, SIGCONT);
    // Once the server answers again, the next opening lists the sources.
    ASSERT_TRUE(voxtell::test::waitUntil([&] { return !page->sound()->model().listing(); }, 20'000));
    picker->showPopup();
    EXPECT_TRUE(voxtell::test::waitUntil([&] { return picker->count() == 5; }, 20'000))
        << rows(picker).join(" | ").toStdString();
    picker->hidePopup();
}

}  // namespace
