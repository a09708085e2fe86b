#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <numbers>

#include "engine/CallServices.h"
#include "engine/CallUserData.h"
#include "engine/SipUri.h"
#include "engine/StackDtmf.h"
#include "engine/Tones.h"
#include "engine/WavFile.h"
#include "sip/EngineFixture.h"

// An engine for call tests: its microphone plays a steady tone, the program's sounds lie in its
// program folder, and the call messages it posts are kept. With a server, it registers as 1001
// there; without, it calls peers by their addresses through its local account.
class CallFixture
{
public:
    static constexpr int MicHz = 1800;

    explicit CallFixture(bool withServer)
    {
        SipPeers::ensureApplication();
        if (withServer) {
            serverUp = kamailio.start();
        }
        engine = std::make_unique<EngineFixture>(withServer ? kamailio.address() : QString());
        if (!withServer) {
            appSettings.account.server.clear();
            appSettings.account.domain = QStringLiteral("example.invalid");
            appSettings.enableLocalAccount = true;
        }
        appSettings.autoHangUpTime = 0;
        appSettings.autoRecording = false;
        appSettings.localDTMF = false;
        appSettings.DTMFMethod = 0;
        appSettings.callWaiting = true;
        appSettings.maxConcurrentCalls = 0;
        appSettings.denyIncoming = QStringLiteral("button");
        appSettings.DND = false;
        appSettings.autoAnswer = QStringLiteral("button");
        appSettings.AA = false;
        appSettings.forwarding = QStringLiteral("button");
        appSettings.FWD = false;
        appSettings.forwardingNumber.clear();
        appSettings.cmdIncomingCall.clear();
        appSettings.recordingPath = media.path() + QStringLiteral("/recordings");
        appSettings.recordingFormat = QStringLiteral("wav");
        appSettings.exeDir = media.path();
        appSettings.resourceDir = media.path(); // the sounds the tone player loads
        appSettings.singleMode = false;
        appSettings.AC = false;
        appSettings.volumeRing = 100;
        // The microphone: a steady tone, so the peers can tell it from their own.
        std::vector<qint16> tone(8000 * 2);
        for (size_t i = 0; i < tone.size(); ++i) {
            tone[i] = qint16(8000 * std::sin(2 * std::numbers::pi * MicHz * double(i) / 8000));
        }
        WriteWavFile(media.path() + QStringLiteral("/mic.wav"), tone, 8000, 1);
        WriteProgramSounds(media.path());
        engine->engine->setUseFiles(media.path() + QStringLiteral("/mic.wav"), QString());
        engine->host.onIncoming = [this](int callId) {
            if (onIncoming) {
                onIncoming(callId);
            }
        };
    }

    SipEngine& sipEngine() const
    {
        return *engine->engine;
    }
    SipStack& stack() const
    {
        return *engine->engine->stack();
    }
    RecordingHost& host() const
    {
        return engine->host;
    }
    SipPeers::MessageSink& sink() const
    {
        return engine->sink;
    }

    // Starts; registered when there is a server.
    bool start()
    {
        if (!kamailio.address().isEmpty()) {
            return serverUp && engine->startRegistered();
        }
        engine->start();
        return sipReady;
    }

    // The call messages of a kind, for one call id (-1: any).
    template <class Message = CallStateMessage> QList<Message> calls(int callId = -1) const
    {
        QList<Message> result;
        for (const Message& call : sink().all<Message>()) {
            if (callId == -1 || call.info.id == callId) {
                result.append(call);
            }
        }
        return result;
    }
    QList<CallState> states(int callId) const
    {
        QList<CallState> result;
        for (const auto& m : calls(callId)) {
            result.append(m.info.state);
        }
        return result;
    }
    bool waitState(int callId, CallState state, int timeoutMs = 5000) const
    {
        return SipPeers::waitUntil([&] { return states(callId).contains(state); }, timeoutMs);
    }
    bool waitMedia(int callId, MediaStatus media, int timeoutMs = 5000) const
    {
        return SipPeers::waitUntil(
            [&] {
                const auto m = calls<CallMediaStateMessage>(callId);
                return !m.isEmpty() && m.last().info.mediaStatus == media;
            },
            timeoutMs);
    }
    // Places a call through the account that the engine picks for the address.
    int call(const QString& uri) const
    {
        int accountId = -1;
        QString stackUri;
        if (!PickAccountForUri(sipEngine().addressing(), uri, accountId, &stackUri)) {
            return -1;
        }
        int callId = -1;
        return stack().makeCall(accountId, stackUri, callId) == Status::Success ? callId : -1;
    }
    // Starts the baresip peer and calls it by its address: the call id once media flows, -1 (and a
    // failure) otherwise.
    int callBaresip(SipPeers::Baresip& peer, const SipPeers::Baresip::Options& options) const
    {
        if (!peer.start(options)) {
            ADD_FAILURE() << "baresip did not start: " << peer.log().toStdString();
            return -1;
        }
        const int callId = call(peer.uri());
        if (callId < 0 || !peer.waitEvent(QStringLiteral("CALL_ESTABLISHED"))
            || !waitMedia(callId, MediaStatus::Active)) {
            ADD_FAILURE() << "no call to baresip: " << peer.log().toStdString();
            return -1;
        }
        return callId;
    }
    QString serverUri(const QString& user) const
    {
        return QStringLiteral("<sip:%1@%2>").arg(user, kamailio.address());
    }
    static void pause(int ms)
    {
        SipPeers::waitUntil([] { return false; }, ms);
    }

    SipPeers::Kamailio kamailio;
    bool serverUp = false;
    QTemporaryDir media;
    std::unique_ptr<EngineFixture> engine;
    std::function<void(int callId)> onIncoming;
};
