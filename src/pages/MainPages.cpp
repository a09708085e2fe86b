/*
 * Connects the dialer, calls and contacts pages to the main window, the SIP engine and the users
 * directory. Requests from the pages arrive through the PageHost methods and go on to the main
 * window or its engine, while the hooks carry the window's requests back to the dialer. The
 * directory load runs in a cycle: a request is sent, its answer returns as an event to this
 * object, and the outcome may arm a timer for the next load. The main window and the pages are
 * tested before use, since either side can be gone first.
 */
#include "pages/MainPages.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include "engine/CallServices.h"
#include "engine/CallUserData.h"
#include "engine/HttpRequest.h"
#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "engine/SipUri.h"
#include "engine/StackDtmf.h"
#include "engine/UrlTemplates.h"
#include "engine/stack/SipStack.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "foundation/MicrophoneLevel.h"
#include "foundation/Shortcut.h"
#include "pages/CallsPage.h"
#include "pages/ContactsPage.h"
#include "pages/Dialer.h"
#include "phonebook/Calls.h"
#include "phonebook/Contact.h"
#include "phonebook/Contacts.h"
#include "phonebook/UsersDirectory.h"
#include "platform/audio/SourceVolume.h"
#include "platform/ini/ProfileIni.h"
#include "windows/CmainDlg.h"
#include "windows/ConversationRules.h"
#include "windows/MessagesDlg.h"
#include "windows/WindowTimers.h"

namespace {

// Loops over calls probe the ids 0 to 3 and let the stack say which are in use.
constexpr int kMaxCalls = 4;
constexpr int kBalloonInfo = 1;

} // namespace

// The call history and the directory are created before the pages because CallsPage takes a
// reference to the history. The pages receive this object as their host while it is still being
// constructed.
MainPages::MainPages(CmainDlg& mainDlg, Contacts& contacts, ProfileIni& ini)
    : m_mainDlg(&mainDlg)
    , m_contacts(contacts)
    , m_calls(std::make_unique<Calls>(ini, &appSettings.account))
    , m_directory(std::make_unique<UsersDirectory>(contacts))
{
    m_dialer = new Dialer(*this, ini);
    m_callsPage = new CallsPage(*this, *m_calls, &m_contacts);
    m_contactsPage = new ContactsPage(*this, m_contacts);
    m_callsPage->setAddContact([this](const QString& name, const QString& number) {
        if (m_contactsPage) {
            m_contactsPage->openEditor(name, number);
        }
    });
    m_directoryTimer = new QTimer(this);
    m_directoryTimer->setSingleShot(true);
    // The timer is single shot, so a further refresh depends on the answer to this one arming it
    // again.
    connect(m_directoryTimer, &QTimer::timeout, this, [this] { UsersDirectoryGet(true); });

    UsersDirectory::Hooks directoryHooks;
    directoryHooks.expandTemplateUrl = [](const QString& url) { return ExpandTemplateUrl(appSettings, url); };
    directoryHooks.translate = [](const QString& text) { return LookupTranslation(text); };
    // Directory results reach the shortcut buttons here; byNumber becomes rawMatch, which selects
    // comparison with the stored number instead of the SIP URI.
    directoryHooks.updateShortcutState = [this](const QString& number, int image, bool ringing, bool byNumber) {
        if (m_dialer) {
            m_dialer->UpdateShortcutState(number, image, ringing, byNumber);
        }
    };
    m_directory->setHooks(std::move(directoryHooks));

    m_dialer->setNumberToSipUri([this](const QString& number) {
        // Without a main window there is no addressing to apply, so the number is returned
        // unchanged.
        return m_mainDlg ? NumberToSipUri(m_mainDlg->engine().addressing(), number) : number;
    });
    connect(&mainDlg, &CmainDlg::voicemailIndicatorChanged, m_dialer, &Dialer::ShowVoicemailIndicator);
    // One history: the calls the windows add show on the page at once.
    mainDlg.setCallHistory(m_calls.get());
    mainDlg.setPages(m_dialer, m_callsPage, m_contactsPage);
}

MainPages::~MainPages()
{
    if (m_mainDlg) {
        // The window holds a plain pointer to m_calls, which is destroyed with this object, so it
        // is withdrawn first.
        m_mainDlg->setCallHistory(nullptr);
    }
    // The pages belong to the main window; those still there go before the data they show.
    delete m_dialer.data();
    delete m_callsPage.data();
    delete m_contactsPage.data();
}

Dialer* MainPages::dialer() const
{
    return m_dialer;
}

