/*
 * Tests the reading of DNS SRV answers and the lookup of SIP servers built on them. Small helpers
 * assemble packets byte by byte, which the parsing cases pass straight to ParseSrvTargets. The
 * lookup tests send real queries to a name server running in a thread on a loopback port, and it
 * answers with the same packet builder. A test fills that server's zone first and only then starts
 * a lookup.
 */
#include "platform/net/SrvRecords.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <ostream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "support/LoopbackUdp.h"
#include "support/NamedCase.h"

namespace {

// DNS wire-format pieces for building answers by hand.
QByteArray u16(int value)
{
    // DNS numbers are big-endian, so the high byte goes first: 5060 becomes 13 C4 in hex.
    QByteArray out;
    out.append(char((value >> 8) & 0xff));
    out.append(char(value & 0xff));
    return out;
}

// Each label is preceded by its length and a zero byte ends the name, so "example.com" takes 8 + 4
// + 1 = 13 bytes. Empty labels are skipped, since a zero length in the middle would end the name
// early. Labels must stay below 64 bytes because the two top bits of a length mark a pointer.
QByteArray dnsName(const QByteArray& dotted)
{
    QByteArray out;
    for (const QByteArray& label : dotted.split('.')) {
        if (!label.isEmpty()) {
            out.append(char(label.size()));
            out.append(label);
        }
    }
    out.append('\0');
    return out;
}

struct Srv
{
    QByteArray target; // dotted; "." for none; or raw name bytes when raw is set
    int type = 33; // SRV
    bool raw = false;
};

QByteArray header(int id, int answers)
{
    // 0x8180 marks a successful response with recursion desired and available. The four counts are
    // one question, the answers, and no authority or additional records.
    return u16(id) + u16(0x8180) + u16(1) + u16(answers) + u16(0) + u16(0);
}

// An answer to the SRV question for `question` holding `records`.
QByteArray answerPacket(const QByteArray& question, const QList<Srv>& records, int id = 0x1234)
{
    QByteArray packet = header(id, int(records.size())) + dnsName(question) + u16(33) + u16(1);
    for (const Srv& r : records) {
        const QByteArray target = r.raw ? r.target : r.target == "." ? QByteArray(1, '\0') : dnsName(r.target);
        // Priority, weight and port are the same in every record, so the expected order of targets
        // is simply their order in the packet. Records of another type get this layout too, which
        // leaves the type as the only thing that sets them apart.
        const QByteArray rdata = u16(10) + u16(60) + u16(5060) + target;
        // 0xc00c: the owner name points at the question.
        packet += u16(0xc00c) + u16(r.type) + u16(1) + u16(0) + u16(300) + u16(int(rdata.size())) + rdata;
    }
    return packet;
}

struct ParseCase
{
    const char* name;
    QByteArray packet;
    QStringList targets;
};

VELMARODIN_NAMED_CASE_PRINTER(ParseCase);

class SrvParse : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(SrvParse, TargetsInOrder)
{
    EXPECT_EQ(ParseSrvTargets(GetParam().packet), GetParam().targets);
}

// The pointer offsets in the cases depend on this name. It takes 23 bytes, so the first record
// starts at 12 + 23 + 4 = 39, its data at 51 and its target at 57. A different name means new
// offsets.
const QByteArray kQuestion = "_sip._udp.example.com";
// A target whose name ends in a pointer to "example.com" in the question (offset 12 + 10).
const QByteArray kCompressed = QByteArray("\x04"
                                          "sip2",
                                          5)
                               + u16(0xc000 | 22);

// Unusable records are passed over without losing those after them, and duplicates are matched
// without regard to case, keeping the first spelling. HeaderOnly promises a question and an answer
// that never come. Truncated leaves 19 of the 24 data bytes that the record announces. The
// self-pointing name must end in an empty list and not in an endless loop.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SrvParse,
    ::testing::Values(
        ParseCase{"TwoTargets",
                  answerPacket(kQuestion, {{"sip1.example.com"}, {"sip2.example.net"}}),
                  {"sip1.example.com", "sip2.example.net"}},
        ParseCase{"CompressedTarget", answerPacket(kQuestion, {{kCompressed, 33, true}}), {"sip2.example.com"}},
        ParseCase{"NoServiceDot", answerPacket(kQuestion, {{"."}, {"sip1.example.com"}}), {"sip1.example.com"}},
        ParseCase{"OtherTypesSkipped",
                  answerPacket(kQuestion, {{"cname.example.com", 5}, {"sip1.example.com"}}),
                  {"sip1.example.com"}},
        ParseCase{"DuplicatesOnce",
                  answerPacket(kQuestion, {{"sip1.example.com"}, {"SIP1.example.com"}}),
                  {"sip1.example.com"}},
        ParseCase{"NoAnswers", answerPacket(kQuestion, {}), {}},
        ParseCase{"Empty", QByteArray(), {}},
        ParseCase{"HeaderOnly", header(1, 1), {}},
        ParseCase{"Truncated", answerPacket(kQuestion, {{"sip1.example.com"}}).chopped(5), {}},
        // A pointer past the end of the packet.
        ParseCase{"PointerOutside", answerPacket(kQuestion, {{u16(0xc000 | 0x3fff), 33, true}}), {}},
        // A target name that points at itself (offset 57: header, question, record head, 6).
        ParseCase{"PointerLoop", answerPacket(kQuestion, {{u16(0xc000 | 57), 33, true}}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A name server on a loopback port that answers the SRV questions it knows and nothing else.
class FakeNameServer
{
public:
    FakeNameServer()
    {
        // The socket is bound before the thread starts, so the worker has a valid descriptor and a
        // test can read the port as soon as the object exists.
        fd = BindLoopbackUdp(port, 100);
        worker = std::thread([this] { serve(); });
    }
    ~FakeNameServer()
    {
        // The order matters: the worker uses fd until join returns, so closing it earlier could
        // leave the thread receiving on a closed or reused descriptor.
        stop = true;
        worker.join();
        ::close(fd);
    }

    // Shared with the worker without a lock: fill it before the first lookup and leave it alone
    // afterwards. Keys must be lower case, because the name asked for is lowered before the
    // search.
    QMap<QByteArray, QList<Srv>> zone;
    std::atomic<int> questions{0};
    quint16 port = 0;

private:
    void serve()
    {
        char buffer[512];
        while (!stop) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            // Nothing wakes this call when stop is set, so the destructor's join depends on the
            // receive returning by itself even when no packet arrives.
            const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            // The shortest possible question is 17 bytes: a 12-byte header, one byte for an empty
            // name, and two each for type and class. The test also catches the -1 of a failed
            // receive.
            if (n < 17) {
                continue;
            }
            ++questions;
            const QByteArray query(buffer, int(n));
            // The question name, back to dotted form.
            QByteArray name;
            // Starts behind the header and steps from one length byte to the next until the zero
            // that ends the name.
            for (int i = 12; i < query.size() && query.at(i) != 0; i += 1 + query.at(i)) {
                name += (name.isEmpty() ? "" : ".") + query.mid(i + 1, query.at(i));
            }
            // The reply repeats the query's id, by which a resolver matches answers to its
            // questions.
            const int id = (uchar(query.at(0)) << 8) | uchar(query.at(1));
            QByteArray reply = answerPacket(name, zone.value(name.toLower()), id);
            if (!zone.contains(name.toLower())) {
                // Overwrites the low flags byte, 0x80, with response code 3 added. The answer
                // count is already zero, as an unknown name yields an empty record list.
                reply[3] = char(0x83); // NXDOMAIN
            }
            ::sendto(fd, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
    }

    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread worker;
};

// The results follow the order UDP, TCP, TLS, and sip2, offered by two of them, is listed once.
// Exactly three questions means one per service name, with no repeats.
TEST(SrvLookup, CollectsTheServersOfEveryTransport)
{
    FakeNameServer dns;
    dns.zone["_sip._udp.example.com"] = {{"sip1.example.com"}, {"sip2.example.com"}};
    dns.zone["_sip._tcp.example.com"] = {{"sip2.example.com"}, {"tcp.example.com"}};
    dns.zone["_sips._tcp.example.com"] = {{"tls.example.com"}};
    const QStringList server = {QStringLiteral("127.0.0.1:%1").arg(dns.port)};
    EXPECT_EQ(LookupSipServers(QStringLiteral("example.com"), server),
              QStringList({"sip1.example.com", "sip2.example.com", "tcp.example.com", "tls.example.com"}));
    EXPECT_EQ(dns.questions.load(), 3);
}

// Covers a name the server denies, an empty domain, a server that is no address and a port above
// 65535. Each must give an empty list.
TEST(SrvLookup, UnknownDomainAndBadServerGiveNothing)
{
    FakeNameServer dns;
    const QStringList server = {QStringLiteral("127.0.0.1:%1").arg(dns.port)};
    EXPECT_TRUE(LookupSipServers(QStringLiteral("nowhere.invalid"), server).isEmpty());
    EXPECT_TRUE(LookupSipServers(QString(), server).isEmpty());
    EXPECT_TRUE(LookupSipServers(QStringLiteral("example.com"), {QStringLiteral("not-an-address")}).isEmpty());
    EXPECT_TRUE(LookupSipServers(QStringLiteral("example.com"), {QStringLiteral("127.0.0.1:99999")}).isEmpty());
}

// The first entry is a host name and not a numeric address. It must not end the lookup: the server
// after it is still asked and supplies the answer.
TEST(SrvLookup, UnusableNameServersAreSkipped)
{
    FakeNameServer dns;
    dns.zone["_sip._udp.example.com"] = {{"sip1.example.com"}};
    const QStringList servers = {QStringLiteral("pbx.invalid"), QStringLiteral("127.0.0.1:%1").arg(dns.port)};
    EXPECT_EQ(LookupSipServers(QStringLiteral("example.com"), servers), QStringList({"sip1.example.com"}));
}

} // namespace
