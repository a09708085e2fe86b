#pragma once

#include <QEvent>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

#include "engine/stack/CallInfo.h"

class CallUserData;
class QObject;
struct HttpRequest;

// The main window's messages, numbered as they always were (the user range of window messages).
enum MainMessageId : int
{
    UM_REG_STARTED = 1282,
    UM_TRAY_NOTIFY = 1283,
    UM_CREATE_RINGING_DLG = 1285,
    UM_CALL_ANSWER = 1286,
    UM_CALL_HANGUP = 1287,
    UM_CALL_TAB_UPDATE = 1288,
    UM_ACCOUNT_DLG = 1289,
    UM_REG_STATE = 1290,
    UM_CALL_STATE = 1291,
    UM_INCOMING_CALL = 1292,
    UM_CALL_TRANSFER = 1293,
    UM_MWI_INFO = 1294,
    UM_CALL_MEDIA_STATE = 1295,
    UM_PAGER = 1296,
    UM_PAGER_STATUS = 1297,
    UM_BUDDY_STATE = 1298,
    UM_STOP_TONE = 1299,
    UM_UPDATE_LEVELS = 1301,
    UM_USERS_DIRECTORY = 1302,
    UM_COMMAND_LINE = 1306,
    UM_NETWORK_CHANGE = 1307,
    UM_RESTART = 1308,
    UM_UPDATE_RESULT = 1332,
};

// What each message carries: one struct per kind, named by its id.

// A registration (not an unregistration) began.
struct RegStartedMessage
{
    static constexpr MainMessageId id = UM_REG_STARTED;
};

struct RegStateMessage
{
    static constexpr MainMessageId id = UM_REG_STATE;
    int code = 0; // the registration's status code
    std::optional<QString> registrarError; // P-Registrar-Error of a failure; an empty one differs from none
};

// The call-information snapshot taken in the stack callback and the call's record, shared by the
// call messages. The handler of DISCONNECTED is the record's last holder.
struct CallMessage
{
    CallInfo info;
    std::shared_ptr<CallUserData> record;
};

struct CallStateMessage : CallMessage
{
    static constexpr MainMessageId id = UM_CALL_STATE;
};

struct IncomingCallMessage : CallMessage
{
    static constexpr MainMessageId id = UM_INCOMING_CALL;
};

struct CallMediaStateMessage : CallMessage
{
    static constexpr MainMessageId id = UM_CALL_MEDIA_STATE;
};

// Progress of a transfer: the snapshot's lastStatus holds the transfer's status code.
struct CallTransferMessage : CallMessage
{
    static constexpr MainMessageId id = UM_CALL_TRANSFER;
    QString text;
};

struct MwiInfoMessage
{
    static constexpr MainMessageId id = UM_MWI_INFO;
    bool waiting = false;
};

// An instant message that arrived.
struct PagerMessage
{
    static constexpr MainMessageId id = UM_PAGER;
    QString from;
    QString body;
    bool fromOwnServer = false; // came through the account's own server or proxy
};

// A sent instant message failed.
struct PagerStatusMessage
{
    static constexpr MainMessageId id = UM_PAGER_STATUS;
    QString to;
    QString reason;
    int code = 0;
    bool fromOwnServer = false; // the failure came through the account's own server or proxy
};

struct BuddyStateMessage
{
    static constexpr MainMessageId id = UM_BUDDY_STATE;
    int buddyId = -1;
};

// Stops the tone player: token 0 whatever plays, else only the sound the token was made for.
struct StopToneMessage
{
    static constexpr MainMessageId id = UM_STOP_TONE;
    quint64 token = 0;
};

// The keypad's speaker and microphone levels are to be applied again.
struct UpdateLevelsMessage
{
    static constexpr MainMessageId id = UM_UPDATE_LEVELS;
};

// Answer a ringing call: mode 0 audio, 1 or more video, negative a refusal with that code negated.
struct CallAnswerMessage
{
    static constexpr MainMessageId id = UM_CALL_ANSWER;
    int callId = -1;
    int mode = 0;
};

// The ringing window of an incoming call is to be opened.
struct CreateRingingDlgMessage
{
    static constexpr MainMessageId id = UM_CREATE_RINGING_DLG;
    int callId = -1;
};

// The icon of the call's conversation tab is to be refreshed.
struct CallTabUpdateMessage
{
    static constexpr MainMessageId id = UM_CALL_TAB_UPDATE;
    int callId = -1;
};

// A click on the notification icon (its id), or 0 from inside the program to bring the window up.
struct TrayNotifyMessage
{
    static constexpr MainMessageId id = UM_TRAY_NOTIFY;
    qintptr iconId = 0;
    qintptr mouseMessage = 0;
};

// The account dialog is wanted, on its password field.
struct AccountDialogMessage
{
    static constexpr MainMessageId id = UM_ACCOUNT_DLG;
    bool focusPassword = true;
};

// A command line queued by a second start.
struct CommandLineMessage
{
    static constexpr MainMessageId id = UM_COMMAND_LINE;
    QString text;
};

// The program is to end and start again (a changed layout of the keypad page).
struct RestartMessage
{
    static constexpr MainMessageId id = UM_RESTART;
};

// The result of an HTTP request: the finished request rides in MainMessage::data, and it goes to
// the object that asked for it, not through the engine.
struct HttpResultMessage
{
};

using MainPayload = std::variant<HttpResultMessage,
                                 RegStartedMessage,
                                 RegStateMessage,
                                 CallStateMessage,
                                 IncomingCallMessage,
                                 CallMediaStateMessage,
                                 CallTransferMessage,
                                 MwiInfoMessage,
                                 PagerMessage,
                                 PagerStatusMessage,
                                 BuddyStateMessage,
                                 StopToneMessage,
                                 UpdateLevelsMessage,
                                 CallAnswerMessage,
                                 CallTabUpdateMessage,
                                 CreateRingingDlgMessage,
                                 TrayNotifyMessage,
                                 AccountDialogMessage,
                                 CommandLineMessage,
                                 RestartMessage>;

template <class Payload>
concept MainMessagePayload = requires
{
    Payload::id;
};

// One message to the main window: its id and what it carries. The receiver owns the event once it
// is posted.
class MainMessage : public QEvent
{
public:
    template <MainMessagePayload Payload>
    explicit MainMessage(Payload content)
        : QEvent(eventType())
        , message(Payload::id)
        , payload(std::move(content))
    {
    }
    // An HTTP result with the id the request asked for; the request goes into data.
    explicit MainMessage(int message);

    // The QEvent type of every main-window message.
    static QEvent::Type eventType();

    // What the message carries when it is of that kind; null otherwise.
    template <class Payload> const Payload* get() const
    {
        return std::get_if<Payload>(&payload);
    }

    const int message;
    const MainPayload payload;
    std::shared_ptr<HttpRequest> data; // the finished request of an HTTP result
};

// The main window registers itself when it is ready and unregisters (nullptr) before it goes.
// Guarded by a lock, so any thread may post.
void setMainMessageReceiver(QObject* receiver);
QObject* mainMessageReceiver();

// Posts the message to the main window while it lives (queued, never waited for); false when there
// is no window to receive it (the message and its copies are then freed).
bool postMainMessage(std::unique_ptr<MainMessage> message);
template <MainMessagePayload Payload> bool postMainMessage(Payload payload)
{
    return postMainMessage(std::make_unique<MainMessage>(std::move(payload)));
}
