/*
 * Sends malformed, oversized and out-of-context SIP messages over loopback sockets to a registered
 * engine, or through its server to the engine or the whole program, and checks the answer to them
 * and that a later OPTIONS is still answered. Messages start as templates with $ placeholders and
 * become bytes in filled() just before they are sent, once the addresses are known. The number
 * given to filled() ends up in the Call-ID as hostile-n@, and the peers pick out answers by that
 * text. The peers keep what they receive, so repeated polling and later checks look through the
 * same growing list. The tables give a case its messages and expected outcome; the parameterised
 * tests hold the steps.
 */
#include <QByteArray>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QSet>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>

#include "engine/stack/SipStack.h"
#include "process/ProgramAtServer.h"
#include "sip/EngineFixture.h"
#include "support/LoopbackUdp.h"
#include "support/NamedCase.h"

namespace {

// A sender of our own writing, on a loopback address of its own at port 5060: raw datagrams out,
// whatever comes back kept.
class RawPeer
{
public:
    RawPeer()
    {
        // Another program may take an address between its check and our bind: try a few.
        for (int attempt = 0; attempt < 5 && m_fd < 0; ++attempt) {
            // Each round takes a new address. The loop ends with the first bind that yields a
            // descriptor; after five failures m_fd is still negative, which is what ready()
            // reports.
            address = SipPeers::freeLoopbackAddress();
            m_fd = BindUdp(address, 5060);
        }
    }
    ~RawPeer()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool ready() const
    {
        // The constructor cannot report a failed bind, so tests assert this before the first send.
        return m_fd >= 0;
    }
    // Succeeds only when the whole datagram went out. An empty array counts as sent, since
    // sendto() returns 0 and the size is 0 too; the EmptyDatagram case depends on that.
    bool send(const QString& to, const QByteArray& bytes) const
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(5060);
        inet_pton(AF_INET, to.toLatin1().constData(), &at.sin_addr);
        return ::sendto(m_fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<sockaddr*>(&at), sizeof at)
               == bytes.size();
    }
    // Reads what has arrived; true when an answer with that code and text is among it.
    bool received(const QByteArray& statusLine, const QByteArray& containing)
    {
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
        // short.
        char buffer[65536];
        for (;;) {
            // Does not block: with nothing queued recv() returns -1 and the loop ends, which lets
            // waitUntil() call this again and again.
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // Zero must not end the loop here, because an empty datagram is a valid one and others
            // may be queued behind it.
            if (n < 0) {
                break;
            }
            m_received.append(QByteArray(buffer, int(n)));
        }
        // Searches everything kept so far, not just the new arrivals, so an answer read by an
        // earlier call is still found.
        for (const QByteArray& m : m_received) {
            // Both texts must be in the same message. Empty arguments match anything, and other
            // methods use that to call this merely to empty the socket.
            if (m.startsWith(statusLine) && m.contains(containing)) {
                return true;
            }
        }
        return false;
    }
    // Sends the request and, as a caller does over UDP, again every 500 ms until an answer of that
    // status carrying the text arrives; false when none came within the time.
    bool ask(const QString& to,
             const QByteArray& bytes,
             const QByteArray& statusLine,
             const QByteArray& containing,
             int timeoutMs)
    {
        // Measures the time since the last send, not since the start; it is restarted with each
        // repeat.
        QElapsedTimer sent;
        sent.start();
        if (!send(to, bytes)) {
            return false;
        }
        // The condition both resends and checks. With a timeout of 2000 ms and no answer, the
        // request goes out at about 0, 500, 1000 and 1500 ms. The same bytes are repeated, so
        // branch and Call-ID stay the same and the receiver can recognise a retransmission.
        return SipPeers::waitUntil(
            [&] {
                if (sent.elapsed() >= 500) {
                    send(to, bytes);
                    sent.restart();
                }
                return received(statusLine, containing);
            },
            timeoutMs);
    }
    // The status lines of the answers that carry the text.
    // The To line of a final refusal (300 and up) of an INVITE carrying the text; empty when none.
    QByteArray refusedInviteTo(const QByteArray& containing)
    {
        // Looks only through what has already been read and does not touch the socket itself. A
        // caller has to have run received(), answers() or messagesWith() before to see new
        // arrivals.
        for (const QByteArray& m : m_received) {
            // "SIP/2.0 " is 8 characters long, so index 8 is the first digit of the status: '4'
            // for 486, '1' for 180. The CSeq test is needed because the answer to a CANCEL carries
            // the same Call-ID but "CSeq: 1 CANCEL".
            if (m.startsWith("SIP/2.0 ") && m.size() > 8 && m.at(8) >= '3' && m.contains(containing)
                && m.contains("\r\nCSeq: 1 INVITE\r\n")) {
                // The position is that of the line break before the header, so the line itself
                // starts two bytes later. With the break at 100 and the next one at 140, mid(102,
                // 38) returns bytes 102 to 139: the header name and its value, tag included,
                // without the line end.
                const int at = m.indexOf("\r\nTo:");
                return at < 0 ? QByteArray() : m.mid(at + 2, m.indexOf("\r\n", at + 2) - at - 2);
            }
        }
        return QByteArray();
    }
    QList<QByteArray> messagesWith(const QByteArray& containing)
    {
        // Called for its side effect: it moves all waiting datagrams into m_received before the
        // search.
        received(QByteArray(), QByteArray());
        QList<QByteArray> out;
        for (const QByteArray& m : m_received) {
            if (m.contains(containing)) {
                out.append(m);
            }
        }
        return out;
    }
    // Unlike messagesWith(), this leaves out requests that the other side sends, as only messages
    // starting with "SIP/2.0 " count. The lines come in order of arrival, which lets a test take
    // the first one as the first answer.
    QList<QByteArray> answers(const QByteArray& containing)
    {
        received(QByteArray(), QByteArray());
        QList<QByteArray> lines;
        for (const QByteArray& m : m_received) {
            if (m.startsWith("SIP/2.0 ") && m.contains(containing)) {
                lines.append(m.left(m.indexOf('\r')));
            }
        }
        return lines;
    }

    // Set by the constructor; tests pass it to filled() as the sender, so that Via, Contact and
    // the SDP name the address the datagrams really come from.
    QString address;

private:
    // Negative means that no socket is open.
    int m_fd = -1;
    // One entry for each datagram, in order of arrival. Nothing is removed during the life of the
    // peer.
    QList<QByteArray> m_received;
};

// Fills in who is who: $E the engine, $A the sender, $S the server, $N a number of this send, and
// $L the length of the body.
QByteArray filled(QByteArray text, const QString& engine, const QString& sender, const QString& server, int n)
{
    // The addresses and the number go in first, because their lengths change the size of the body,
    // which is counted below. An SDP body holds $A twice, for instance.
    text.replace("$E", engine.toLatin1());
    text.replace("$A", sender.toLatin1());
    text.replace("$S", server.toLatin1());
    text.replace("$N", QByteArray::number(n));
    // The Content-Length of the body as filled in.
    const int bodyStart = text.indexOf("\r\n\r\n");
    // Counts from the first blank line. With that at 300 and a text of 309 bytes the body is 309 -
    // 300 - 4 = 5 bytes. Replacing $L in the headers afterwards does not alter the body. A text
    // without a CRLF blank line, as with bare line feeds, keeps its $L; one that begins with a
    // blank line has everything after that counted as body.
    if (bodyStart >= 0) {
        text.replace("$L", QByteArray::number(text.size() - bodyStart - 4));
    }
    return text;
}

