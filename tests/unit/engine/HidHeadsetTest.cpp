/*
 * Exercises HidHeadset over a scripted HID backend, without hardware. Tests build a Rig from a
 * list of devices, open the headset, feed it input reports or change its call state, and check
 * what comes out: the actions it called, the output reports the backend received and the log
 * lines. The call state sits in the headset's fields hidOffHook, hidRing and hidMute. The recorded
 * actions do not change it, so the tests set it themselves, and polling is stepped by hand, one
 * report at a time.
 */
#include "engine/HidHeadset.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>
#include <deque>
#include <gtest/gtest.h>
#include <ostream>

#include "support/CoreApplication.h"
#include "support/NamedCase.h"
#include "support/ScriptedHidBackend.h"
#include "unit/platform/HidDescriptors.h"

namespace {

using HidDescriptors::bytes;

// Rig calls this first, so that the Qt application exists before a headset object is created.
void ensureApplication()
{
    ensureCoreApplication("unit_engine");
}

// A headset that hid never meets: the hook switch toggles on each press (relative), lamps off-hook
// and ring in report 2.
constexpr const char* RelativeHook = "05 0B 09 05 A1 01 85 01 15 00 25 01 75 01 95 01 09 20 81 06 09 2F 81 06"
                                     " 95 06 81 01 85 02 05 08 09 17 09 18 95 02 91 02 95 06 91 01 C0";
// Only an off-hook lamp, in report 1.
constexpr const char* OffHookLampOnly = "05 0B 09 05 A1 01 85 01 15 00 25 01 75 01 95 01 09 20 81 02 95 07 81 01"
                                        " 05 08 09 17 95 01 91 02 95 07 91 01 C0";

// A headset over a scripted backend, with every action it takes written down in order.
struct Rig
{
    ScriptedBackend* backend = nullptr; // owned by the headset
    std::unique_ptr<HidHeadset> headset;
    QStringList actions;
    QStringList logLines;
    QStringList unavailable;

    explicit Rig(QList<ScriptedBackend::Device> devices)
    {
        ensureApplication();
        auto owned = std::make_unique<ScriptedBackend>();
        // Taken before the move below, after which owned is null.
        backend = owned.get();
        backend->devices = std::move(devices);
        headset = std::make_unique<HidHeadset>(std::move(owned));
        HidHeadsetActions a;
        // The lambdas hold this, so a Rig has to stay where it was built. Moving one would leave
        // its headset writing into the lists of the old object.
        a.redial = [this] { actions.append(QStringLiteral("redial")); };
        a.setMicrophoneMuted = [this](bool muted) { actions.append(QStringLiteral("mute:%1").arg(muted ? 1 : 0)); };
        a.callKeypadNumber = [this] { actions.append(QStringLiteral("call")); };
        a.answerRingingCall = [this] { actions.append(QStringLiteral("answer")); };
        a.hangupAllCalls = [this] { actions.append(QStringLiteral("hangup")); };
        a.declineNewestRingingCall = [this] { actions.append(QStringLiteral("decline")); };
        a.log = [this](const QString& line) { logLines.append(line); };
        a.unavailable = [this](const QString& path, const QString& reason) {
            unavailable.append(path + QStringLiteral(": ") + reason);
        };
        headset->setActions(std::move(a));
    }

