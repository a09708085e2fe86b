#pragma once

#include <QList>
#include <QSize>
#include <QWidget>

#include "windows/controls/ControlAnchor.h"
#include "windows/controls/DialogUnits.h"

// The base of the main window, its pages and the call windows: controls placed from geometry
// tables in dialog units and found by their ids, proportional layout of anchored children when
// the window is resized, a minimum size equal to the size at initialisation, and F1 for help.
class CBaseDialog : public QWidget
{
    Q_OBJECT

public:
    // idd: the window's dialog id, also its objectName.
    explicit CBaseDialog(int idd, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~CBaseDialog() override;

    int dialogId() const;
    // The units of the window's font at construction; every table of this window goes through it.
    const DialogUnits& dialogUnits() const;

    // Gives a control its id (as objectName) and its place from the table, in dialog units.
    template <typename Control> Control* placeControl(Control* control, int id, int x, int y, int width, int height)
    {
        setControlId(control, id);
        control->setGeometry(m_units.rect(x, y, width, height));
        return control;
    }
    static void setControlId(QWidget* control, int id);
    // The child with that id (searched in the whole tree), or nullptr.
    QWidget* dlgItem(int id) const;

    // The four values are percentages of the client size change: move right, move down, grow
    // wider, grow higher. The control's current rectangle is kept as its start.
    void AddAnchor(int id, int moveX, int moveY, int sizeX, int sizeY);
    void AddAnchorWnd(QWidget* window, int moveX, int moveY, int sizeX, int sizeY);

    // Before OnInitDialog: a minimum other than the initial size (0 x 0 keeps the initial size).
    void setMinTrackSize(const QSize& size);
    QSize minTrackSize() const;
    QSize initialClientSize() const;

    // Gives the focus to the current page; windows without pages do nothing.
    virtual void FocusCurrentTab() = 0;
    // Selects a tab: -1 the next, other negative values the previous one; whether it changed.
    virtual bool GotoTab(int index) = 0;

    // Opens the help pages in the browser.
    static void OpenHelp();

protected:
    // Call once the controls are placed and anchored: fixes the minimum and the initial size.
    virtual void OnInitDialog();
    // Lays the anchored controls out for the client size; resizeEvent runs it.
    void OnSize(int width, int height);
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int m_idd;
    DialogUnits m_units;
    QList<ControlAnchor> m_anchors;
    QSize m_minTrackSize;
    QSize m_initialClientSize;
    bool m_initialised = false;
};
