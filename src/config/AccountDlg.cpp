/*
 * Lays out the account form, fills it from an AccountBook view and writes it back through the same
 * book. The constructor only places controls and fills the lists; Load must follow to show an
 * account and may be called again on an open dialog. Saving runs through readControls, the
 * required-field check and AccountBook::save, with the hooks called around it to keep the stack
 * and the main window in step. m_accountId and m_account hold what Load last showed, and saving
 * and deleting act on that number.
 */
#include "config/AccountDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "config/ConfigTables.h"
#include "engine/AccountSetup.h"
#include "engine/SipEngine.h"
#include "engine/UrlTemplates.h"
#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "windows/MessageBox.h"
#include "windows/WidgetTranslation.h"

namespace {

constexpr int kLabelX = 7;
constexpr int kLabelWidth = 84;
// Fields end at 94 + 124 = 218 of the dialog's width of 236; the remaining 18 hold the asterisks
// and the "?" links.
constexpr int kFieldX = 94;
constexpr int kFieldWidth = 124;
// The step from one row to the next. addBox takes 2 less, as a check box is 10 high and a field
// 12.
constexpr int kRow = 15;

// The row in this list is the row in the encryption combo box, so the order must match the addItem
// calls in the constructor: row 0, the empty value, is "Disabled" and row 2, "mandatory", is the
// RTP/SAVP entry.
const QStringList kSrtpValues = {QString(),
                                 QStringLiteral("optional"),
                                 QStringLiteral("mandatory"),
                                 QStringLiteral("dtls-sdes"),
                                 QStringLiteral("dtls")};

// The "#" target leads nowhere; it only makes the label emit linkActivated. The translation is
// escaped because the label shows rich text, where a "<" or "&" in it would be taken as markup.
QString linkText(const QString& text)
{
    return QStringLiteral("<a href=\"#\">%1</a>").arg(LookupTranslation(text).toHtmlEscaped());
}

} // namespace

// The lambdas hold the engine by reference, so it must outlive every dialog that was given these
// hooks. trayIconUpdateTip and resetAccountUi stay empty here, which the callers test for before
// each call.
AccountDlg::Hooks AccountDlg::engineHooks(SipEngine& engine)
{
    Hooks hooks;
    hooks.accountDelete = [&engine] { engine.AccountDelete(); };
    hooks.accountRegister = [&engine] { engine.AccountRegister(); };
    hooks.removeLocalAccount = [&engine] { engine.accountDeleteLocal(); };
    hooks.accountAddLocal = [&engine] { engine.AccountAddLocal(); };
    return hooks;
}

