#pragma once

#include <QWidget>

class CmainDlg;

// "Local Video": the camera picture of one capture device through the stack's preview, in a small
// window that stays above the others. Starts hidden; the first preview that runs shows it.
class Preview : public QWidget
{
    Q_OBJECT

public:
    explicit Preview(CmainDlg* main);
    ~Preview() override;

    // Starts the preview of a capture device (its index among the stack's cameras), or switches to
    // it; a device that cannot start closes the window.
    void Start(int captureDevice);
    int device() const;
    // The child the stack draws into.
    QWidget* videoWidget() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CmainDlg* m_main;
    QWidget* m_video = nullptr;
    int m_device = -1;
};