CallsPage* MainPages::callsPage() const
{
    return m_callsPage;
}

ContactsPage* MainPages::contactsPage() const
{
    return m_contactsPage;
}

Calls& MainPages::calls()
{
    return *m_calls;
}

UsersDirectory& MainPages::usersDirectory()
{
    return *m_directory;
}

// Each hook looks at m_dialer when it runs, not when it is installed, so a deleted dialer turns
// actions into no-ops and queries into false. The hooks capture this object and must not be run
// after it is destroyed.
void MainPages::addKeypadHooks(CmainDlg::PageHooks& hooks)
{
    hooks.setMicrophoneMute = [this](bool mute) {
        if (m_dialer) {
            m_dialer->SetMicrophoneMute(mute);
        }
    };
    hooks.toggleMicrophoneMute = [this] {
        if (m_dialer) {
            // The state is read at the moment of the toggle, so changes made on the page itself
            // are taken into account.
            m_dialer->SetMicrophoneMute(!m_dialer->microphoneMuted);
        }
    };
    hooks.setSpeakerMute = [this](bool mute) {
        if (m_dialer) {
            m_dialer->SetSpeakerMute(mute);
        }
    };
    hooks.toggleSpeakerMute = [this] {
        if (m_dialer) {
            m_dialer->SetSpeakerMute(!m_dialer->speakerMuted);
        }
    };
    hooks.stepMicrophoneLevel = [this](int delta) {
        if (m_dialer) {
            m_dialer->stepMicrophoneLevel(delta);
        }
    };
    hooks.stepSpeakerLevel = [this](int delta) {
        if (m_dialer) {
            m_dialer->stepSpeakerLevel(delta);
        }
    };
    hooks.sendDtmf = [this](const QString& keys) {
        if (m_dialer) {
            m_dialer->OnKey(keys, false);
        }
    };
    hooks.addDialedHistory = [this](const QString& number) {
        if (m_dialer) {
            m_dialer->AddDialedHistory(number);
        }
    };
    hooks.redial = [this] {
        if (m_dialer) {
            m_dialer->redial();
        }
    };
    hooks.callKeypadNumber = [this] {
        if (m_dialer) {
            m_dialer->MakeCallFromBox(0);
        }
    };
    hooks.callButtonReady = [this] { return m_dialer && m_dialer->callButtonReady(); };
    hooks.setDndCheck = [this](bool checked) {
        if (m_dialer) {
            m_dialer->setBottomButtonChecked(Dialer::IDC_DND, checked);
        }
    };
    hooks.enableQueueButton = [this](bool enabled) {
        if (m_dialer) {
            m_dialer->setBottomButtonEnabled(Dialer::IDC_CALLCENTER, enabled);
        }
    };
    hooks.queueLoggedIn = [this](bool loggedIn) {
        if (m_dialer) {
            m_dialer->setQueueLoggedIn(loggedIn);
        }
    };
    hooks.microphoneMuted = [this] { return m_dialer && m_dialer->microphoneMuted; };
}

// --- users directory ---

void MainPages::UsersDirectoryGet(bool refresh)
{
    // A load started by hand replaces the one that was scheduled, which would otherwise follow it
    // with a second request.
    m_directoryTimer->stop();
    const QString url = m_directory->UsersDirectoryGet(refresh, appSettings.usersDirectory, appSettings.account);
    // An empty URL means there is nothing to request; the timer stays stopped, so no later refresh
    // is scheduled from here.
    if (url.isEmpty()) {
        return;
    }
    auto request = std::make_unique<HttpRequest>();
    // The answer is posted to this object as a UM_USERS_DIRECTORY message and picked up in
    // customEvent.
    request->window = this;
    request->message = UM_USERS_DIRECTORY;
    request->url = url;
    // The tag names the full load: an answer to an older one is dropped when it arrives.
    request->tag = m_directory->generation();
    request->maxAnswerBytes = UsersDirectory::kMaxAnswerBytes;
    StartHttpRequest(std::move(request));
}

bool MainPages::usersDirectoryTimerActive() const
{
    return m_directoryTimer->isActive();
}

int MainPages::usersDirectoryTimerInterval() const
{
    // -1 tells an inactive timer apart from an interval of 0.
    return m_directoryTimer->isActive() ? m_directoryTimer->interval() : -1;
}

