#pragma once

#include <QDialog>

#include "config/LoginAttempts.h"

class ProvisioningData;
class QLabel;
class QLineEdit;

// The provisioning login (9101), run modally at start-up when a provisioning URL is set: posts the
// typed user name and password and fills the provisioning record from the answer.
class VaxoLogin : public QDialog
{
    Q_OBJECT

public:
    static constexpr int IDD = 9101;
    static constexpr int IDC_LOGO = 1214;
    static constexpr int IDC_USERNAME_LABEL = 1021;
    static constexpr int IDC_USERNAME = 1209;
    static constexpr int IDC_PASSWORD_LABEL = 1211;
    static constexpr int IDC_PASSWORD = 1210;
    static constexpr int IDC_URL_LABEL = 1215;
    static constexpr int IDC_URL = 1213;
    static constexpr int IDOK = 1207;
    static constexpr int IDC_SETTING = 1212;
    static constexpr int IDCANCEL = 1208;

    // provisioning: the record to fill, its url set from the setting; not owned.
    explicit VaxoLogin(ProvisioningData* provisioning, QWidget* parent = nullptr);

    void OnOK();
    void OnSetting();
    // Start-up goes on only when this is true.
    bool succeeded() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    ProvisioningData* m_provisioning;
    LoginAttempts m_attempts;
    bool m_configUrlVisible = false;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_url = nullptr;
    QLabel* m_urlLabel = nullptr;
};
