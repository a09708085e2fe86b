// Outside changes followed by the running engine: address changes in a private network namespace,
// a sink of a headless sound server appearing during a call, and sleep signals of a fake login
// manager on a private bus.
#include "engine/HostChanges.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "platform/session/LogindWatcher.h"
#include "sip/EngineFixture.h"
#include "sip/PrivateSoundServer.h"
#include "support/LoopbackUdp.h"
#include "support/PrivateSessionBus.h"

namespace {

// Runs a command to its end; its output goes to output when given.
bool runCommand(const QString& program, const QStringList& arguments, QString* output = nullptr, int timeoutMs = 10000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(5000) || !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    if (output != nullptr) {
        *output = QString::fromLocal8Bit(process.readAll());
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ip(const QStringList& arguments)
{
    QString output;
    const bool ok = runCommand(QStringLiteral("ip"), arguments, &output);
    if (!ok) {
        ADD_FAILURE() << "ip " << arguments.join(u' ').toStdString() << ": " << output.toStdString();
    }
    return ok;
}

// ---- addresses, in a network namespace of the test's own

constexpr const char* NamespaceVariable = "VELMARODIN_TEST_NETNS";

class AddressChanges : public ::testing::Test
{
protected:
    // In the test program as started: runs this same test again inside `unshare -n` and reports
    // its result; false there. In that second run: makes a veth pair with 192.168.1.10 on one end
    // and returns true, so the test's body runs where address changes touch nothing else.
    bool inPrivateNamespace()
    {
        SipPeers::ensureApplication();
        if (qEnvironmentVariableIsSet(NamespaceVariable)) {
            return ip({"link", "set", "lo", "up"}) && ip({"link", "add", "vt0", "type", "veth", "peer", "name", "vt1"})
                   && ip({"link", "set", "vt0", "up"}) && ip({"link", "set", "vt1", "up"})
                   && ip({"addr", "add", "192.168.1.10/24", "dev", "vt0"});
        }
        QString why;
        if (!runCommand(QStringLiteral("unshare"), {"-n", "true"}, &why)) {
            skipReason = "network namespaces are not allowed here: " + why.trimmed().toStdString();
            return false;
        }
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(NamespaceVariable), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QStringLiteral("unshare"),
                    {"-n",
                     "--",
                     QCoreApplication::applicationFilePath(),
                     QStringLiteral("--gtest_filter=%1.%2").arg(info->test_suite_name(), info->name())});
        const bool ended = child.waitForFinished(120000);
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_TRUE(ended && child.exitCode() == 0) << output.toStdString();
        EXPECT_FALSE(output.contains(QLatin1String("[  SKIPPED ]"))) << output.toStdString();
        return false;
    }

    // An engine whose account announces 192.168.1.10, and knocks go to a socket of the test.
    void startEngine()
    {
        fixture = std::make_unique<EngineFixture>(QString());
        fixture->engine->setBindAddress(QString());
        appSettings.account.server.clear();
        appSettings.account.domain = QStringLiteral("example.invalid");
        appSettings.account.publicAddr = QStringLiteral("192.168.1.10");
        appSettings.enableSTUN = false;
        quint16 port = 0;
        knockSocket = BindLoopbackUdp(port, 100);
        ASSERT_GE(knockSocket, 0);
        appSettings.portKnockerHost = QStringLiteral("127.0.0.1");
        appSettings.portKnockerPorts = QString::number(port);
        fixture->start();
        ASSERT_NE(fixture->engine->ids().sipAccountId, -1);
        ASSERT_EQ(mediaAddress(), QStringLiteral("192.168.1.10"));
        changes = std::make_unique<HostChanges>(*fixture->engine);
        QObject::connect(changes.get(), &HostChanges::ipChangeHandled, [this] { ++handled; });
        QObject::connect(changes.get(), &HostChanges::portsKnocked, [this] { ++knocked; });
        changes->startWatchers();
    }

    QString mediaAddress() const
    {
        return fixture->engine->stack()->accountMediaAddress(fixture->engine->ids().sipAccountId);
    }

    // The datagram the knock sent; empty when none came.
    QByteArray knock() const
    {
        char buffer[64];
        const ssize_t n = ::recv(knockSocket, buffer, sizeof buffer, 0);
        return n > 0 ? QByteArray(buffer, int(n)) : QByteArray();
    }

    void TearDown() override
    {
        changes.reset();
        fixture.reset();
        if (knockSocket >= 0) {
            ::close(knockSocket);
        }
    }

    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<HostChanges> changes;
    int knockSocket = -1;
    std::string skipReason; // set when the test cannot run here
    int handled = 0;
    int knocked = 0;
};

TEST_F(AddressChanges, BurstGivesOneHandlingAndMovesTheMediaAddress)
{
    if (!inPrivateNamespace()) {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        return;
    }
    appSettings.networkChanges = true;
    startEngine();
    // Three changes in quick succession: two new addresses on the other end, the old one gone (a
    // second address on vt0 would go with it, as the kernel drops secondaries with their primary).
    QElapsedTimer burst;
    burst.start();
    ASSERT_TRUE(ip({"addr", "add", "192.168.1.77/24", "dev", "vt1"}));
    ASSERT_TRUE(ip({"addr", "add", "192.168.1.90/24", "dev", "vt1"}));
    ASSERT_TRUE(ip({"addr", "del", "192.168.1.10/24", "dev", "vt0"}));
    ASSERT_LT(burst.elapsed(), 500) << "the burst took too long to count as one";

    ASSERT_TRUE(SipPeers::waitUntil([&] { return handled > 0 && knocked > 0; }, 5000));
    EXPECT_FALSE(changes->timerActive(HostChanges::TIMER_IP_CHANGE));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(knocked, 1);
    EXPECT_EQ(mediaAddress(), QStringLiteral("192.168.1.77")) << "the nearest address of the same network";
    EXPECT_EQ(knock(), QByteArray("knock", 6)) << "the knock ran before it was reported";
}

TEST_F(AddressChanges, WithNetworkChangesOffOnlyThePortsAreKnocked)
{
    if (!inPrivateNamespace()) {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        return;
    }
    appSettings.networkChanges = false;
    startEngine();
    ASSERT_TRUE(ip({"addr", "add", "192.168.1.77/24", "dev", "vt1"}));
    ASSERT_TRUE(ip({"addr", "del", "192.168.1.10/24", "dev", "vt0"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return knocked > 0; }, 5000));
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(mediaAddress(), QStringLiteral("192.168.1.10"));
    EXPECT_EQ(knock(), QByteArray("knock", 6));
}

TEST_F(AddressChanges, Ipv6AddressChangeIsNotFollowed)
{
    if (!inPrivateNamespace()) {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        return;
    }
    appSettings.networkChanges = true;
    startEngine();
    // IPv6 addresses come and go (privacy addresses rotate so): nothing is scheduled.
    ASSERT_TRUE(ip({"addr", "add", "fd00:77::1/64", "dev", "vt0", "nodad"}));
    ASSERT_TRUE(ip({"addr", "add", "fd00:77::2/64", "dev", "vt0", "nodad"}));
    ASSERT_TRUE(ip({"addr", "del", "fd00:77::1/64", "dev", "vt0"}));
    EXPECT_FALSE(SipPeers::waitUntil([&] { return changes->timerActive(HostChanges::TIMER_IP_CHANGE); }, 1000));
    // An IPv4 change after them is followed.
    ASSERT_TRUE(ip({"addr", "add", "192.168.1.77/24", "dev", "vt1"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return handled > 0 && knocked > 0; }, 5000));
    EXPECT_EQ(handled, 1);
}

// A registrar of the test's own on one UDP socket that takes the knocks as well, so that what the
// engine sends to the server's host arrives there in the order it was sent. Every REGISTER is
// answered 200; arrivals are kept as "knock" and "REGISTER" (keep-alives are left out).
class KnockedRegistrar
{
public:
    KnockedRegistrar()
    {
        fd = BindLoopbackUdp(port, 100);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { serve(); });
        }
    }
    ~KnockedRegistrar()
    {
        notifier.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    QString address() const
    {
        return QStringLiteral("127.0.0.1:%1").arg(port);
    }

    QStringList arrivals;
    int fd = -1;
    quint16 port = 0;

private:
    void serve()
    {
        char buffer[8192];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = 0;
        while ((n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length)) > 0) {
            const QByteArray data(buffer, int(n));
            if (data == QByteArray("knock", 6)) {
                arrivals.append(QStringLiteral("knock"));
            } else if (data.startsWith("REGISTER ")) {
                arrivals.append(QStringLiteral("REGISTER"));
                const QByteArray answer = okFor(data);
                ::sendto(fd, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr*>(&from), length);
            }
            length = sizeof from;
        }
    }
    static QByteArray okFor(const QByteArray& request)
    {
        QByteArray answer = "SIP/2.0 200 OK\r\n";
        for (const QByteArray& line : request.split('\n')) {
            const QByteArray l = line.trimmed();
            const QByteArray name = l.left(l.indexOf(':')).trimmed().toLower();
            if (name == "via" || name == "v" || name == "from" || name == "f" || name == "call-id" || name == "i"
                || name == "cseq") {
                answer += l + "\r\n";
            } else if (name == "to" || name == "t") {
                answer += l + ";tag=reg1\r\n";
            } else if (name == "contact" || name == "m") {
                answer += l + "\r\n";
            }
        }
        return answer + "Expires: 300\r\nContent-Length: 0\r\n\r\n";
    }

