/*
 * Publishes the user's own presence, follows buddies and registration, exchanges text messages and
 * gathers the inputs of the status line. The lower-case on... methods take events from the stack,
 * filter them and post a message; the window thread later runs the matching On... method or a host
 * method. The first 200 registration result sets presenceSubscribed, without which subscribing
 * does nothing, and PresenceUnsubscribeAll clears it. Buddies are found again by the key that
 * NumberToSipUri builds in raw mode.
 */
#include "engine/BuddyPresence.h"
#include "engine/MainMessage.h"
#include "engine/MessageSummary.h"
#include "engine/RemoteIdentity.h"
#include "engine/SipEngine.h"
#include "engine/SipUri.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/StackState.h"
#include "foundation/StatusText.h"

namespace {

QString translated(const char* text)
{
    return LookupTranslation(QString::fromLatin1(text));
}

} // namespace

// ---- presence and the status line

void SipEngine::PublishStatus(bool online, bool skipRefresh)
{
    if (!sipReady || !m_stack) {
        return;
    }
    // The DND setting counts only while denyIncoming is "button"; in other modes it has no
    // influence on the published state.
    const bool dnd = m_settings.denyIncoming == QLatin1String("button") && m_settings.DND;
    const PublishDecision decision = DecidePublish(presenceState, online, dnd);
    // State 1 is sent as Away, 2 as Busy and other values as no activity. presenceState changes
    // only here, so the next DecidePublish call compares against the last state sent.
    if (decision.publish) {
        const BuddyActivity activity = decision.state == 1   ? BuddyActivity::Away
                                       : decision.state == 2 ? BuddyActivity::Busy
                                                             : BuddyActivity::None;
        (void)m_stack->setOnlineStatus(activity, decision.note);
        presenceState = decision.state;
    }
    // statusDecision reads presenceState, so the refresh has to follow the assignment above.
    if (!skipRefresh) {
        m_host->ShowStatus(QString(), IconNeutral, false);
    }
}

// Searches the stack's buddies for an exact key match and returns the id, or -1 when there is none
// or no stack.
int SipEngine::findBuddy(const QString& key) const
{
    if (!m_stack) {
        return -1;
    }
    int examined = 0;
    for (int id : m_stack->buddies()) {
        // At most MaxBuddies entries are examined; those whose info cannot be read count as well.
        if (++examined > SipStack::MaxBuddies) {
            break;
        }
        StackBuddyInfo info;
        if (m_stack->buddyInfo(id, info) == Status::Success && info.key == key) {
            return id;
        }
    }
    return -1;
}

void SipEngine::PresenceSubscribe(const QString& number)
{
    if (!presenceSubscribed || !sipReady || !m_stack) {
        return;
    }
    // Raw mode skips number cleaning and the dial plan, so subscribing and unsubscribing get the
    // same key from the same number. With account domain "pbx", "101" becomes "<sip:101@pbx>".
    const QString key = NumberToSipUri(addressing(), number, nullptr, true);
    const int existing = findBuddy(key);
    // One buddy serves all users of a key. A repeated request reports its present state instead of
    // adding a second one.
    if (existing >= 0) {
        OnBuddyState(existing);
        return;
    }
    Status status = Status::Success;
    // The limit counts UTF-8 bytes, not characters: an umlaut takes two.
    if (key.toUtf8().size() > 900) {
        status = Status::UriTooLong;
    } else {
        status = m_stack->verifySipUrl(key);
    }
    if (status == Status::Success) {
        int accountId = -1;
        QString stackUri;
        // The stack gets stackUri, which may carry a transport parameter, while the buddy is
        // stored under the plain key. A changed transport therefore does not alter the key
        // findBuddy looks for. Without a usable account the method ends with no balloon.
        if (!PickAccountForUri(addressing(), key, accountId, &stackUri)) {
            return;
        }
        int buddyId = -1;
        status = m_stack->addBuddy(stackUri, key, true, buddyId);
    }
    // An overlong key, a URL the stack rejects and a failed addBuddy all end here.
    if (status != Status::Success) {
        m_host->ShowBalloon(
            QStringLiteral("%1\r\n%2").arg(translated("Presence Subscription"), number), StatusText(int(status)), 1);
    }
}