// A request from the sender: start line, the usual headers (unless the extra lines replace them),
// extra lines and a body with its Content-Length.
QByteArray request(const QByteArray& method,
                   const QByteArray& extra = QByteArray(),
                   const QByteArray& body = QByteArray(),
                   const QByteArray& uri = "sip:1001@$E")
{
    // Each usual header is written only when the extra lines do not bring their own, so a case can
    // replace it with a broken one or with several. Extra lines must end in CRLF, because they are
    // joined on as they stand.
    QByteArray m = method + " " + uri + " SIP/2.0\r\n";
    if (!extra.contains("\nVia:") && !extra.startsWith("Via:")) {
        // The branch and, below, the tag and the Call-ID depend only on $N and the addresses. Two
        // requests filled with the same number therefore look like parts of the same exchange,
        // which is how a CANCEL or an ACK built here fits its INVITE.
        m += "Via: SIP/2.0/UDP $A:5060;branch=z9hG4bK-h$N;rport\r\n";
    }
    if (!extra.contains("From:")) {
        m += "From: \"Tester\" <sip:tester@$A>;tag=t$N\r\n";
    }
    if (!extra.contains("To:")) {
        m += "To: <sip:1001@$E>\r\n";
    }
    if (!extra.contains("Call-ID:")) {
        m += "Call-ID: hostile-$N@$A\r\n";
    }
    if (!extra.contains("CSeq:")) {
        m += "CSeq: 1 " + method + "\r\n";
    }
    // Max-Forwards and Contact are written in every request, so a Contact among the extra lines
    // comes as a second one.
    m += "Max-Forwards: 70\r\nContact: <sip:tester@$A:5060>\r\n" + extra;
    // A length given by the case stays as it is, right or wrong. Otherwise $L leaves it to
    // filled() to count the body.
    if (!extra.contains("Content-Length:")) {
        m += "Content-Length: $L\r\n";
    }
    return m + "\r\n" + body;
}

// The media text is appended after the session lines and must consist of whole lines with their
// CRLF. An empty one gives a session without media.
QByteArray sdp(const QByteArray& media = "m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n")
{
    // The one connection line stands at session level, so it holds for all media lines that
    // follow, however many a case adds.
    return "v=0\r\no=- 1 1 IN IP4 $A\r\ns=-\r\nc=IN IP4 $A\r\nt=0 0\r\n" + media;
}

// Content-Type goes in front of the extra lines, so a Via among them follows a line end and is
// found by the "\nVia:" test in request().
QByteArray invite(const QByteArray& extra = QByteArray(), const QByteArray& uri = "sip:1001@$E")
{
    return request("INVITE", "Content-Type: application/sdp\r\n" + extra, sdp(), uri);
}

// Joins the copies without a separator, so a piece that is to be a header or a body line must
// bring its own CRLF.
QByteArray repeated(const QByteArray& piece, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Parameters are named after the length reached so far, which makes the names differ: ";p0=v" is 5
// bytes, then ";p5=v" makes 10, then ";p10=v" makes 16. It stops once the length is reached, so
// the result may be longer than asked by part of one parameter.
QByteArray params(int length)
{
    QByteArray out;
    while (out.size() < length) {
        out += ";p" + QByteArray::number(out.size()) + "=v";
    }
    return out;
}

// Takes out the first header line with that prefix and returns the text unchanged when there is
// none. It runs on the template, so dropping "Content-Length:" also drops the $L that filled()
// would fill in.
QByteArray withoutLine(QByteArray m, const QByteArray& prefix)
{
    // The line break in front ties the match to the start of a line; it also means the start line
    // can never be the one removed.
    const QByteArray needle = "\r\n" + prefix;
    const int at = m.indexOf(needle);
    if (at >= 0) {
        // The first break stays and the one that ends the line goes. With the header's leading
        // break at 50 and the next at 90, 40 bytes from 52 on are removed, the last two being the
        // CRLF at 90 and 91.
        m.remove(at + 2, m.indexOf("\r\n", at + 2) - at);
    }
    return m;
}

// The same seed gives the same bytes in every run, so a failing case can be repeated.
QByteArray randomBytes(int size, unsigned seed)
{
    QByteArray out(size, '\0');
    for (char& c : out) {
        // A linear congruential step; the unsigned arithmetic wraps around on overflow, which is
        // well defined. From seed 1 it yields 1103527590.
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, as the lowest bits of such a generator repeat after short periods.
        // 1103527590 shifted by 16 is 16838, whose low byte is 0xC6.
        c = char(seed >> 16);
    }
    return out;
}

// What the sender gets back for the hostile message itself.
enum class Answer
{
    Any, // the guard passes it: the stack answers as it sees fit
    None, // refused and dropped: no one to answer
    Code400,
    Code413,
    Code414,
    Code505,
};

struct HostileCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* name;
    // Templates for filled(). They are all filled with number 1, so those built by request() share
    // the Call-ID and their answers are looked at together.
    QList<QByteArray> datagrams; // sent one after the other
    // Compared with the first answer that carries hostile-1@; later answers are not compared.
    Answer answer;
};

VELMARODIN_NAMED_CASE_PRINTER(HostileCase);

// Each case: a registered engine gets the datagrams over UDP from a sender of its own, then an
// OPTIONS from the same sender; it must still run and answer that within 2 s.
class HostileMessages : public ServerSuite, public ::testing::WithParamInterface<HostileCase>
{
};

// The hostile datagrams carry number 1 and the OPTIONS after them number 2, so the two sets of
// answers stay apart. The answer to the first is judged only after waiting for that to the second,
// which spares a separate wait for cases that expect silence.
TEST_P(HostileMessages, EngineStillAnswersTheSameSource)
{
    const HostileCase& c = GetParam();
    ASSERT_TRUE(fixture->startRegistered());
    RawPeer peer;
    ASSERT_TRUE(peer.ready());
    for (const QByteArray& d : c.datagrams) {
        ASSERT_TRUE(peer.send(fixture->address, filled(d, fixture->address, peer.address, server->address(), 1)));
    }
    const QByteArray probe = filled(request("OPTIONS", QByteArray(), QByteArray(), "sip:1001@$E"),
                                    fixture->address,
                                    peer.address,
                                    server->address(),
                                    2);
    // Sent once: nothing is lost on loopback, and a stack that swallows the next message from that
    // source would not answer it.
    ASSERT_TRUE(peer.send(fixture->address, probe));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return peer.received("SIP/2.0 200", "hostile-2@"); }, 2000))
        << "no answer to the OPTIONS that followed";
    EXPECT_TRUE(sipReady);

    // Read after the wait for the OPTIONS, so a refusal that was sent before that answer is
    // already here.
    const QList<QByteArray> answers = peer.answers("hostile-1@");
    // Without any answer this is empty, so a case that expects a code fails on the comparison
    // instead of reading from an empty list.
    const QByteArray first = answers.isEmpty() ? QByteArray() : answers.first();
    switch (c.answer) {
    case Answer::Any:
        break;
    case Answer::None:
        // If an answer did come, its status line is printed with the failure.
        EXPECT_TRUE(answers.isEmpty()) << first.toStdString();
        break;
    case Answer::Code400:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 400 Bad Request");
        break;
    case Answer::Code413:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 413 Request Entity Too Large");
        break;
    case Answer::Code414:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 414 Request-URI Too Long");
        break;
    case Answer::Code505:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 505 Version Not Supported");
        break;
    }
    // Still registered: its server's messages still reach it.
    EXPECT_TRUE(server->registeredAt(QStringLiteral("1001"), fixture->address));
}