    std::unique_ptr<QSocketNotifier> notifier;
};

// Behind a knock-protected server, the re-registration after an address change only passes once
// every port was knocked.
TEST_F(AddressChanges, PortsAreKnockedBeforeTheReRegistration)
{
    if (!inPrivateNamespace()) {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        return;
    }
    KnockedRegistrar registrar;
    ASSERT_GE(registrar.fd, 0);
    appSettings.networkChanges = true;
    fixture = std::make_unique<EngineFixture>(QString());
    fixture->engine->setBindAddress(QString());
    appSettings.account.server = registrar.address();
    appSettings.account.domain = QStringLiteral("127.0.0.1");
    appSettings.enableSTUN = false;
    appSettings.portKnockerHost = QStringLiteral("127.0.0.1");
    appSettings.portKnockerPorts = QStringLiteral("%1, %1, %1").arg(registrar.port);
    ASSERT_TRUE(fixture->startRegistered()) << registrar.arrivals.join(u' ').toStdString();
    changes = std::make_unique<HostChanges>(*fixture->engine);
    QObject::connect(changes.get(), &HostChanges::ipChangeHandled, [this] { ++handled; });
    changes->startWatchers();
    registrar.arrivals.clear();

    ASSERT_TRUE(ip({"addr", "add", "192.168.1.77/24", "dev", "vt1"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] { return registrar.arrivals.contains(QStringLiteral("REGISTER")); }, 8000))
        << registrar.arrivals.join(u' ').toStdString();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(
        registrar.arrivals.mid(0, 4),
        QStringList(
            {QStringLiteral("knock"), QStringLiteral("knock"), QStringLiteral("knock"), QStringLiteral("REGISTER")}))
        << registrar.arrivals.join(u' ').toStdString();
}

