/*
 * Builds a small login window by hand and passes what is typed in it to LoginAttempts, which
 * decides the outcome. The constructor places the controls in dialog units and hides the URL row,
 * which OnSetting shows or hides again. OnOK closes the window only when an attempt succeeds, so
 * after a failure the fields keep their text for another try. The URL is sent with each attempt
 * whether its row is visible or not, and showEvent refills it from the provisioning record.
 */
#include "config/VaxoLogin.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/ConfigTables.h"
#include "foundation/ProvisioningData.h"
#include "windows/MessageBox.h"
#include "windows/controls/CBaseDialog.h"
#include "windows/controls/DialogUnits.h"

// provisioning must not be null, as it is dereferenced here to construct m_attempts. The window
// flags give a title bar without the usual system buttons.
VaxoLogin::VaxoLogin(ProvisioningData* provisioning, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_provisioning(provisioning)
    , m_attempts(*provisioning)
{
    setObjectName(QString::number(IDD));
    setWindowTitle(QStringLiteral("Velmar Phone"));
    QFont big = font();
    big.setPointSize(10);
    setFont(big);
    // The units are derived from the dialog's font, so the 10-point font has to be set before
    // this; otherwise the window and all controls would be sized for another font.
    const DialogUnits units(font());
    resize(units.rect(0, 0, 218, 173).size());
    // The frame sizes the window, but the controls keep their places: smaller would cut them.
    setMinimumSize(size());
    auto place = [&](QWidget* control, int id, int x, int y, int w, int h) {
        CBaseDialog::setControlId(control, id);
        control->setGeometry(units.rect(x, y, w, h));
    };
    QPalette background = palette();
    background.setColor(QPalette::Window, QColor(200, 228, 238));
    setPalette(background);
    setAutoFillBackground(true);

    auto* logo = new QLabel(this);
    logo->setAlignment(Qt::AlignCenter);
    place(logo, IDC_LOGO, 7, 7, 204, 40);
    place(new QLabel(QStringLiteral("Username"), this), IDC_USERNAME_LABEL, 20, 58, 60, 10);
    m_user = new QLineEdit(this);
    place(m_user, IDC_USERNAME, 82, 56, 116, 14);
    place(new QLabel(QStringLiteral("Password"), this), IDC_PASSWORD_LABEL, 20, 78, 60, 10);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    place(m_password, IDC_PASSWORD, 82, 76, 116, 14);
    m_urlLabel = new QLabel(QStringLiteral("Config Url"), this);
    place(m_urlLabel, IDC_URL_LABEL, 20, 98, 60, 10);
    m_url = new QLineEdit(this);
    m_url->setMaxLength(kSettingsTextMax);
    place(m_url, IDC_URL, 82, 96, 116, 14);
    m_url->setText(m_provisioning->url);
    m_url->hide();
    m_urlLabel->hide();
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    place(ok, IDOK, 20, 150, 56, 16);
    ok->setDefault(true);
    auto* setting = new QPushButton(QStringLiteral("Setting"), this);
    place(setting, IDC_SETTING, 81, 150, 56, 16);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    place(cancel, IDCANCEL, 142, 150, 56, 16);
    // The texts are shown as they are, in every language.
    for (QLabel* label : findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
    connect(ok, &QPushButton::clicked, this, &VaxoLogin::OnOK);
    connect(setting, &QPushButton::clicked, this, &VaxoLogin::OnSetting);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void VaxoLogin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    m_url->setText(m_provisioning->url);
    m_url->hide();
    m_urlLabel->hide();
}

void VaxoLogin::OnSetting()
{
    m_configUrlVisible = !m_configUrlVisible;
    m_url->setVisible(m_configUrlVisible);
    m_urlLabel->setVisible(m_configUrlVisible);
}

void VaxoLogin::OnOK()
{
    // An ignored attempt changes nothing and leaves the window open. Only a success reaches
    // accept(); Cancel ends in reject() without any attempt being made.
    switch (m_attempts.attempt(m_user->text(), m_password->text(), m_url->text())) {
    case LoginAttempts::Result::Ignored:
        return;
    case LoginAttempts::Result::Succeeded:
        accept();
        return;
    case LoginAttempts::Result::Failed: {
        UserMessage::Box box;
        box.text = QStringLiteral("Login failed");
        MessageBox::show(box, this);
        return;
    }
    }
}

bool VaxoLogin::succeeded() const
{
    return m_attempts.succeeded();
}