AccountDlg::AccountDlg(QWidget* parent, Hooks hooks)
    : ConfigDialog(IDD, parent, Qt::Window)
    , m_book(appSettings)
    , m_hooks(std::move(hooks))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Account"));
    resize(dialogUnits().x(236), dialogUnits().y(397));

    int y = 7;
    addField(IDC_LABEL, QStringLiteral("Account Name"), y, kSettingsTextMax);
    addField(IDC_SERVER, QStringLiteral("SIP Server"), y, kAccountLongTextMax);
    addField(IDC_PROXY, QStringLiteral("SIP Proxy"), y, kAccountLongTextMax);
    addField(IDC_USERNAME, QStringLiteral("Username"), y, kAccountLongTextMax);
    // addField has already moved y to the next row, so y - kRow is the row of the field just
    // placed.
    placeControl(new QLabel(QStringLiteral("*"), this), IDC_MARK_USERNAME, kFieldX + kFieldWidth + 1, y - kRow, 5, 8);
    addField(IDC_DOMAIN, QStringLiteral("Domain"), y, kAccountLongTextMax);
    placeControl(new QLabel(QStringLiteral("*"), this), IDC_MARK_DOMAIN, kFieldX + kFieldWidth + 1, y - kRow, 5, 8);
    addField(IDC_AUTHID, QStringLiteral("Login"), y, kAccountLongTextMax);
    auto* password = addField(IDC_PASSWORD, QStringLiteral("Password"), y, kAccountPasswordMax);
    password->setEchoMode(QLineEdit::Password);
    // The link and the "Save Password" box share one row: the link ends at 94 + 70 = 164 and the
    // box starts at 94 + 72 = 166. Neither goes through addField or addBox, so y is advanced by
    // hand after both.
    m_displayPassword = placeControl(new QLabel(this), IDC_DISPLAY_PASSWORD, kFieldX, y, 70, 10);
    m_displayPassword->setTextFormat(Qt::RichText);
    m_displayPassword->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_displayPassword->setText(linkText(QStringLiteral("display password")));
    connect(m_displayPassword, &QLabel::linkActivated, this, [this] { OnNMClickDisplayPassword(); });
    placeControl(new QCheckBox(QStringLiteral("Save Password"), this), IDC_SAVE_PASSWORD, kFieldX + 72, y, 63, 10);
    y += kRow;
    addField(IDC_DISPLAY_NAME, QStringLiteral("Display Name"), y, kAccountLongTextMax);
    addField(IDC_VOICEMAIL, QStringLiteral("Voicemail Number"), y, kSettingsTextMax);
    addField(IDC_DIALING_PREFIX, QStringLiteral("Dialing Prefix"), y, kSettingsTextMax);
    addField(IDC_DIAL_PLAN, QStringLiteral("Dial Plan"), y, kSettingsTextMax);
    addBox(IDC_HIDE_CID, QStringLiteral("Hide Caller ID"), y);

    placeControl(new QLabel(QStringLiteral("Media Encryption"), this), 0, kLabelX, y + 2, kLabelWidth, 8);
    auto* srtp = placeControl(new QComboBox(this), IDC_SRTP, kFieldX, y, kFieldWidth, 12);
    y += kRow;
    placeControl(new QLabel(QStringLiteral("Transport"), this), 0, kLabelX, y + 2, kLabelWidth, 8);
    auto* transport = placeControl(new QComboBox(this), IDC_TRANSPORT, kFieldX, y, kFieldWidth, 12);
    y += kRow;
    placeControl(new QLabel(QStringLiteral("Public Address"), this), 0, kLabelX, y + 2, kLabelWidth, 8);
    auto* publicAddr = placeControl(new QComboBox(this), IDC_PUBLIC_ADDR, kFieldX, y, kFieldWidth, 12);
    publicAddr->setEditable(true);
    publicAddr->lineEdit()->setMaxLength(kSettingsTextMax);
    y += kRow;
    addField(IDC_REGISTER_REFRESH, QStringLiteral("Register Refresh"), y, 11);
    addField(IDC_KEEP_ALIVE, QStringLiteral("Keep-Alive"), y, 11);
    addBox(IDC_PUBLISH, QStringLiteral("Publish Presence"), y);
    addBox(IDC_ALLOW_REWRITE, QStringLiteral("Allow IP Rewrite"), y);
    addBox(IDC_ICE, QStringLiteral("ICE"), y);
    addBox(IDC_DISABLE_SESSION_TIMER, QStringLiteral("Disable Session Timers"), y);

    // The bottom row has fixed heights and does not follow y, which has reached 327 by now. That
    // leaves 49 above the buttons at 376, enough for three more rows of 15; beyond that these
    // positions and the dialog's height must change too.
    m_deleteAccount = placeControl(new QLabel(this), IDC_DELETE_ACCOUNT, kLabelX, 378, 70, 10);
    m_deleteAccount->setTextFormat(Qt::RichText);
    m_deleteAccount->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_deleteAccount->setText(linkText(QStringLiteral("Delete Account")));
    connect(m_deleteAccount, &QLabel::linkActivated, this, [this] { OnNMClickDeleteAccount(); });
    auto* save = placeControl(new QPushButton(QStringLiteral("Save"), this), IDOK, 125, 376, 50, 14);
    save->setDefault(true);
    auto* cancel = placeControl(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL, 179, 376, 50, 14);
    connect(save, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    // This signal also fires when Load sets the text, not only when the user types.
    connect(password, &QLineEdit::textChanged, this, &AccountDlg::OnEnChangePassword);

    struct HelpLink
    {
        int id;
        int beside;
        const char* topic;
    };
    // Each entry gives the link's own id, the control it stands beside and the help topic. The
    // username and domain links are set beside the asterisk, since beside the field they would
    // cover it. The loop reads the neighbour's geometry, so it must come after all these controls
    // are placed.
    static const HelpLink helpLinks[] = {
        {1128, IDC_SERVER, "sipServer"},
        {1127, IDC_PROXY, "sipProxy"},
        {1132, IDC_MARK_USERNAME, "username"},
        {1110, IDC_MARK_DOMAIN, "domain"},
        {1101, IDC_AUTHID, "login"},
        {1119, IDC_PASSWORD, "password"},
        {1118, IDC_DISPLAY_NAME, "name"},
        {1173, IDC_VOICEMAIL, "voicemail"},
        {2000, IDC_DIALING_PREFIX, "dialingPrefix"},
        {2001, IDC_DIAL_PLAN, "dialPlan"},
        {2002, IDC_HIDE_CID, "hideCID"},
        {1113, IDC_SRTP, "encryption"},
        {1131, IDC_TRANSPORT, "transport"},
        {1121, IDC_PUBLIC_ADDR, "publicAddress"},
        {1122, IDC_PUBLISH, "publishPresence"},
        {1124, IDC_ALLOW_REWRITE, "allowRewrite"},
        {1115, IDC_ICE, "ice"},
        {1168, IDC_DISABLE_SESSION_TIMER, "sessionTimers"},
    };
    for (const HelpLink& help : helpLinks) {
        addHelpLinkBeside(help.id, QString::fromLatin1(help.topic), help.beside);
    }

    // Texts are translated before the lists get items that must keep their own texts.
    TranslateDialog(this);
    srtp->addItem(LookupTranslation(QStringLiteral("Disabled")));
    srtp->addItem(QStringLiteral("%1 SRTP (RTP/AVP)").arg(LookupTranslation(QStringLiteral("Optional"))));
    srtp->addItem(QStringLiteral("%1 SRTP (RTP/SAVP)").arg(LookupTranslation(QStringLiteral("Mandatory"))));
    srtp->addItem(QStringLiteral("DTLS-SRTP/SRTP"));
    srtp->addItem(QStringLiteral("DTLS-SRTP"));
    for (const QString& label : transportLabels) {
        transport->addItem(LookupTranslation(label));
    }
    publicAddr->addItem(LookupTranslation(QStringLiteral("Auto")));
    for (const QString& address : localIpv4Addresses()) {
        publicAddr->addItem(address);
    }
    // The disabled state is also what Load and readControls test: with a STUN server in use, the
    // stored public address is neither shown nor overwritten.
    if (appSettings.enableSTUN && !appSettings.STUN.isEmpty()) {
        publicAddr->setEnabled(false);
    }
    OnInitDialog();
}

