/*
 * Checks the hand-over between a pool thread and the thread that started the work: the work runs
 * elsewhere, and its result is delivered through the event loop to a callback tied to a receiver
 * object. The tests therefore have to pump events before a delivery can be seen, and one of them
 * destroys the receiver first to check that the callback is then dropped.
 */
#include "foundation/OffThread.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>

#include "support/CoreApplication.h"
#include "support/WaitFor.h"

namespace {

void ensureApplication()
{
    ensureCoreApplication("unit_foundation");
}

TEST(OffThread, WorkRunsOnAWorkerAndItsResultComesBackOnTheApplicationsThread)
{
    ensureApplication();
    QObject receiver;
    QThread* workedOn = nullptr;
    QThread* deliveredOn = nullptr;
    int deliveries = 0;
    int got = 0;
    runOffThread(
        &receiver,
        [&workedOn] {
            workedOn = QThread::currentThread();
            return 42;
        },
        [&](int result) {
            deliveredOn = QThread::currentThread();
            got = result;
            ++deliveries;
        });
    EXPECT_EQ(deliveries, 0); // never inside the caller
    ASSERT_TRUE(waitFor([&] { return deliveries > 0; }));
    EXPECT_EQ(got, 42);
    EXPECT_NE(workedOn, QThread::currentThread());
    EXPECT_EQ(deliveredOn, QThread::currentThread());
    // Once the pool is idle and the events are processed, a second delivery would have shown up in
    // the count.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(deliveries, 1);
}

TEST(OffThread, WorkWithoutResultReportsItsEnd)
{
    ensureApplication();
    QObject receiver;
    // Written on the worker and read in the end callback, hence atomic.
    std::atomic<bool> worked = false;
    bool ended = false;
    runOffThread(
        &receiver, [&worked] { worked = true; }, [&] { ended = worked.load(); });
    ASSERT_TRUE(waitFor([&] { return ended; }));
}

TEST(OffThread, ReceiverGoneBeforeTheResultHearsNothing)
{
    ensureApplication();
    auto receiver = std::make_unique<QObject>();
    std::promise<void> receiverGone;
    // A shared future can be copied, so the lambda that captures it by value stays copyable too.
    std::shared_future<void> gone = receiverGone.get_future().share();
    bool worked = false;
    int deliveries = 0;
    runOffThread(
        receiver.get(),
        [gone, &worked] {
            // The receiver goes while the work still runs.
            gone.wait();
            worked = true;
            return QStringLiteral("late");
        },
        [&deliveries](const QString&) { ++deliveries; });
    // The order matters: the work is blocked until the promise is set, so its result cannot exist
    // before the receiver is destroyed.
    receiver.reset();
    receiverGone.set_value();
    // Also keeps worked alive long enough, since the worker writes to it by reference.
    QThreadPool::globalInstance()->waitForDone();
    // The queued delivery runs now, finds the receiver gone and does nothing.
    QCoreApplication::processEvents();
    // A second pass catches events that were queued while the first one ran.
    QCoreApplication::processEvents();
    EXPECT_TRUE(worked);
    EXPECT_EQ(deliveries, 0);
}

} // namespace
