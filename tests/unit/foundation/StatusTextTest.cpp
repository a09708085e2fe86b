/*
 * Checks how status codes become text for the user, how SIP addresses are judged before use, and
 * how a microphone level is split between device volume and bridge level. Most of the status and
 * address results depend on the global sipReady, which the RunningStack fixture switches on and
 * off again. Language table and message handler are global too and are reset with it. The address
 * check and the microphone output take callbacks, so the tests count calls and capture levels
 * without a real stack or device.
 */
#include "foundation/StatusText.h"

#include <QStringList>
#include <gtest/gtest.h>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/Md5Hex.h"
#include "foundation/MicrophoneLevel.h"
#include "foundation/StackState.h"
#include "foundation/UserMessage.h"
#include "support/NamedCase.h"

namespace {

// A running stack; restored to a stopped one afterwards.
class RunningStack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sipReady = true;
    }
    // Clears everything a test may have changed, used or not. The message handler must not stay
    // installed, because it captures local variables of its test by reference.
    void TearDown() override
    {
        sipReady = false;
        FreeLanguageTable();
        UserMessage::setHandler({});
    }
};

struct TextCase
{
    const char* name;
    int code;
    QString text;
};

VELMARODIN_NAMED_CASE_PRINTER(TextCase);

class StatusTextTable : public RunningStack, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(StatusTextTable, GivesTheUserText)
{
    EXPECT_EQ(StatusText(GetParam().code).toStdString(), GetParam().text.toStdString());
}

