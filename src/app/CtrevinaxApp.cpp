#include "app/CtrevinaxApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTabBar>
#include <QUrl>
#include <cerrno>

#include "config/VaxoLogin.h"
#include "engine/MainMessage.h"
#include "engine/SipEngine.h"
#include "engine/SipUri.h"
#include "engine/TonePlayer.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/CrashReport.h"
#include "foundation/ExternalCommands.h"
#include "foundation/LanguagePack.h"
#include "foundation/ProvisioningData.h"
#include "foundation/ResetData.h"
#include "foundation/UserMessage.h"
#include "pages/ContactsPage.h"
#include "pages/Dialer.h"
#include "pages/MainPages.h"
#include "phonebook/Contact.h"
#include "phonebook/Contacts.h"
#include "platform/instance/InstanceChannel.h"
#include "windows/CmainDlg.h"
#include "windows/MessageBox.h"
#include "windows/controls/JumpList.h"

namespace {
Q_LOGGING_CATEGORY(lcStartup, "velmarodin.startup")
} // namespace

CtrevinaxApp theApp;

namespace {

const QString kProduct = QStringLiteral("Velmarodin");
// A second start waits this long for the running copy's answer; closing includes its shut-down.
constexpr int kRequestTimeoutMs = 30000;
constexpr int kCloseTimeoutMs = 60000;

quint32 kindValue(InstanceChannel::Kind kind)
{
    return static_cast<quint32>(kind);
}

// Asks the running copy to close and waits until it has saved its settings and closed.
void closeRunningInstance(const RunningInstanceSearch& search)
{
    const auto answer =
        InstanceChannel::send(search.socketPath, kindValue(InstanceChannel::Kind::Close), {}, kCloseTimeoutMs);
    qCInfo(lcStartup) << "running copy closed:" << answer.has_value();
}

bool askYesNo(const QString& english, bool defaultNo)
{
    UserMessage::Box box;
    box.text = LookupTranslation(english);
    box.icon = UserMessage::Icon::Question;
    box.buttons = UserMessage::Buttons::YesNo;
    box.defaultNo = defaultNo;
    box.systemModal = true;
    return UserMessage::show(box) == UserMessage::Answer::Yes;
}

// Where this copy takes its sounds from, as the tone player will look for them: an installed copy
// from the share folder of its prefix, a portable one from its own folder.
void logProgramFiles()
{
    qCInfo(lcStartup) << "installed:" << appSettings.installed();
    const TonePlayer player(appSettings);
    for (int sound : {SoundRingtone, SoundRingback, SoundCallWaiting, SoundHangup, SoundMessageIn, SoundMessageOut}) {
        const QString path = player.soundPath(sound, QString());
        qCInfo(lcStartup).noquote() << "sound" << path << (QFileInfo(path).isReadable() ? "found" : "missing");
    }
}

void tellUnwritableFolder(const QString& folder)
{
    qCWarning(lcStartup).noquote() << "folder not writable:" << folder;
    UserMessage::Box box;
    box.text = LookupTranslation(QStringLiteral("Velmarodin cannot write to the folder %1, where it keeps its "
                                                "settings, contacts and call data. Make sure that the folder can "
                                                "be created and written to, then start Velmarodin again."))
                   .arg(folder);
    if (qEnvironmentVariableIsEmpty("HOME")) {
        box.text += u' ' + LookupTranslation(QStringLiteral("The variable HOME is not set."));
    }
    box.icon = UserMessage::Icon::Error;
    UserMessage::show(box);
}

} // namespace

CtrevinaxApp::CtrevinaxApp() = default;
CtrevinaxApp::~CtrevinaxApp() = default;

void CtrevinaxApp::setProcessArguments(int argc, char** argv)
{
    m_argc = argc;
    m_argv = argv;
}