    // Queues one input report and runs one poll, so whatever the report causes is already recorded
    // when this returns. An empty string makes the read fail.
    void report(const char* hex)
    {
        backend->reads.push_back(bytes(hex));
        headset->HidPollTimerProc();
    }
};

// ---- which device is taken

struct ChoiceCase
{
    const char* name;
    QList<ScriptedBackend::Device> devices;
    const char* chosen; // "" none
};

VELMARODIN_NAMED_CASE_PRINTER(ChoiceCase);

class DeviceChoice : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(DeviceChoice, TakesTheLastHandsetOrHeadset)
{
    Rig rig(GetParam().devices);
    rig.headset->HidOpenDevice();
    EXPECT_EQ(rig.headset->devicePath().toStdString(), GetParam().chosen);
    // Polling runs exactly while a device is open, so it must also be off when nothing was found.
    EXPECT_EQ(rig.headset->pollActive(), rig.headset->isOpen());
    if (QByteArray(GetParam().chosen).isEmpty()) {
        EXPECT_TRUE(rig.logLines.contains(QStringLiteral("Telephony Device not found")));
    }
}

// The order of the listing matters only among handsets and headsets, where the later one wins. A
// speakerphone loses to a headset whether it is listed before or after it, and is taken when it is
// alone. A keyboard is not taken even when nothing else is listed.
INSTANTIATE_TEST_SUITE_P(
    Listings,
    DeviceChoice,
    ::testing::Values(
        ChoiceCase{"SpeakerphoneThenHeadset",
                   {hidDevice("/dev/hidraw1", 0x01, HidDescriptors::Speakerphone),
                    hidDevice("/dev/hidraw2", 0x05, HidDescriptors::HeadsetWithIds)},
                   "/dev/hidraw2"},
        ChoiceCase{"HeadsetThenSpeakerphone",
                   {hidDevice("/dev/hidraw1", 0x05, HidDescriptors::HeadsetWithIds),
                    hidDevice("/dev/hidraw2", 0x01, HidDescriptors::Speakerphone)},
                   "/dev/hidraw1"},
        ChoiceCase{"TwoHeadsetsTheSecond",
                   {hidDevice("/dev/hidraw1", 0x05, HidDescriptors::HeadsetWithIds),
                    hidDevice("/dev/hidraw2", 0x04, HidDescriptors::HandsetNoIds)},
                   "/dev/hidraw2"},
        ChoiceCase{
            "SpeakerphoneAlone", {hidDevice("/dev/hidraw4", 0x01, HidDescriptors::Speakerphone)}, "/dev/hidraw4"},
        ChoiceCase{"KeyboardIsNoPhone", {hidDevice("/dev/hidraw0", 0x06, HidDescriptors::BootKeyboard, 0x01)}, ""},
        ChoiceCase{"NothingListed", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what reports do

struct Step
{
    // The call state at the moment the report is read. It is given for every step because the
    // recorded "answer" and "hangup" end no ringing and start or stop no call.
    bool ring;
    bool offHook;
    // Bytes of one input report in hex. With HeadsetWithIds the first byte is the report id, as in
    // "01 01"; HandsetNoIds has no ids, so its reports are the data byte alone, as in "01".
    const char* report;
};

struct PollCase
{
    const char* name;
    const char* descriptor;
    // Decides the hook position the headset starts from, since opening takes the hook as off while
    // a call is on.
    bool offHookAtOpen;
    QList<Step> steps;
    QStringList actions;
};

VELMARODIN_NAMED_CASE_PRINTER(PollCase);

class PollLogic : public ::testing::TestWithParam<PollCase>
{
};

TEST_P(PollLogic, ActsOnReports)
{
    const PollCase& c = GetParam();
    Rig rig({hidDevice("/dev/hidraw3", 0x05, c.descriptor)});
    // Has to come before the open: set later, the first "01 00" would be no change of the hook and
    // OnHookEndsTheCall would see no hangup.
    rig.headset->hidOffHook = c.offHookAtOpen;
    rig.headset->HidOpenDevice();
    // Stops here if the open failed, as the cases that expect no action would otherwise pass with
    // a closed device.
    ASSERT_TRUE(rig.headset->isOpen());
    for (const Step& s : c.steps) {
        rig.headset->hidRing = s.ring;
        rig.headset->hidOffHook = s.offHook;
        rig.report(s.report);
    }
    // The whole list is compared, so an action too many fails as surely as a missing one.
    EXPECT_EQ(rig.actions, c.actions);
}

const QStringList none;

// In the second byte of a HeadsetWithIds report, 01 is the hook, 02 mute, 04 flash and 08 redial.
// Declining takes two flashes while a call rings, and the first only arms it. Mute neither counts
// as a flash nor cancels one: 04, 02, 04 gives mute:1 and then decline. With the relative hook 01,
// 00, 01 answers, ignores the release and hangs up, whereas the other headset hangs up on 00.
// Absolute mute acts on changes, so 02, 02, 00 gives mute:1 once and then mute:0.
INSTANTIATE_TEST_SUITE_P(
    Scripts,
    PollLogic,
    ::testing::Values(
        PollCase{"OffHookWithNothingRingingCalls",
                 HidDescriptors::HeadsetWithIds,
                 false,
                 {{false, false, "01 01"}},
                 {"call"}},
        PollCase{
            "OffHookWhileRingingAnswers", HidDescriptors::HeadsetWithIds, false, {{true, false, "01 01"}}, {"answer"}},
        PollCase{"OnHookEndsTheCall", HidDescriptors::HeadsetWithIds, true, {{false, true, "01 00"}}, {"hangup"}},
        PollCase{"OffHookDuringCallDoesNothing", HidDescriptors::HeadsetWithIds, false, {{false, true, "01 01"}}, none},
        PollCase{"RelativeHookAnswersThenHangsUp",
                 RelativeHook,
                 false,
                 {{true, false, "01 01"}, {false, true, "01 00"}, {false, true, "01 01"}},
                 {"answer", "hangup"}},
        PollCase{"MuteWhileRingingNeverDeclines",
                 HidDescriptors::HeadsetWithIds,
                 false,
                 {{true, false, "01 02"}, {true, false, "01 00"}, {true, false, "01 02"}, {true, false, "01 00"}},
                 {"mute:1", "mute:0"}},
        PollCase{"RedialWhileRingingNeverDeclines",
                 HidDescriptors::HeadsetWithIds,
                 false,
                 {{true, false, "01 08"}, {true, false, "01 00"}, {true, false, "01 08"}, {true, false, "01 00"}},
                 {"redial", "redial"}},
        PollCase{"MuteBetweenFlashesDoesNotCount",
                 HidDescriptors::HeadsetWithIds,
                 false,
                 {{true, false, "01 04"}, {true, false, "01 02"}, {true, false, "01 04"}},
                 {"mute:1", "decline"}},
        PollCase{"FlashTwiceWhileRingingDeclines",
                 HidDescriptors::HeadsetWithIds,
                 false,
                 {{true, false, "01 04"}, {true, false, "01 00"}, {true, false, "01 04"}},
                 {"decline"}},
        PollCase{"FlashOnceOnlyArms", HidDescriptors::HeadsetWithIds, false, {{true, false, "01 04"}}, none},
        PollCase{"HookHeldTwiceDeclinesSecondCall",
                 HidDescriptors::HeadsetWithIds,
                 true,
                 {{true, true, "01 01"}, {true, true, "01 01"}},
                 {"decline"}},
        PollCase{"FlashWithNothingRingingDoesNothing",
                 HidDescriptors::HeadsetWithIds,
                 false,
                 {{false, false, "01 04"}, {false, false, "01 04"}},
                 none},
        PollCase{"RelativeMuteToggles",
                 HidDescriptors::HeadsetWithIds,
                 false,
                 {{false, false, "01 02"}, {false, false, "01 00"}, {false, false, "01 02"}},
                 {"mute:1", "mute:0"}},
        PollCase{"AbsoluteMuteFollowsState",
                 HidDescriptors::HandsetNoIds,
                 false,
                 {{false, false, "02"}, {false, false, "02"}, {false, false, "00"}},
                 {"mute:1", "mute:0"}},
        PollCase{"HandsetWithoutIdsAnswers", HidDescriptors::HandsetNoIds, false, {{true, false, "01"}}, {"answer"}},
        PollCase{"UnknownReportIgnored", HidDescriptors::HeadsetWithIds, false, {{true, false, "07 01"}}, none}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- lamps

TEST(HidHeadsetLamps, OpenSendsTheStateAndUpdatesFollowIt)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    // Opening already writes one report, here report 2 with every lamp off, so the device starts
    // from a known state.
    EXPECT_EQ(rig.backend->written, QStringList{"02 00"});
    // Assigning the fields sends nothing; HidUpdateLeds reads them when it fills the report.
    // Off-hook with on-line is 0x09 and mute is 0x04, which together make 0x0d.
    rig.headset->hidOffHook = true;
    rig.headset->hidMute = true;
    rig.headset->HidUpdateLeds(HidHeadset::LedOffHook, 0);
    // Off-hook and on-line, and mute as it shares the report.
    EXPECT_EQ(rig.backend->written.last(), QStringLiteral("02 0d"));
}

TEST(HidHeadsetLamps, DeviceWithoutReportIdsGetsItsLamps)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x04, HidDescriptors::HandsetNoIds)});
    rig.headset->HidOpenDevice();
    rig.headset->hidRing = true;
    rig.headset->HidUpdateLeds(HidHeadset::LedRing, 0);
    // The first byte is the report id, which is written as 00 for a device that uses none. The
    // lamp byte follows, with ring as 04 here, not 02 as in the headset with ids.
    EXPECT_EQ(rig.backend->written, (QStringList{"00 00", "00 04"}));
}

TEST(HidHeadsetLamps, DeviceWithoutLampsGetsNoReports)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x01, HidDescriptors::Speakerphone)});
    rig.headset->HidOpenDevice();
    // All three states are on, so an empty list shows that lamps the device lacks are skipped, and
    // not that there was nothing to light.
    rig.headset->hidOffHook = rig.headset->hidRing = rig.headset->hidMute = true;
    rig.headset->HidUpdateLeds(0, 0);
    EXPECT_TRUE(rig.backend->written.isEmpty());
}

