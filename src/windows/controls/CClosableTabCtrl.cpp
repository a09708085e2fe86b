/*
 * Adds close boxes, a hover state and highlighted texts to Qt's tab bar. Each box is a child
 * widget that only paints; the strip handles the mouse, finds the box under the point and lets the
 * tracker follow a left press until its release. Insertions, removals and moves are passed to the
 * tracker, because it holds a tab index in the meantime. Closing is only requested by signal: the
 * owner removes the tab.
 */
#include "windows/controls/CClosableTabCtrl.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include "windows/StatusIcons.h"

namespace {

// This colour is also the highlight's only record: isTabHighlighted compares the tab's text colour
// with it.
const QColor kHighlightText(192, 0, 0);

// The picture of one close box. It lets the mouse through: the strip decides what a press means.
class CloseBox : public QWidget
{
public:
    explicit CloseBox(CClosableTabCtrl* bar)
        : QWidget(bar)
        , m_bar(bar)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(CClosableTabCtrl::CloseIconSize, CClosableTabCtrl::CloseIconSize);
        setObjectName(QStringLiteral("closeBox"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // The box looks up its tab at each paint, since inserting, removing or moving tabs changes
        // the index. If none is found, index stays -1 and the inactive picture is drawn.
        int index = -1;
        for (int i = 0; i < m_bar->count(); ++i) {
            if (m_bar->tabButton(i, QTabBar::RightSide) == this || m_bar->tabButton(i, QTabBar::LeftSide) == this) {
                index = i;
                break;
            }
        }
        const int id =
            m_bar->closeBoxActive(index) ? CClosableTabCtrl::CloseIconActive : CClosableTabCtrl::CloseIconInactive;
        const qreal ratio = devicePixelRatioF();
        // The picture is fetched in device pixels and then marked with the ratio: at 1.5 it is 24
        // pixels wide and still covers the box's 16.
        QPixmap picture = StatusIcons::pixmap(id, qRound(width() * ratio));
        picture.setDevicePixelRatio(ratio);
        QPainter(this).drawPixmap(0, 0, picture);
    }

private:
    CClosableTabCtrl* m_bar; // the parent
};

} // namespace

CClosableTabCtrl::CClosableTabCtrl(QWidget* parent)
    : QTabBar(parent)
{
    // Needed for the hover: the tab under the pointer must be known with no button held.
    setMouseTracking(true);
    connect(this, &QTabBar::tabMoved, this, [this](int from, int to) { m_tracker.moved(from, to); });
    // The selected tab's box is drawn active, so a new selection changes the picture of two boxes.
    connect(this, &QTabBar::currentChanged, this, [this] { update(); });
}

void CClosableTabCtrl::setClosable(bool closable)
{
    // Boxes are made in tabInserted, so turning this on gives none to tabs already there.
    m_closable = closable;
}

bool CClosableTabCtrl::closable() const
{
    return m_closable;
}

QTabBar::ButtonPosition CClosableTabCtrl::closeSide() const
{
    // The style chooses the side; boxes are placed and looked up through this one answer.
    return static_cast<ButtonPosition>(style()->styleHint(QStyle::SH_TabBar_CloseButtonPosition, nullptr, this));
}

void CClosableTabCtrl::refreshCloseBoxes()
{
    for (int i = 0; i < count(); ++i) {
        if (QWidget* box = tabButton(i, closeSide())) {
            const bool hide = hideCloseBox && hideCloseBox(i);
            // isHidden() tells the box's own flag, even while the whole strip is not shown. A box
            // already in the right state is left alone.
            if (box->isHidden() != hide) {
                box->setHidden(hide);
            }
        }
    }
}

void CClosableTabCtrl::setTabHighlighted(int index, bool highlighted)
{
    // An invalid colour gives the tab its normal text colour back.
    setTabTextColor(index, highlighted ? kHighlightText : QColor());
}

bool CClosableTabCtrl::isTabHighlighted(int index) const
{
    return tabTextColor(index) == kHighlightText;
}

int CClosableTabCtrl::HitTestTab(const QPoint& point) const
{
    // Grown rectangles of neighbours overlap, and the lower index wins: with tabs at x 0 to 99 and
    // 100 to 199, x = 101 still gives tab 0.
    for (int i = 0; i < count(); ++i) {
        if (tabRect(i).adjusted(-2, -2, 2, 2).contains(point)) {
            return i;
        }
    }
    return -1;
}

QRect CClosableTabCtrl::GetCloseButtonRect(int index) const
{
    if (!m_closable || index < 0 || index >= count()) {
        return QRect();
    }
    const QWidget* box = tabButton(index, closeSide());
    if (box == nullptr || box->isHidden()) {
        return QRect();
    }
    return box->geometry();
}

bool CClosableTabCtrl::closeBoxActive(int index) const
{
    // The check for a negative index matters: m_hotTab is -1 when no tab is hot, so -1 would
    // otherwise count as active.
    return index >= 0 && (index == currentIndex() || index == m_hotTab);
}

bool CClosableTabCtrl::onCloseBox(const QPoint& point, int* tab) const
{
    *tab = HitTestTab(point);
    // A little slack around the picture: the box is small.
    return *tab >= 0 && GetCloseButtonRect(*tab).adjusted(-2, -2, 2, 2).contains(point);
}

void CClosableTabCtrl::tabInserted(int index)
{
    m_tracker.inserted(index);
    if (m_closable) {
        auto* box = new CloseBox(this);
        setTabButton(index, closeSide(), box);
        // Comes after setTabButton, which shows the widget it is given. The owner is asked while
        // the insertion is still running; if the answer depends on something set later,
        // refreshCloseBoxes must follow.
        box->setHidden(hideCloseBox && hideCloseBox(index));
    }
    QTabBar::tabInserted(index);
}

void CClosableTabCtrl::tabRemoved(int index)
{
    m_tracker.removed(index);
    QTabBar::tabRemoved(index);
}

void CClosableTabCtrl::tabLayoutChange()
{
    QTabBar::tabLayoutChange();
    refreshCloseBoxes();
}

void CClosableTabCtrl::mousePressEvent(QMouseEvent* event)
{
    int tab = -1;
    if (event->button() == Qt::LeftButton && m_closable && onCloseBox(event->position().toPoint(), &tab)) {
        // The press belongs to the close box: the tab is not selected.
        m_tracker.press(tab);
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton && m_closable && HitTestTab(event->position().toPoint()) >= 0) {
        // Taken, so that its release comes here and closes the tab.
        event->accept();
        return;
    }
    QTabBar::mousePressEvent(event);
}

void CClosableTabCtrl::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // The tracker gets each left release, wherever it happens. NotPressed means that no close
        // box was held, so the release goes on to the base class as a normal one.
        switch (m_tracker.release(rect().contains(point))) {
        case TabCloseTracker::Release::NotPressed:
            break;
        case TabCloseTracker::Release::Nothing:
            event->accept();
            return;
        case TabCloseTracker::Release::Close:
            event->accept();
            // The tab comes from the tracker, not from the pointer: a press on one tab's box
            // released over another tab still names the first.
            Q_EMIT tabCloseRequested(m_tracker.index());
            return;
        }
    }
    if (event->button() == Qt::MiddleButton && m_closable) {
        const int tab = HitTestTab(point);
        if (tab >= 0) {
            event->accept();
            Q_EMIT tabCloseRequested(tab);
            return;
        }
    }
    QTabBar::mouseReleaseEvent(event);
}