bool CtrevinaxApp::InitInstance()
{
    QApplication::setApplicationName(kProduct);
    JumpList::build();
    // Hiding the main window or closing a message box never ends the program; only the main
    // window's destruction does.
    QApplication::setQuitOnLastWindowClosed(false);
    MessageBox::install();
    // Process tests answer the message boxes of a real start through this variable.
    if (const QString answers = qEnvironmentVariable("VELMARODIN_TEST_ANSWERS"); !answers.isEmpty()) {
        MessageBox::setNextAnswers(answers);
    }
    setUrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });

    const SettingsEnvironment env = SettingsEnvironment::current();
    const QString cmd = env.commandLine;
    appCommandLine = cmd;
    // Read: from now on no other user sees a password of the command line.
    if (BlankPasswordArguments(m_argc, m_argv)) {
        qCInfo(lcStartup) << "password blanked in the arguments";
    }

    // 1. Settings ("/reset" stops after the folders), 2. the crash handler.
    appSettings.Load(env);
    CrashReport::installCrashExceptionFilter(appSettings);

    // 3. A running copy of this program file.
    RunningInstanceSearch search = FindRunningInstance(appSettings.exePath);
    qCInfo(lcStartup) << "running copy found:" << search.found;

    // 4. Reset: close the running copy first, so it saves before anything is deleted.
    if (cmd == u"/reset" || cmd == u"/resetnoask") {
        if (search.found) {
            closeRunningInstance(search);
        }
        // This start never becomes the running copy: a start made while the questions wait must run.
        search.lock.reset();
        if (cmd == u"/reset"
            && (!askYesNo(QStringLiteral("Do you want to delete user data and program settings? This action cannot "
                                         "be undone."),
                          true)
                || !askYesNo(QStringLiteral("Are you sure you want to delete?"), false))) {
            return false;
        }
        ResetUserData(appSettings);
        return false;
    }

    // 5. Exit.
    if (cmd == u"/exit") {
        if (search.found) {
            closeRunningInstance(search);
        }
        return false;
    }

    // 6. Hand over to the running copy.
    if (search.found) {
        if (cmd == u"/minimized") {
            return false;
        }
        // The desktop's permission to raise a window goes to the copy that shows one.
        if (const QString token = InstanceChannel::activationTokenFromEnvironment(); !token.isEmpty()) {
            InstanceChannel::send(
                search.socketPath, kindValue(InstanceChannel::Kind::Activate), token, kRequestTimeoutMs);
        }
        if (!cmd.isEmpty()) {
            const auto answer = InstanceChannel::send(
                search.socketPath, kindValue(InstanceChannel::Kind::RunNow), cmd, kRequestTimeoutMs);
            qCInfo(lcStartup) << "handed over, answer" << (answer ? static_cast<qint64>(*answer) : -1);
            if (answer && *answer == 0) {
                return false;
            }
        }
        InstanceChannel::send(search.socketPath, kindValue(InstanceChannel::Kind::Show), {}, kRequestTimeoutMs);
        return false;
    }

    // 7. Nothing to answer or hang up without a running copy.
    if (cmd == u"/answer" || cmd == u"/hangupall") {
        return false;
    }

    // This copy is the running one from here on.
    m_lock = std::move(search.lock);
    logProgramFiles();
    // Without its folders the program would lose every change and its stack could not start.
    if (const QString folder = appSettings.unwritableFolder(); !folder.isEmpty()) {
        tellUnwritableFolder(folder);
        return false;
    }
    if (CrashReport::handlePendingCrash(appSettings) == CrashReport::Outcome::Quit) {
        return false;
    }
    m_server = std::make_unique<InstanceServer>(
        [this](quint32 kind, const QString& text) { return onInstanceRequest(kind, text); });
    if (!search.socketPath.isEmpty() && m_lock) {
        m_server->listen(search.socketPath);
    }

    // 11. The provisioning record, 12. the main window.
    auto provisioning = std::make_unique<ProvisioningData>();
    auto* mainDlg = new CmainDlg();
    connectContacts(*mainDlg);

    // 13. The contact file, or the provisioning login.
    provisioning->url = appSettings.ProvisioningUrl;
    if (provisioning->url.isEmpty()) {
        loadContactFile(*mainDlg);
    } else {
        if (!runProvisioningLogin(*provisioning, *mainDlg)) {
            mainDlg->destroyWindow();
            delete mainDlg;
            return false;
        }
        if (!provisioning->queueCode.isEmpty()) {
            appSettings.queuesCode = provisioning->queueCode;
        }
    }

    // 14. The record belongs to the main window from now on.
    mainDlg->provisioning = std::move(provisioning);

    // 15, 16. The window must exist with its tab control.
    if (!theMainDlg) {
        return false;
    }
    if (!mainDlg->findChild<QTabBar*>(QString::number(CmainDlg::IDC_MAIN_TAB))) {
        UserMessage::Box box;
        box.text = QStringLiteral("Window creation failed. Error %1").arg(errno);
        box.icon = UserMessage::Icon::Error;
        UserMessage::show(box);
        return false;
    }

    // 17.
    mainDlg->PostCreate();
    // A termination signal during the start (at its Retry box): the shut-down ran, the program ends.
    if (mainDlg->windowDestroyed()) {
        qCInfo(lcStartup) << "shut down while starting";
        return false;
    }
    qCInfo(lcStartup) << "running";
    // Process tests have the running copy restart once, as the shortcuts editor has it do; the
    // new image does not see the request.
    if (qEnvironmentVariableIsSet("VELMARODIN_TEST_RESTART")) {
        qunsetenv("VELMARODIN_TEST_RESTART");
        postMainMessage(RestartMessage{});
    }
    return true;
}

