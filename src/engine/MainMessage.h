#pragma once

#include <QEvent>
#include <QString>
#include <memory>

class QObject;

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

// One message to the main window: its id, the two numbers it always carried, and the copies that
// travel with it (texts, or a record behind `data`). The receiver owns the event once it is posted.
class MainMessage : public QEvent
{
public:
    explicit MainMessage(int message, qintptr wParam = 0, qintptr lParam = 0);

    // The QEvent type of every main-window message.
    static QEvent::Type eventType();

    int message;
    qintptr wParam;
    qintptr lParam;
    QString text; // first text copy (sender address, registrar error, ...)
    QString text2; // second text copy (message body, reason, ...)
    bool hasText = false; // text was given (an empty registrar error differs from none)
    std::shared_ptr<void> data; // a record, for instance a finished HTTP request or a call snapshot
};

// The main window registers itself when it is ready and unregisters (nullptr) before it goes.
// Guarded by a lock, so any thread may post.
void SetMainMessageReceiver(QObject* receiver);
QObject* MainMessageReceiver();

// Posts the message to the main window while it lives (queued, never waited for); false when there
// is no window to receive it (the message and its copies are then freed).
bool PostMainMessage(std::unique_ptr<MainMessage> message);
bool PostMainMessage(int message, qintptr wParam = 0, qintptr lParam = 0);
