/*
 * Checks both directions of the DTMF INFO text: ReadDtmfInfo, which turns a content type and a
 * body into a status and a digit, and DtmfInfoBody, which writes the body for one digit. The table
 * feeds the reader hand-written bodies, and the last test feeds it what the writer produced.
 */
#include "engine/DtmfInfo.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "support/NamedCase.h"

namespace {

struct InfoCase
{
    const char* name;
    QByteArray type;
    QByteArray body;
    // 0 means that no answer is given here, as for a JSON body.
    int status;
    // The NUL character, not '0', when no digit was read.
    char digit;
};

VELMARODIN_NAMED_CASE_PRINTER(InfoCase);

class DtmfInfoTable : public ::testing::TestWithParam<InfoCase>
{
};

TEST_P(DtmfInfoTable, Answers)
{
    const DtmfInfoAnswer answer = ReadDtmfInfo(GetParam().type, GetParam().body);
    EXPECT_EQ(answer.status, GetParam().status);
    EXPECT_EQ(answer.digit, GetParam().digit);
}

const QByteArray kRelay = "application/dtmf-relay";

// An empty body gets 200 whatever its type, so emptiness has to be decided before the type is.
// Names ignore case and blanks around them, while the type must match exactly. A bad value does
// not clear an earlier digit: Signal=1 and then Signal=22 still gives '1'.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DtmfInfoTable,
    ::testing::Values(InfoCase{"SignalFive", kRelay, "Signal=5\r\nDuration=160", 200, '5'},
                      InfoCase{"BlanksAndBareNewlines", kRelay, "  signal =  # \nDuration=100\n", 200, '#'},
                      InfoCase{"SignalTenRefused", kRelay, "Signal=10\r\nDuration=160", 400, 0},
                      InfoCase{"DurationOnlyRefused", kRelay, "Duration=160", 400, 0},
                      InfoCase{"EmptySignalRefused", kRelay, "Signal=\r\n", 400, 0},
                      InfoCase{"LineWithoutEqualsIgnored", kRelay, "Signal\r\nSignal=7", 200, '7'},
                      InfoCase{"EmptyNameSkipped", kRelay, "=5\r\n", 400, 0},
                      InfoCase{"LaterValidSignalWins", kRelay, "Signal=1\r\nSignal=2", 200, '2'},
                      InfoCase{"LaterBadSignalKeepsDigit", kRelay, "Signal=1\r\nSignal=22", 200, '1'},
                      InfoCase{"NoBodyAnswered200", kRelay, "", 200, 0},
                      InfoCase{"NoBodyAnyTypeAnswered200", "application/json", "", 200, 0},
                      InfoCase{"OtherTypeNotAnsweredHere", "application/json", "{\"Signal\":\"5\"}", 0, 0},
                      InfoCase{"TypeComparedExactly", "application/DTMF-relay", "Signal=5", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DtmfInfo, BodyOfOneDigit)
{
    EXPECT_EQ(DtmfInfoBody('5'), QByteArray("Signal=5\r\nDuration=160"));
    EXPECT_EQ(DtmfInfoBody('#'), QByteArray("Signal=#\r\nDuration=160"));
    const DtmfInfoAnswer answer = ReadDtmfInfo(kDtmfRelayType, DtmfInfoBody('*'));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.digit, '*');
}

} // namespace
