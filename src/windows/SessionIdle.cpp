#include "windows/SessionIdle.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLibrary>

#if QT_CONFIG(xcb)
#include <QtGui/qguiapplication_platform.h>
#endif

namespace {

#if QT_CONFIG(xcb)
// The screen saver extension's answer, laid out as the library fills it.
struct ScreenSaverInfo
{
    unsigned long window;
    int state;
    int kind;
    unsigned long tilOrSince;
    unsigned long idle; // milliseconds since the last input
    unsigned long eventMask;
};

using QueryExtensionFn = int (*)(Display*, int*, int*);
using QueryInfoFn = int (*)(Display*, unsigned long, ScreenSaverInfo*);
using DefaultRootWindowFn = unsigned long (*)(Display*);

struct ScreenSaverLibrary
{
    QueryExtensionFn queryExtension = nullptr;
    QueryInfoFn queryInfo = nullptr;
    DefaultRootWindowFn defaultRootWindow = nullptr;

    ScreenSaverLibrary()
    {
        QLibrary xss(QStringLiteral("Xss"), 1);
        QLibrary x11(QStringLiteral("X11"), 6);
        if (!xss.load() || !x11.load()) {
            return;
        }
        queryExtension = reinterpret_cast<QueryExtensionFn>(xss.resolve("XScreenSaverQueryExtension"));
        queryInfo = reinterpret_cast<QueryInfoFn>(xss.resolve("XScreenSaverQueryInfo"));
        defaultRootWindow = reinterpret_cast<DefaultRootWindowFn>(x11.resolve("XDefaultRootWindow"));
    }
    bool usable() const
    {
        return queryExtension != nullptr && queryInfo != nullptr && defaultRootWindow != nullptr;
    }
};

// Milliseconds since the last input of the X session; false without one.
bool sessionIdleMs(quint64& idleMs)
{
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 != nullptr ? x11->display() : nullptr;
    if (display == nullptr) {
        return false;
    }
    static const ScreenSaverLibrary library;
    if (!library.usable()) {
        return false;
    }
    int eventBase = 0;
    int errorBase = 0;
    if (library.queryExtension(display, &eventBase, &errorBase) == 0) {
        return false;
    }
    ScreenSaverInfo info{};
    if (library.queryInfo(display, library.defaultRootWindow(display), &info) == 0) {
        return false;
    }
    idleMs = info.idle;
    return true;
}
#else
bool sessionIdleMs(quint64&)
{
    return false;
}
#endif

quint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid()) {
        clock.start();
    }
    return quint64(clock.elapsed());
}

} // namespace

bool SessionIdle::LastInputTick(quint64& tick)
{
    quint64 idleMs = 0;
    if (!sessionIdleMs(idleMs)) {
        return false;
    }
    const quint64 now = monotonicMs() + 86400000; // never below zero for a long idle time
    const quint64 last = now - idleMs;
    // The two clocks are read a moment apart: a difference of a few milliseconds is the same input.
    if (m_haveLast && (last > m_last ? last - m_last : m_last - last) <= 250) {
        tick = m_last;
        return true;
    }
    m_last = last;
    m_haveLast = true;
    tick = last;
    return true;
}
