#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <type_traits>
#include <utility>

// The one way to run work off the window thread: work runs on a pool thread with its own copies of
// what it needs; its result (none for work that returns nothing) comes back to done, queued on the
// application's thread, and only while receiver still exists. The receiver is looked at on that
// thread only, never on the worker. The pool is joined before the application object goes, so no
// work outlives the program.
template <class Work, class Done> void runOffThread(QObject* receiver, Work work, Done done)
{
    QPointer<QObject> guard(receiver);
    QThreadPool::globalInstance()->start(
        [guard = std::move(guard), work = std::move(work), done = std::move(done)]() mutable {
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [guard = std::move(guard), done = std::move(done)]() mutable {
                        if (guard) {
                            done();
                        }
                    },
                    Qt::QueuedConnection);
            } else {
                auto result = work();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [guard = std::move(guard), done = std::move(done), result = std::move(result)]() mutable {
                        if (guard) {
                            done(std::move(result));
                        }
                    },
                    Qt::QueuedConnection);
            }
        });
}
