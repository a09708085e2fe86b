/*
 * Checks the HID report descriptor parser against complete device descriptors and against broken
 * ones. Table tests turn hex text into bytes, parse it and compare the outcome: first the
 * capabilities and report lengths, then the usages found in an input report, then the bytes of an
 * output report that switches lamps. A further table feeds input the parser must refuse, and two
 * single tests cover nesting depth and a logical maximum that needs unsigned reading. Each test
 * parses its own descriptor, so no state passes between cases.
 */
#include "platform/hid/HidReportDescriptor.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"
#include "unit/platform/HidDescriptors.h"

namespace {

using namespace HidDescriptors;

// "0b:0020 id1 abs" per control, in declaration order.
QString capsText(const QList<HidButtonCap>& caps)
{
    // Page and usage are hex, padded to 2 and 4 digits, while the report id is decimal. A relative
    // control with page 0x0b, usage 0x2f and report id 1 becomes "0b:002f id1 rel".
    QStringList out;
    for (const HidButtonCap& c : caps) {
        out.append(QStringLiteral("%1:%2 id%3 %4")
                       .arg(c.usagePage, 2, 16, QLatin1Char('0'))
                       .arg(c.usage, 4, 16, QLatin1Char('0'))
                       .arg(c.reportId)
                       .arg(c.absolute ? QStringLiteral("abs") : QStringLiteral("rel")));
    }
    // An empty list joins to an empty string, which is what a case without lamps expects.
    return out.join(QStringLiteral(", "));
}

// One device and what parsing must yield. The caps are compared as text, so a missing control, a
// wrong flag and a changed order each fail the case.
struct DescriptorCase
{
    const char* name;
    const char* descriptor;
    quint16 usagePage;
    quint16 usage;
    bool reportIds;
    // Bytes of an input report, with the id byte counted only when the device numbers its reports.
    // The headset's report 1 has 4 button bits and 4 padding bits, so 1 byte plus the id gives 2;
    // the keyboard has no ids and stays at 8.
    int inputLength;
    // Counted the same way: 5 lamp bits and 3 padding bits make 1 byte for the keyboard, and a
    // device without output has 0.
    int outputLength;
    // The mouse expects 1 although X and Y are two usages, since both come from one Input item.
    // One-bit fields and key arrays count as buttons, so the keyboard expects 0.
    int valueCaps; // input values (not buttons)
    // Controls on other pages, such as the headset's volume keys on page 0x0c, do not show up
    // here.
    const char* inputCaps; // of the page below
    quint16 inputPage;
    const char* outputCaps; // of the lamp page
};

VELMARODIN_NAMED_CASE_PRINTER(DescriptorCase);

// Filters without sorting, so the text still shows declaration order. A page the device lacks
// gives an empty string.
QString capsOfPage(const QList<HidButtonCap>& all, quint16 page)
{
    QList<HidButtonCap> caps;
    for (const HidButtonCap& c : all) {
        if (c.usagePage == page) {
            caps.append(c);
        }
    }
    return capsText(caps);
}

class DescriptorTable : public ::testing::TestWithParam<DescriptorCase>
{
};

TEST_P(DescriptorTable, ReadsCapabilities)
{
    const DescriptorCase& c = GetParam();
    const HidReportDescriptor d = HidReportDescriptor::parse(bytes(c.descriptor));
    // Stops the case here with the parser's own message, because the values below say nothing
    // about a descriptor that was refused.
    ASSERT_TRUE(d.valid()) << d.error().toStdString();
    EXPECT_EQ(d.usagePage(), c.usagePage);
    EXPECT_EQ(d.usage(), c.usage);
    EXPECT_EQ(d.usesReportIds(), c.reportIds);
    EXPECT_EQ(d.reportLength(HidReportType::Input), c.inputLength);
    EXPECT_EQ(d.reportLength(HidReportType::Output), c.outputLength);
    EXPECT_EQ(d.valueCapCount(HidReportType::Input), c.valueCaps);
    // Turned into std::string so that the comparison with the C string is by content and not by
    // pointer.
    EXPECT_EQ(capsOfPage(d.buttonCaps(HidReportType::Input), c.inputPage).toStdString(), c.inputCaps);
    // The lamp page is fixed here, whereas the input page varies by case.
    EXPECT_EQ(capsOfPage(d.buttonCaps(HidReportType::Output), 0x08).toStdString(), c.outputCaps);
}

// Padding items take up bits but add no caps. An array lists a cap for each usage in its range:
// the keyboard's 0x00 to 0x65 gives 102 caps after the 8 modifiers, and the handset's 0xb0 to 0xbb
// gives 12. In ExtendedPushPop the vendor byte takes 8 bits and is the one value; after Pop the
// size is 1 again, so 2 buttons and 6 padding bits fill the second byte and the length is 2.
INSTANTIATE_TEST_SUITE_P(
    Devices,
    DescriptorTable,
    ::testing::Values(
        DescriptorCase{"BootKeyboard",
                       BootKeyboard,
                       0x01,
                       0x06,
                       false,
                       8,
                       1,
                       0,
                       "07:00e0 id0 abs, 07:00e1 id0 abs, 07:00e2 id0 abs, 07:00e3 id0 abs, 07:00e4 id0 abs, "
                       "07:00e5 id0 abs, 07:00e6 id0 abs, 07:00e7 id0 abs, 07:0000 id0 abs, 07:0001 id0 abs, "
                       "07:0002 id0 abs, 07:0003 id0 abs, 07:0004 id0 abs, 07:0005 id0 abs, 07:0006 id0 abs, "
                       "07:0007 id0 abs, 07:0008 id0 abs, 07:0009 id0 abs, 07:000a id0 abs, 07:000b id0 abs, "
                       "07:000c id0 abs, 07:000d id0 abs, 07:000e id0 abs, 07:000f id0 abs, 07:0010 id0 abs, "
                       "07:0011 id0 abs, 07:0012 id0 abs, 07:0013 id0 abs, 07:0014 id0 abs, 07:0015 id0 abs, "
                       "07:0016 id0 abs, 07:0017 id0 abs, 07:0018 id0 abs, 07:0019 id0 abs, 07:001a id0 abs, "
                       "07:001b id0 abs, 07:001c id0 abs, 07:001d id0 abs, 07:001e id0 abs, 07:001f id0 abs, "
                       "07:0020 id0 abs, 07:0021 id0 abs, 07:0022 id0 abs, 07:0023 id0 abs, 07:0024 id0 abs, "
                       "07:0025 id0 abs, 07:0026 id0 abs, 07:0027 id0 abs, 07:0028 id0 abs, 07:0029 id0 abs, "
                       "07:002a id0 abs, 07:002b id0 abs, 07:002c id0 abs, 07:002d id0 abs, 07:002e id0 abs, "
                       "07:002f id0 abs, 07:0030 id0 abs, 07:0031 id0 abs, 07:0032 id0 abs, 07:0033 id0 abs, "
                       "07:0034 id0 abs, 07:0035 id0 abs, 07:0036 id0 abs, 07:0037 id0 abs, 07:0038 id0 abs, "
                       "07:0039 id0 abs, 07:003a id0 abs, 07:003b id0 abs, 07:003c id0 abs, 07:003d id0 abs, "
                       "07:003e id0 abs, 07:003f id0 abs, 07:0040 id0 abs, 07:0041 id0 abs, 07:0042 id0 abs, "
                       "07:0043 id0 abs, 07:0044 id0 abs, 07:0045 id0 abs, 07:0046 id0 abs, 07:0047 id0 abs, "
                       "07:0048 id0 abs, 07:0049 id0 abs, 07:004a id0 abs, 07:004b id0 abs, 07:004c id0 abs, "
                       "07:004d id0 abs, 07:004e id0 abs, 07:004f id0 abs, 07:0050 id0 abs, 07:0051 id0 abs, "
                       "07:0052 id0 abs, 07:0053 id0 abs, 07:0054 id0 abs, 07:0055 id0 abs, 07:0056 id0 abs, "
                       "07:0057 id0 abs, 07:0058 id0 abs, 07:0059 id0 abs, 07:005a id0 abs, 07:005b id0 abs, "
                       "07:005c id0 abs, 07:005d id0 abs, 07:005e id0 abs, 07:005f id0 abs, 07:0060 id0 abs, "
                       "07:0061 id0 abs, 07:0062 id0 abs, 07:0063 id0 abs, 07:0064 id0 abs, 07:0065 id0 abs",
                       0x07,
                       "08:0001 id0 abs, 08:0002 id0 abs, 08:0003 id0 abs, 08:0004 id0 abs, 08:0005 id0 abs"},
        DescriptorCase{"BootMouseRelativeValues",
                       BootMouse,
                       0x01,
                       0x02,
                       false,
                       3,
                       0,
                       1,
                       "09:0001 id0 abs, 09:0002 id0 abs, 09:0003 id0 abs",
                       0x09,
                       ""},
        DescriptorCase{"HeadsetWithReportIds",
                       HeadsetWithIds,
                       0x0b,
                       0x05,
                       true,
                       2,
                       2,
                       0,
                       "0b:0020 id1 abs, 0b:002f id1 rel, 0b:0021 id1 rel, 0b:0024 id1 abs",
                       0x0b,
                       "08:0017 id2 abs, 08:0018 id2 abs, 08:0009 id2 abs, 08:002a id2 abs"},
        DescriptorCase{"HandsetWithoutReportIds",
                       HandsetNoIds,
                       0x0b,
                       0x04,
                       false,
                       1,
                       1,
                       0,
                       "0b:0020 id0 abs, 0b:002f id0 abs, 0b:00b0 id0 abs, 0b:00b1 id0 abs, 0b:00b2 id0 abs, "
                       "0b:00b3 id0 abs, 0b:00b4 id0 abs, 0b:00b5 id0 abs, 0b:00b6 id0 abs, 0b:00b7 id0 abs, "
                       "0b:00b8 id0 abs, 0b:00b9 id0 abs, 0b:00ba id0 abs, 0b:00bb id0 abs",
                       0x0b,
                       "08:0017 id0 abs, 08:0009 id0 abs, 08:0018 id0 abs"},
        DescriptorCase{"ExtendedUsagesAndPushPop",
                       ExtendedPushPop,
                       0x01,
                       0x00,
                       false,
                       2,
                       0,
                       1,
                       "0b:0020 id0 abs, 0b:002f id0 rel",
                       0x0b,
                       ""},
        DescriptorCase{"Speakerphone", Speakerphone, 0x0b, 0x01, true, 2, 0, 0, "0b:0020 id5 abs", 0x0b, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An input report and the usages of one page that count as pressed in it. Known and pressed are
// separate answers, because a recognised report may have nothing pressed.
struct ReportCase
{
    const char* name;
    const char* descriptor;
    const char* report; // hex, as hidraw hands it over
    quint16 page;
    // False when the descriptor declares no report with the id in the first byte, as with id 9 for
    // the headset. A report that has no control on the page asked for is still known.
    bool known;
    // Compared in order, which follows the fields in the descriptor and not the numbers: shift
    // 0xe1 comes before key 0x04.
    QList<quint16> pressed;
};

VELMARODIN_NAMED_CASE_PRINTER(ReportCase);

class ReportTable : public ::testing::TestWithParam<ReportCase>
{
};

TEST_P(ReportTable, FindsPressedUsages)
{
    const ReportCase& c = GetParam();
    const HidReportDescriptor d = HidReportDescriptor::parse(bytes(c.descriptor));
    ASSERT_TRUE(d.valid());
    QList<quint16> pressed;
    // The report starts with its id byte when the device uses ids, and directly with data when it
    // does not.
    EXPECT_EQ(d.pressedUsages(bytes(c.report), c.page, pressed), c.known);
    EXPECT_EQ(pressed, c.pressed);
}

// Bits are read from the low end. For the handset 0x53 is 0101 0011: bits 0 and 1 are hook switch
// and mute, bits 2 and 3 padding, and the upper four bits hold 5. Logical values start at 1, so 5
// gives usage 0xb0 + 5 - 1 = 0xb4. In 0xd0 the upper bits hold 13, above the maximum of 12, so
// nothing is pressed. A keyboard slot holding 0 adds no usage 0x00. A report of just the id byte
// is known but has nothing pressed.
INSTANTIATE_TEST_SUITE_P(
    Reports,
    ReportTable,
    ::testing::Values(
        ReportCase{"KeyboardShiftAndA", BootKeyboard, "02 00 04 00 00 00 00 00", 0x07, true, {0xe1, 0x04}},
        ReportCase{"KeyboardOtherPageNothing", BootKeyboard, "02 00 04 00 00 00 00 00", 0x0b, true, {}},
        ReportCase{"HookAndMuteWithId", HeadsetWithIds, "01 03", 0x0b, true, {0x20, 0x2f}},
        ReportCase{"RedialAndFlashWithId", HeadsetWithIds, "01 0c", 0x0b, true, {0x21, 0x24}},
        ReportCase{"ReleasedWithId", HeadsetWithIds, "01 00", 0x0b, true, {}},
        ReportCase{"VolumeReportIsNoPhoneKey", HeadsetWithIds, "03 01", 0x0b, true, {}},
        ReportCase{"UnknownReportId", HeadsetWithIds, "09 01", 0x0b, false, {}},
        ReportCase{"ShortReportCountsWhatItHolds", HeadsetWithIds, "01", 0x0b, true, {}},
        ReportCase{"HandsetHookMuteAndKey5", HandsetNoIds, "53", 0x0b, true, {0x20, 0x2f, 0xb4}},
        ReportCase{"HandsetKeyOutOfRange", HandsetNoIds, "d0", 0x0b, true, {}},
        ReportCase{"ExtendedHookAfterVendorByte", ExtendedPushPop, "ff 01", 0x0b, true, {0x20}},
        ReportCase{"ExtendedMute", ExtendedPushPop, "00 02", 0x0b, true, {0x2f}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lamps to switch on in one output report and the bytes that must result. A usage the report does
// not have is skipped and is no error.
struct LampCase
{
    const char* name;
    const char* descriptor;
    quint8 reportId;
    QList<quint16> lamps;
    // Number of lamps found in this report, not the number asked for: of 0x2a and 0x09 the handset
    // has just 0x09, so 1.
    int set;
    const char* report; // hex, as written through hidapi (id byte first)
};

VELMARODIN_NAMED_CASE_PRINTER(LampCase);

class LampTable : public ::testing::TestWithParam<LampCase>
{
};

TEST_P(LampTable, BuildsOutputReport)
{
    const LampCase& c = GetParam();
    const HidReportDescriptor d = HidReportDescriptor::parse(bytes(c.descriptor));
    ASSERT_TRUE(d.valid());
    // A new report starts with the id byte even when the device has no ids, where it is 0. The
    // handset's output length is 1, yet the report built here is 2 bytes long.
    QByteArray report = d.newOutputReport(c.reportId);
    EXPECT_EQ(d.setUsages(report, 0x08, c.lamps), c.set);
    EXPECT_EQ(report.toHex(' ').toStdString(), c.report);
}

// Bit positions follow declaration order. The headset declares 0x17, 0x18, 0x09 and 0x2a, so 0x17
// and 0x09 set bits 0 and 2 and give 05. The handset declares 0x17, 0x09 and 0x18, so 0x09 is bit
// 1 there and 0x18 is bit 2, giving 04. The headset's report 1 has no output fields, so its report
// is the id byte alone and no lamp can be set.
INSTANTIATE_TEST_SUITE_P(
    Lamps,
    LampTable,
    ::testing::Values(LampCase{"OffHookAndMuteWithId", HeadsetWithIds, 2, {0x17, 0x09}, 2, "02 05"},
                      LampCase{"AllFourWithId", HeadsetWithIds, 2, {0x17, 0x18, 0x09, 0x2a}, 4, "02 0f"},
                      LampCase{"NoneGivesZeroReport", HeadsetWithIds, 2, {}, 0, "02 00"},
                      LampCase{"LampOfAnotherReportNotSet", HeadsetWithIds, 1, {0x17}, 0, "01"},
                      LampCase{"RingWithoutIds", HandsetNoIds, 0, {0x18}, 1, "00 04"},
                      LampCase{"OnLineMissingWithoutIds", HandsetNoIds, 0, {0x2a, 0x09}, 1, "00 02"},
                      LampCase{"KeyboardCapsLock", BootKeyboard, 0, {0x02}, 1, "00 02"}),
    [](const auto& info) { return std::string(info.param.name); });

// Descriptor bytes that must be refused as a whole. The test asks for a reason but does not
// compare its wording.
struct BrokenCase
{
    const char* name;
    const char* descriptor;
};

VELMARODIN_NAMED_CASE_PRINTER(BrokenCase);

class BrokenTable : public ::testing::TestWithParam<BrokenCase>
{
};

TEST_P(BrokenTable, IsRefusedWithReason)
{
    const HidReportDescriptor d = HidReportDescriptor::parse(bytes(GetParam().descriptor));
    EXPECT_FALSE(d.valid());
    EXPECT_FALSE(d.error().isEmpty());
    // A refused descriptor must show no fields, even when valid items came before the broken one.
    EXPECT_TRUE(d.fields().empty());
    QList<quint16> pressed;
    // On the headset these bytes mean hook switch and mute; an invalid descriptor must treat them
    // as an unknown report.
    EXPECT_FALSE(d.pressedUsages(bytes("01 03"), 0x0b, pressed));
}

// 26 announces two data bytes and one follows; FE 10 announces 16 and two follow. 96 FF FF asks
// for 65535 fields, 76 00 10 for a field of 4096 bits. In ReportTooLong one item asks for 255
// times 255 = 65025 bits, and six of them add up to 390150 bits in one report.
INSTANTIATE_TEST_SUITE_P(Descriptors,
                         BrokenTable,
                         ::testing::Values(BrokenCase{"Empty", ""},
                                           BrokenCase{"ItemCutShort", "05 0B 09 05 A1 01 26 FF"},
                                           BrokenCase{"LongItemCutShort", "FE 10 00 01 02"},
                                           BrokenCase{"EndWithoutCollection", "C0"},
                                           BrokenCase{"CollectionLeftOpen", "05 0B 09 05 A1 01 A1 02 C0"},
                                           BrokenCase{"ReportIdZero", "05 0B 09 05 A1 01 85 00 C0"},
                                           BrokenCase{"PopWithoutPush", "B4"},
                                           BrokenCase{"HugeReportCount", "75 01 96 FF FF 09 20 81 02"},
                                           BrokenCase{"HugeReportSize", "76 00 10 95 01 09 20 81 02"},
                                           BrokenCase{"ReportTooLong",
                                                      "75 FF 95 FF 81 02 81 02 81 02 81 02 81 02 81 02"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opens and closes 40 collections in balance, so the depth is what must get the descriptor
// refused.
TEST(HidReportDescriptor, NestingIsBounded)
{
    QByteArray deep;
    for (int i = 0; i < 40; ++i) {
        deep += bytes("A1 00");
    }
    for (int i = 0; i < 40; ++i) {
        deep += bytes("C0");
    }
    EXPECT_FALSE(HidReportDescriptor::parse(deep).valid());
}

TEST(HidReportDescriptor, UnsignedMaximumThatReadsNegative)
{
    // Logical 0..255 written as one byte: read as -1, meant as 255.
    const HidReportDescriptor d =
        HidReportDescriptor::parse(bytes("05 0B 09 05 A1 01 19 00 29 FF 15 00 25 FF 75 08 95 01 81 00 C0"));
    ASSERT_TRUE(d.valid());
    QList<quint16> pressed;
    // Usages 0x00 to 0xff map to values 0 to 255, so value 0x2f gives usage 0x2f. With a maximum
    // of -1 the range from 0 would be empty and no value could match.
    EXPECT_TRUE(d.pressedUsages(bytes("2f"), 0x0b, pressed));
    EXPECT_EQ(pressed, QList<quint16>{0x2f});
}

} // namespace
