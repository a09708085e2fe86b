#pragma once

#include <QDialog>
#include <QUrl>

class CrmWebView;
class QTimer;

// The customer-relations web window (237): shows a pop-up page and closes itself once the page's
// save field reads "salvato". The page's own script gets nothing of the program: the window reads
// the two fields it watches from a script world of its own, and page dialogs and console output
// are dropped. The web view comes from its module when the window is made; without it the window
// shows nothing.
class frmCrmWeb : public QDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 237;
    static constexpr int TIMER_CRM_WEB = 1224;

    explicit frmCrmWeb(QWidget* parent);
    ~frmCrmWeb() override;

    // Shows the window on a web page; false for other schemes, and without a web view.
    bool Navigate(const QUrl& url);
    // One look at the page: a click on "ButtonCancel" closes; a click on the save field starts the
    // save watch, which closes once the field's value is exactly "salvato".
    void OnTimer();
    bool saveWatchActive() const;
    // The web view's widget; null without the module.
    QWidget* view() const;

    QUrl pageUrl;

private:
    CrmWebView* m_view = nullptr; // a child widget
    QTimer* m_poll = nullptr;
    bool m_saveWatch = false;
};
