/*
 * Builds STUN messages byte by byte and checks how they are recognised and read, then lets the
 * probe choose among fake servers. response() writes the header, addressAttribute() one address
 * record, and answerWith() joins them with a matching length. The same kId goes into the messages
 * and into the calls that judge them, so a message passes as ours unless a case swaps the id.
 */
#include "platform/net/StunProbe.h"

#include <QByteArray>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <vector>

#include "support/FakeStunServer.h"
#include "support/NamedCase.h"

namespace {

const QByteArray kId = QByteArray::fromHex("00112233445566778899aabb");

// A response header with the given type, attribute length, cookie and id, and `body` bytes after it.
QByteArray response(quint16 type, quint16 length, quint32 cookie, const QByteArray& id, int body)
{
    // Fields go out high byte first, as on the network: a length of 12 becomes 00 0c. The length
    // is written as given and not taken from `body`, which lets a case claim 16 bytes and carry
    // 12.
    QByteArray out;
    out.append(char(type >> 8)).append(char(type & 0xff));
    out.append(char(length >> 8)).append(char(length & 0xff));
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(char((cookie >> shift) & 0xff));
    }
    return out + id + QByteArray(body, '\0');
}

struct ResponseCase
{
    // Becomes the last part of the test name, so it must be unique in its suite and hold just
    // letters, digits and underscores.
    const char* name;
    QByteArray datagram;
    bool success;
};

VELMARODIN_NAMED_CASE_PRINTER(ResponseCase);

class StunResponse : public ::testing::TestWithParam<ResponseCase>
{
};

TEST_P(StunResponse, OnlyAMatchingSuccessCounts)
{
    EXPECT_EQ(IsStunBindingSuccess(GetParam().datagram, kId), GetParam().success);
}