// Gives readable names such as
// Lengths/HostileMessages.EngineStillAnswersTheSameSource/DisplayNameOf1k in place of an index, so
// a single case can be chosen with a filter.
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Which limit is hit decides the code: parameters that make the Request-URI long give 414, a long
// header or too many lines give 413, and a host of 200 characters gives 400. The long Contact
// comes on top of the usual one, while the 200 Vias replace the sender's own. The 60000 bytes
// without a line end still fit into one UDP datagram.
INSTANTIATE_TEST_SUITE_P(
    Lengths,
    HostileMessages,
    ::testing::Values(
        HostileCase{"DisplayNameOf1k",
                    {invite("From: \"" + QByteArray(1100, 'n') + "\" <sip:tester@$A>;tag=t$N\r\n")},
                    Answer::Code413},
        HostileCase{"DisplayNameOf8k",
                    {invite("From: \"" + QByteArray(8000, 'n') + "\" <sip:tester@$A>;tag=t$N\r\n")},
                    Answer::Code413},
        HostileCase{"RequestUriParametersOf1k", {invite(QByteArray(), "sip:1001@$E" + params(1024))}, Answer::Code414},
        HostileCase{"RequestUriParametersOf8k", {invite(QByteArray(), "sip:1001@$E" + params(8192))}, Answer::Code414},
        HostileCase{"RequestUriHostOf200", {invite(QByteArray(), "sip:1001@" + QByteArray(200, 'h'))}, Answer::Code400},
        HostileCase{
            "ContactHostOf2k", {invite("Contact: <sip:tester@" + QByteArray(2048, 'h') + ">\r\n")}, Answer::Code413},
        HostileCase{"TwoHundredVias",
                    {invite(repeated("Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK-via\r\n", 200))},
                    Answer::Any},
        HostileCase{"NoLineEndIn60k", {QByteArray(60000, 'A')}, Answer::None},
        HostileCase{"ThousandHeaderLines", {invite(repeated("X-Filler: 1\r\n", 1000))}, Answer::Code413}),
    caseName);

// A header continued on the next line is refused with 400, whereas a message whose start line
// cannot be read as a request gets no answer. The replacements with bare line feeds or carriage
// returns are made on the template, so the blank line that filled() looks for is gone there and $L
// stays in the text.
INSTANTIATE_TEST_SUITE_P(
    FoldingAndWhiteSpace,
    HostileMessages,
    ::testing::Values(
        HostileCase{"FoldedSubjectThenKeepAlive",
                    {request("OPTIONS", "Subject: first\r\n second\r\n"), "\r\n\r\n"},
                    Answer::Code400},
        HostileCase{"FoldedFrom", {invite("From: \"Tester\"\r\n <sip:tester@$A>;tag=t$N\r\n")}, Answer::Code400},
        HostileCase{"BareLineFeeds", {request("OPTIONS").replace("\r\n", "\n")}, Answer::None},
        HostileCase{"BareCarriageReturns", {request("OPTIONS").replace("\r\n", "\r")}, Answer::None},
        HostileCase{"BlanksAroundColons", {request("OPTIONS", "Subject \t :  hi  \r\nX-Empty:\r\n")}, Answer::Any},
        HostileCase{"BlankLinesBeforeTheStartLine", {"\r\n\r\n" + request("OPTIONS")}, Answer::None},
        HostileCase{"TabInTheStartLine", {request("OPTIONS").replace("OPTIONS ", "OPTIONS\t")}, Answer::None},
        HostileCase{"KeepAlivesOnly", {"\r\n\r\n", "\r\n", "\r\n\r\n\r\n\r\n"}, Answer::Any}),
    caseName);

// In the Request-URI a percent sign without two hex digits, an empty or nameless parameter and an
// unknown scheme give 400. Escapes that are well formed but stand for a NUL or a line end are left
// to the stack, and so are bad escapes in From; for those the test asks only that the engine goes
// on.
INSTANTIATE_TEST_SUITE_P(
    UriEscapesAndParameters,
    HostileMessages,
    ::testing::Values(HostileCase{"EscapeOfNonHex", {invite(QByteArray(), "sip:%G1@$E")}, Answer::Code400},
                      HostileCase{"EscapeCutShort", {invite(QByteArray(), "sip:1001@$E;x=%4")}, Answer::Code400},
                      HostileCase{"EmptyParameters", {invite(QByteArray(), "sip:1001@$E;;;")}, Answer::Code400},
                      HostileCase{"NamelessParameter", {invite(QByteArray(), "sip:1001@$E;=x")}, Answer::Code400},
                      HostileCase{"EscapedNulInUser", {invite(QByteArray(), "sip:10%0001@$E")}, Answer::Any},
                      HostileCase{"EscapedLineEnd", {invite(QByteArray(), "sip:1001@$E;x=%0D%0A")}, Answer::Any},
                      HostileCase{"UnknownScheme", {invite(QByteArray(), "xyz:1001@$E")}, Answer::Code400},
                      HostileCase{
                          "BadEscapesInFrom", {invite("From: <sip:%%zz@$A;a=%;b=%G>;tag=t$N\r\n")}, Answer::Any}),
    caseName);

// The length stated must be the length present: 500 for the 5 bytes of "short" is refused, and so
// is 2 for the 5 bytes of "hello". The overflowing value has 20 digits and exceeds even an
// unsigned 64-bit integer (18446744073709551615). "l" is the compact form of Content-Length, so
// the case with both states two different lengths. The valid OPTIONS after the overflowing one
// shares its Call-ID, but the refusal has to come first.
INSTANTIATE_TEST_SUITE_P(
    ContentLength,
    HostileMessages,
    ::testing::Values(
        HostileCase{"Overflowing",
                    {request("MESSAGE", "Content-Length: 99999999999999999999\r\n"), request("OPTIONS")},
                    Answer::Code400},
        HostileCase{"Negative", {request("MESSAGE", "Content-Length: -5\r\n")}, Answer::Code400},
        HostileCase{"MoreThanPresent", {request("MESSAGE", "Content-Length: 500\r\n", "short")}, Answer::Code400},
        HostileCase{"LessThanPresent",
                    {request("MESSAGE", "Content-Type: text/plain\r\nContent-Length: 2\r\n", "hello")},
                    Answer::Code400},
        HostileCase{"TwoThatDiffer", {request("MESSAGE", "Content-Length: 5\r\nl: 3\r\n", "hello")}, Answer::Code400},
        HostileCase{"MissingWithABody",
                    {withoutLine(request("MESSAGE", "Content-Type: text/plain\r\n", "hello"), "Content-Length:")},
                    Answer::Code400}),
    caseName);

// No status is checked here, as all of these are left to the stack. Where a case brings a header
// twice or empty, request() leaves out its usual line, so the message holds just the lines of the
// case. The header is cut out for the missing ones after the whole INVITE has been built.
INSTANTIATE_TEST_SUITE_P(
    MissingAndDuplicatedHeaders,
    HostileMessages,
    ::testing::Values(
        HostileCase{"NoVia", {withoutLine(invite(), "Via:")}, Answer::Any},
        HostileCase{"NoFrom", {withoutLine(invite(), "From:")}, Answer::Any},
        HostileCase{"NoTo", {withoutLine(invite(), "To:")}, Answer::Any},
        HostileCase{"NoCallId", {withoutLine(invite(), "Call-ID:")}, Answer::Any},
        HostileCase{"NoCSeq", {withoutLine(invite(), "CSeq:")}, Answer::Any},
        HostileCase{"NoMaxForwards", {withoutLine(invite(), "Max-Forwards:")}, Answer::Any},
        HostileCase{"TwoFroms", {invite("From: <sip:a@$A>;tag=a$N\r\nFrom: <sip:b@$A>;tag=b$N\r\n")}, Answer::Any},
        HostileCase{"TwoTos", {invite("To: <sip:1001@$E>\r\nTo: <sip:1002@$E>;tag=x\r\n")}, Answer::Any},
        HostileCase{"TwoCallIds", {invite("Call-ID: hostile-$N@$A\r\nCall-ID: other@$A\r\n")}, Answer::Any},
        HostileCase{"TwoCSeqs", {invite("CSeq: 1 INVITE\r\nCSeq: 2 INVITE\r\n")}, Answer::Any},
        HostileCase{"CSeqOfAnotherMethod", {invite("CSeq: 1 BYE\r\n")}, Answer::Any},
        HostileCase{"CSeqTooLarge", {invite("CSeq: 99999999999999999999 INVITE\r\n")}, Answer::Any},
        HostileCase{"EmptyHeaders", {invite("From:\r\nTo:\r\nCall-ID:\r\nCSeq:\r\n")}, Answer::Any}),
    caseName);