TEST(HidHeadsetLamps, SecondHeadsetKeepsNoLampIdOfTheFirst)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    // The id of the report that holds the mute lamp, learned from the descriptor at open.
    EXPECT_EQ(rig.headset->hidMuteReportId, 2);
    rig.headset->HidCloseDevice(true);
    // The next open sees a different headset, one that has no mute lamp.
    rig.backend->devices = {hidDevice("/dev/hidraw5", 0x05, OffHookLampOnly)};
    rig.backend->written.clear();
    rig.headset->HidOpenDevice();
    // -1 stands for no such lamp. With it the mute update below writes nothing, while an id left
    // over from the first headset would no longer match the device.
    EXPECT_EQ(rig.headset->hidMuteReportId, -1);
    rig.headset->hidMute = true;
    rig.headset->HidUpdateLeds(HidHeadset::LedMute, 0);
    EXPECT_EQ(rig.backend->written, QStringList{"01 00"}); // the open's report only
}

// ---- lamps the call handling and the keypad set

struct CallLampCase
{
    const char* name;
    // The state the headset already has when the device opens, against which setCallLamps looks
    // for changes.
    bool offHookBefore;
    bool ringBefore;
    bool offHook;
    bool ring;
    QStringList lines; // the state lines and the update asked for
    QStringList written;
};