// WrongCookie differs from the good header in a single bit. LengthNotWords carries the three bytes
// it declares and still fails, because STUN pads attributes to four bytes. Short is 19 bytes, one
// less than the header of 2 + 2 + 4 + 12.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StunResponse,
    ::testing::Values(ResponseCase{"Success", response(0x0101, 12, 0x2112A442, kId, 12), true},
                      ResponseCase{"SuccessWithoutAttributes", response(0x0101, 0, 0x2112A442, kId, 0), true},
                      ResponseCase{"ErrorResponse", response(0x0111, 0, 0x2112A442, kId, 0), false},
                      ResponseCase{"Request", response(0x0001, 0, 0x2112A442, kId, 0), false},
                      ResponseCase{"WrongCookie", response(0x0101, 0, 0x2112A443, kId, 0), false},
                      ResponseCase{"OtherTransaction", response(0x0101, 0, 0x2112A442, QByteArray(12, 'x'), 0), false},
                      ResponseCase{"LengthBeyondDatagram", response(0x0101, 16, 0x2112A442, kId, 12), false},
                      ResponseCase{"LengthNotWords", response(0x0101, 3, 0x2112A442, kId, 3), false},
                      ResponseCase{"Short", response(0x0101, 0, 0x2112A442, kId, 0).left(19), false},
                      ResponseCase{"Empty", QByteArray(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// An IPv4 address attribute: 8 value bytes (family 1, port, address), XOR-ed when asked.
QByteArray addressAttribute(quint16 type, quint16 port, quint32 address, bool xored, quint16 length = 8)
{
    // The port takes the upper half of the cookie, the address the whole of it. Port 40000 is
    // 0x9C40 and goes out as 0xBD52; a reader that did not undo this would report 48466.
    if (xored) {
        port ^= 0x2112;
        address ^= 0x2112A442;
    }
    QByteArray out;
    out.append(char(type >> 8)).append(char(type & 0xff));
    // The value below is eight bytes whatever `length` says. Passing 12 or 4 therefore makes an
    // attribute that claims too much or too little.
    out.append(char(length >> 8)).append(char(length & 0xff));
    out.append(char(0)).append(char(1));
    out.append(char(port >> 8)).append(char(port & 0xff));
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(char((address >> shift) & 0xff));
    }
    return out;
}

// A success response whose attributes are these.
QByteArray answerWith(const QByteArray& attributes)
{
    // The header declares the real total, so a wrong length inside an attribute reaches the
    // attribute reader instead of failing at the header.
    return response(0x0101, quint16(attributes.size()), 0x2112A442, kId, 0) + attributes;
}

struct AnswerCase
{
    const char* name;
    QByteArray datagram;
    bool read;
    quint16 mappedPort;
    quint16 otherPort;
};

VELMARODIN_NAMED_CASE_PRINTER(AnswerCase);

class StunAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

TEST_P(StunAnswer, MappedAndSecondAddressAreRead)
{
    const AnswerCase& c = GetParam();
    // The ports are compared after a failed read too, so a fresh answer must hold zeros and a
    // refused attribute must not leave a port behind.
    StunBindingAnswer answer;
    EXPECT_EQ(ReadStunBindingAnswer(c.datagram, kId, answer), c.read);
    EXPECT_EQ(answer.mappedPort, c.mappedPort);
    EXPECT_EQ(answer.otherPort, c.otherPort);
    if (c.mappedPort != 0) {
        EXPECT_EQ(answer.mappedAddress, 0xCB007105u); // 203.0.113.5
    }
}

const quint32 kPublic = 0xCB007105u;

// NoMappedAddress returns false and still fills otherPort, so a false result does not mean that
// nothing was read. XorWinsOverPlain puts the plain form first: taking the first address found
// would give port 1 instead of 40000.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StunAnswer,
    ::testing::Values(
        AnswerCase{"XorMapped", answerWith(addressAttribute(0x0020, 40000, kPublic, true)), true, 40000, 0},
        AnswerCase{"PlainMapped", answerWith(addressAttribute(0x0001, 40000, kPublic, false)), true, 40000, 0},
        AnswerCase{
            "XorWinsOverPlain",
            answerWith(addressAttribute(0x0001, 1, kPublic, false) + addressAttribute(0x0020, 40000, kPublic, true)),
            true,
            40000,
            0},
        AnswerCase{"OtherAddress",
                   answerWith(addressAttribute(0x0020, 40000, kPublic, true)
                              + addressAttribute(0x802C, 3479, 0x7F000001u, false)),
                   true,
                   40000,
                   3479},
        AnswerCase{"ChangedAddressOfOlderServers",
                   answerWith(addressAttribute(0x0020, 40000, kPublic, true)
                              + addressAttribute(0x0005, 3479, 0x7F000001u, false)),
                   true,
                   40000,
                   3479},
        AnswerCase{"NoMappedAddress", answerWith(addressAttribute(0x802C, 3479, 0x7F000001u, false)), false, 0, 3479},
        // The attribute claims more than the message holds: it is not read.
        AnswerCase{
            "AttributeBeyondMessage", answerWith(addressAttribute(0x0020, 40000, kPublic, true, 12)), false, 0, 0},
        AnswerCase{"ShortValue",
                   answerWith(addressAttribute(0x0020, 40000, kPublic, true, 4) + QByteArray(4, 0)),
                   false,
                   0,
                   0},
        AnswerCase{"NotASuccess", response(0x0111, 0, 0x2112A442, kId, 0), false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StunRequest, IsABindingRequestWithTheId)
{
    const QByteArray request = StunBindingRequest(kId);
    EXPECT_EQ(request.toHex(), QByteArray("000100002112a442") + kId.toHex());
}

// Servers by kind: 'a' answers, 's' stays silent, 'c' is a closed port, 'n' a name that does not resolve.
struct ProbeCase
{
    const char* name;
    const char* servers;
    int first;
};

VELMARODIN_NAMED_CASE_PRINTER(ProbeCase);

class StunProbe : public ::testing::TestWithParam<ProbeCase>
{
};

TEST_P(StunProbe, FirstAnsweringServerIsChosen)
{
    // Held until the probe has returned, because a destroyed server could not answer. Closed and
    // unresolved entries add nothing here, so positions in this vector and in `servers` can
    // differ.
    std::vector<std::unique_ptr<FakeStunServer>> running;
    QStringList servers;
    for (const char* kind = GetParam().servers; *kind != '\0'; ++kind) {
        switch (*kind) {
        case 'a':
        case 's':
            running.push_back(std::make_unique<FakeStunServer>(*kind == 's'));
            servers.append(running.back()->address());
            break;
        case 'c':
            servers.append(FakeStunServer::closedAddress());
            break;
        default:
            servers.append(QStringLiteral("stun..invalid")); // refused by the resolver itself
            break;
        }
    }
    // The index counts the servers that fail: "ncsa" has three of them before the answering one,
    // which gives 3. An empty string skips the loop and passes an empty list.
    EXPECT_EQ(FirstAnsweringStunServer(servers, 200), GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         StunProbe,
                         ::testing::Values(ProbeCase{"FirstAnswers", "aa", 0},
                                           ProbeCase{"ClosedThenAnswering", "ca", 1},
                                           ProbeCase{"SilentThenAnswering", "sa", 1},
                                           ProbeCase{"UnresolvedClosedSilentThenAnswering", "ncsa", 3},
                                           ProbeCase{"NoneAnswers", "csn", -1},
                                           ProbeCase{"EmptyList", "", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StunProbeServer, SilentServerIsAskedTwice)
{
    FakeStunServer silent(true);
    EXPECT_EQ(FirstAnsweringStunServer({silent.address()}, 200), -1);
    // The result alone would not show the repeat. UDP may lose a datagram, so one unanswered
    // request does not prove a silent server.
    EXPECT_EQ(silent.requests.load(), 2);
}

} // namespace