// The replacements include the CRLF after the version, so they hit the start line and not the
// "SIP/2.0/UDP" of the Via. For the two status lines, mid() drops the request's start line and
// keeps its headers, which makes an answer that belongs to no request of the engine's.
INSTANTIATE_TEST_SUITE_P(
    StartLine,
    HostileMessages,
    ::testing::Values(
        HostileCase{"UnknownMethod", {request("FROBNICATE")}, Answer::Any},
        HostileCase{"LowerCaseMethod", {request("invite")}, Answer::Any},
        HostileCase{"OtherVersion", {request("OPTIONS").replace("SIP/2.0\r\n", "SIP/3.0\r\n")}, Answer::Code505},
        HostileCase{"NoVersion", {request("OPTIONS").replace(" SIP/2.0\r\n", "\r\n")}, Answer::Code400},
        HostileCase{"StatusOutOfRange",
                    {"SIP/2.0 999 Odd\r\n" + request("OPTIONS").mid(request("OPTIONS").indexOf("\r\n") + 2)},
                    Answer::None},
        HostileCase{"AnswerToNothing",
                    {"SIP/2.0 200 OK\r\n" + request("INVITE").mid(request("INVITE").indexOf("\r\n") + 2)},
                    Answer::None},
        HostileCase{"EmptyDatagram", {QByteArray()}, Answer::None},
        HostileCase{"StartLineOnly", {"OPTIONS sip:1001@$E SIP/2.0\r\n\r\n"}, Answer::None}),
    caseName);

// Texts with a NUL state their length, since a plain C string would end there: "Subject: a", the
// NUL, "b" and CRLF make 14. The 20-byte literal is written in two pieces because the letters a to
// f after a hex escape would be read as part of it. A NUL in a header is refused, while one in a
// body is passed on.
INSTANTIATE_TEST_SUITE_P(
    Bytes,
    HostileMessages,
    ::testing::Values(
        HostileCase{"NulInAHeader", {request("OPTIONS", QByteArray("Subject: a\0b\r\n", 14))}, Answer::Code400},
        HostileCase{
            "NulInTheBody", {request("MESSAGE", "Content-Type: text/plain\r\n", QByteArray("a\0b\0", 4))}, Answer::Any},
        HostileCase{"EscapeSequenceInAHeader", {request("OPTIONS", "Subject: \x1b[2J\r\n")}, Answer::Code400},
        HostileCase{"Latin1DisplayName", {invite("From: \"J\xfcrgen\" <sip:tester@$A>;tag=t$N\r\n")}, Answer::Any},
        HostileCase{"RandomBytes", {randomBytes(700, 1), randomBytes(40, 2), randomBytes(1400, 3)}, Answer::None},
        HostileCase{"ByteOrderMarkFirst", {"\xef\xbb\xbf" + request("OPTIONS")}, Answer::None},
        HostileCase{"StunBindingRequest",
                    {QByteArray("\x00\x01\x00\x00\x21\x12\xa4\x42"
                                "abcdefghijkl",
                                20)},
                    Answer::None}),
    caseName);

