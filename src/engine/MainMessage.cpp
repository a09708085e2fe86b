/*
 * Gives main-window messages one Qt event type and posts them to a single registered receiver.
 */
#include "engine/MainMessage.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>

namespace {
QMutex mainDlgLock;
QPointer<QObject> theMainDlg;
} // namespace

MainMessage::MainMessage(int message)
    : QEvent(eventType())
    , message(message)
    , payload(HttpResultMessage{})
{
}

QEvent::Type MainMessage::eventType()
{
    // Registered once, because each registerEventType call hands out a new number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void setMainMessageReceiver(QObject* receiver)
{
    QMutexLocker lock(&mainDlgLock);
    theMainDlg = receiver;
}

QObject* mainMessageReceiver()
{
    QMutexLocker lock(&mainDlgLock);
    return theMainDlg.data();
}

bool postMainMessage(std::unique_ptr<MainMessage> message)
{
    // Held across postEvent as well, so the receiver cannot be unregistered between the check and
    // the post.
    QMutexLocker lock(&mainDlgLock);
    if (theMainDlg.isNull()) {
        return false;
    }
    QCoreApplication::postEvent(theMainDlg.data(), message.release());
    return true;
}
