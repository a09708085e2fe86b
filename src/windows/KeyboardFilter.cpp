/*
 * Turns key events from the whole application into the shared shortcuts. eventFilter drops what is
 * not a key of a watched window, packs the rest into a KeyboardShortcuts::Key and lets decide
 * choose; run then calls the matching KeyActions method. The result goes back to Qt, where true
 * stops the event before the widget gets it.
 */
#include "windows/KeyboardFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

KeyboardFilter::KeyboardFilter(QWidget* mainWindow, KeyActions& actions, QObject* parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
    , m_actions(actions)
{
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
    }
}

KeyboardFilter::~KeyboardFilter()
{
    // The application object may already be gone when the filter is destroyed.
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
}

void KeyboardFilter::watch(QWidget* window)
{
    // A QPointer turns null when its window is destroyed; such entries are cleared out at the next
    // watch.
    m_windows.removeAll(nullptr);
    if (window && !m_windows.contains(window)) {
        m_windows.append(window);
    }
}

bool KeyboardFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Once the main window is destroyed keys pass untouched, those of the other watched windows
    // too. The widget test also makes the cast below valid.
    if ((type != QEvent::KeyPress && type != QEvent::KeyRelease) || !watched->isWidgetType() || !m_mainWindow) {
        return false;
    }
    // The key goes to the focused child, so the comparison is made with its top-level window.
    const QWidget* window = static_cast<QWidget*>(watched)->window();
    const bool mainOrPage = window == m_mainWindow;
    if (!mainOrPage && !m_windows.contains(window)) {
        return false;
    }
    const auto* keyEvent = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = keyEvent->modifiers();
    KeyboardShortcuts::Key key;
    key.press = type == QEvent::KeyPress;
    key.key = keyEvent->key();
    key.ctrl = modifiers.testFlag(Qt::ControlModifier);
    key.alt = modifiers.testFlag(Qt::AltModifier);
    key.shift = modifiers.testFlag(Qt::ShiftModifier);
    key.mainOrPage = mainOrPage;
    key.menuHasFocus = mainOrPage && m_actions.menuHasFocus();
    return run(KeyboardShortcuts::decide(key));
}

bool KeyboardFilter::run(const KeyboardShortcuts::Decision& decision)
{
    using Action = KeyboardShortcuts::Action;
    switch (decision.action) {
    case Action::NextTab:
        m_actions.selectTab(-1);
        break;
    case Action::PreviousTab:
        m_actions.selectTab(-2);
        break;
    case Action::PostCommand:
        m_actions.postCommand(decision.command);
        break;
    case Action::AnswerRingingCall:
        m_actions.answerRingingCall();
        break;
    case Action::HangupAll:
        m_actions.hangupAll();
        break;
    case Action::FocusCurrentTab:
        m_actions.focusCurrentTab();
        break;
    case Action::FocusMenu:
        m_actions.focusMenu();
        break;
    case Action::None:
        break;
    }
    // Handled is separate from the action: a key can be swallowed with Action::None, as Alt's
    // release is while the menu button has the focus.
    return decision.handled;
}