AccountDlg::~AccountDlg() = default;

// Places a label and its edit field on row y and moves y, passed by reference, on to the next row.
// The label sits 2 lower than the field to line up with the text inside it.
QLineEdit* AccountDlg::addField(int id, const QString& label, int& y, int maxLength)
{
    placeControl(new QLabel(label, this), 0, kLabelX, y + 2, kLabelWidth, 8);
    auto* edit = placeControl(new QLineEdit(this), id, kFieldX, y, kFieldWidth, 12);
    edit->setMaxLength(maxLength);
    y += kRow;
    return edit;
}

QCheckBox* AccountDlg::addBox(int id, const QString& text, int& y)
{
    auto* box = placeControl(new QCheckBox(text, this), id, kFieldX, y, kFieldWidth, 10);
    y += kRow - 2;
    return box;
}

// -1 before Load has run, for a new account and for a number that AccountBook::open did not find.
int AccountDlg::accountId() const
{
    return m_accountId;
}

void AccountDlg::Load(int n)
{
    const AccountBook::View view = m_book.open(n);
    m_accountId = view.accountId;
    m_account = view.account;
    const Account& a = m_account;
    // Taken from the argument, so a new account (-1) counts as numbered: it shows the asterisks
    // and has the registration fields enabled.
    const bool numbered = n != 0;
    for (int id : {IDC_MARK_USERNAME, IDC_MARK_DOMAIN}) {
        dlgItem(id)->setVisible(numbered);
    }
    for (int id : {IDC_SERVER, IDC_PUBLISH, IDC_REGISTER_REFRESH, IDC_KEEP_ALIVE, IDC_ALLOW_REWRITE}) {
        dlgItem(id)->setEnabled(numbered);
    }
    auto edit = [this](int id) { return static_cast<QLineEdit*>(dlgItem(id)); };
    auto box = [this](int id) { return static_cast<QCheckBox*>(dlgItem(id)); };
    edit(IDC_LABEL)->setText(a.label);
    edit(IDC_SERVER)->setText(a.server);
    edit(IDC_PROXY)->setText(a.proxy);
    edit(IDC_USERNAME)->setText(a.username);
    edit(IDC_DOMAIN)->setText(a.domain);
    edit(IDC_AUTHID)->setText(a.authID);
    // Masked again before the text is set, because the user may have revealed the password of the
    // account shown before in this same dialog.
    edit(IDC_PASSWORD)->setEchoMode(QLineEdit::Password);
    edit(IDC_PASSWORD)->setText(a.password);
    // OnEnChangePassword can only bring the link back, so hiding it for a filled-in password has
    // to happen here.
    m_displayPassword->setVisible(view.displayPasswordLink);
    box(IDC_SAVE_PASSWORD)->setChecked(view.savePassword);
    // For the local account the box is out of sight, and OnOK passes true for it whatever the box
    // holds.
    box(IDC_SAVE_PASSWORD)->setVisible(!view.local);
    edit(IDC_DISPLAY_NAME)->setText(a.displayName);
    edit(IDC_VOICEMAIL)->setText(a.voicemailNumber);
    edit(IDC_DIALING_PREFIX)->setText(a.dialingPrefix);
    edit(IDC_DIAL_PLAN)->setText(a.dialPlan);
    box(IDC_HIDE_CID)->setChecked(a.hideCID);
    static_cast<QComboBox*>(dlgItem(IDC_SRTP))->setCurrentIndex(IndexOfValue(kSrtpValues, a.SRTP));
    static_cast<QComboBox*>(dlgItem(IDC_TRANSPORT))->setCurrentIndex(IndexOfValue(transportValues, a.transport));
    auto* publicAddr = static_cast<QComboBox*>(dlgItem(IDC_PUBLIC_ADDR));
    // Back to "Auto" first, so that an address shown for the previous account does not stay when
    // this one has none.
    publicAddr->setCurrentIndex(0);
    if (publicAddr->isEnabled() && !a.publicAddr.isEmpty()) {
        publicAddr->setEditText(PickLocalAddress(a.publicAddr, localIpv4Addresses()));
    }
    edit(IDC_REGISTER_REFRESH)->setText(QString::number(a.registerRefresh));
    edit(IDC_KEEP_ALIVE)->setText(QString::number(a.keepAlive));
    box(IDC_PUBLISH)->setChecked(a.publish);
    box(IDC_ALLOW_REWRITE)->setChecked(a.allowRewrite);
    box(IDC_ICE)->setChecked(a.ICE);
    box(IDC_DISABLE_SESSION_TIMER)->setChecked(a.disableSessionTimer);
    m_deleteAccount->setVisible(view.deleteLink);
}

