/*
 * Checks how SipTap recovers SIP messages from the stack's log text and finds them again. feed()
 * takes one log entry, reads the source address from its first line and keeps the messages that
 * follow; the find methods then search those by Call-ID, method or recipient. The static parse()
 * does the splitting alone, into a list the caller owns, which lets bounds and sizes be checked
 * without a log line.
 */
#include "engine/stack/SipTap.h"

#include <gtest/gtest.h>

#include "unit/engine/QStringPrinter.h"

namespace {

// Mixes compact names (f, i) with full ones and folds P-Asserted-Identity over two lines, so one
// entry covers both spellings and the joining of lines.
const char* const messageLog = "channel [0x55]: received [385] new bytes from [UDP://127.0.0.4:5060]:\n"
                               "MESSAGE sip:1001@127.0.0.3:5060 SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP 127.0.0.4:5060;branch=z9hG4bK-1;rport\r\n"
                               "f: <sip:tester@test.invalid>;tag=1\r\n"
                               "To: <sip:1001@127.0.0.2>\r\n"
                               "i: abc@host\r\n"
                               "CSeq: 1 MESSAGE\r\n"
                               "P-Asserted-Identity: \"Boss\"\r\n"
                               " <sip:2000@pbx.invalid>;party=calling\r\n"
                               "Content-Type: text/plain\r\n"
                               "Content-Length: 5\r\n"
                               "\r\n"
                               "hello";

// Asking for "from" must find the header written as "f", and the folded value comes back with a
// single space at the fold. The last check shows that a matching Call-ID is not enough when the
// method differs.
TEST(SipTap, ReadsAReceivedRequestWithItsSource)
{
    SipTap tap;
    ASSERT_TRUE(tap.feed(messageLog));
    const TappedMessage* m = tap.findRequest(QStringLiteral("abc@host"), QStringLiteral("MESSAGE"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->sourceHost, QStringLiteral("127.0.0.4"));
    EXPECT_EQ(m->sourcePort, 5060);
    EXPECT_EQ(m->header(QStringLiteral("from")), QStringLiteral("<sip:tester@test.invalid>;tag=1"));
    EXPECT_EQ(m->header(QStringLiteral("P-Asserted-Identity")),
              QStringLiteral("\"Boss\" <sip:2000@pbx.invalid>;party=calling"));
    EXPECT_EQ(tap.findRequest(QStringLiteral("abc@host"), QStringLiteral("INVITE")), nullptr);
}

// One entry carries two answers to the same request. The 100 is provisional and must be passed
// over for the 404. The method of an answer comes from its CSeq, and the IPv6 source loses its
// brackets: [::1]:5061 gives host ::1 and port 5061.
TEST(SipTap, FinalAnswerByCallIdAndMethod)
{
    SipTap tap;
    tap.feed("x received [1] new bytes from [TCP://[::1]:5061]:\r\n"
             "SIP/2.0 100 Trying\r\nCall-ID: c1\r\nCSeq: 2 MESSAGE\r\nContent-Length: 0\r\n\r\n"
             "SIP/2.0 404 Not Found\r\nCall-ID: c1\r\nCSeq: 2 MESSAGE\r\nContent-Length: 0\r\n\r\n");
    const TappedMessage* m = tap.findFinalResponse(QStringLiteral("c1"), QStringLiteral("MESSAGE"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 404);
    EXPECT_EQ(m->reason, QStringLiteral("Not Found"));
    EXPECT_EQ(m->sourceHost, QStringLiteral("::1"));
    EXPECT_EQ(m->sourcePort, 5061);
}

// feed() returns true only when it took a message. Refused here are a null line, a line about
// sending, text that is not SIP, a status code below 100 and an address cut off before its closing
// bracket.
TEST(SipTap, IgnoresOtherLogLinesAndGarbage)
{
    SipTap tap;
    EXPECT_FALSE(tap.feed(nullptr));
    EXPECT_FALSE(tap.feed("message sent to [UDP://127.0.0.2:5060]"));
    EXPECT_FALSE(tap.feed("received [3] new bytes from [UDP://1.2.3.4:5]:\nnot sip at all"));
    EXPECT_FALSE(tap.feed("received [3] new bytes from [UDP://1.2.3.4:5]:\nSIP/2.0 99 Low\r\n\r\n"));
    EXPECT_FALSE(tap.feed("received new bytes from [UDP://1.2.3.4"));
}

// The header claims 99999999 bytes where two follow; the message still counts as one instead of
// being lost or read past its end.
TEST(SipTap, ContentLengthBeyondTheDataIsBounded)
{
    QList<TappedMessage> out;
    ASSERT_TRUE(SipTap::parse("INFO sip:a SIP/2.0\r\nContent-Length: 99999999\r\n\r\nab", QString(), 0, out));
    EXPECT_EQ(out.size(), 1);
}

// Call-IDs run from 0 to Kept + 9, ten more than are held, so 0 must be gone and the last one
// still found. The requests have no CSeq, so their method has to come from the request line.
TEST(SipTap, KeepsOnlyTheNewest)
{
    SipTap tap;
    for (int i = 0; i < SipTap::Kept + 10; ++i) {
        tap.feed(QByteArray("received [1] new bytes from [UDP://1.1.1.1:1]:\nOPTIONS sip:a SIP/2.0\r\nCall-ID: ")
                     .append(QByteArray::number(i))
                     .append("\r\n\r\n")
                     .constData());
    }
    EXPECT_EQ(tap.findRequest(QStringLiteral("0"), QStringLiteral("OPTIONS")), nullptr);
    EXPECT_NE(tap.findRequest(QString::number(SipTap::Kept + 9), QStringLiteral("OPTIONS")), nullptr);
}

} // namespace

namespace {

// "1009@pbx" is also the tail of "11009@pbx", so a plain text search could pick the newer 486. The
// To header is matched with and without angle brackets, and an empty recipient finds nothing
// rather than everything.
TEST(SipTap, AnswerMatchedByRecipientAndLastOfDialog)
{
    SipTap tap;
    tap.feed("received [1] new bytes from [UDP://10.0.0.1:5060]:\r\n"
             "SIP/2.0 404 Not Found\r\nTo: <sip:1009@pbx>;tag=x\r\nCall-ID: m1\r\nCSeq: 2 MESSAGE\r\n\r\n"
             "SIP/2.0 486 Busy\r\nTo: sip:11009@pbx\r\nCall-ID: m2\r\nCSeq: 2 MESSAGE\r\n\r\n");
    const TappedMessage* m = tap.findFinalResponseTo(QStringLiteral("1009@pbx"), QStringLiteral("MESSAGE"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->code, 404); // not the longer user 11009
    EXPECT_EQ(tap.findFinalResponseTo(QStringLiteral("1009@pbx"), QStringLiteral("INVITE")), nullptr);
    EXPECT_EQ(tap.findFinalResponseTo(QString(), QStringLiteral("MESSAGE")), nullptr);
    ASSERT_NE(tap.findLast(QStringLiteral("m2")), nullptr);
    EXPECT_EQ(tap.findLast(QStringLiteral("m2"))->code, 486);
}

// Each BYE is 54 bytes, from its request line to the end of its two-byte body. The line end
// between the two belongs to neither, so both sizes must equal bye.size().
TEST(SipTap, SizeCountsHeadersAndBody)
{
    QList<TappedMessage> out;
    const QByteArray bye = "BYE sip:a SIP/2.0\r\nCall-ID: c\r\nContent-Length: 2\r\n\r\nab";
    ASSERT_TRUE(SipTap::parse(bye + "\r\n" + bye, QString(), 0, out));
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out.at(0).size, bye.size());
    EXPECT_EQ(out.at(1).size, bye.size());
}

} // namespace

namespace {

// The optional second argument of feed() receives the messages read from that entry. Its body is
// exactly the 22 bytes announced: 10 for the Signal line with its line end and 12 for Duration.
TEST(SipTap, KeepsBodiesBoundedAndHandsOnWhatItRead)
{
    SipTap tap;
    QList<TappedMessage> received;
    ASSERT_TRUE(tap.feed("received [1] new bytes from [UDP://10.0.0.2:5060]:\r\n"
                         "INFO sip:a SIP/2.0\r\nCall-ID: d1\r\nTo: <sip:a>;tag=t\r\n"
                         "Content-Type: application/dtmf-relay\r\nContent-Length: 22\r\n\r\n"
                         "Signal=5\r\nDuration=160",
                         &received));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received.first().body, QByteArray("Signal=5\r\nDuration=160"));
    // A body never reaches beyond what arrived, nor beyond the bound.
    QList<TappedMessage> out;
    ASSERT_TRUE(SipTap::parse("INFO sip:a SIP/2.0\r\nContent-Length: 50\r\n\r\nabc", QString(), 0, out));
    EXPECT_EQ(out.first().body, QByteArray("abc"));
    // Here the whole announced body is present, so only MaxBodyBytes can shorten it.
    const QByteArray big(TappedMessage::MaxBodyBytes * 2, 'x');
    out.clear();
    ASSERT_TRUE(
        SipTap::parse("NOTIFY sip:a SIP/2.0\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big,
                      QString(),
                      0,
                      out));
    EXPECT_EQ(out.first().body.size(), TappedMessage::MaxBodyBytes);
}

// The BYE is the newest message of the dialog but has no body, so the search must go back past it
// to the 200. That answer has no Content-Type, so its SDP is found without one.
TEST(SipTap, LastSdpOfADialog)
{
    SipTap tap;
    tap.feed("received [1] new bytes from [UDP://10.0.0.2:5060]:\r\n"
             "SIP/2.0 200 OK\r\nCall-ID: s1\r\nCSeq: 1 INVITE\r\nContent-Length: 46\r\n\r\n"
             "v=0\r\nm=audio 4000 RTP/AVP 0 101\r\na=rtpmap:101 t\r\n");
    tap.feed("received [1] new bytes from [UDP://10.0.0.2:5060]:\r\n"
             "BYE sip:a SIP/2.0\r\nCall-ID: s1\r\nContent-Length: 0\r\n\r\n");
    const TappedMessage* sdp = tap.findLastSdp(QStringLiteral("s1"));
    ASSERT_NE(sdp, nullptr);
    EXPECT_EQ(sdp->code, 200);
    EXPECT_EQ(tap.findLastSdp(QStringLiteral("other")), nullptr);
}

} // namespace
