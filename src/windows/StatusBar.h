#pragma once

#include <QStatusBar>

class QLabel;

// The main window's two-pane status bar: pane 0 stretches and shows the status text after its
// 16-pixel icon; pane 1, on the right, shows a short text and takes no room while it is empty.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    static constexpr int ID = 0xE801;
    static constexpr int IconSize = 16;

    explicit StatusBar(QWidget* parent);

    void SetPaneText(int pane, const QString& text);
    QString PaneText(int pane) const;
    // Pane 0 only; an id the icon library does not draw clears the picture.
    void SetPaneIcon(int pane, int iconId);
    int PaneIcon(int pane) const; // -1 none

protected:
    // Clicks and moves on the bar do nothing (the window's context menu is its own affair).
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QLabel* m_icon;
    QLabel* m_text;
    QLabel* m_right;
    int m_iconId = -1;
};
