/*
 * Keeps controls in proportion while a window is resized. A derived window places its controls,
 * anchors them and then calls OnInitDialog, which records the initial size; until then OnSize does
 * nothing. After that, each resize is measured against the initial size and not the previous one,
 * so rounding does not add up over many steps. Ids are stored as object names, which is how
 * dlgItem and AddAnchor find a control.
 */
#include "windows/controls/CBaseDialog.h"

#include <QKeyEvent>
#include <QResizeEvent>

#include "engine/UrlTemplates.h"
#include "foundation/ExternalCommands.h"

CBaseDialog::CBaseDialog(int idd, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , m_idd(idd)
    , m_units(font())
{
    setObjectName(QString::number(idd));
}

CBaseDialog::~CBaseDialog() = default;

int CBaseDialog::dialogId() const
{
    return m_idd;
}

const DialogUnits& CBaseDialog::dialogUnits() const
{
    return m_units;
}

void CBaseDialog::setControlId(QWidget* control, int id)
{
    control->setObjectName(QString::number(id));
}

QWidget* CBaseDialog::dlgItem(int id) const
{
    // Ids should be unique within the window, as the search covers nested children and returns a
    // single match.
    return findChild<QWidget*>(QString::number(id));
}

void CBaseDialog::AddAnchor(int id, int moveX, int moveY, int sizeX, int sizeY)
{
    if (QWidget* control = dlgItem(id)) {
        AddAnchorWnd(control, moveX, moveY, sizeX, sizeY);
    }
}

void CBaseDialog::AddAnchorWnd(QWidget* window, int moveX, int moveY, int sizeX, int sizeY)
{
    if (window == nullptr) {
        return;
    }
    // In this window's coordinates, also for a control that sits inside another child.
    QRect rect = window->geometry();
    if (window->parentWidget() != this && window->parentWidget() != nullptr) {
        // A control at (5, 5) in a group at (10, 20) is recorded at (15, 25).
        rect.moveTopLeft(window->parentWidget()->mapTo(this, rect.topLeft()));
    }
    // The rectangle is taken as it is now, so anchors belong before any resize away from the
    // initial size.
    m_anchors.append(ControlAnchor::fromPercent(window, moveX, moveY, sizeX, sizeY, rect));
}

void CBaseDialog::setMinTrackSize(const QSize& size)
{
    m_minTrackSize = size;
}

QSize CBaseDialog::minTrackSize() const
{
    return m_minTrackSize;
}

QSize CBaseDialog::initialClientSize() const
{
    return m_initialClientSize;
}

void CBaseDialog::OpenHelp()
{
    OpenInBrowser(helpBaseUrl());
}

void CBaseDialog::OnInitDialog()
{
    // A size with just one side at zero also counts as empty and is replaced whole.
    if (m_minTrackSize.isEmpty()) {
        m_minTrackSize = size();
    }
    // The larger value wins on each side, so a bigger minimum set earlier stays.
    setMinimumSize(minimumSize().expandedTo(m_minTrackSize));
    m_initialClientSize = size();
    m_initialised = true;
}

void CBaseDialog::OnSize(int width, int height)
{
    if (!m_initialised) {
        return;
    }
    // From 400 to 500 wide gives 100; a window smaller than at the start gives a negative change.
    const int dx = width - m_initialClientSize.width();
    const int dy = height - m_initialClientSize.height();
    for (const ControlAnchor& anchor : std::as_const(m_anchors)) {
        QWidget* window = anchor.window.data();
        if (window == nullptr) {
            continue;
        }
        QRect target = anchor.placed(dx, dy);
        if (window->parentWidget() != this && window->parentWidget() != nullptr) {
            // This uses the parent's present position, so a parent that is anchored itself has to
            // be added before its children.
            target.moveTopLeft(window->parentWidget()->mapFrom(this, target.topLeft()));
        }
        window->setGeometry(target);
    }
}

void CBaseDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    OnSize(event->size().width(), event->size().height());
}

void CBaseDialog::keyPressEvent(QKeyEvent* event)
{
    // F1 with a modifier key goes on to the base class.
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        OpenHelp();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
