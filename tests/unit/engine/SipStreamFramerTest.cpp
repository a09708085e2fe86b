/*
 * Table-driven checks of how SipStreamFramer cuts a TCP byte stream into SIP messages and decides
 * which ones go on. Each case feeds its reads in order to one fresh framer, gathers what ready()
 * holds after each read, and compares bytes passed, messages refused and whether the stream is
 * still framed. A refused message is dropped alone and later ones still pass, while lost framing
 * ends the case.
 */
#include "engine/stack/SipStreamFramer.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "support/NamedCase.h"

namespace {

// Content-Length is taken from the body, so the framing is right unless a case spoils it. Text in
// extra goes in as it stands before that header and must bring its own line ends.
std::string message(const std::string& method, const std::string& body = std::string(), const std::string& extra = {})
{
    return method + " sip:1001@127.0.0.3;transport=tcp SIP/2.0\r\n" + "Via: SIP/2.0/TCP 127.0.0.2;branch=z9hG4bK-"
           + method + "\r\n" + "From: <sip:a@127.0.0.2>;tag=1\r\nTo: <sip:1001@127.0.0.3>\r\nCall-ID: c-" + method
           + "\r\n" + "CSeq: 1 " + method + "\r\n" + extra + "Content-Length: " + std::to_string(body.size())
           + "\r\n\r\n" + body;
}

const std::string good = message("MESSAGE", "hello");
const std::string folded = message("INFO", "x", "Subject: a\r\n b\r\n");
// A tab in a header and one in the body: only the header's may change.
const std::string tabbed = message("OPTIONS", "a\tb", "Subject:\tx\t;\ty\r\n");
const std::string http = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
const std::string longName = message("INVITE", "", "From: \"" + std::string(1100, 'n') + "\" <sip:a@h>;tag=2\r\n");

struct FramerCase
{
    const char* name;
    std::vector<std::string> reads; // as the stream delivers them
    std::string passed; // what reaches the stack
    // Counts messages dropped while the connection goes on; the cases where framing is lost expect
    // 0 here.
    int refused;
    bool framed; // false: the connection ends
};

VELMARODIN_NAMED_CASE_PRINTER(FramerCase);

class SipStreamFramerCases : public ::testing::TestWithParam<FramerCase>
{
};

TEST_P(SipStreamFramerCases, PassesWholeMessagesThatPassOnly)
{
    const FramerCase& c = GetParam();
    SipStreamFramer framer;
    std::vector<SipStreamFramer::Refusal> refused;
    bool framed = true;
    std::string passed;
    // Refusals add up over the reads of a case, whereas ready() is emptied after each read so that
    // no byte is counted twice. Output is collected before the break, so anything passed by the
    // failing read would still show.
    for (const std::string& read : c.reads) {
        framed = framer.feed(read, refused);
        passed += framer.ready();
        framer.ready().clear();
        if (!framed) {
            break;
        }
    }
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(int(refused.size()), c.refused);
    EXPECT_EQ(framed, c.framed);
}

// Waiting is not failing: 40 bytes end within the request line, and a body two bytes short holds
// three of its five, yet both leave the stream framed. ContentLengthOverTheLimit cuts out the 19
// bytes of "Content-Length: 0" with its line end, leaving the compact "l: 99999" as the only
// length. In HttpAnswerAndWhatFollowsChecked the HTTP answer and the folded message make the two
// refusals, and the good one behind them still passes.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SipStreamFramerCases,
    ::testing::Values(
        FramerCase{"OneMessage", {good}, good, 0, true},
        FramerCase{"SplitByteByByteAtTheEnd",
                   {good.substr(0, 10), good.substr(10, good.size() - 11), good.substr(good.size() - 1)},
                   good,
                   0,
                   true},
        FramerCase{"TwoInOneRead", {good + good}, good + good, 0, true},
        FramerCase{"KeepAlivesPassBetween", {"\r\n\r\n" + good + "\r\n"}, "\r\n\r\n" + good + "\r\n", 0, true},
        FramerCase{"FoldedOneDroppedBetweenGoodOnes", {good + folded + good}, good + good, 1, true},
        FramerCase{"LongDisplayNameDropped", {longName, good}, good, 1, true},
        FramerCase{"HalfAMessageWaits", {good.substr(0, 40)}, "", 0, true},
        FramerCase{"BodyStillComing", {good.substr(0, good.size() - 2)}, "", 0, true},
        FramerCase{"NoHeaderEndWithinTheLimit", {std::string(SipStreamFramer::MaxMessage + 1, 'A')}, "", 0, false},
        FramerCase{"ContentLengthOverTheLimit",
                   {message("MESSAGE", "", "l: 99999\r\n")
                        .replace(message("MESSAGE", "", "l: 99999\r\n").find("Content-Length: 0\r\n"), 19, "")},
                   "",
                   0,
                   false},
        FramerCase{
            "TabsOfHeaderLinesBecomeSpaces", {tabbed}, message("OPTIONS", "a\tb", "Subject: x ; y\r\n"), 0, true},
        FramerCase{"HttpAnswerAndWhatFollowsChecked", {http + folded + good}, good, 2, true},
        FramerCase{"ContentLengthOfLetters", {"OPTIONS sip:a@b SIP/2.0\r\nContent-Length: x\r\n\r\n"}, "", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