VELMARODIN_NAMED_CASE_PRINTER(CallLampCase);

class CallLamps : public ::testing::TestWithParam<CallLampCase>
{
};

TEST_P(CallLamps, OnlyChangesAreLoggedAndSentTogether)
{
    const CallLampCase& c = GetParam();
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->hidOffHook = c.offHookBefore;
    rig.headset->hidRing = c.ringBefore;
    rig.headset->HidOpenDevice();
    // Drops the report and the log lines of the open, so that only the effect of setCallLamps is
    // compared.
    rig.backend->written.clear();
    rig.logLines.clear();
    rig.headset->setCallLamps(c.offHook, c.ring);
    // Keeps the state lines and the line of the requested update, and leaves out whatever else the
    // headset logs while sending.
    const QStringList lines = rig.logLines.filter(QRegularExpression(QStringLiteral("^(Set |OUT ---)")));
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(rig.backend->written, c.written);
    EXPECT_EQ(rig.headset->hidOffHook, c.offHook);
    EXPECT_EQ(rig.headset->hidRing, c.ring);
}

// Off-hook sets 0x09, as the on-line lamp goes with it, and ring sets 0x02, so a call ringing
// during another gives 0x0b. The log names the usages that changed, 0x17 for off-hook and 0x18 for
// ring, with 0x00 in the second place when just one did. Answering changes both, and they go out
// in the single report 02 09, with no state in between. When nothing changes there is neither a
// log line nor a report.
INSTANTIATE_TEST_SUITE_P(
    Changes,
    CallLamps,
    ::testing::Values(CallLampCase{"CallRings",
                                   false,
                                   false,
                                   false,
                                   true,
                                   {"Set ring: Yes", "OUT --- Update LEDs state, Usages: 0x18 0x00 ---"},
                                   {"02 02"}},
                      CallLampCase{
                          "AnsweredCallBothAtOnce",
                          false,
                          true,
                          true,
                          false,
                          {"Set off-hook: Yes", "Set ring: No", "OUT --- Update LEDs state, Usages: 0x17 0x18 ---"},
                          {"02 09"}},
                      CallLampCase{"SecondCallRingsDuringACall",
                                   true,
                                   false,
                                   true,
                                   true,
                                   {"Set ring: Yes", "OUT --- Update LEDs state, Usages: 0x18 0x00 ---"},
                                   {"02 0b"}},
                      CallLampCase{"LastCallEnds",
                                   true,
                                   false,
                                   false,
                                   false,
                                   {"Set off-hook: No", "OUT --- Update LEDs state, Usages: 0x17 0x00 ---"},
                                   {"02 00"}},
                      CallLampCase{"NothingChanges", true, false, true, false, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HidHeadsetLamps, MuteLampFollowsOnlyChanges)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    rig.backend->written.clear();
    rig.headset->setMuteLamp(true);
    // Repeats the state already set, so it must add neither a log line nor a report. Three calls
    // therefore leave two entries in each list.
    rig.headset->setMuteLamp(true);
    rig.headset->setMuteLamp(false);
    EXPECT_EQ(rig.logLines.filter(QStringLiteral("Set mute")), (QStringList{"Set mute: Yes", "Set mute: No"}));
    EXPECT_EQ(rig.backend->written, (QStringList{"02 04", "02 00"}));
}

TEST(HidHeadsetLamps, StatesAreKeptWithoutADevice)
{
    // Lamps set before the headset is plugged in show once it opens.
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    // No device is open yet, so the states are only stored, and nothing may reach the backend
    // before the open.
    rig.headset->setCallLamps(true, false);
    rig.headset->setMuteLamp(true);
    EXPECT_TRUE(rig.backend->written.isEmpty());
    rig.headset->HidOpenDevice();
    // One report carries both stored states: 0x09 for off-hook with on-line, plus 0x04 for mute.
    EXPECT_EQ(rig.backend->written, QStringList{"02 0d"});
    EXPECT_TRUE(rig.headset->hidHookState); // the hook is taken as off while a call is on
}

TEST(HidHeadsetLamps, StackStopSwitchesLampsOffThenCloses)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->hidOffHook = true;
    rig.headset->HidOpenDevice();
    rig.headset->HidCloseDevice(true);
    // The first report is the one sent at open, with the call's lamps on. The second switches them
    // off and has to be written while the device is still open.
    EXPECT_EQ(rig.backend->written, (QStringList{"02 09", "02 00"}));
    EXPECT_FALSE(rig.headset->isOpen());
    EXPECT_FALSE(rig.headset->pollActive());
    // Closing this way also clears the call state, so a later open does not light the lamps of a
    // call that is gone.
    EXPECT_FALSE(rig.headset->hidOffHook);
}