// Except for the multipart type without a boundary, the status is left open and only the engine's
// survival counts. The text body of 60000 bytes together with its headers stays below the UDP
// limit, so it is sent as one datagram. The nested case opens 200 levels that all use the same
// boundary.
INSTANTIATE_TEST_SUITE_P(
    BodiesAndMultipart,
    HostileMessages,
    ::testing::Values(
        HostileCase{"MultipartWithoutBoundary",
                    {request("INVITE", "Content-Type: multipart/mixed\r\n", "--x\r\n\r\nabc\r\n--x--\r\n")},
                    Answer::Code400},
        HostileCase{"BoundaryNeverClosed",
                    {request("INVITE",
                             "Content-Type: multipart/mixed;boundary=b\r\n",
                             "--b\r\nContent-Type: application/sdp\r\n\r\n" + sdp() + "--b\r\nContent-Type: x/y\r\n")},
                    Answer::Any},
        HostileCase{"NestedMultipart",
                    {request("MESSAGE",
                             "Content-Type: multipart/mixed;boundary=b\r\n",
                             repeated("--b\r\nContent-Type: multipart/mixed;boundary=b\r\n\r\n", 200) + "--b--\r\n")},
                    Answer::Any},
        HostileCase{"SdpTypeWithoutBody", {request("INVITE", "Content-Type: application/sdp\r\n")}, Answer::Any},
        HostileCase{
            "LargeTextBody", {request("MESSAGE", "Content-Type: text/plain\r\n", QByteArray(60000, 'x'))}, Answer::Any},
        HostileCase{
            "ContentTypeOfPunctuation", {request("MESSAGE", "Content-Type: ///;;;==\r\n", "hello")}, Answer::Any},
        HostileCase{"GzipThatIsNot",
                    {request("MESSAGE", "Content-Type: text/plain\r\nContent-Encoding: gzip\r\n", "not gzip at all")},
                    Answer::Any}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Sdp,
    HostileMessages,
    ::testing::Values(
        HostileCase{
            "Garbage", {request("INVITE", "Content-Type: application/sdp\r\n", "hello\r\nworld\r\n")}, Answer::Any},
        HostileCase{"ThousandFormats",
                    {request("INVITE",
                             "Content-Type: application/sdp\r\n",
                             sdp("m=audio 4000 RTP/AVP" + repeated(" 96", 1000) + "\r\n"))},
                    Answer::Any},
        HostileCase{"PortOutOfRange",
                    {request("INVITE", "Content-Type: application/sdp\r\n", sdp("m=audio 70000 RTP/AVP 0\r\n"))},
                    Answer::Any},
        HostileCase{"NegativePort",
                    {request("INVITE", "Content-Type: application/sdp\r\n", sdp("m=audio -1 RTP/AVP 0\r\n"))},
                    Answer::Any},
        HostileCase{"BadConnectionAddress",
                    {request("INVITE",
                             "Content-Type: application/sdp\r\n",
                             "v=0\r\no=- 1 1 IN IP4 999.1.1.1\r\ns=-\r\nc=IN IP4 999.999.1.1\r\nt=0 0\r\n"
                             "m=audio 4000 RTP/AVP 0\r\n")},
                    Answer::Any},
        HostileCase{
            "NoMediaLine", {request("INVITE", "Content-Type: application/sdp\r\n", sdp(QByteArray()))}, Answer::Any},
        HostileCase{
            "FiveHundredMediaLines",
            {request("INVITE", "Content-Type: application/sdp\r\n", sdp(repeated("m=audio 4000 RTP/AVP 0\r\n", 500)))},
            Answer::Any},
        HostileCase{"HugeAttribute",
                    {request("INVITE",
                             "Content-Type: application/sdp\r\n",
                             sdp("m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 " + QByteArray(4000, 'o') + "/8000\r\n"))},
                    Answer::Any},
        HostileCase{"BadCryptoAndCandidates",
                    {request("INVITE",
                             "Content-Type: application/sdp\r\n",
                             sdp("m=audio 4000 RTP/SAVP 0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:!!!|2^99|0:0\r\n"
                                 "a=candidate:x y z\r\na=candidate:1 1 UDP -5 ::::: 99999 typ\r\n"
                                 "a=ice-ufrag:\r\na=ice-pwd:\r\n"))},
                    Answer::Any},
        HostileCase{"TruncatedLines",
                    {request("INVITE", "Content-Type: application/sdp\r\n", "v=0\r\no=\r\nm=\r\nc=\r\na=\r\n=\r\n")},
                    Answer::Any}),
    caseName);

// A tag in To claims a dialog that the engine has not set up, and the CANCEL has no INVITE to
// match. These are valid enough in form to reach the stack, which may answer them as it likes; the
// OPTIONS afterwards must get its 200.
INSTANTIATE_TEST_SUITE_P(
    RequestsOutOfContext,
    HostileMessages,
    ::testing::Values(
        HostileCase{"ByeOfNoCall", {request("BYE", "To: <sip:1001@$E>;tag=nope\r\n")}, Answer::Any},
        HostileCase{"AckOfNothing", {request("ACK", "To: <sip:1001@$E>;tag=nope\r\n")}, Answer::Any},
        HostileCase{"CancelOfNothing", {request("CANCEL")}, Answer::Any},
        HostileCase{
            "PrackOfNothing", {request("PRACK", "RAck: 1 1 INVITE\r\nTo: <sip:1001@$E>;tag=x\r\n")}, Answer::Any},
        HostileCase{"UpdateOfNoCall",
                    {request("UPDATE", "Content-Type: application/sdp\r\nTo: <sip:1001@$E>;tag=x\r\n", sdp())},
                    Answer::Any},
        HostileCase{"NotifyWithoutSubscription",
                    {request("NOTIFY", "Event: presence\r\nSubscription-State: active\r\n")},
                    Answer::Any},
        HostileCase{"ReferOutsideACall", {request("REFER", "Refer-To: <sip:9999@$A>\r\n")}, Answer::Any},
        HostileCase{"InfoOutsideACall",
                    {request("INFO", "Content-Type: application/dtmf-relay\r\n", "Signal=5\r\nDuration=160\r\n")},
                    Answer::Any},
        HostileCase{"ReInviteOfNoDialog", {invite("To: <sip:1001@$E>;tag=unknown\r\n")}, Answer::Any},
        HostileCase{"SubscribeToAnOddEvent", {request("SUBSCRIBE", "Event: nonsense\r\nExpires: 60\r\n")}, Answer::Any},
        HostileCase{"RegisterWithUs", {request("REGISTER", "Expires: 3600\r\n", QByteArray(), "sip:$E")}, Answer::Any},
        HostileCase{"PublishToUs", {request("PUBLISH", "Event: presence\r\n")}, Answer::Any},
        HostileCase{"MessageWithoutType", {request("MESSAGE", QByteArray(), "hello")}, Answer::Any}),
    caseName);

// A sender over TCP from a loopback address of its own: one connection to the engine's TCP
// listener, raw bytes out, the messages that come back kept.
class TcpPeer
{
public:
    // Only chooses an address; the socket is made in connectTo(), whose result the test has to
    // check before it sends.
    TcpPeer()
    {
        address = SipPeers::freeLoopbackAddress();
    }
    ~TcpPeer()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // To be called once for each object, as m_fd holds a single connection and the destructor
    // closes just that one.
    bool connectTo(const QString& to, int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left at 0, so the system picks a free one; only the address is fixed, which
        // gives the sender a source address of its own.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, address.toLatin1().constData(), &from.sin_addr);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(quint16(port));
        inet_pton(AF_INET, to.toLatin1().constData(), &at.sin_addr);
        // The steps run in order and stop at the first failure, so nothing is bound or connected
        // on an invalid descriptor.
        return m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0
               && ::connect(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    }
    bool send(const QByteArray& bytes) const
    {
        // MSG_NOSIGNAL turns a write to a connection the engine has closed into a failed send;
        // without it SIGPIPE would end the test binary. A partial write counts as a failure too.
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    }
    // The status lines of the answers received so far that carry the text.
    QList<QByteArray> answers(const QByteArray& containing)
    {
        // Fetches and cuts up new bytes first, so polling this method is enough to see answers
        // arrive.
        read();
        QList<QByteArray> lines;
        for (const QByteArray& m : m_messages) {
            if (m.startsWith("SIP/2.0 ") && m.contains(containing)) {
                lines.append(m.left(m.indexOf('\r')));
            }
        }
        return lines;
    }
    // Returns whole messages, body included, for checks on headers that the status line does not
    // show.
    QList<QByteArray> messagesWith(const QByteArray& containing)
    {
        read();
        QList<QByteArray> out;
        for (const QByteArray& m : m_messages) {
            if (m.contains(containing)) {
                out.append(m);
            }
        }
        return out;
    }

    // The source address of the connection, put into the messages as $A.
    QString address;

private:
    // Cuts what arrived into messages by their Content-Length.
    void read()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            // On a stream 0 means that the other side has closed, so it ends the loop just as
            // "nothing waiting" does; for a datagram socket it would be an empty message.
            if (n <= 0) {
                break;
            }
            // A read may end in the middle of a message or hold several, so the bytes are
            // collected first and cut afterwards.
            m_stream.append(buffer, int(n));
        }
        for (;;) {
            // Line ends between messages are keep-alives. Left in place, two of them would be
            // taken for the end of an empty head.
            while (m_stream.startsWith("\r\n")) {
                m_stream.remove(0, 2);
            }
            // Without a blank line the head is incomplete; the bytes stay in m_stream for the next
            // call.
            const int end = m_stream.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            // Keeps the CRLF of the last header but not the blank line.
            const QByteArray head = m_stream.left(end + 2);
            // Stays 0 when there is no length header, so such a message ends at its blank line.
            int length = 0;
            for (const QByteArray& line : head.split('\n')) {
                const QByteArray lower = line.toLower();
                if (lower.startsWith("content-length:") || lower.startsWith("l:")) {
                    // Splitting at the line feed leaves a carriage return at the end, which
                    // trimmed() removes: " 12\r" becomes 12. Text that is no number gives 0.
                    length = line.mid(line.indexOf(':') + 1).trimmed().toInt();
                }
            }
            // With the blank line at 300 and a length of 12 the message takes 300 + 4 + 12 = 316
            // bytes. As long as fewer are here, nothing is cut.
            if (m_stream.size() < end + 4 + length) {
                return;
            }
            m_messages.append(m_stream.left(end + 4 + length));
            // What is left begins with the next message, and the loop tries that at once.
            m_stream.remove(0, end + 4 + length);
        }
    }

    int m_fd = -1;
    // Bytes received but not yet cut into a message; between calls it holds at most an unfinished
    // one.
    QByteArray m_stream;
    // Complete messages in order of arrival, kept for the life of the peer.
    QList<QByteArray> m_messages;
};

// What comes back to a message the guard judges.
enum class Reply
{
    None, // nothing, neither from the guard nor from the stack
    Refused400, // the guard's 400
    Refused420, // the guard's 420, naming what is not supported
    Refused505, // the guard's 505
    Call, // the stack took the INVITE as a call
    Ok, // the stack answered 200
};

// Both transports use the same templates; message() adapts the Via for TCP.
struct WireCase
{
    const char* name;
    QList<QByteArray> messages; // sent one after the other
    Reply reply;
    // Empty means no check. The default lets most rows of the tables leave it out.
    QByteArray replyHolds = QByteArray(); // a text the reply carries
};

VELMARODIN_NAMED_CASE_PRINTER(WireCase);

// Each case, over UDP and over TCP: a registered engine gets the messages from a sender of its own,
// then an OPTIONS from the same sender (over the same connection) that it must still answer. The
// engine runs in this process: a crash ends the test binary.
class GuardOnTheWire : public ServerSuite, public ::testing::WithParamInterface<std::tuple<WireCase, const char*>>
{
protected:
    bool tcp() const
    {
        // Goes through QByteArray because comparing two const char pointers would compare
        // addresses, not text.
        return QByteArray(std::get<1>(GetParam())) == "tcp";
    }
    // Turns a template into the bytes for the transport under test; the number has the same
    // meaning as for filled().
    QByteArray message(const QByteArray& text, const QString& sender, int n) const
    {
        QByteArray m = filled(text, fixture->address, sender, server->address(), n);
        if (tcp()) {
            // The templates name UDP in their Via. The second pattern is for the case that writes
            // blanks around the slashes. Both names have three letters, so the Content-Length
            // counted by filled() still holds.
            m.replace("SIP/2.0/UDP", "SIP/2.0/TCP").replace("SIP / 2.0 / UDP", "SIP / 2.0 / TCP");
        }
        return m;
    }
};