// ---- name servers

// A name server of the test's own: answers every query "no such name" and keeps what was asked
// ("SRV _sip._udp.example.test", "A example.test").
class NameServerStub
{
public:
    explicit NameServerStub(const QString& address)
    {
        fd = BindUdp(address, 53);
        if (fd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { serve(); });
        }
    }
    ~NameServerStub()
    {
        notifier.reset();
        if (fd >= 0) {
            ::close(fd);
        }
    }

    QStringList queries;
    int fd = -1;

private:
    void serve()
    {
        unsigned char buffer[1500];
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        ssize_t n = 0;
        while ((n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length)) > 12) {
            // One question: labels, then its type.
            QStringList labels;
            ssize_t at = 12;
            while (at < n && buffer[at] != 0 && at + 1 + buffer[at] <= n) {
                labels.append(QString::fromLatin1(reinterpret_cast<const char*>(buffer + at + 1), buffer[at]));
                at += 1 + buffer[at];
            }
            if (at + 5 > n) {
                continue;
            }
            const int type = buffer[at + 1] << 8 | buffer[at + 2];
            const char* name = type == 33 ? "SRV" : type == 1 ? "A" : type == 28 ? "AAAA" : "other";
            queries.append(QString::fromLatin1(name) + u' ' + labels.join(u'.'));
            // The header and the question back, flagged as an answer with "no such name".
            QByteArray answer(reinterpret_cast<const char*>(buffer), int(at + 5));
            answer[2] = char(0x81);
            answer[3] = char(0x83);
            answer[6] = answer[7] = answer[8] = answer[9] = answer[10] = answer[11] = 0;
            ::sendto(fd, answer.constData(), size_t(answer.size()), 0, reinterpret_cast<sockaddr*>(&from), length);
            length = sizeof from;
        }
    }

    std::unique_ptr<QSocketNotifier> notifier;
};