// ---- a device that goes away, and comes back

TEST(HidHeadsetDevice, ReadErrorClosesWithoutTouchingTheLamps)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    rig.backend->written.clear();
    // A call is on when the device fails, which lets the checks below tell a lost device from a
    // stopped stack: the state has to survive the first and is cleared by the second.
    rig.headset->hidOffHook = true;
    rig.report(""); // the read fails
    EXPECT_FALSE(rig.headset->isOpen());
    EXPECT_FALSE(rig.headset->pollActive());
    // The device can no longer be reached, so this close must not try to switch the lamps off
    // first.
    EXPECT_TRUE(rig.backend->written.isEmpty());
    EXPECT_TRUE(rig.logLines.contains(QStringLiteral("hid_read() returned error")));
    EXPECT_TRUE(rig.headset->hidOffHook) << "the call still runs";

    // Plugged in again: it is opened again while the headset is wanted.
    rig.headset->deviceAdded(QStringLiteral("/dev/hidraw3"));
    EXPECT_TRUE(rig.headset->isOpen());
    EXPECT_TRUE(rig.headset->pollActive());
}

TEST(HidHeadsetDevice, NotWantedAfterStackStop)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    // Besides closing, this withdraws the wish for a headset. The same node appearing again is
    // then ignored, unlike after a read error, where deviceAdded opens it.
    rig.headset->HidCloseDevice(true);
    rig.headset->deviceAdded(QStringLiteral("/dev/hidraw3"));
    EXPECT_FALSE(rig.headset->isOpen());
}