// Starts from the loaded account, so that members without a control here keep their values, and
// overwrites the rest from the controls. All texts are trimmed, the password included. Nothing is
// stored and m_account stays as it was, so OnOK can still turn the result down.
Account AccountDlg::readControls() const
{
    Account a = m_account;
    auto text = [this](int id) { return static_cast<QLineEdit*>(dlgItem(id))->text().trimmed(); };
    auto ticked = [this](int id) { return static_cast<QCheckBox*>(dlgItem(id))->isChecked(); };
    a.label = text(IDC_LABEL);
    a.server = text(IDC_SERVER);
    a.proxy = text(IDC_PROXY);
    a.username = text(IDC_USERNAME);
    a.domain = text(IDC_DOMAIN);
    a.authID = text(IDC_AUTHID);
    a.password = text(IDC_PASSWORD);
    a.displayName = text(IDC_DISPLAY_NAME);
    a.voicemailNumber = text(IDC_VOICEMAIL);
    a.dialingPrefix = text(IDC_DIALING_PREFIX);
    a.dialPlan = text(IDC_DIAL_PLAN);
    a.hideCID = ticked(IDC_HIDE_CID);
    // Without a selection the index is -1 and value() gives an empty string, the same as
    // "Disabled".
    a.SRTP = kSrtpValues.value(static_cast<QComboBox*>(dlgItem(IDC_SRTP))->currentIndex());
    a.transport = transportValues.value(static_cast<QComboBox*>(dlgItem(IDC_TRANSPORT))->currentIndex());
    const auto* publicAddr = static_cast<QComboBox*>(dlgItem(IDC_PUBLIC_ADDR));
    if (publicAddr->isEnabled()) {
        const QString typed = publicAddr->currentText().trimmed();
        // The combo box is editable, so the text counts and not the row. "Auto" is compared in its
        // translated form and stored as an empty string, which keeps the stored value independent
        // of the language.
        a.publicAddr = typed == LookupTranslation(QStringLiteral("Auto")) ? QString() : typed;
    }
    a.registerRefresh = DecimalValue(text(IDC_REGISTER_REFRESH));
    if (a.registerRefresh <= 0) {
        a.registerRefresh = 300;
    }
    a.keepAlive = DecimalValue(text(IDC_KEEP_ALIVE));
    // Only a negative number is replaced here. Unlike a refresh of 0, which becomes 300 above, a
    // keep-alive of 0 passes on to AccountBook::save and meets the loader's bounds there.
    if (a.keepAlive < 0) {
        a.keepAlive = 15;
    }
    a.publish = ticked(IDC_PUBLISH);
    a.allowRewrite = ticked(IDC_ALLOW_REWRITE);
    a.ICE = ticked(IDC_ICE);
    a.disableSessionTimer = ticked(IDC_DISABLE_SESSION_TIMER);
    a.rememberCredentials = true;
    return a;
}