void SipEngine::PresenceUnsubscribe(const QString& number)
{
    if (!presenceSubscribed || !sipReady || !m_stack) {
        return;
    }
    const QString key = NumberToSipUri(addressing(), number, nullptr, true);
    const int id = findBuddy(key);
    // Several entries can share one buddy, so it stays as long as the host reports the key in use.
    if (id < 0 || m_host->isPresenceKeyInUse(key)) {
        return;
    }
    (void)m_stack->deleteBuddy(id);
}

void SipEngine::PresenceUnsubscribeAll()
{
    if (!presenceSubscribed) {
        return;
    }
    // The host's presence and the flag are reset even when the stack is gone, so the next 200
    // registration subscribes afresh.
    if (sipReady && m_stack) {
        for (int id : m_stack->buddies()) {
            (void)m_stack->deleteBuddy(id);
        }
    }
    m_host->ResetPresence();
    presenceSubscribed = false;
}

// Collects settings, engine state and the caller's window state into one StatusInputs and leaves
// the decision to DecideStatus. It changes nothing itself.
StatusOutcome SipEngine::statusDecision(const QString& text,
                                        int icon,
                                        bool registrationResult,
                                        bool windowOnScreen,
                                        bool missedCallsPending,
                                        int currentTrayIcon) const
{
    StatusInputs in;
    in.text = text;
    in.icon = icon;
    in.registrationResult = registrationResult;
    in.stackRunning = sipReady && m_stack;
    in.callsCount = m_host->CallsCount();
    // Order matters: stackRunning guards the use of m_stack, and accountInfo is asked only for an
    // account the stack calls valid. Otherwise in.account keeps its default.
    in.accountValid = in.stackRunning && m_stack->accountValid(m_ids.sipAccountId);
    if (in.accountValid) {
        in.account = m_stack->accountInfo(m_ids.sipAccountId);
    }
    in.enableLocalAccount = m_settings.enableLocalAccount;
    in.accountId = m_settings.accountId;
    in.presenceState = presenceState;
    in.accountTransport = m_settings.account.transport;
    in.tlsTransport = m_ids.transportTls != -1;
    in.forwarding = m_settings.forwarding;
    in.FWD = m_settings.FWD;
    in.singleMode = m_settings.singleMode;
    in.AC = m_settings.AC;
    in.autoAnswer = m_settings.autoAnswer;
    in.AA = m_settings.AA;
    in.windowOnScreen = windowOnScreen;
    in.missedCallsPending = missedCallsPending;
    in.currentTrayIcon = currentTrayIcon;
    return DecideStatus(in);
}

// ---- message handlers (window thread, after the stack callback returned)

int SipEngine::OnRegStarted()
{
    // While calls exist, "Connecting..." must not replace the status shown for them.
    if (m_host->CallsCount() == 0) {
        m_host->ShowStatus(QStringLiteral("%1...").arg(translated("Connecting")), IconNeutral, false);
    }
    return 1;
}

int SipEngine::OnRegState(int code, const QString& text)
{
    if (code == 200) {
        // Later 200 results find the flag set and do not subscribe again. It is set before the
        // host is called because PresenceSubscribe returns at once without it.
        if (!presenceSubscribed) {
            presenceSubscribed = true;
            m_host->subscribeAllPresence();
        }
        // A directory address with a placeholder is fetched on each 200 result, not just the
        // first.
        if (m_settings.usersDirectory.contains(QLatin1String("%s")) || m_settings.usersDirectory.contains(u'{')) {
            m_host->UsersDirectoryGet(false);
        }
    }
    m_host->ShowStatus(text, IconNeutral, true);
    return 0;
}

int SipEngine::OnMWIInfo(bool waiting)
{
    return waiting ? 1 : 0;
}