// Runs the same steps for both transports: the case's messages with number 1, an OPTIONS with
// number 2, then the checks. Only the peer behind send and answers differs.
TEST_P(GuardOnTheWire, AnswersAsTheTableSaysAndStaysUp)
{
    const WireCase& c = std::get<0>(GetParam());
    // Has to be set before startRegistered(), so that the account is started with the transport
    // under test.
    appSettings.account.transport = QString::fromLatin1(std::get<1>(GetParam()));
    ASSERT_TRUE(fixture->startRegistered());
    RawPeer udp;
    TcpPeer stream;
    // A std::function, since the two lambdas assigned below have different types. They refer to
    // the peers, which must be declared before it and live as long.
    std::function<QList<QByteArray>(const QByteArray&)> answers;
    QString sender;
    if (tcp()) {
        SipStack& stack = *fixture->engine->stack();
        // The port of the TCP listener is asked of the running stack, so this can only come after
        // the engine has started.
        ASSERT_TRUE(stream.connectTo(fixture->address, stack.transportPort(fixture->engine->ids().transportTcp)));
        sender = stream.address;
        answers = [&](const QByteArray& containing) { return stream.answers(containing); };
    } else {
        ASSERT_TRUE(udp.ready());
        sender = udp.address;
        answers = [&](const QByteArray& containing) { return udp.answers(containing); };
    }
    const auto send = [&](const QByteArray& bytes) {
        return tcp() ? stream.send(bytes) : udp.send(fixture->address, bytes);
    };
    for (const QByteArray& m : c.messages) {
        ASSERT_TRUE(send(message(m, sender, 1)));
    }
    // Goes over the same connection for TCP, so it also shows that the engine still finds the
    // start of the next message after the hostile one.
    ASSERT_TRUE(send(message(request("OPTIONS"), sender, 2)));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return !answers("hostile-2@").isEmpty(); }, 3000))
        << "no answer to the OPTIONS that followed";
    const QList<QByteArray> lines = answers("hostile-2@");
    // value(0) gives an empty array for an empty list, so a missing answer shows up as a failed
    // comparison.
    EXPECT_EQ(lines.value(0).toStdString(), "SIP/2.0 200 Ok");
    EXPECT_TRUE(sipReady);

    // Whatever answers the case has come before the answer to the OPTIONS that followed it (the
    // stack answers in order).
    if (c.reply == Reply::Call) {
        // Asks the stack itself, because a ringing INVITE has no final answer to wait for.
        EXPECT_TRUE(SipPeers::waitUntil([&] { return fixture->engine->stack()->callCount() == 1; }, 3000));
    }
    QList<QByteArray> got = answers("hostile-1@");
    // 100 Trying says nothing about the outcome. With it removed, an INVITE answered by 100 and
    // then 180 has 180 as its first entry.
    got.removeAll("SIP/2.0 100 Trying");
    const QByteArray first = got.value(0);
    // Adds the full list of answers, the 100 included, to the message of any failure from here to
    // the end of the test.
    SCOPED_TRACE(answers("hostile-1@").join(" | ").toStdString());
    switch (c.reply) {
    case Reply::None:
        EXPECT_TRUE(got.isEmpty()) << first.toStdString();
        break;
    case Reply::Refused400:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 400 Bad Request");
        break;
    case Reply::Refused420:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 420 Bad Extension");
        break;
    case Reply::Refused505:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 505 Version Not Supported");
        break;
    case Reply::Call:
        // The call has been seen in the stack already, so it is fine if the 180 has not arrived
        // yet; any other first answer is a failure.
        EXPECT_TRUE(first.isEmpty() || first == "SIP/2.0 180 Ringing") << first.toStdString();
        break;
    case Reply::Ok:
        EXPECT_EQ(first.toStdString(), "SIP/2.0 200 Ok");
        break;
    }
    if (!c.replyHolds.isEmpty()) {
        bool held = false;
        // Searches whole messages, as the text is usually in a header. One message that holds it
        // is enough.
        for (const QByteArray& m : tcp() ? stream.messagesWith("hostile-1@") : udp.messagesWith("hostile-1@")) {
            held = held || m.contains(c.replyHolds);
        }
        EXPECT_TRUE(held) << c.replyHolds.toStdString();
    }
}

// Combine() runs a case once for each transport, so the transport has to be in the name to keep it
// unique, as in WellFormed_tcp.
const auto wireCaseName = [](const auto& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
};

// The type is written as given, quotes and blanks included, and filled() counts the body. A
// refusal is therefore due to the multipart shape and not to a wrong length.
QByteArray multipart(const QByteArray& contentType, const QByteArray& body)
{
    return request("INVITE", "Content-Type: " + contentType + "\r\n", body);
}

// One part without any delimiter: header, blank line, content. The cases put a CRLF in front of
// the delimiter that follows; it belongs to the delimiter, so the last SDP line keeps its own.
const QByteArray sdpPart = "Content-Type: application/sdp\r\n\r\n" + sdp();

// Has no line end after its content, so a case has to add the CRLF before the next delimiter.
const QByteArray textPart = "Content-Type: text/plain\r\n\r\nhello";

// The shapes that crashed the stack (a list of parts it could not fill) are refused; whole ones
// ring.
INSTANTIATE_TEST_SUITE_P(
    Multipart,
    GuardOnTheWire,
    ::testing::Combine(
        ::testing::Values(
            WireCase{"BoundaryNotInBody", {multipart("multipart/mixed;boundary=X", sdpPart)}, Reply::Refused400},
            WireCase{"TextBeforeTheFirstDelimiter",
                     {multipart("multipart/mixed;boundary=X", "pre\r\n--X\r\n" + sdpPart + "\r\n--X--\r\n")},
                     Reply::Refused400},
            WireCase{"NoClosingDelimiter",
                     {multipart("multipart/mixed;boundary=X", "--X\r\n" + sdpPart)},
                     Reply::Refused400},
            WireCase{"ClosingDelimiterOnly", {multipart("multipart/mixed;boundary=X", "--X--\r\n")}, Reply::Refused400},
            WireCase{"EmptyBody", {multipart("multipart/mixed;boundary=X", QByteArray())}, Reply::Refused400},
            WireCase{"EmptyPart", {multipart("multipart/mixed;boundary=X", "--X\r\n\r\n--X--\r\n")}, Reply::Refused400},
            WireCase{"QuotedBoundary",
                     {multipart("multipart/mixed;boundary=\"X\"", "--X\r\n" + sdpPart + "\r\n--X--\r\n")},
                     Reply::Refused400},
            WireCase{"QuotedBoundaryWithABlank",
                     {multipart("multipart/mixed; boundary=\"b 1\"", "--b 1\r\n" + sdpPart + "\r\n--b 1--\r\n")},
                     Reply::Refused400},
            WireCase{"BoundaryOfAnotherCaseInBody",
                     {multipart("multipart/mixed;boundary=X", "--x\r\n" + sdpPart + "\r\n--x--\r\n")},
                     Reply::Refused400},
            WireCase{"BareLineFeedAfterDelimiter",
                     {multipart("multipart/mixed;boundary=X", "--X\n" + sdpPart + "\r\n--X--\r\n")},
                     Reply::Refused400},
            WireCase{
                "NulInAPart",
                {multipart("multipart/mixed;boundary=X",
                           "--X\r\n" + textPart + QByteArray("\0x", 2) + "\r\n--X\r\n" + sdpPart + "\r\n--X--\r\n")},
                Reply::Refused400},
            WireCase{"PartHeaderWithoutColon",
                     {multipart("multipart/mixed;boundary=X", "--X\r\nnot a header\r\n\r\n" + sdp() + "\r\n--X--\r\n")},
                     Reply::Refused400},
            WireCase{"MessageWithBoundaryNotInBody",
                     {request("MESSAGE", "Content-Type: multipart/mixed;boundary=X\r\n", textPart)},
                     Reply::Refused400},
            WireCase{"WellFormed",
                     {multipart("multipart/mixed;boundary=X", "--X\r\n" + sdpPart + "\r\n--X--\r\n")},
                     Reply::Call},
            WireCase{"ClosingWithoutLineEnd",
                     {multipart("multipart/mixed;boundary=X", "--X\r\n" + sdpPart + "\r\n--X--")},
                     Reply::Call},
            WireCase{"TwoParts",
                     {multipart("multipart/mixed;boundary=X",
                                "--X\r\n" + sdpPart + "\r\n--X\r\n" + textPart + "\r\n--X--\r\n")},
                     Reply::Call},
            WireCase{"PartWithEmptyContent",
                     {multipart("multipart/mixed;boundary=X", "--X\r\nContent-Type: text/plain\r\n\r\n\r\n--X--\r\n")},
                     Reply::Refused400},
            WireCase{"PartOfOneByte",
                     {multipart("multipart/mixed;boundary=X", "--X\r\nContent-Type: text/plain\r\n\r\nx\r\n--X--\r\n")},
                     Reply::Call},
            WireCase{"PartWithoutContentType",
                     {multipart("multipart/mixed;boundary=X", "--X\r\nX-Note: 1\r\n\r\n" + sdp() + "\r\n--X--\r\n")},
                     Reply::Call},
            WireCase{"Nested",
                     {multipart("multipart/alternative;boundary=X",
                                "--X\r\nContent-Type: multipart/mixed;boundary=Y\r\n\r\n--Y\r\n" + sdpPart
                                    + "\r\n--Y--\r\n\r\n--X--\r\n")},
                     Reply::Call}),
        ::testing::Values("udp", "tcp")),
    wireCaseName);