// Receives the directory's HTTP answer. The event type is checked before the cast, since other
// custom events may be delivered to this object too.
void MainPages::customEvent(QEvent* event)
{
    if (event->type() != MainMessage::eventType()) {
        return;
    }
    const auto* message = static_cast<MainMessage*>(event);
    if (message->message != UM_USERS_DIRECTORY) {
        return;
    }
    const std::shared_ptr<HttpRequest> request = httpRequestOf(*message);
    if (!request) {
        return;
    }
    const UsersDirectory::Outcome outcome =
        m_directory->OnUsersDirectoryLoaded(request->status, request->headers, request->response, request->tag);
    // A stale answer leaves before the timer or the balloon is touched, so it cannot disturb the
    // schedule of the newer load.
    if (outcome.stale) {
        return;
    }
    // A negative delay means no further load. QTimer takes an int, so a larger 64-bit delay is
    // capped: 3,000,000,000 ms becomes 2,147,483,647 ms, about 24.8 days, instead of overflowing.
    if (outcome.timerMs >= 0) {
        m_directoryTimer->start(static_cast<int>(qMin<qint64>(outcome.timerMs, std::numeric_limits<int>::max())));
    }
    if (!outcome.message.isEmpty() && m_mainDlg) {
        m_mainDlg->ShowBalloon(m_directory->balloonTitle(), outcome.message, kBalloonInfo);
    }
}

// --- PageHost ---

bool MainPages::makeCall(const QString& number, bool video, bool raw, const QString& displayName)
{
    return m_mainDlg && m_mainDlg->MakeCall(number, video, raw, displayName);
}

bool MainPages::messagesOpen(const QString& number, bool inCall, bool raw, const QString& displayName)
{
    return m_mainDlg && m_mainDlg->MessagesOpen(number, inCall, raw, displayName);
}

int MainPages::currentCallId()
{
    MessagesDlg* messages = m_mainDlg ? m_mainDlg->messagesDlg() : nullptr;
    const ConversationTab* tab = messages != nullptr ? messages->GetTab() : nullptr;
    // The call is the one in the messages window's tab as given by GetTab(); -1 stands for no
    // window, no tab or a tab without a call.
    return tab != nullptr ? tab->callId : -1;
}

int MainPages::callsCount()
{
    return m_mainDlg ? m_mainDlg->CallsCount() : 0;
}

void MainPages::sendDtmfString(const QString& keys, int callId)
{
    if (m_mainDlg) {
        m_mainDlg->engine().dtmf().SendDtmfString(keys.toLatin1(), callId);
    }
}

void MainPages::hangupWithConference(int callId)
{
    if (m_mainDlg) {
        m_mainDlg->engine().calls().HangupWithConference(callId);
    }
}

void MainPages::hangupAllCalls()
{
    if (m_mainDlg) {
        m_mainDlg->engine().calls().HangupAllCalls(false);
    }
}

bool MainPages::stackRunning()
{
    SipStack* stack = m_mainDlg ? m_mainDlg->engine().stack() : nullptr;
    return stack != nullptr && stack->running();
}

void MainPages::applySpeakerLevel(int level)
{
    SipStack* stack = m_mainDlg ? m_mainDlg->engine().stack() : nullptr;
    if (stack == nullptr) {
        return;
    }
    // The level is set call by call, and the result is dropped so that one failing call does not
    // keep the rest from getting it.
    for (int id = 0; id < kMaxCalls; ++id) {
        if (stack->callValid(id)) {
            (void)stack->setCallSpeakerLevel(id, level);
        }
    }
}

void MainPages::applyMicrophoneLevel(int level, bool muted)
{
    SipStack* stack = m_mainDlg ? m_mainDlg->engine().stack() : nullptr;
    if (stack == nullptr) {
        return;
    }
    MicrophoneOutput output;
    // The stack keeps no device volume of its own: the sound server sets the microphone's.
    output.setInputVolume = [device = appSettings.audioInputDevice](int percent) {
        // The device name is copied into the function object, so it does not depend on the
        // settings staying unchanged.
        return SetSourceVolume(device, percent);
    };
    output.setTransmitLevel = [stack](float gain) { stack->setTransmitLevel(gain); };
    // Sets the shared microphone output first; the loop below then adjusts the individual calls.
    ApplyMicrophoneLevel(level, muted, appSettings, output);
    for (int id = 0; id < kMaxCalls; ++id) {
        // A muted microphone gives the calls level 0, while the level argument itself is kept for
        // ApplyMicrophoneLevel.
        if (stack->callValid(id)) {
            (void)stack->setCallMicrophoneLevel(id, muted ? 0 : level);
        }
    }
}

