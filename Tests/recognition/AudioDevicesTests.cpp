/*
 * Checks how a list of sound sources and a stored "inputDevice" preference turn into the
 * microphones on offer, the chosen microphone and the source named to the user. FakeCapture plays
 * the sound server: a test sets its list, its default name and whether it can be read, then
 * questions AudioDevices or MicrophoneCheck built on it. The answers follow the fake's present
 * state, so a test may change the fake between two questions to the same object. Preferences live
 * in a fresh folder per case, which keeps one row's choice out of the next.
 */
#include "FakeCapture.h"
#include "core/Preferences.h"
#include "recognition/AudioDevices.h"
#include "recognition/MicrophoneCheck.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;
using test::mic;

namespace {

// The first three sources fail on one point each: a monitor, a source with neither the hardware
// flag nor a sixth argument, and a card with zero channels. Source 4 also lacks the flag but
// leaves the sixth argument at its default, and that is enough to keep it.
TEST(AudioDevices, InputsLeaveOutMonitorsVirtualAndOutputOnlySources) {
    auto monitor = mic(1, "alsa_output.pci.monitor", "Monitor of Speakers", "internal", "pci");
    monitor.isMonitor = true;
    auto pipe = mic(2, "pipe_in", "Pipe", {}, {}, {});
    pipe.isHardware = false;
    auto silentCard = mic(3, "alsa_input.hdmi", "HDMI", {}, "pci");
    silentCard.channels = 0;
    auto pipewireNode = mic(4, "alsa_input.pci.analog", "", "internal", "pci");
    pipewireNode.isHardware = false;  // PipeWire names its API but not the hardware flag
    auto headset = mic(5, "bluez_input.AA_BB", "Headset", "headset", "bluetooth", "bluez5");
    auto usb = mic(6, "", "USB Mic");

    test::FakeCapture fake;
    fake.list = {monitor, pipe, silentCard, pipewireNode, headset, usb};
    Preferences prefs(test::freshFolder("prefs") + "/p.json");
    const AudioDevices devices(fake, prefs);
    // The server's order is kept. An empty description is shown as "?", and an empty source name
    // is replaced by the index, so source 6 gets the uid "6".
    const std::vector<AudioDevices::Device> expected = {
        {4, "alsa_input.pci.analog", "?", true, false},
        {5, "bluez_input.AA_BB", "Headset", false, true},
        {6, "6", "USB Mic", false, false},
    };
    EXPECT_EQ(devices.inputs(), expected);

    // A server that cannot be read gives an empty list, even though the fake still holds six
    // sources.
    fake.unreadable = true;
    EXPECT_TRUE(devices.inputs().empty());
    EXPECT_FALSE(devices.selected().has_value());
}

TEST(AudioDevices, SelectedFollowsThePreference) {
    const auto builtIn = mic(1, "alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio", "internal", "pci");
    const auto usbA = mic(2, "alsa_input.usb-A", "USB Microphone");
    const auto usbB = mic(3, "alsa_input.usb-B", "USB Microphone");  // same name, told apart by uid
    struct Row {
        const char* name;
        std::vector<AudioSourceInfo> sources;
        std::optional<QString> pref;
        std::optional<QString> expectedUid;
    };
    // A stored uid wins while its source is listed. Otherwise the built-in microphone is taken
    // wherever it stands in the list, and nullopt means that no particular device is chosen.
    const Row rows[] = {
        {"nothing stored picks the built-in one", {usbA, builtIn}, std::nullopt, builtIn.name},
        {"builtin without one", {usbA, usbB}, "builtin", std::nullopt},
        {"system", {builtIn, usbA}, "system", std::nullopt},
        {"a uid", {builtIn, usbA, usbB}, "alsa_input.usb-B", usbB.name},
        {"an unplugged uid falls back to built-in", {builtIn, usbA}, "alsa_input.usb-B", builtIn.name},
        {"an unplugged uid and no built-in", {usbA}, "alsa_input.usb-B", std::nullopt},
    };
    for (const Row& r : rows) {
        test::FakeCapture fake;
        fake.list = r.sources;
        // The default source is usbA in every row and is never the expected uid, so an answer
        // taken from the default would fail the row.
        fake.defaultName = usbA.name;
        Preferences prefs(test::freshFolder("prefs") + "/p.json");
        if (r.pref) prefs.set("inputDevice", *r.pref);
        const auto selected = AudioDevices(fake, prefs).selected();
        EXPECT_EQ(selected ? std::optional(selected->uid) : std::nullopt, r.expectedUid) << r.name;
    }
}

TEST(AudioDevices, DefaultInputOnlyWhenUsable) {
    auto monitor = mic(1, "null.monitor", "Monitor of Null Output");
    monitor.isMonitor = true;
    test::FakeCapture fake;
    fake.list = {mic(2, "usb", "USB"), monitor};
    Preferences prefs(test::freshFolder("prefs") + "/p.json");
    const AudioDevices devices(fake, prefs);
    // The default name is set after devices was built, so it has to be looked up at the time of
    // the call.
    fake.defaultName = "usb";
    ASSERT_TRUE(devices.defaultInput().has_value());
    EXPECT_EQ(devices.defaultInput()->name, "USB");
    fake.defaultName = "null.monitor";
    EXPECT_FALSE(devices.defaultInput().has_value());
    fake.defaultName.clear();
    EXPECT_FALSE(devices.defaultInput().has_value());
}

// What the first-run window and the home page say of the microphone: the source the recorder
// opens (the chosen device when the server has it, else the default source), or why none.
TEST(MicrophoneCheck, NamesTheSourceTheRecorderOpensOrWhyThereIsNone) {
    const auto builtIn = mic(1, "alsa_input.pci.analog", "Built-in Audio", "internal", "pci");
    const auto usb = mic(2, "alsa_input.usb", "USB Microphone");
    auto monitor = mic(3, "auto_null.monitor", "Monitor of Null Output");
    monitor.isMonitor = true;
    using State = MicrophoneCheck::State;
    struct Row {
        const char* name;
        std::vector<AudioSourceInfo> sources;
        QString defaultName;
        std::optional<QString> pref;
        bool unreadable;
        MicrophoneCheck expected;
    };
    // With nothing chosen and no built-in microphone, the check falls back to the default source
    // by name, and there a monitor counts, unlike in defaultInput(). A default name that matches
    // no listed source gives noSource; a server that cannot be read gives noServer although a
    // built-in microphone is in the list.
    const Row rows[] = {
        {"the built-in one by default",
         {usb, builtIn},
         usb.name,
         std::nullopt,
         false,
         {State::found, "Built-in Audio"}},
        {"the chosen device", {builtIn, usb}, builtIn.name, "alsa_input.usb", false, {State::found, "USB Microphone"}},
        {"system: the default source", {builtIn, usb}, usb.name, "system", false, {State::found, "USB Microphone"}},
        // A default source that is a monitor is still what the recorder opens.
        {"only a monitor", {monitor}, monitor.name, std::nullopt, false, {State::found, "Monitor of Null Output"}},
        {"no source at all", {}, {}, std::nullopt, false, {State::noSource, {}}},
        {"a default that went away", {monitor}, "alsa_input.gone", "system", false, {State::noSource, {}}},
        {"the server does not answer", {builtIn}, builtIn.name, std::nullopt, true, {State::noServer, {}}},
    };
    for (const Row& r : rows) {
        test::FakeCapture fake;
        fake.list = r.sources;
        fake.defaultName = r.defaultName;
        fake.unreadable = r.unreadable;
        Preferences prefs(test::freshFolder("prefs") + "/p.json");
        if (r.pref) prefs.set("inputDevice", *r.pref);
        const AudioDevices devices(fake, prefs);
        // The fake is passed twice because it fills two roles of the check.
        const MicrophoneCheck check = MicrophoneCheck::ask(fake, devices, fake);
        EXPECT_EQ(int(check.state), int(r.expected.state)) << r.name;
        EXPECT_EQ(check.name, r.expected.name) << r.name;
    }
}

}  // namespace