// An ACK is never answered: a stray one got 405, one without From or CSeq 400.
INSTANTIATE_TEST_SUITE_P(
    Acks,
    GuardOnTheWire,
    ::testing::Combine(
        ::testing::Values(WireCase{"OfNoDialog", {request("ACK", "To: <sip:1001@$E>;tag=nope\r\n")}, Reply::None},
                          WireCase{"WithoutFrom",
                                   {withoutLine(request("ACK", "To: <sip:1001@$E>;tag=nope\r\n"), "From:")},
                                   Reply::None},
                          WireCase{"WithoutCSeq",
                                   {withoutLine(request("ACK", "To: <sip:1001@$E>;tag=nope\r\n"), "CSeq:")},
                                   Reply::None}),
        ::testing::Values("udp", "tcp")),
    wireCaseName);

// Every message of a connection is checked, also after one that begins with "HTTP/".
INSTANTIATE_TEST_SUITE_P(Stream,
                         GuardOnTheWire,
                         ::testing::Combine(::testing::Values(WireCase{"FoldedAfterAnHttpAnswer",
                                                                       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                                                                        request("OPTIONS", "Subject: a\r\n b\r\n")},
                                                                       Reply::Refused400}),
                                            ::testing::Values("tcp")),
                         wireCaseName);

// Extensions, versions and white space.
INSTANTIATE_TEST_SUITE_P(
    Standards,
    GuardOnTheWire,
    ::testing::Combine(
        ::testing::Values(
            WireCase{"RequireOfAnUnknownExtension",
                     {request("OPTIONS", "Require: foo\r\n")},
                     Reply::Refused420,
                     "\r\nUnsupported: foo\r\n"},
            WireCase{"RequireOfReliableProvisionals",
                     {invite("Require: 100rel\r\n")},
                     Reply::Refused420,
                     "\r\nUnsupported: 100rel\r\n"},
            WireCase{"RequireOfKnownAndUnknown",
                     {request("OPTIONS", "Require: replaces, foo,bar\r\n")},
                     Reply::Refused420,
                     "\r\nUnsupported: foo, bar\r\n"},
            WireCase{"RequireOfAKnownExtension", {request("OPTIONS", "Require: replaces\r\n")}, Reply::Ok},
            WireCase{"AnotherVersion", {request("OPTIONS").replace("SIP/2.0\r\n", "SIP/7.0\r\n")}, Reply::Refused505},
            WireCase{"TabsAroundColons",
                     {request("OPTIONS").replace("Via: ", "Via:\t").replace("To: ", "To\t:\t")},
                     Reply::Ok,
                     "branch=z9hG4bK-h1"},
            WireCase{"TabsAroundSemicolonAndEquals",
                     {request("OPTIONS").replace(";branch=", "\t;\tbranch\t=\t")},
                     Reply::Ok,
                     "branch=z9hG4bK-h1"},
            WireCase{"BlanksAroundColons",
                     {request("OPTIONS").replace("Via:", "Via :").replace("Content-Length:", "Content-Length :")},
                     Reply::Ok,
                     "branch=z9hG4bK-h1"},
            WireCase{"BlanksAroundSemicolonsAndEquals",
                     {request("OPTIONS").replace(";branch=", " ; branch = ").replace(";tag=", " ; tag = ")},
                     Reply::Ok,
                     "tag=t1"},
            WireCase{"BlanksAroundSlashes", {request("OPTIONS").replace("SIP/2.0/UDP", "SIP / 2.0 / UDP")}, Reply::Ok}),
        ::testing::Values("udp", "tcp")),
    wireCaseName);

// Resident set size of this process in kB.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        // No figure is to be had where /proc cannot be read, and the same value is returned if the
        // line is not found.
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:" takes 6 characters. From "VmRSS:    12345 kB" this leaves "12345 kB" after
            // trimming, and the part before the blank gives 12345.
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

class HostileBurst : public ServerSuite
{
};