void MainPages::microphoneMuteChanged(bool muted)
{
    if (m_mainDlg) {
        m_mainDlg->headsetMuteChanged(muted);
    }
}

// Reports the loudest level over all calls: speaker levels 20 and 55 give 55. Without a stack the
// arguments are left untouched; with a stack but no readable call both become 0. The result is
// false in either case.
bool MainPages::readLevels(int& microphone, int& speaker)
{
    SipStack* stack = m_mainDlg ? m_mainDlg->engine().stack() : nullptr;
    if (stack == nullptr) {
        return false;
    }
    bool any = false;
    microphone = 0;
    speaker = 0;
    for (int id = 0; id < kMaxCalls; ++id) {
        // Fresh zeros for each id keep one call's values from carrying over to the next.
        int s = 0;
        int m = 0;
        if (stack->callSignalLevels(id, s, m)) {
            any = true;
            speaker = qMax(speaker, s);
            microphone = qMax(microphone, m);
        }
    }
    return any;
}

void MainPages::restartSaveSettingsTimer()
{
    if (m_mainDlg && m_mainDlg->timers()) {
        // Killing and setting the timer starts the delay afresh, so a run of quick changes ends in
        // one timeout after the last of them.
        m_mainDlg->timers()->KillTimer(CmainDlg::TIMER_SAVE_SETTINGS);
        m_mainDlg->timers()->SetTimer(CmainDlg::TIMER_SAVE_SETTINGS, CmainDlg::SaveSettingsDelayMs);
    }
}

void MainPages::selectTab(int index)
{
    if (m_mainDlg) {
        m_mainDlg->SelectTab(index);
    }
}

void MainPages::hideMainWindow()
{
    if (m_mainDlg) {
        m_mainDlg->hide();
    }
}

void MainPages::copyToClipboard(const QString& text)
{
    // The clipboard pointer is tested because there may be none to write to.
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->setText(text);
    }
}

void MainPages::openTransferDlg(int action, const Contact* contact)
{
    if (m_mainDlg) {
        // Without a contact the dialog is opened with an empty number.
        m_mainDlg->OpenTransferDlg(m_mainDlg, action, -1, contact != nullptr ? contact->number : QString());
    }
}

void MainPages::callPickup(const QString& number)
{
    if (m_mainDlg) {
        m_mainDlg->CallPickup(number);
    }
}

void MainPages::runShortcut(int index, bool second)
{
    // The index comes from a button built earlier, so it is checked against the list as it is now
    // before the element is used.
    if (index < 0 || index >= shortcuts.size() || !m_mainDlg) {
        return;
    }
    m_mainDlg->RunShortcut(shortcuts[index], second);
}

void MainPages::presenceSubscribe(const QString& number)
{
    if (m_mainDlg) {
        m_mainDlg->engine().PresenceSubscribe(number);
    }
}

void MainPages::holdCurrentCall()
{
    if (MessagesDlg* messages = m_mainDlg ? m_mainDlg->messagesDlg() : nullptr) {
        messages->OnBnClickedHold();
    }
}

void MainPages::conferenceMenu()
{
    if (MessagesDlg* messages = m_mainDlg ? m_mainDlg->messagesDlg() : nullptr) {
        messages->ShowCallMenu(true);
    }
}

void MainPages::toggleDoNotDisturb()
{
    if (m_mainDlg) {
        m_mainDlg->ToggleDoNotDisturb();
    }
}

// Starts or stops recording for the call in the messages window's tab, and does nothing without
// such a call or its record.
void MainPages::toggleRecording()
{
    MessagesDlg* messages = m_mainDlg ? m_mainDlg->messagesDlg() : nullptr;
    const ConversationTab* tab = messages != nullptr ? messages->GetTab() : nullptr;
    if (tab == nullptr || tab->callId == -1) {
        return;
    }
    SipEngine& engine = m_mainDlg->engine();
    const auto record = engine.callRecord(tab->callId);
    if (!record) {
        return;
    }
    // A recorderId of -1 marks a call that is not being recorded, so this field alone decides the
    // direction of the toggle.
    if (record->recorderId == -1) {
        engine.calls().StartRecording(record, tab->callId);
    } else {
        engine.calls().StopRecording(record, true);
    }
    // Runs after the start or stop so that the buttons are refreshed from the record as it stands
    // then.
    messages->UpdateMediaButtons(record);
}

void MainPages::refreshStatus()
{
    if (m_mainDlg) {
        m_mainDlg->ShowStatus(QString(), 140, false);
    }
}
