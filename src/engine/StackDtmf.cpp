/*
 * Turns digits into tones or signalling on the engine's stack. SendDtmfString passes this object
 * as the DtmfMedia to the free function of the same name, which can call back into the small
 * overrides; those that play tones or send INFO end in StartToneDigits or SendDtmfByInfo. Tones
 * are written to a WAV file first and then given to a stack player, and repeating timers look
 * later whether playback has ended. Call id -1 stands for the local tone. When the stack stops,
 * stackStopped has to drop the player and call ids, which mean nothing to the next stack.
 */
#include "engine/StackDtmf.h"

#include <QDateTime>
#include <QDir>

#include "engine/CallUserData.h"
#include "engine/DtmfInfo.h"
#include "engine/MainMessage.h"
#include "engine/PostDial.h"
#include "engine/SipEngine.h"
#include "engine/ToneGenerator.h"
#include "engine/Tones.h"
#include "engine/WavFile.h"
#include "foundation/AppSettings.h"
#include "foundation/StackState.h"

namespace {

// How often the end of a local tone is looked for, not its length: a tone still playing at 5000 ms
// is left alone until the tick at 10000 ms.
constexpr int LocalToneMs = 5000;
constexpr int ToneCleanupMs = 800;
// Samples per second, given to both the tone synthesis and the WAV writer; the two must agree, or
// the pitch and with it the digit changes.
constexpr int ToneRate = 8000;
constexpr float LocalToneLevel = 0.4f;

} // namespace

StackDtmf::StackDtmf(SipEngine& engine)
    : m_engine(engine)
{
    // Neither timer starts here. Both repeat, so a handler that finds a tone still playing just
    // returns and is called again.
    m_localToneTimer.setInterval(LocalToneMs);
    m_toneCleanupTimer.setInterval(ToneCleanupMs);
    connect(&m_localToneTimer, &QTimer::timeout, this, [this] { OnLocalToneTimer(); });
    connect(&m_toneCleanupTimer, &QTimer::timeout, this, [this] { OnToneCleanupTimer(); });
}

StackDtmf::~StackDtmf() = default;

bool StackDtmf::running() const
{
    return sipReady && m_engine.stack() != nullptr;
}

// A call held by the peer still counts as active media; a missing stack or a failed query counts
// as not active.
bool StackDtmf::callMediaActive(int callId)
{
    SipStack* stack = m_engine.stack();
    CallInfo info;
    return stack != nullptr && stack->callInfo(callId, info) == Status::Success
           && (info.mediaStatus == MediaStatus::Active || info.mediaStatus == MediaStatus::RemoteHold);
}

bool StackDtmf::sendRfc2833(int callId, const QByteArray& digits)
{
    SipStack* stack = m_engine.stack();
    return stack != nullptr && stack->sendDtmf(callId, digits) == Status::Success;
}

bool StackDtmf::playInBand(int callId, const QByteArray& digits)
{
    return StartToneDigits(callId, digits);
}

void StackDtmf::sendInfo(int callId, const QByteArray& digits)
{
    SendDtmfByInfo(callId, digits);
}

void StackDtmf::selectOutputDevice()
{
    m_engine.SelectPlaybackDevice(m_engine.ids().audioOutputDeviceId, false);
}

bool StackDtmf::playLocal(const QByteArray& digits)
{
    return StartToneDigits(-1, digits);
}

void StackDtmf::SendDtmfString(const QByteArray& digits, int callId)
{
    ::SendDtmfString(*this, m_engine.settings(), digits, callId);
}

// Returns the file's path, or an empty string when the digits give no samples or the file cannot
// be written. All tags share the counter, which wraps at 16, so a name comes back after 16
// requests at the earliest.
QString StackDtmf::writeDigits(const QString& tag, const QByteArray& digits, int volume)
{
    const QString folder = QDir(m_engine.dataDir()).filePath(QStringLiteral("tones"));
    QDir().mkpath(folder);
    // A file per request: the previous one may still be open in a player.
    const QString path = QDir(folder).filePath(QStringLiteral("%1-%2.wav").arg(tag).arg(++m_files % 16));
    const std::vector<qint16> samples = DtmfToneSamples(digits, ToneRate, volume);
    if (samples.empty() || !WriteWavFile(path, samples, ToneRate, 1)) {
        return QString();
    }
    return path;
}