// Several codes may share one text: both 171039 and 171042 read Invalid Number. Codes without a
// text of their own here fall into two forms, such as SIP status 404 and Unknown error 99.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StatusTextTable,
    ::testing::Values(TextCase{"NetworkUnreachable", 130051, "Unable to connect to remote server."},
                      TextCase{"InvalidUri", 171039, "Invalid Number"},
                      TextCase{"InvalidRequestUri", 171042, "Invalid Number"},
                      TextCase{"AccountNotFound", 171107, "Account or credentials not found."},
                      TextCase{"AccountDisabled", 171108, "Account or credentials not found."},
                      TextCase{"StackTextLosesItsName", 171043, "URI is too long"},
                      TextCase{"SipStatus", 404, "SIP status 404"},
                      TextCase{"UnknownCode", 99, "Unknown error 99"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stack text as the user reads it.
struct StackTextCase
{
    const char* name;
    QString stackText;
    QString text;
};

VELMARODIN_NAMED_CASE_PRINTER(StackTextCase);

class UserStackTextTable : public ::testing::TestWithParam<StackTextCase>
{
};

TEST_P(UserStackTextTable, IsCutAndLosesItsName)
{
    EXPECT_EQ(userStackText(GetParam().stackText).toStdString(), GetParam().text.toStdString());
}

// The text is cut to 79 bytes first and only then searched for a parenthesis. With 100 letters
// before (X) the parenthesis is already gone, so 79 letters remain. With 70 letters it lies within
// the limit, and it is dropped along with the space before it. In the last case é takes bytes 79
// and 80 in UTF-8; half of it would be invalid, so the result ends after 78.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    UserStackTextTable,
    ::testing::Values(
        StackTextCase{"LosesItsName", "Invalid URI (PJSIP_EINVALIDURI)", "Invalid URI"},
        StackTextCase{"WithoutParenthesisWhole", "Request timeout", "Request timeout"},
        StackTextCase{"ParenthesisFirst", "(no text before)", ""},
        StackTextCase{"CutTo79BytesBeforeLookingForTheName", QString(100, u'a') + " (X)", QString(79, u'a')},
        StackTextCase{"NameInsideTheFirst79Bytes", QString(70, u'a') + " (PJSIP_ELONGNAME)", QString(70, u'a')},
        StackTextCase{"CutKeepsWholeCharacters", QString(78, u'a') + QStringLiteral("é (X)"), QString(78, u'a')}),
    [](const auto& info) { return std::string(info.param.name); });

// The stack state is looked at before the code, so even 0 gives the text about missing
// initialization.
TEST_F(RunningStack, StoppedStackIsNotInitializedWhateverTheCode)
{
    sipReady = false;
    EXPECT_EQ(StatusText(Status::AuthAccountNotFound), "Softphone is not initialized. Check your settings.");
    EXPECT_EQ(StatusText(0), "Softphone is not initialized. Check your settings.");
}

// The English text is the key into the language pack, so rewording it in the code would silently
// lose the translation.
TEST_F(RunningStack, TextIsTranslated)
{
    ASSERT_EQ(LoadLanguagePackData("Language Pack\n[Invalid Number]\nUngueltige Nummer\n"), 0);
    EXPECT_EQ(StatusText(Status::InvalidUri), "Ungueltige Nummer");
}

// The return value tells whether a failure was shown. For 0 the handler must not be called at all,
// which is why the list is checked between the two calls.
TEST_F(RunningStack, ShowStatusErrorShowsOnlyFailures)
{
    QStringList shown;
    UserMessage::setHandler([&](const UserMessage::Box& box) {
        shown << box.text;
        EXPECT_EQ(box.icon, UserMessage::Icon::Warning);
        return UserMessage::Answer::Ok;
    });
    EXPECT_FALSE(ShowStatusError(0));
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(ShowStatusError(171039));
    EXPECT_EQ(shown, QStringList{"Invalid Number"});
}

// The address is valid, so the status can only come from the stopped stack.
TEST_F(RunningStack, CheckSipAddressNeedsTheStack)
{
    sipReady = false;
    EXPECT_EQ(CheckSipAddress("sip:100@example.com"), 171004);
}

// The length limit is tested before the callback is asked, so an overlong address never reaches
// the stack.
TEST_F(RunningStack, CheckSipAddressRefusesLongAddressesWithoutAskingTheStack)
{
    int asked = 0;
    const auto stackCheck = [&](const QByteArray&) {
        ++asked;
        return 0;
    };
    const QString prefix = QStringLiteral("sip:");
    // The prefix has 4 characters, so 896 digits bring the address to exactly 900, the longest
    // that is accepted. One more digit gives 171043.
    const QString fits = prefix + QString(900 - prefix.size(), u'1');
    EXPECT_EQ(CheckSipAddress(fits + u'1', stackCheck), 171043);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(CheckSipAddress(fits, stackCheck), 0);
    EXPECT_EQ(asked, 1);
}

struct AddressCase
{
    const char* name;
    QString address;
    int status;
};

VELMARODIN_NAMED_CASE_PRINTER(AddressCase);

class SipAddressCheck : public RunningStack, public ::testing::WithParamInterface<AddressCase>
{
};

// No callback is passed, so the built-in syntax check decides. The fixture has set sipReady;
// otherwise all cases would end in the status for a stopped stack.
TEST_P(SipAddressCheck, WithoutAStackCheckTheSyntaxIsChecked)
{
    EXPECT_EQ(CheckSipAddress(GetParam().address), GetParam().status);
}

// The scheme is required but may be in upper case, and a host is required while a user part is
// not. A blank inside the address or an unclosed angle bracket is refused, yet a quoted display
// name before a bracketed address is fine.
INSTANTIATE_TEST_SUITE_P(Cases,
                         SipAddressCheck,
                         ::testing::Values(AddressCase{"Plain", "sip:100@example.com", 0},
                                           AddressCase{"Secure", "sips:alice@example.com:5061", 0},
                                           AddressCase{"HostOnly", "sip:192.168.1.2", 0},
                                           AddressCase{"WithParameters", "sip:100@example.com;transport=tcp", 0},
                                           AddressCase{"NameAddr", "\"Bob\" <sip:bob@example.com>", 0},
                                           AddressCase{"UpperScheme", "SIP:100@example.com", 0},
                                           AddressCase{"NoScheme", "100@example.com", 171039},
                                           AddressCase{"OtherScheme", "http://example.com", 171039},
                                           AddressCase{"NoHost", "sip:100@", 171039},
                                           AddressCase{"Blank", "sip:1 00@example.com", 171039},
                                           AddressCase{"UnclosedBracket", "<sip:bob@example.com", 171039}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Md5Hex, IsLowerCaseHex)
{
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// deviceTook tells whether the device accepted the volume. If it did not, the bridge has to apply
// the level in software.
struct LevelCase
{
    const char* name;
    int level;
    bool amplification;
    bool deviceTook;
    int bridge;
};

VELMARODIN_NAMED_CASE_PRINTER(LevelCase);

class MicrophoneLevel : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(MicrophoneLevel, GivesTheBridgeLevel)
{
    const LevelCase& c = GetParam();
    EXPECT_EQ(microphoneBridgeLevel(c.level, c.amplification, c.deviceTook), c.bridge);
}

// Without amplification the bridge stays at 100 when the device took the volume, and otherwise
// gets the level itself, here 30. With amplification, level 50 already drives the device to its
// full 100, so the bridge stays at 100 there and rises only above it, to 147 at level 60.
INSTANTIATE_TEST_SUITE_P(Cases,
                         MicrophoneLevel,
                         ::testing::Values(LevelCase{"Amplified60Device", 60, true, true, 147},
                                           LevelCase{"Amplified60Software", 60, true, false, 100},
                                           LevelCase{"Amplified100Device", 100, true, true, 814},
                                           LevelCase{"Amplified100Software", 100, true, false, 823},
                                           LevelCase{"Amplified50Device", 50, true, true, 100},
                                           LevelCase{"PlainDevice", 30, false, true, 100},
                                           LevelCase{"PlainSoftware", 30, false, false, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// The doubled volume is capped at the device maximum: 80 would give 160 and becomes 100. The part
// above the cap is left to the bridge.
TEST(MicrophoneLevel, DeviceVolumeDoublesWithAmplification)
{
    EXPECT_EQ(microphoneDeviceVolume(30, false), 30);
    EXPECT_EQ(microphoneDeviceVolume(30, true), 60);
    EXPECT_EQ(microphoneDeviceVolume(50, true), 100);
    EXPECT_EQ(microphoneDeviceVolume(80, true), 100);
}

// Muting acts on the bridge alone, so the device keeps its volume. Unmuting sets both, and the
// transmit level is a factor: 1.0 corresponds to bridge level 100 in the table above.
TEST_F(RunningStack, MuteSetsTheBridgeToZeroAndLeavesTheDevice)
{
    int deviceCalls = 0;
    // A start value no call would send, so the check for 0 shows that muting really set the level.
    float bridge = -1;
    MicrophoneOutput output;
    output.setInputVolume = [&](int) {
        ++deviceCalls;
        return true;
    };
    output.setTransmitLevel = [&](float level) { bridge = level; };
    AppSettings settings;
    ApplyMicrophoneLevel(80, true, settings, output);
    EXPECT_EQ(deviceCalls, 0);
    EXPECT_FLOAT_EQ(bridge, 0.0f);
    ApplyMicrophoneLevel(80, false, settings, output);
    EXPECT_EQ(deviceCalls, 1);
    EXPECT_FLOAT_EQ(bridge, 1.0f);
}

} // namespace
