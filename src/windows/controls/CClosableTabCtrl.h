#pragma once

#include <QTabBar>
#include <functional>

#include "windows/controls/TabCloseTracker.h"

// The conversation window's tab strip: one tab per peer with a close box at its end, an optional
// image and a text that turns dark red while the tab is highlighted (unread). A press on a close
// box released over the strip, or a middle click on a tab, asks the owner to close that tab
// (tabCloseRequested); a double click on a tab gives tabBarDoubleClicked.
class CClosableTabCtrl : public QTabBar
{
    Q_OBJECT

public:
    static constexpr int CloseIconActive = 138;
    static constexpr int CloseIconInactive = 139;
    static constexpr int CloseIconSize = 16;

    explicit CClosableTabCtrl(QWidget* parent = nullptr);

    // Set before tabs are added: without it the strip has no close boxes.
    void setClosable(bool closable);
    bool closable() const;
    // The owner's answer per tab: true hides that tab's close box (asked when tabs change and on
    // refreshCloseBoxes).
    std::function<bool(int index)> hideCloseBox;
    void refreshCloseBoxes();

    void setTabHighlighted(int index, bool highlighted);
    bool isTabHighlighted(int index) const;

    // The first tab whose rectangle, grown by 2 pixels, holds the point; -1 none.
    int HitTestTab(const QPoint& point) const;
    // The close box of the tab in this control's coordinates; empty when it has none.
    QRect GetCloseButtonRect(int index) const;
    // The tab whose close box is active (selected or under the pointer).
    bool closeBoxActive(int index) const;

protected:
    void tabInserted(int index) override;
    void tabRemoved(int index) override;
    void tabLayoutChange() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ButtonPosition closeSide() const;
    bool onCloseBox(const QPoint& point, int* tab) const;
    void setHotTab(int index);

    bool m_closable = true;
    int m_hotTab = -1;
    TabCloseTracker m_tracker;
};