TEST(HidHeadsetDevice, UnopenableNodeIsToldOnceAndLeftAlone)
{
    auto d = hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds);
    // The device is listed as usual, and it is the attempt to open it that fails.
    d.openError = QStringLiteral("Permission denied");
    Rig rig({d});
    rig.headset->HidOpenDevice();
    // The second of three attempts. A new try is made each time, but the user-facing callback is
    // not called again for the same path.
    rig.headset->deviceAdded(QStringLiteral("/dev/hidraw3"));
    rig.headset->HidOpenDevice();
    EXPECT_FALSE(rig.headset->isOpen());
    EXPECT_FALSE(rig.headset->pollActive());
    EXPECT_EQ(rig.unavailable, QStringList{"/dev/hidraw3: Permission denied"});
    // Each attempt is logged, so three lines stand against the single entry in unavailable.
    EXPECT_EQ(rig.logLines.count(QStringLiteral("hid_open_path() returned error")), 3);
}

TEST(HidHeadsetDevice, UnusableDescriptorClosesTheDevice)
{
    // The node itself opens, but its descriptor is refused, so the headset has to close it again
    // and give the descriptor as the reason.
    Rig rig({hidDevice("/dev/hidraw3", 0x05, "05 0B 09 05 A1 01")});
    rig.headset->HidOpenDevice();
    EXPECT_FALSE(rig.headset->isOpen());
    // An assertion that stops the test, because first() on an empty list is not allowed.
    ASSERT_EQ(rig.unavailable.size(), 1);
    EXPECT_TRUE(rig.unavailable.first().contains(QStringLiteral("report descriptor")));
}

TEST(HidHeadsetDevice, SecondOpenKeepsTheDevice)
{
    Rig rig({hidDevice("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    rig.headset->HidOpenDevice();
    // Counted in the backend, since isOpen would also be true if the second call had closed the
    // device and opened it again.
    EXPECT_EQ(rig.backend->opens, 1);
    EXPECT_TRUE(rig.logLines.contains(QStringLiteral("Device already opened")));
}

} // namespace