// Runs in stages: one call set up and cancelled, 200 INVITEs at once, a CANCEL for each, then an
// OPTIONS and a look at the memory. Number 1000 for the first call and 5000 for the OPTIONS keep
// their answers apart from numbers 1 to 200.
TEST_F(HostileBurst, TwoHundredInvitesLeaveNoCallAndNoMemoryBehind)
{
    ASSERT_TRUE(fixture->startRegistered());
    RawPeer peer;
    ASSERT_TRUE(peer.ready());
    // A call first, so that what one call costs once is counted before the measure.
    const auto send = [&](const QByteArray& m, int n) {
        return peer.send(fixture->address, filled(m, fixture->address, peer.address, server->address(), n));
    };
    SipStack& stack = *fixture->engine->stack();
    // Filled with the number of an INVITE it has the same branch, Call-ID, From tag and CSeq
    // number, which is what makes it cancel that one.
    const QByteArray cancel = request("CANCEL");
    ASSERT_TRUE(send(invite(), 1000));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return stack.callCount() == 1; }, 2000));
    ASSERT_TRUE(send(cancel, 1000));
    // The first call must be gone before the memory is measured, or its end would later be counted
    // as memory given back.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->engine->stack()->callCount() == 0; }, 5000));
    const long before = residentKb();

    // The codes are the first digits that count as an answer: with "456" a line "SIP/2.0 486 ..."
    // counts, while 100 and 180 do not. The "@" after the number keeps 1 from matching 10 or 100.
    const auto answered = [&](int n, const char* codes) {
        for (const QByteArray& line : peer.answers("hostile-" + QByteArray::number(n) + "@")) {
            if (std::strchr(codes, line.at(8)) != nullptr) {
                return true;
            }
        }
        return false;
    };
    // A caller acknowledges the refusal of its INVITE (busy, or cancelled), so the engine's
    // transaction ends.
    QSet<int> acknowledged;
    const auto acknowledge = [&] {
        for (int n = 1; n <= 200; ++n) {
            if (acknowledged.contains(n)) {
                continue;
            }
            // Works on datagrams that answered() has read before; a refusal not yet read is picked
            // up in a later round.
            const QByteArray to = peer.refusedInviteTo("hostile-" + QByteArray::number(n) + "@");
            if (!to.isEmpty()) {
                // The To line taken from the refusal carries the tag the engine added and replaces
                // the usual To in request(). The branch is that of the INVITE, as SIP demands for
                // the ACK of a refusal, so it reaches the same transaction.
                send(request("ACK", to + "\r\n"), n);
                acknowledged.insert(n);
            }
        }
    };
    // Sends the requests at once and, as callers do, again every 500 ms those not yet answered
    // with a code of those classes, until done() holds.
    const auto burst = [&](const QByteArray& m, const char* codes, const std::function<bool()>& done) {
        // The first round sends to all numbers without a look at the answers; only the repeats
        // leave out those already answered.
        for (int n = 1; n <= 200; ++n) {
            send(m, n);
        }
        QElapsedTimer round;
        round.start();
        return SipPeers::waitUntil(
            [&] {
                if (round.elapsed() >= 500) {
                    // Refusals are acknowledged before the repeats go out, so the engine can stop
                    // resending them.
                    acknowledge();
                    for (int n = 1; n <= 200; ++n) {
                        // INVITE and CANCEL of a number share the Call-ID, so this sees the
                        // answers to both. In the second burst, an INVITE refused earlier
                        // therefore needs no further CANCEL.
                        if (!answered(n, codes)) {
                            send(m, n);
                        }
                    }
                    round.restart();
                }
                return done();
            },
            15000);
    };
    // Counts numbers, not answers, so a refusal that the engine sends twice still counts once.
    // That is what lets calls and refusals add up to exactly 200. Calling it also reads the
    // socket.
    const auto refused = [&] {
        int count = 0;
        for (int n = 1; n <= 200; ++n) {
            count += answered(n, "456") ? 1 : 0;
        }
        return count;
    };
    // Every INVITE becomes a call, or is refused once the calls are all taken.
    EXPECT_TRUE(burst(invite(), "456", [&] { return stack.callCount() + refused() == 200; }))
        << stack.callCount() << " calls, " << refused() << " refused";
    // The callers give up.
    EXPECT_TRUE(burst(cancel, "2456", [&] { return stack.callCount() == 0; })) << stack.callCount() << " calls left";
    // Unlike the single probe of the other tests this one is repeated every 500 ms, since after
    // such a burst a datagram may be lost to a full socket buffer.
    EXPECT_TRUE(peer.ask(fixture->address,
                         filled(request("OPTIONS"), fixture->address, peer.address, server->address(), 5000),
                         "SIP/2.0 200",
                         "hostile-5000@",
                         2000));
    const long after = residentKb();
    // Both figures go into the test report, so growth below the limit can be seen as well.
    RecordProperty("residentKbBefore", int(before));
    RecordProperty("residentKbAfter", int(after));
    // Near where it began: what a few calls' worth of caches hold, not 200 calls.
    EXPECT_LT(after - before, 16 * 1024) << before << " kB before, " << after << " kB after";
}

// A caller's long display name reaches the engine through its own registrar.
class HostileThroughServer : public ServerSuite, public ::testing::WithParamInterface<const char*>
{
};

// The parameter is the transport of the engine's account at the server; the caller itself sends
// over UDP in both runs.
TEST_P(HostileThroughServer, LongDisplayNameIsRefusedAndTheServerStillHeard)
{
    appSettings.account.transport = QString::fromLatin1(GetParam());
    ASSERT_TRUE(fixture->startRegistered());
    RawPeer caller;
    ASSERT_TRUE(caller.ready());
    const auto send = [&](const QByteArray& m, int n) {
        // The datagram goes to the server, which has to relay it, while $E still stands for the
        // engine's address in the To line.
        return caller.send(server->address(), filled(m, fixture->address, caller.address, server->address(), n));
    };
    ASSERT_TRUE(send(invite("From: \"" + QByteArray(1100, 'n') + "\" <sip:tester@$A>;tag=t$N\r\n", "sip:1001@$S"), 1));
    // The refusal travels back through the server; then the engine still answers what it relays.
    EXPECT_TRUE(SipPeers::waitUntil([&] { return caller.received("SIP/2.0 413", "hostile-1@"); }, 5000));
    // Sent after the refusal has been waited for, and addressed to the server as well, so an
    // answer proves that the way through it is still open.
    ASSERT_TRUE(send(request("OPTIONS", QByteArray(), QByteArray(), "sip:1001@$S"), 2));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return caller.received("SIP/2.0 200", "hostile-2@"); }, 2000));
    EXPECT_TRUE(sipReady);
    // The refused INVITE must not have left a call behind in the stack.
    EXPECT_EQ(fixture->engine->stack()->callCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, HostileThroughServer, ::testing::Values("udp", "tcp"), [](const auto& info) {
    return std::string(info.param);
});

// The real program, its account over UDP or TCP at the test server, gets a multipart INVITE whose
// body lacks its boundary through the server; the stack crashed on it, and the crash handler
// starts the program again in the same process, so a live process proves nothing.
class HostileProgram : public ProgramAtServer, public ::testing::WithParamInterface<const char*>
{
};

// Three signs together show that the program did not crash: it answers the next request, its start
// text was printed once, and there is no crash file.
TEST_P(HostileProgram, MultipartWithoutItsBoundaryIsRefusedWithoutARestart)
{
    // The settings must be written before the program starts. Account 1 is loaded first and saved
    // back with another transport, so its other values are kept.
    writeSettings([](AppSettings& settings) {
        Account account = settings.account;
        settings.AccountLoad(1, account);
        account.transport = QString::fromLatin1(GetParam());
        settings.AccountSave(1, account);
    });
    ASSERT_TRUE(startFirst()) << firstOutput().toStdString();
    RawPeer caller;
    ASSERT_TRUE(caller.ready());
    const auto send = [&](const QByteArray& m, int n) {
        // There is no engine fixture in this test, so $E is filled with the server's address too;
        // the program is reached only through the server.
        return caller.send(server.address(), filled(m, server.address(), caller.address, server.address(), n));
    };
    // A part without any "--X" line, although the Content-Type below names X as the boundary.
    const QByteArray body = "Content-Type: application/sdp\r\n\r\n" + sdp();
    ASSERT_TRUE(send(request("INVITE", "Content-Type: multipart/mixed;boundary=X\r\n", body, "sip:1001@$S"), 1));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return caller.received("SIP/2.0 400", "hostile-1@"); }, 5000));
    ASSERT_TRUE(send(request("OPTIONS", QByteArray(), QByteArray(), "sip:1001@$S"), 2));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return caller.received("SIP/2.0 200", "hostile-2@"); }, 5000));

    // Taken after the wait for the OPTIONS, so output of a restart caused by the INVITE would have
    // had time to appear.
    const QString out = firstOutput();
    // A restart in the same process would print the text a second time, which isRunning() alone
    // could not show.
    EXPECT_EQ(out.count(Running), 1) << out.toStdString();
    EXPECT_TRUE(first->isRunning());
    QStringList crashFiles;
    // Searches the subdirectories too, so the test does not depend on where below the user's
    // directory a crash file is put.
    QDirIterator files(
        user.path(QStringLiteral(".")), {QStringLiteral("crash-*")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        crashFiles << files.next();
    }
    // Lists the files found, if there are any, in the failure message.
    EXPECT_TRUE(crashFiles.isEmpty()) << crashFiles.join(QLatin1Char(' ')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Transports, HostileProgram, ::testing::Values("udp", "tcp"), [](const auto& info) {
    return std::string(info.param);
});

} // namespace