// A local request gives true even when nothing is heard, because localDTMF is off or the file
// failed; false there means that the stack is not running. For a call, false also covers a missing
// record, inactive media on first use, a failed file and a refused player.
bool StackDtmf::StartToneDigits(int callId, const QByteArray& digits)
{
    SipStack* stack = m_engine.stack();
    if (!running() || stack == nullptr) {
        return false;
    }
    if (callId == -1) {
        m_localGenerator = true;
        // Without localDTMF the local generator stays silent.
        if (m_engine.settings().localDTMF) {
            const QString file =
                writeDigits(QStringLiteral("local"), digits, LocalToneVolume(m_engine.settings().volumeRing));
            if (!file.isEmpty()) {
                // New digits cut off local ones still playing; without this the old player's id
                // would be overwritten and nothing here could end it.
                if (m_localPlayer != -1) {
                    stack->destroyPlayer(m_localPlayer);
                }
                m_localPlayer = stack->createPlayer(file, false, -2, LocalToneLevel);
            }
        }
        // Started even without sound, so that a later tick resets m_localGenerator.
        m_localToneTimer.start();
        return true;
    }
    const std::shared_ptr<CallUserData> record = m_engine.callRecord(callId);
    if (!record) {
        return false;
    }
    // Media is checked just for the first digits; the generator then stays with the record until
    // ReleaseToneGenerator deletes it.
    if (record->toneGenerator == nullptr) {
        if (!callMediaActive(callId)) {
            return false;
        }
        record->toneGenerator = new ToneGenerator{callId};
    }
    const QString file = writeDigits(QStringLiteral("call%1").arg(callId), digits, kToneDefaultVolume);
    if (file.isEmpty()) {
        return false;
    }
    // The microphone is silent while the digits play, so they reach the peer clean.
    m_engine.setTransmitLevel(0.0f);
    if (!m_toneGenerators.contains(callId)) {
        m_toneGenerators.append(callId);
    }
    // Starting a running timer begins its interval again: digits at 0 ms and at 500 ms put the
    // next look at 1300 ms.
    m_toneCleanupTimer.start();
    return stack->playIntoCall(callId, file) == Status::Success;
}

// Ends a tone without waiting for its timer. For a call the cleanup timer is left running: its
// next tick finds the list shorter and, once it is empty, restores the microphone level.
void StackDtmf::ReleaseToneGenerator(int callId)
{
    SipStack* stack = m_engine.stack();
    if (callId == -1) {
        if (m_localGenerator && m_localPlayer != -1 && stack != nullptr) {
            stack->destroyPlayer(m_localPlayer);
        }
        m_localPlayer = -1;
        m_localGenerator = false;
        return;
    }
    if (stack == nullptr || !stack->callValid(callId)) {
        m_toneGenerators.removeAll(callId);
        return;
    }
    const auto record = std::static_pointer_cast<CallUserData>(stack->callUserData(callId));
    if (!record) {
        return;
    }
    ToneGenerator* generator = record->toneGenerator;
    // Cleared before the delete, so the record does not point to a freed generator.
    record->toneGenerator = nullptr;
    m_toneGenerators.removeAll(callId);
    if (generator != nullptr) {
        stack->stopCallPlayer(callId);
        delete generator;
    }
}

