#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "windows/KeyboardShortcuts.h"

class QWidget;

// What the keys of KeyboardShortcuts ask of the main window.
class KeyActions
{
public:
    virtual ~KeyActions() = default;
    // -1 the next tab, -2 the previous one.
    virtual void selectTab(int index) = 0;
    // Sent later, and only while the main window exists.
    virtual void postCommand(int command) = 0;
    virtual void answerRingingCall() = 0;
    virtual void hangupAll() = 0;
    virtual void focusCurrentTab() = 0;
    virtual void focusMenu() = 0;
    virtual bool menuHasFocus() = 0;
};

// The one keyboard filter of the program's windows: it sees each key before the window does and
// carries out the shared keys. Watches the main window (with its pages) and the windows added.
class KeyboardFilter : public QObject
{
public:
    // Installs itself on the application; mainWindow and actions are not owned.
    KeyboardFilter(QWidget* mainWindow, KeyActions& actions, QObject* parent = nullptr);
    ~KeyboardFilter() override;

    // Another window whose keys the filter handles (a conversation or ringing window).
    void watch(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool run(const KeyboardShortcuts::Decision& decision);

    QPointer<QWidget> m_mainWindow;
    KeyActions& m_actions;
    QList<QPointer<QWidget>> m_windows;
};
