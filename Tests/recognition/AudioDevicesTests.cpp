#include "FakeCapture.h"
#include "core/Preferences.h"
#include "recognition/AudioDevices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace voxtell;
using test::mic;

namespace {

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
    const std::vector<AudioDevices::Device> expected = {
        {4, "alsa_input.pci.analog", "?", true, false},
        {5, "bluez_input.AA_BB", "Headset", false, true},
        {6, "6", "USB Mic", false, false},
    };
    EXPECT_EQ(devices.inputs(), expected);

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
    fake.defaultName = "usb";
    ASSERT_TRUE(devices.defaultInput().has_value());
    EXPECT_EQ(devices.defaultInput()->name, "USB");
    fake.defaultName = "null.monitor";
    EXPECT_FALSE(devices.defaultInput().has_value());
    fake.defaultName.clear();
    EXPECT_FALSE(devices.defaultInput().has_value());
}

}  // namespace