int SipEngine::OnBuddyState(int buddyId)
{
    // The message is handled after the stack callback has returned, so the buddy may have been
    // deleted or the stack stopped meanwhile.
    if (!presenceSubscribed || !sipReady || !m_stack || !m_stack->buddyValid(buddyId)) {
        return 0;
    }
    StackBuddyInfo info;
    if (m_stack->buddyInfo(buddyId, info) != Status::Success) {
        return 0;
    }
    // The marker joins the queue code and the user name: "*45" and "101" give "*45101". Without a
    // queue code it is empty.
    const QString marker =
        m_settings.queuesCode.isEmpty() ? QString() : m_settings.queuesCode + m_settings.account.username;
    const BuddyPresence presence = DecideBuddyPresence(info, marker);
    // Only the two explicit results touch the login state; for other buddies it stays as it was.
    if (presence.queue == BuddyPresence::QueueLoggedIn) {
        queueLoggedIn = true;
        m_host->setQueueLoggedIn(true);
    } else if (presence.queue == BuddyPresence::QueueLoggedOut) {
        queueLoggedIn = false;
        m_host->setQueueLoggedIn(false);
    }
    m_host->PresenceReceived(info.key, presence.image, presence.ringing, presence.text);
    return 0;
}

Status SipEngine::sendMessage(const QString& to, const QString& body)
{
    if (!sipReady || !m_stack) {
        return Status::NotInitialized;
    }
    int accountId = -1;
    QString stackUri;
    // Picks the sending account and fills stackUri with the full address, including a transport
    // parameter where the account needs one.
    if (!PickAccountForUri(addressing(), to, accountId, &stackUri)) {
        return Status::AuthAccountNotFound;
    }
    return m_stack->sendMessage(accountId, stackUri, body);
}

// ---- stack events (inside iterate): copy and post

void SipEngine::onRegStarted(int accountId, bool renew)
{
    Q_UNUSED(accountId);
    // Only a registration being started or renewed is announced; with renew false no
    // "Connecting..." appears.
    if (renew) {
        postMainMessage(RegStartedMessage{});
    }
}

void SipEngine::onRegState(int accountId, int code, const QString& registrarError)
{
    Q_UNUSED(accountId);
    RegStateMessage message;
    message.code = code;
    // Error text is kept only for codes from 400 up. A 403 with "Forbidden" shows that text, while
    // a 200 reaches OnRegState with a null string.
    if (code >= 400 && !registrarError.isNull()) {
        message.registrarError = registrarError;
    }
    postMainMessage(std::move(message));
}

void SipEngine::onBuddyState(int buddyId)
{
    // Only the id is posted; OnBuddyState reads the buddy's info when it runs and so sees the
    // state of that moment.
    postMainMessage(BuddyStateMessage{buddyId});
}

void SipEngine::onPager(const IncomingMessage& in)
{
    // The stack hands over the whole Content-Type; a charset parameter does not make it another type.
    const QString mediaType = in.mimeType.section(u';', 0, 0).trimmed();
    // Other media types are dropped without notice, as is everything when messaging is disabled.
    if (mediaType.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) != 0 || m_settings.disableMessaging) {
        return;
    }
    // An identity asserted by any host that reaches us directly proves nothing.
    const bool ownServer = trustedIdentitySource(in.sourceHost);
    const QString identity = ownServer ? ReadAssertedIdentity(in.assertedIdentity, QString()) : QString();
    postMainMessage(PagerMessage{MessagePeerAddress(in.from, identity), in.body.trimmed(), ownServer});
}

void SipEngine::onPagerStatus(
    const QString& to, int code, const QString& reason, const QString& assertedIdentity, const QString& sourceHost)
{
    // Delivery with 200 is not reported; other codes go to the host with their reason.
    if (code == 200) {
        return;
    }
    // As in onPager, an asserted identity is read only if trustedIdentitySource accepts the host;
    // otherwise it stays empty.
    const bool ownServer = trustedIdentitySource(sourceHost);
    const QString identity = ownServer ? ReadAssertedIdentity(assertedIdentity, QString()) : QString();
    postMainMessage(PagerStatusMessage{MessagePeerAddress(to, identity), reason.trimmed(), code, ownServer});
}

void SipEngine::onMwiInfo(int accountId, const QString& contentType, const QByteArray& body)
{
    Q_UNUSED(accountId);
    // A body that is no message summary is dropped, so it cannot change the voicemail indicator.
    if (!IsMessageSummary(contentType, body)) {
        return;
    }
    postMainMessage(MwiInfoMessage{MessagesWaiting(body)});
}
