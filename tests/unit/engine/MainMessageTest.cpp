/*
 * Posts messages to a QObject registered as the receiver and checks that they wait for the event
 * loop, arrive in posting order and are refused when no receiver lives. The receiver is state of
 * the whole process: the first test sets it, lets the window die and clears it again before it
 * ends. The second test pins the numeric message ids.
 */
#include "engine/MainMessage.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

#include "support/CoreApplication.h"

namespace {

class Window : public QObject
{
public:
    QList<int> messages;
    QString text;

protected:
    void customEvent(QEvent* e) override
    {
        if (e->type() == MainMessage::eventType()) {
            const auto* m = static_cast<MainMessage*>(e);
            messages.append(m->message);
            // The payload pointer is null for other message types, so the MWI message that follows
            // the pager one leaves text as it was.
            if (const auto* pager = m->get<PagerMessage>()) {
                text = pager->from;
            }
        }
    }
};

void ensureApplication()
{
    ensureCoreApplication("unit_engine");
}

TEST(MainMessage, QueuedToTheLivingWindowOnly)
{
    // Posted events are delivered by processEvents(), which needs an application object to exist.
    ensureApplication();
    EXPECT_FALSE(postMainMessage(RegStartedMessage{})); // no window yet: dropped
    {
        Window window;
        setMainMessageReceiver(&window);
        EXPECT_TRUE(postMainMessage(PagerMessage{QStringLiteral("<sip:a@b>"), QStringLiteral("hi")}));
        EXPECT_TRUE(postMainMessage(MwiInfoMessage{true}));
        EXPECT_TRUE(window.messages.isEmpty()); // never delivered inside the poster
        QCoreApplication::processEvents();
        EXPECT_EQ(window.messages, QList<int>({UM_PAGER, UM_MWI_INFO}));
        EXPECT_EQ(window.text, QStringLiteral("<sip:a@b>"));
        EXPECT_EQ(mainMessageReceiver(), &window);
    }
    // The window went without unregistering: the guard notices.
    EXPECT_EQ(mainMessageReceiver(), nullptr);
    EXPECT_FALSE(postMainMessage(BuddyStateMessage{3}));
    setMainMessageReceiver(nullptr);
}

TEST(MainMessage, NumbersAsTheProgramAlwaysUsed)
{
    EXPECT_EQ(UM_REG_STARTED, 1282);
    EXPECT_EQ(UM_REG_STATE, 1290);
    EXPECT_EQ(UM_CALL_STATE, 1291);
    EXPECT_EQ(UM_MWI_INFO, 1294);
    EXPECT_EQ(UM_PAGER, 1296);
    EXPECT_EQ(UM_PAGER_STATUS, 1297);
    EXPECT_EQ(UM_BUDDY_STATE, 1298);
    EXPECT_EQ(UM_UPDATE_RESULT, 1332);
}

} // namespace