// The host's own name server (the first of /etc/resolv.conf), made an address of this namespace
// so that a stub of the test answers there; empty when there is none to stand in for.
QString SystemNameServer()
{
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words.at(0) == "nameserver") {
            const QString address = QString::fromLatin1(words.at(1));
            in_addr binary{};
            if (inet_pton(AF_INET, words.at(1).constData(), &binary) != 1) {
                return QString();
            }
            if (!address.startsWith(QLatin1String("127."))) {
                runCommand(QStringLiteral("ip"), {"addr", "add", address + QStringLiteral("/32"), "dev", "lo"});
            }
            return address;
        }
    }
    return QString();
}

// "DNS SRV" decides whether the stack asks for SRV records of the server's domain. The stub stands
// in for the host's name server and is named in the Nameserver field too, so both cases reach it.
void NameServerCase(bool dnsSrv, std::string& skipReason)
{
    const QString nameServer = SystemNameServer();
    if (nameServer.isEmpty()) {
        skipReason = "no IPv4 name server in /etc/resolv.conf to stand in for";
        return;
    }
    NameServerStub stub(nameServer);
    ASSERT_GE(stub.fd, 0);
    EngineFixture fixture{QString()};
    fixture.engine->setBindAddress(QString());
    appSettings.account.server = QStringLiteral("example.test");
    appSettings.account.domain = QStringLiteral("example.test");
    appSettings.enableSTUN = false;
    appSettings.dnsSrv = dnsSrv;
    appSettings.dnsSrvNs = nameServer;
    fixture.start();
    // The registration fails once every lookup was answered "no such name".
    ASSERT_TRUE(SipPeers::waitUntil(
        [&] {
            const auto* last = fixture.sink.last<RegStateMessage>();
            return last != nullptr && last->code >= 300;
        },
        15000))
        << stub.queries.join(u',').toStdString();
    const QString srv = QStringLiteral("SRV _sip._udp.example.test");
    EXPECT_EQ(stub.queries.contains(srv), dnsSrv) << stub.queries.join(u',').toStdString();
    EXPECT_TRUE(stub.queries.contains(QStringLiteral("A example.test"))) << stub.queries.join(u',').toStdString();
}

// The name-server tests need a namespace of their own in the same way.
class NameServers : public AddressChanges
{
};

TEST_F(NameServers, DnsSrvOnAsksForTheServersSrvRecords)
{
    if (!inPrivateNamespace()) {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        return;
    }
    NameServerCase(true, skipReason);
    if (!skipReason.empty()) {
        GTEST_SKIP() << skipReason;
    }
}

TEST_F(NameServers, DnsSrvOffAsksForAddressesOnly)
{
    if (!inPrivateNamespace()) {
        if (!skipReason.empty()) {
            GTEST_SKIP() << skipReason;
        }
        return;
    }
    NameServerCase(false, skipReason);
    if (!skipReason.empty()) {
        GTEST_SKIP() << skipReason;
    }
}

// ---- audio devices on a headless sound server

class AudioDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SipPeers::ensureApplication();
        ASSERT_TRUE(soundServer.start(QStringLiteral("load-module module-null-sink sink_name=first "
                                                     "sink_properties=device.description=First\n")))
            << "the sound server did not start";
    }

    void TearDown() override
    {
        changes.reset();
        fixture.reset();
        soundServer.stop();
    }

    int deviceIndex(const QString& name) const
    {
        const QList<SoundDevice> devices = fixture->engine->stack()->soundDevices();
        for (int i = 0; i < devices.size(); ++i) {
            if (devices.at(i).output && devices.at(i).name == name) {
                return i;
            }
        }
        return -1;
    }

    PrivateSoundServer soundServer;
    std::unique_ptr<EngineFixture> fixture;
    std::unique_ptr<HostChanges> changes;
};