// Drops the calls whose player has finished. The transmit level is not set per call, so it comes
// back only when the list is empty: with calls 3 and 5 listed and 5 still playing, 3 leaves and
// the silence goes on.
void StackDtmf::OnToneCleanupTimer()
{
    SipStack* stack = m_engine.stack();
    for (auto it = m_toneGenerators.begin(); it != m_toneGenerators.end();) {
        if (stack == nullptr || !stack->callPlayerPlaying(*it)) {
            it = m_toneGenerators.erase(it);
        } else {
            ++it;
        }
    }
    if (!m_toneGenerators.isEmpty()) {
        return;
    }
    m_toneCleanupTimer.stop();
    // The levels are applied again, which ends the microphone's silence: through the main window,
    // or at once when there is none.
    if (!postMainMessage(UpdateLevelsMessage{})) {
        m_engine.OnUpdateVolume();
    }
}

void StackDtmf::OnLocalToneTimer()
{
    SipStack* stack = m_engine.stack();
    if (m_localGenerator && stack != nullptr && m_localPlayer != -1 && stack->playerPlaying(m_localPlayer)) {
        return;
    }
    m_localToneTimer.stop();
    if (m_localGenerator && stack != nullptr && m_localPlayer != -1) {
        stack->destroyPlayer(m_localPlayer);
    }
    m_localPlayer = -1;
    m_localGenerator = false;
}

void StackDtmf::SendDtmfByInfo(int callId, const QByteArray& digits)
{
    SipStack* stack = m_engine.stack();
    if (!running() || stack == nullptr) {
        return;
    }
    if (callId == -1) {
        stack->log(QStringLiteral("global"), QStringLiteral("No current call"));
        return;
    }
    for (const char digit : digits) {
        if (stack->sendInfo(callId, QString::fromLatin1(kDtmfRelayType), DtmfInfoBody(digit)) != Status::Success) {
            break;
        }
    }
}

void StackDtmf::startPostDialTimer(int callId)
{
    // The entry is made on first use and reused for the same id. The lambda holds the id by value,
    // so the tick finds its own call.
    auto& timer = m_postDial[callId];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        connect(timer.get(), &QTimer::timeout, this, [this, callId] { OnPostDialTimer(callId); });
    }
    timer->start(kPostDialFirstDelayMs);
}

// Sends at most one group per tick. The timer is single-shot and is started again only at the end,
// so a call that has ended or has no record breaks the chain.
void StackDtmf::OnPostDialTimer(int callId)
{
    if (auto it = m_postDial.find(callId); it != m_postDial.end()) {
        it->second->stop();
    }
    SipStack* stack = m_engine.stack();
    CallInfo info;
    if (!running() || stack == nullptr || stack->callInfo(callId, info) != Status::Success
        || info.state == CallState::Disconnected) {
        return;
    }
    const auto record = std::static_pointer_cast<CallUserData>(stack->callUserData(callId));
    if (!record) {
        return;
    }
    const PostDialStep step = TakePostDialGroup(record->postDialDigits);
    // Stored on the record before sending, so the next tick continues after this group.
    record->postDialDigits = step.rest;
    if (!step.group.isEmpty()) {
        SendDtmfString(step.group.toLatin1(), callId);
    }
    if (step.more) {
        auto& timer = m_postDial[callId];
        if (timer) {
            timer->start(step.nextDelayMs);
        }
    }
}

bool StackDtmf::postDialTimerActive(int callId) const
{
    const auto it = m_postDial.find(callId);
    return it != m_postDial.end() && it->second->isActive();
}

int StackDtmf::postDialInterval(int callId) const
{
    const auto it = m_postDial.find(callId);
    return it != m_postDial.end() ? it->second->interval() : 0;
}

// The local player is not destroyed through the stack; forgetting its id keeps it from being
// handed to a later stack. Clearing the map deletes the post-dial timers and so their pending
// ticks.
void StackDtmf::stackStopped()
{
    m_localToneTimer.stop();
    m_toneCleanupTimer.stop();
    m_toneGenerators.clear();
    m_postDial.clear();
    m_localPlayer = -1; // gone with the stack
    m_localGenerator = false;
}

bool StackDtmf::localToneActive() const
{
    return m_localGenerator;
}

int StackDtmf::tonesWaitingForCleanup() const
{
    return int(m_toneGenerators.size());
}