void CtrevinaxApp::exitInstance()
{
    if (theMainDlg) {
        theMainDlg->destroyWindow();
        delete theMainDlg.data();
    }
    m_pages.reset();
    // A save still running or waiting ends here, before the program does.
    if (m_contacts && !m_contacts->finishSaving()) {
        UserMessage::Box box;
        box.text = LookupTranslation(QStringLiteral("The contact list could not be saved:")) + u' '
                   + QDir::toNativeSeparators(m_contacts->contactFile());
        box.icon = UserMessage::Icon::Error;
        MessageBox::show(box, nullptr);
    }
    m_contacts.reset();
    m_server.reset();
    m_lock.reset();
}

void CtrevinaxApp::endSession()
{
    if (theMainDlg) {
        theMainDlg->destroyWindow();
    }
    if (m_contacts && !m_contacts->finishSaving()) {
        qCWarning(lcStartup).noquote() << "the contact list could not be saved:" << m_contacts->contactFile();
    }
    // A start coming now finds no copy to talk to.
    if (m_server) {
        m_server->close();
    }
}

quint32 CtrevinaxApp::onInstanceRequest(quint32 kind, const QString& text)
{
    qCInfo(lcStartup) << "request kind" << kind;
    switch (static_cast<InstanceChannel::Kind>(kind)) {
    case InstanceChannel::Kind::RunNow:
    case InstanceChannel::Kind::Queue:
        return theMainDlg ? (theMainDlg->OnCopyData(kind, text) ? 1 : 0) : 1;
    case InstanceChannel::Kind::Close:
        // Answered only after the window is gone and the settings are saved. The object itself goes
        // later: this request may be served inside a modal loop that one of its methods runs.
        if (theMainDlg) {
            theMainDlg->destroyWindow();
            theMainDlg->deleteLater();
        }
        // A start that comes now waits for this copy to end instead of talking to it.
        m_server->close();
        QCoreApplication::quit();
        return 0;
    case InstanceChannel::Kind::Show:
        if (theMainDlg) {
            theMainDlg->showRunningWindow();
        }
        return 0;
    case InstanceChannel::Kind::Activate:
        if (theMainDlg && InstanceChannel::isActivationToken(text)) {
            theMainDlg->setActivationToken(text);
            return 0;
        }
        return 1;
    }
    return 1;
}