TEST_F(AudioDevices, ConfiguredSinkThatAppearsDuringACallGetsIt)
{
    fixture = std::make_unique<EngineFixture>(QString());
    // Real sound devices (the sound server's), not the files the fixture's engine plays.
    fixture->engine = std::make_unique<SipEngine>(appSettings, &fixture->host);
    fixture->host.engine = fixture->engine.get();
    fixture->engine->setBindAddress(fixture->address);
    fixture->engine->setDataDir(fixture->dataDir.path());
    appSettings.account.server.clear();
    appSettings.account.domain = QStringLiteral("example.invalid");
    fixture->start();
    // The stack names sound-server devices after their description: the sink to come is named so.
    QString firstName;
    for (const SoundDevice& d : fixture->engine->stack()->soundDevices()) {
        if (d.output && d.name.contains(QLatin1String("First"))) {
            firstName = d.name;
        }
    }
    ASSERT_FALSE(firstName.isEmpty()) << "the stack does not list the sound server's sink";
    const QString secondName = QString(firstName).replace(QLatin1String("First"), QLatin1String("Second"));
    appSettings.audioOutputDevice = secondName;
    fixture->engine->SetSoundDevices();
    ASSERT_EQ(fixture->engine->ids().audioOutputDeviceId, -2) << "not there yet: the default device";

    changes = std::make_unique<HostChanges>(*fixture->engine);
    int refreshed = 0;
    QObject::connect(changes.get(), &HostChanges::devicesRefreshed, [&] { ++refreshed; });
    changes->startWatchers();

    SipPeers::Sipp uas;
    ASSERT_TRUE(uas.start(QStringLiteral("uas_answer.xml"), QString(), {"-s", "1003"}));
    int callId = -1;
    ASSERT_EQ(fixture->engine->stack()->makeCall(
                  fixture->engine->ids().sipAccountId, QStringLiteral("<sip:1003@%1>").arg(uas.address()), callId),
              Status::Success);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return fixture->engine->stack()->callAudioActive(); }));

    QElapsedTimer sinceAdded;
    ASSERT_TRUE(runCommand(
        QStringLiteral("pactl"),
        {"load-module", "module-null-sink", "sink_name=second", "sink_properties=device.description=Second"}));
    sinceAdded.start();
    ASSERT_TRUE(SipPeers::waitUntil([&] { return refreshed > 0; }, 10000));
    // Debounced: after the sound server's last news, 1.5 s (a coarse timer may be 5 % early).
    EXPECT_GE(sinceAdded.elapsed(), 1400);
    EXPECT_EQ(refreshed, 1);
    const int second = deviceIndex(secondName);
    ASSERT_GE(second, 0) << "the new sink is listed after the refresh";
    EXPECT_EQ(fixture->engine->ids().audioOutputDeviceId, second);
    int capture = 0;
    int playback = 0;
    ASSERT_TRUE(fixture->engine->stack()->currentSoundDevices(capture, playback));
    EXPECT_EQ(playback, second) << "the call plays on the configured sink";

    // A volume change is no device change.
    ASSERT_TRUE(runCommand(QStringLiteral("pactl"), {"set-sink-volume", "first", "50%"}));
    EXPECT_FALSE(SipPeers::waitUntil([&] { return changes->timerActive(HostChanges::TIMER_DEVICES); }, 500));

    fixture->engine->stack()->hangupAll();
    uas.finish(5000);
}

// ---- sleep and session through a fake login manager on a private bus

// Plays logind's manager: hands out sleep delay locks (the read ends of pipes tell when a lock is
// let go) and names a session.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override
    {
        for (const int fd : locks) {
            ::close(fd);
        }
    }
    QList<int> locks; // read ends, one per Inhibit
    QStringList inhibits;

    // True when the newest lock is closed by everyone who held it.
    bool released() const
    {
        if (locks.isEmpty()) {
            return false;
        }
        pollfd p = {locks.last(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
    }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode)
    {
        inhibits.append(QStringList{what, who, why, mode}.join(u'|'));
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return QDBusUnixFileDescriptor();
        }
        locks.append(fds[0]);
        QDBusUnixFileDescriptor lock(fds[1]); // a copy of its own
        ::close(fds[1]);
        return lock;
    }
    QDBusObjectPath GetSessionByPID(uint pid)
    {
        Q_UNUSED(pid);
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/session/_31"));
    }

Q_SIGNALS:
    void PrepareForSleep(bool start);
};

