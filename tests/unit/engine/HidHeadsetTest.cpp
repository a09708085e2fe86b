#include "engine/HidHeadset.h"

#include <QCoreApplication>
#include <QMap>
#include <QStringList>
#include <deque>
#include <gtest/gtest.h>
#include <ostream>

#include "support/CoreApplication.h"
#include "support/NamedCase.h"
#include "unit/platform/HidDescriptors.h"

namespace {

using HidDescriptors::bytes;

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

// Plays the system's HID devices: a listing, descriptors, reports to hand out and the reports written.
class ScriptedBackend : public HidBackend
{
public:
    struct Device
    {
        HidDeviceInfo info;
        QByteArray descriptor;
        QString openError; // non-empty: opening fails with it
    };
    QList<Device> devices;
    std::deque<QByteArray> reads; // an empty entry stands for a read error
    QStringList written; // hex of each report written
    QString openPath;
    int opens = 0;

    QList<HidDeviceInfo> enumerate() override
    {
        QList<HidDeviceInfo> list;
        for (const Device& d : devices) {
            list.append(d.info);
        }
        return list;
    }
    bool open(const QString& path, QString* error) override
    {
        ++opens;
        for (const Device& d : devices) {
            if (d.info.path == path) {
                if (!d.openError.isEmpty()) {
                    *error = d.openError;
                    return false;
                }
                openPath = path;
                return true;
            }
        }
        *error = QStringLiteral("No such file or directory");
        return false;
    }
    bool isOpen() const override
    {
        return !openPath.isEmpty();
    }
    QByteArray reportDescriptor(QString*) override
    {
        for (const Device& d : devices) {
            if (d.info.path == openPath) {
                return d.descriptor;
            }
        }
        return QByteArray();
    }
    int read(QByteArray& report, QString* error) override
    {
        if (openPath.isEmpty()) {
            return -1;
        }
        if (reads.empty()) {
            return 0;
        }
        report = reads.front();
        reads.pop_front();
        if (report.isEmpty()) {
            *error = QStringLiteral("Input/output error");
            return -1;
        }
        return 1;
    }
    int write(const QByteArray& report) override
    {
        if (openPath.isEmpty()) {
            ADD_FAILURE() << "a report written to a closed device";
            return -1;
        }
        written.append(QString::fromLatin1(report.toHex(' ')));
        return int(report.size());
    }
    bool flush() override
    {
        return true;
    }
    void close() override
    {
        openPath.clear();
    }
};

ScriptedBackend::Device device(const char* path, quint16 usage, const char* descriptor, quint16 page = 0x0b)
{
    ScriptedBackend::Device d;
    d.info.path = QString::fromLatin1(path);
    d.info.vendorId = 0x1234;
    d.info.productId = 0x5678;
    d.info.usagePage = page;
    d.info.usage = usage;
    d.descriptor = bytes(descriptor);
    return d;
}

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
        backend = owned.get();
        backend->devices = std::move(devices);
        headset = std::make_unique<HidHeadset>(std::move(owned));
        HidHeadsetActions a;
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
    EXPECT_EQ(rig.headset->pollActive(), rig.headset->isOpen());
    if (QByteArray(GetParam().chosen).isEmpty()) {
        EXPECT_TRUE(rig.logLines.contains(QStringLiteral("Telephony Device not found")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listings,
    DeviceChoice,
    ::testing::Values(
        ChoiceCase{"SpeakerphoneThenHeadset",
                   {device("/dev/hidraw1", 0x01, HidDescriptors::Speakerphone),
                    device("/dev/hidraw2", 0x05, HidDescriptors::HeadsetWithIds)},
                   "/dev/hidraw2"},
        ChoiceCase{"HeadsetThenSpeakerphone",
                   {device("/dev/hidraw1", 0x05, HidDescriptors::HeadsetWithIds),
                    device("/dev/hidraw2", 0x01, HidDescriptors::Speakerphone)},
                   "/dev/hidraw1"},
        ChoiceCase{"TwoHeadsetsTheSecond",
                   {device("/dev/hidraw1", 0x05, HidDescriptors::HeadsetWithIds),
                    device("/dev/hidraw2", 0x04, HidDescriptors::HandsetNoIds)},
                   "/dev/hidraw2"},
        ChoiceCase{"SpeakerphoneAlone", {device("/dev/hidraw4", 0x01, HidDescriptors::Speakerphone)}, "/dev/hidraw4"},
        ChoiceCase{"KeyboardIsNoPhone", {device("/dev/hidraw0", 0x06, HidDescriptors::BootKeyboard, 0x01)}, ""},
        ChoiceCase{"NothingListed", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- what reports do

struct Step
{
    bool ring;
    bool offHook;
    const char* report;
};

struct PollCase
{
    const char* name;
    const char* descriptor;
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
    Rig rig({device("/dev/hidraw3", 0x05, c.descriptor)});
    rig.headset->hidOffHook = c.offHookAtOpen;
    rig.headset->HidOpenDevice();
    ASSERT_TRUE(rig.headset->isOpen());
    for (const Step& s : c.steps) {
        rig.headset->hidRing = s.ring;
        rig.headset->hidOffHook = s.offHook;
        rig.report(s.report);
    }
    EXPECT_EQ(rig.actions, c.actions);
}

const QStringList none;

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
    Rig rig({device("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    EXPECT_EQ(rig.backend->written, QStringList{"02 00"});
    rig.headset->hidOffHook = true;
    rig.headset->hidMute = true;
    rig.headset->HidUpdateLeds(HidHeadset::LedOffHook, 0);
    // Off-hook and on-line, and mute as it shares the report.
    EXPECT_EQ(rig.backend->written.last(), QStringLiteral("02 0d"));
}

TEST(HidHeadsetLamps, DeviceWithoutReportIdsGetsItsLamps)
{
    Rig rig({device("/dev/hidraw3", 0x04, HidDescriptors::HandsetNoIds)});
    rig.headset->HidOpenDevice();
    rig.headset->hidRing = true;
    rig.headset->HidUpdateLeds(HidHeadset::LedRing, 0);
    EXPECT_EQ(rig.backend->written, (QStringList{"00 00", "00 04"}));
}

TEST(HidHeadsetLamps, DeviceWithoutLampsGetsNoReports)
{
    Rig rig({device("/dev/hidraw3", 0x01, HidDescriptors::Speakerphone)});
    rig.headset->HidOpenDevice();
    rig.headset->hidOffHook = rig.headset->hidRing = rig.headset->hidMute = true;
    rig.headset->HidUpdateLeds(0, 0);
    EXPECT_TRUE(rig.backend->written.isEmpty());
}

TEST(HidHeadsetLamps, SecondHeadsetKeepsNoLampIdOfTheFirst)
{
    Rig rig({device("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    EXPECT_EQ(rig.headset->hidMuteReportId, 2);
    rig.headset->HidCloseDevice(true);
    rig.backend->devices = {device("/dev/hidraw5", 0x05, OffHookLampOnly)};
    rig.backend->written.clear();
    rig.headset->HidOpenDevice();
    EXPECT_EQ(rig.headset->hidMuteReportId, -1);
    rig.headset->hidMute = true;
    rig.headset->HidUpdateLeds(HidHeadset::LedMute, 0);
    EXPECT_EQ(rig.backend->written, QStringList{"01 00"}); // the open's report only
}

TEST(HidHeadsetLamps, StackStopSwitchesLampsOffThenCloses)
{
    Rig rig({device("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->hidOffHook = true;
    rig.headset->HidOpenDevice();
    rig.headset->HidCloseDevice(true);
    EXPECT_EQ(rig.backend->written, (QStringList{"02 09", "02 00"}));
    EXPECT_FALSE(rig.headset->isOpen());
    EXPECT_FALSE(rig.headset->pollActive());
    EXPECT_FALSE(rig.headset->hidOffHook);
}

// ---- a device that goes away, and comes back

TEST(HidHeadsetDevice, ReadErrorClosesWithoutTouchingTheLamps)
{
    Rig rig({device("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    rig.backend->written.clear();
    rig.headset->hidOffHook = true;
    rig.report(""); // the read fails
    EXPECT_FALSE(rig.headset->isOpen());
    EXPECT_FALSE(rig.headset->pollActive());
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
    Rig rig({device("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    rig.headset->HidCloseDevice(true);
    rig.headset->deviceAdded(QStringLiteral("/dev/hidraw3"));
    EXPECT_FALSE(rig.headset->isOpen());
}

TEST(HidHeadsetDevice, UnopenableNodeIsToldOnceAndLeftAlone)
{
    auto d = device("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds);
    d.openError = QStringLiteral("Permission denied");
    Rig rig({d});
    rig.headset->HidOpenDevice();
    rig.headset->deviceAdded(QStringLiteral("/dev/hidraw3"));
    rig.headset->HidOpenDevice();
    EXPECT_FALSE(rig.headset->isOpen());
    EXPECT_FALSE(rig.headset->pollActive());
    EXPECT_EQ(rig.unavailable, QStringList{"/dev/hidraw3: Permission denied"});
    EXPECT_EQ(rig.logLines.count(QStringLiteral("hid_open_path() returned error")), 3);
}

TEST(HidHeadsetDevice, UnusableDescriptorClosesTheDevice)
{
    Rig rig({device("/dev/hidraw3", 0x05, "05 0B 09 05 A1 01")});
    rig.headset->HidOpenDevice();
    EXPECT_FALSE(rig.headset->isOpen());
    ASSERT_EQ(rig.unavailable.size(), 1);
    EXPECT_TRUE(rig.unavailable.first().contains(QStringLiteral("report descriptor")));
}

TEST(HidHeadsetDevice, SecondOpenKeepsTheDevice)
{
    Rig rig({device("/dev/hidraw3", 0x05, HidDescriptors::HeadsetWithIds)});
    rig.headset->HidOpenDevice();
    rig.headset->HidOpenDevice();
    EXPECT_EQ(rig.backend->opens, 1);
    EXPECT_TRUE(rig.logLines.contains(QStringLiteral("Device already opened")));
}

} // namespace