void CtrevinaxApp::connectContacts(CmainDlg& mainDlg)
{
    m_contacts = std::make_unique<Contacts>();
    m_contacts->setContactFile(appSettings.dataDir + QStringLiteral("Contacts.xml"));
    m_contacts->setIni(&appSettings.ini());
    // The window thread never waits on the disk for the contact file.
    m_contacts->setSaveOffThread(true);
    // The list outlives the window by a moment at the end of the run.
    const QPointer<CmainDlg> dlg(&mainDlg);
    Contacts::Hooks hooks;
    hooks.numberToSipUri = [dlg](const QString& number, bool raw) {
        // Without the window's engine there is no running stack: its ids are all "none".
        static const StackIds none;
        static const QString noPassword;
        return NumberToSipUri(
            dlg ? dlg->engine().addressing() : AddressContext{appSettings, none, noPassword}, number, nullptr, raw);
    };
    hooks.presenceSubscribe = [dlg](const QString& number) {
        if (dlg) {
            dlg->engine().PresenceSubscribe(number);
        }
    };
    hooks.presenceUnsubscribe = [dlg](const QString& number) {
        if (dlg) {
            dlg->engine().PresenceUnsubscribe(number);
        }
    };
    hooks.translate = [](const QString& text) { return LookupTranslation(text); };
    hooks.blinkTimer = [this](bool run) {
        if (m_pages && m_pages->contactsPage()) {
            m_pages->contactsPage()->runBlinkTimer(run);
        }
    };
    m_contacts->setHooks(std::move(hooks));

    Contacts* contacts = m_contacts.get();
    CmainDlg::PageHooks pages;
    pages.subscribeAll = [this, contacts] {
        contacts->SubscribeAll();
        if (m_pages && m_pages->dialer()) {
            m_pages->dialer()->SubscribeShortcutPresence();
        }
    };
    pages.resetPresence = [contacts] { contacts->ResetPresence(); };
    pages.presenceKeyInUse = [contacts](const QString& key) { return contacts->FindByNumber(key, true) != nullptr; };
    pages.presenceReceived = [this, contacts](const QString& key, int image, bool ringing, const QString& text) {
        contacts->PresenceReceived(key, image, ringing, text, false);
        // The busy-lamp buttons watch the same buddies.
        if (m_pages && m_pages->dialer()) {
            m_pages->dialer()->UpdateShortcutState(key, image, ringing, false);
        }
    };
    pages.transferContacts = [contacts] {
        QList<TransferEntry> entries;
        for (int i = 0; i < contacts->contactCount(); ++i) {
            const Contact& c = contacts->contactAt(i);
            entries.append({c.name, c.number, c.starred});
        }
        return entries;
    };
    pages.hasContactNumber = [contacts](const QString& number) {
        return contacts->FindByNumber(number, false) != nullptr;
    };
    pages.addPresenceContact = [contacts](const QString& name, const QString& number) {
        Contact code;
        code.name = name;
        code.number = number;
        code.presence = true;
        contacts->AddContact(true, true, nullptr, QString(), false, code);
    };
    // The pages, in the main window's tabs.
    m_pages = std::make_unique<MainPages>(mainDlg, *m_contacts, appSettings.ini());
    MainPages* made = m_pages.get();
    made->addKeypadHooks(pages);
    pages.usersDirectoryGet = [made](bool refresh) { made->UsersDirectoryGet(refresh); };
    mainDlg.setPageHooks(std::move(pages));
}

void CtrevinaxApp::loadContactFile(CmainDlg& mainDlg)
{
    Q_UNUSED(mainDlg)
    m_contacts->LoadContacts();
    qCInfo(lcStartup) << "contacts loaded:" << m_contacts->contactCount();
}

bool CtrevinaxApp::runProvisioningLogin(ProvisioningData& provisioning, CmainDlg& mainDlg)
{
    Q_UNUSED(mainDlg)
    VaxoLogin login(&provisioning);
    login.exec();
    // A failed attempt may have left part of an account in the record: only a login that
    // succeeded lets the run go on.
    qCInfo(lcStartup) << "provisioning login" << (login.succeeded() ? "succeeded" : "ended without a login");
    return login.succeeded();
}
