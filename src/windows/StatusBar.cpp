/*
 * Builds a status bar from a stretching left part, which holds an icon and a text, and a short
 * label on the right, and lets callers read and write them by pane number. Other pane numbers are
 * ignored on writing and give an empty text or -1 on reading. Pictures come from StatusIcons by
 * id, and the last id accepted is kept so that it can be read back.
 */
#include "windows/StatusBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>

#include "windows/StatusIcons.h"

StatusBar::StatusBar(QWidget* parent)
    : QStatusBar(parent)
{
    setObjectName(QString::number(ID));
    setSizeGripEnabled(false);

    auto* left = new QWidget(this);
    auto* layout = new QHBoxLayout(left);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->setSpacing(4);
    m_icon = new QLabel(left);
    m_icon->setObjectName(QStringLiteral("0.icon"));
    m_icon->setFixedSize(IconSize, IconSize);
    m_text = new QLabel(left);
    m_text->setObjectName(QStringLiteral("0"));
    // Registrar reasons and peers' texts land here: never read as markup.
    m_text->setTextFormat(Qt::PlainText);
    // A long text is cut at the bar's end rather than widening the window.
    m_text->setMinimumWidth(1);
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_icon);
    layout->addWidget(m_text, 1);
    addWidget(left, 1);

    m_right = new QLabel(this);
    m_right->setObjectName(QStringLiteral("1"));
    m_right->setTextFormat(Qt::PlainText);
    // A permanent widget sits at the right end and is not covered by QStatusBar's temporary
    // messages.
    addPermanentWidget(m_right);
    m_right->hide();
}

void StatusBar::SetPaneText(int pane, const QString& text)
{
    if (pane == 0) {
        m_text->setText(text);
        return;
    }
    if (pane == 1) {
        m_right->setText(text);
        m_right->setVisible(!text.isEmpty());
    }
}

QString StatusBar::PaneText(int pane) const
{
    switch (pane) {
    case 0:
        return m_text->text();
    case 1:
        return m_right->text();
    default:
        return QString();
    }
}

void StatusBar::SetPaneIcon(int pane, int iconId)
{
    if (pane != 0) {
        return;
    }
    // An unknown id also resets m_iconId, so PaneIcon() does not go on reporting a picture that
    // has been cleared.
    if (!StatusIcons::known(iconId)) {
        m_iconId = -1;
        m_icon->clear();
        return;
    }
    m_iconId = iconId;
    const qreal ratio = devicePixelRatioF();
    // Drawn in device pixels, then marked with the ratio: at 1.5 the picture is 24 pixels wide but
    // still takes 16 units. Without the mark it would be too large for the fixed-size label.
    QPixmap picture = StatusIcons::pixmap(iconId, qRound(IconSize * ratio));
    picture.setDevicePixelRatio(ratio);
    m_icon->setPixmap(picture);
}

int StatusBar::PaneIcon(int pane) const
{
    return pane == 0 ? m_iconId : -1;
}

void StatusBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Accepting a left release keeps it from going on to the parent widget; other buttons get the
    // base class's handling.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    QStatusBar::mouseReleaseEvent(event);
}

void StatusBar::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}
