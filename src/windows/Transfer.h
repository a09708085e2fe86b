#pragma once

#include <QDialog>

class CmainDlg;
class QComboBox;
class QPushButton;

// The transfer dialog (113): the target of a blind or attended transfer, a conference invitation or
// the redirect of a ringing call, with a number list and a small keypad. Modeless; it destroys
// itself when done.
class Transfer : public QDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 113;
    static constexpr int IDC_NUMBER = 1078;
    static constexpr int IDC_ATTENDED = 1081;
    static constexpr int IDC_BLIND = 1082;
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    Transfer(CmainDlg* main, QWidget* owner);
    ~Transfer() override;

    void SetAction(int action, int callId);
    int action() const;
    int callId() const;
    // A list entry: shown text and the number it stands for.
    void AddNumber(const QString& text, const QString& number);
    void ClearCombo();
    // Chooses a list entry as the user does (-1: none).
    void SelectNumber(int index);
    // Takes the number and hands it to the conversation window; false (dialog stays) when empty.
    bool DoAction(int action);

    void OnOK();
    void OnCancel();
    void OnBnClickedAttended();
    void OnBnClickedBlind();
    void InsertKey(const QString& key);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CmainDlg* m_main;
    int m_action = 0;
    int m_callId = -1;
    int m_selected = -1; // the list entry chosen, until the text is edited
    QComboBox* m_number = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_attended = nullptr;
    QPushButton* m_blind = nullptr;
};