bool AccountDlg::OnOK()
{
    const Account edited = readControls();
    if (!AccountBook::requiredFieldsFilled(m_accountId, edited)) {
        UserMessage::Box box;
        box.text = LookupTranslation(QStringLiteral("Please fill out at least the required fields marked with *."))
                   + u' '
                   + LookupTranslation(QStringLiteral("Ask your SIP provider how to configure the account correctly."));
        MessageBox::show(box, this);
        return false;
    }
    // Hidden first, so the form is off the screen while the hooks run; the controls still exist
    // and can be read until close().
    hide();
    const bool savePassword = static_cast<QCheckBox*>(dlgItem(IDC_SAVE_PASSWORD))->isChecked();
    if (m_accountId == 0) {
        // The local account is written first and then removed from the stack and added again, so
        // that it is added with the new values already in the settings.
        m_book.save(0, edited, true);
        if (m_hooks.removeLocalAccount) {
            m_hooks.removeLocalAccount();
        }
        if (m_hooks.accountAddLocal) {
            m_hooks.accountAddLocal();
        }
    } else {
        // The hook concerns the active account, and save is about to make the edited one active,
        // so it must run before save. It runs even when another account is being edited, because
        // that one takes over.
        if (m_hooks.accountDelete) {
            m_hooks.accountDelete();
        }
        // A new account passes -1 and gets its number inside save. The returned number is not
        // kept, as the dialog closes right after.
        m_book.save(m_accountId, edited, savePassword);
        if (m_hooks.trayIconUpdateTip) {
            m_hooks.trayIconUpdateTip();
        }
        if (m_hooks.resetAccountUi) {
            m_hooks.resetAccountUi();
        }
        if (m_hooks.accountRegister) {
            m_hooks.accountRegister();
        }
    }
    close();
    return true;
}

void AccountDlg::OnCancel()
{
    close();
}

// Load hides the link while a password is filled in, so this reveals only what was entered after
// the field had been empty. end(false) puts the cursor behind the text without selecting it, so
// typing carries on there.
void AccountDlg::OnNMClickDisplayPassword()
{
    auto* password = static_cast<QLineEdit*>(dlgItem(IDC_PASSWORD));
    m_displayPassword->hide();
    password->setEchoMode(QLineEdit::Normal);
    password->setFocus();
    password->end(false);
}

// Once the field is empty, whatever follows is typed by hand, so the link is offered again and the
// masking returns. Text that is not empty changes nothing, which leaves the link in reach while
// typing.
void AccountDlg::OnEnChangePassword(const QString& text)
{
    if (text.isEmpty()) {
        m_displayPassword->show();
        static_cast<QLineEdit*>(dlgItem(IDC_PASSWORD))->setEchoMode(QLineEdit::Password);
    }
}

bool AccountDlg::OnNMClickDeleteAccount()
{
    // A new account and the local one have no numbered section to delete.
    if (m_accountId < 1) {
        return false;
    }
    UserMessage::Box box;
    box.text = LookupTranslation(QStringLiteral("Are you sure you want to delete?"));
    box.icon = UserMessage::Icon::Question;
    box.buttons = UserMessage::Buttons::YesNo;
    if (MessageBox::show(box, this) != MessageBox::Answer::Yes) {
        return false;
    }
    hide();
    // Looked up before the removal, which changes appSettings.accountId. The stack has to drop the
    // account while the settings still name it; deleting an account that is not active leaves the
    // stack alone.
    const bool wasActive = appSettings.accountId == m_accountId;
    if (wasActive && m_hooks.accountDelete) {
        m_hooks.accountDelete();
    }
    const AccountBook::Removal removal = m_book.remove(m_accountId);
    if (removal.wasActive) {
        if (m_hooks.trayIconUpdateTip) {
            m_hooks.trayIconUpdateTip();
        }
        if (m_hooks.resetAccountUi) {
            m_hooks.resetAccountUi();
        }
        // When account 2 was active and is deleted, account 1 takes over and is registered. After
        // the last account is deleted there is nothing to register.
        if (removal.registerNext && m_hooks.accountRegister) {
            m_hooks.accountRegister();
        }
    }
    close();
    return true;
}

// Accepts without asking, so edits that were not saved are dropped however the window is closed.
void AccountDlg::closeEvent(QCloseEvent* event)
{
    event->accept();
}