class SleepAndSession : public ServerSuite
{
protected:
    void SetUp() override
    {
        ServerSuite::SetUp();
        ASSERT_TRUE(bus.start()) << "dbus-daemon is not installed or did not start";
        const QString address = bus.address();
        // A failed connection stays cached under its name: drop it before trying again.
        ASSERT_TRUE(SipPeers::waitUntil(
            [&] {
                if (QDBusConnection::connectToBus(address, QStringLiteral("fake-logind")).isConnected()) {
                    return true;
                }
                QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
                return false;
            },
            10000))
            << "the private bus did not start";
        fakeBus = std::make_unique<QDBusConnection>(QDBusConnection(QStringLiteral("fake-logind")));
        ASSERT_TRUE(fakeBus->registerService(QStringLiteral("org.freedesktop.login1")));
        ASSERT_TRUE(fakeBus->registerObject(QStringLiteral("/org/freedesktop/login1"),
                                            &logind,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        programBus =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("program")));
        strangerBus =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("stranger")));
        ASSERT_TRUE(programBus->isConnected());
    }

    void TearDown() override
    {
        changes.reset();
        programBus.reset();
        strangerBus.reset();
        fakeBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        bus.stop();
        ServerSuite::TearDown();
    }

    void startChanges()
    {
        changes = std::make_unique<HostChanges>(*fixture->engine);
        changes->startLogind(std::make_unique<LogindWatcher>(*programBus));
        ASSERT_TRUE(changes->logind()->active());
        ASSERT_TRUE(SipPeers::waitUntil([&] { return changes->logind()->holdsInhibitor(); }));
    }

    static void sendSignal(QDBusConnection& from,
                           const QString& path,
                           const QString& interface,
                           const QString& name,
                           const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(arguments);
        from.send(message);
    }

    PrivateSessionBus bus;
    FakeLogind logind;
    std::unique_ptr<QDBusConnection> fakeBus;
    std::unique_ptr<QDBusConnection> programBus;
    std::unique_ptr<QDBusConnection> strangerBus;
    std::unique_ptr<HostChanges> changes;
};

TEST_F(SleepAndSession, UnregistersBeforeSleepAndRegistersAfter)
{
    ASSERT_TRUE(fixture->startRegistered());
    ASSERT_TRUE(server->registered(QStringLiteral("1001")));
    startChanges();
    EXPECT_EQ(logind.inhibits, QStringList{"sleep|Velmarodin|Unregistering from the SIP server|delay"});

    bool registeredWhenStopped = true;
    bool lockHeldWhenStopped = false;
    QObject::connect(changes.get(), &HostChanges::stackStoppedForSleep, [&] {
        registeredWhenStopped = server->registered(QStringLiteral("1001"));
        lockHeldWhenStopped = !logind.released();
    });
    Q_EMIT logind.PrepareForSleep(true);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return logind.released(); }, 10000)) << "the delay lock was kept";
    EXPECT_FALSE(sipReady);
    EXPECT_FALSE(registeredWhenStopped) << "unregistered before the machine may sleep";
    EXPECT_TRUE(lockHeldWhenStopped) << "the lock held until the stop was done";

    Q_EMIT logind.PrepareForSleep(false);
    ASSERT_TRUE(SipPeers::waitUntil([&] { return sipReady && server->registered(QStringLiteral("1001")); }, 10000));
    EXPECT_TRUE(SipPeers::waitUntil([&] { return changes->logind()->holdsInhibitor(); }));
    EXPECT_EQ(logind.inhibits.size(), 2) << "a new lock for the next sleep";
}

TEST_F(SleepAndSession, SleepSignalOfAnotherSenderIsIgnored)
{
    ASSERT_TRUE(fixture->startRegistered());
    startChanges();
    int stopped = 0;
    QObject::connect(changes.get(), &HostChanges::stackStoppedForSleep, [&] { ++stopped; });
    sendSignal(*strangerBus,
               QStringLiteral("/org/freedesktop/login1"),
               QStringLiteral("org.freedesktop.login1.Manager"),
               QStringLiteral("PrepareForSleep"),
               {true});
    // The owner's own signal afterwards shows that the stranger's was delivered first and dropped.
    sendSignal(*fakeBus,
               QStringLiteral("/org/freedesktop/login1/session/_31"),
               QStringLiteral("org.freedesktop.DBus.Properties"),
               QStringLiteral("PropertiesChanged"),
               {QStringLiteral("org.freedesktop.login1.Session"), QVariantMap{{"Active", true}}, QStringList()});
    ASSERT_TRUE(SipPeers::waitUntil([&] { return changes->timerActive(HostChanges::TIMER_DEVICES); }));
    EXPECT_EQ(stopped, 0);
    EXPECT_TRUE(sipReady);
}

} // namespace

#include "HostChangesTest.moc"