void CClosableTabCtrl::mouseMoveEvent(QMouseEvent* event)
{
    setHotTab(HitTestTab(event->position().toPoint()));
    if (m_tracker.pressed()) {
        // No drag of the tab while its close box is held.
        event->accept();
        return;
    }
    QTabBar::mouseMoveEvent(event);
}

void CClosableTabCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    int tab = -1;
    if (event->button() == Qt::LeftButton && m_closable && onCloseBox(event->position().toPoint(), &tab)) {
        // The second click of a quick pair on a close box: the first one closed a tab, and this one
        // must not close the tab that slid into its place.
        event->accept();
        return;
    }
    tab = HitTestTab(event->position().toPoint());
    if (tab >= 0) {
        event->accept();
        // The base handler is left out here, as it would emit the same signal again.
        Q_EMIT tabBarDoubleClicked(tab);
        return;
    }
    QTabBar::mouseDoubleClickEvent(event);
}

void CClosableTabCtrl::leaveEvent(QEvent* event)
{
    setHotTab(-1);
    QTabBar::leaveEvent(event);
}

void CClosableTabCtrl::setHotTab(int index)
{
    if (index == m_hotTab) {
        return;
    }
    // Both the old and the new hot tab change their picture, so the boxes are repainted, without
    // the tabs themselves.
    m_hotTab = index;
    for (int i = 0; i < count(); ++i) {
        if (QWidget* box = tabButton(i, closeSide())) {
            box->update();
        }
    }
}
