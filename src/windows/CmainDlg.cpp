#include "windows/CmainDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTabBar>

#include "engine/MainMessage.h"
#include "foundation/AppSettings.h"
#include "foundation/CommandLine.h"
#include "foundation/LanguagePack.h"
#include "foundation/ProvisioningData.h"
#include "foundation/Shortcut.h"
#include "foundation/StackState.h"
#include "windows/WidgetTranslation.h"

namespace {
Q_LOGGING_CATEGORY(lcMainDlg, "velmarodin.mainwindow")
} // namespace

QPointer<CmainDlg> theMainDlg;

namespace {

const QString kProduct = QStringLiteral("Velmarodin");

// Dialog units of the window's font to pixels, with the rounding of MulDiv.
struct DialogUnits
{
    int baseX;
    int baseY;

    explicit DialogUnits(const QFont& font)
    {
        const QFontMetrics metrics(font);
        const int width =
            metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (width / 26 + 1) / 2;
        baseY = metrics.height();
    }
    int x(int units) const
    {
        return (units * baseX + 2) / 4;
    }
    int y(int units) const
    {
        return (units * baseY + 4) / 8;
    }
};

} // namespace

CmainDlg::CmainDlg()
    : QWidget(nullptr, Qt::Window)
{
    theMainDlg = this;
    setObjectName(QString::number(IDD));
    FindLanguagePack();
    OnCreate();
    OnInitDialog();
}

CmainDlg::~CmainDlg()
{
    DestroyWindow();
}

void CmainDlg::OnCreate()
{
    // The whole program follows a right-to-left pack, every later window included.
    ApplyLanguageLayout();
    setWindowTitle(kProduct);
    LoadShortcuts();
}

void CmainDlg::OnInitDialog()
{
    const DialogUnits du(font());
    resize(du.x(162), du.y(327));
    SetMainMessageReceiver(this);

    m_tabCtrl = new QTabBar(this);
    m_tabCtrl->setObjectName(QString::number(IDC_MAIN_TAB));
    m_tabCtrl->setExpanding(false);
    m_tabCtrl->setGeometry(0, du.y(3), du.x(164), du.y(16));
    connect(m_tabCtrl, &QTabBar::currentChanged, this, [this] {
        OnTcnSelchangingTab();
        OnTcnSelchangeTab();
    });

    m_menuButton = new QPushButton(QStringLiteral("Menu"), this);
    m_menuButton->setObjectName(QString::number(IDC_MAIN_MENU));
    m_menuButton->setGeometry(du.x(143), du.y(3), du.x(16), du.y(11));

    TranslateDialog(this);

    if (!m_pages.isEmpty()) {
        SelectTab(appSettings.activeTab);
    }

    // "/minimized" is the autostart's switch; on the very first run the window shows anyway.
    const bool minimizedSwitch = appCommandLine == u"/minimized";
    if (minimizedSwitch) {
        appCommandLine.clear();
    }
    startHidden = (!firstRun && minimizedSwitch) || appSettings.minimized;
    ResetAccountUi();
}

int CmainDlg::AddPage(QWidget* page, const QString& caption)
{
    page->setParent(this);
    page->hide();
    m_pages.append(page);
    const QSignalBlocker block(m_tabCtrl);
    return m_tabCtrl->addTab(LookupTranslation(caption));
}

QTabBar* CmainDlg::tabControl() const
{
    return m_tabCtrl;
}

QWidget* CmainDlg::pageAt(int index) const
{
    return index >= 0 && index < m_pages.size() ? m_pages[index].data() : nullptr;
}

void CmainDlg::PostCreate()
{
    OnTcnSelchangeTab();
    if (!startHidden) {
        show();
        FocusCurrentTab();
        qCInfo(lcMainDlg) << "main window shown";
    }
    if (!appCommandLine.isEmpty()) {
        const QString command = appCommandLine;
        appCommandLine.clear();
        RunUrlCommand(command);
    }
}

bool CmainDlg::SelectTab(int index)
{
    const int count = m_tabCtrl->count();
    if (count == 0) {
        return false;
    }
    const int current = m_tabCtrl->currentIndex();
    int target = index;
    if (index == -1) {
        target = current + 1 >= count ? 0 : current + 1;
    } else if (index < 0) {
        target = current - 1 < 0 ? count - 1 : current - 1;
    }
    if (target == current || target < 0 || target >= count) {
        return false;
    }
    OnTcnSelchangingTab();
    const QSignalBlocker block(m_tabCtrl);
    m_tabCtrl->setCurrentIndex(target);
    OnTcnSelchangeTab();
    return true;
}

void CmainDlg::FocusCurrentTab()
{
    if (QWidget* page = pageAt(m_tabCtrl->currentIndex())) {
        page->setFocus();
    }
}

void CmainDlg::OnTcnSelchangingTab()
{
    // The tab bar reports a change after it happened; the page shown last is the one being left.
    currentTab = static_cast<quint8>(m_shownTab < 0 ? 255 : m_shownTab);
}

void CmainDlg::OnTcnSelchangeTab()
{
    const int selected = m_tabCtrl->currentIndex();
    QWidget* page = pageAt(selected);
    if (!page) {
        return;
    }
    if (QWidget* previous = pageAt(currentTab); previous && previous != page) {
        previous->hide();
    }
    page->show();
    m_shownTab = selected;
    if (isVisible()) {
        page->setFocus();
    }
    if (selected != appSettings.activeTab) {
        appSettings.activeTab = selected;
    }
}

void CmainDlg::ResetAccountUi()
{
    setWindowTitle(kProduct);
}

bool CmainDlg::OnCopyData(quint32 kind, const QString& text)
{
    qCInfo(lcMainDlg).noquote() << "copy data kind" << kind << "text" << '"' + RedactedCommandLine(text) + '"';
    if (!sipReady) {
        return true;
    }
    switch (kind) {
    case 1:
        return RunUrlCommand(text);
    case 2: {
        auto message = std::make_unique<MainMessage>(UM_COMMAND_LINE);
        message->text = text;
        message->hasText = true;
        PostMainMessage(std::move(message));
        return false;
    }
    default:
        return true;
    }
}

void CmainDlg::OnCommandLineMessage(const QString& text)
{
    RunUrlCommand(text);
}

bool CmainDlg::RunUrlCommand(const QString& text)
{
    qCInfo(lcMainDlg).noquote() << "command" << '"' + RedactedCommandLine(text) + '"';
    return false;
}

void CmainDlg::ShowRunningWindow()
{
    show();
    raise();
    activateWindow();
    qCInfo(lcMainDlg) << "main window raised";
}

void CmainDlg::closeEvent(QCloseEvent* event)
{
    if (!m_destroyed) {
        event->ignore();
        hide();
    }
}

void CmainDlg::customEvent(QEvent* event)
{
    if (event->type() != MainMessage::eventType()) {
        QWidget::customEvent(event);
        return;
    }
    const auto* message = static_cast<MainMessage*>(event);
    switch (message->message) {
    case UM_COMMAND_LINE:
        OnCommandLineMessage(message->text);
        break;
    default:
        break;
    }
}

void CmainDlg::DestroyWindow()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    OnDestroy();
    hide();
    qCInfo(lcMainDlg) << "main window destroyed";
    if (QCoreApplication::instance()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
}

void CmainDlg::OnDestroy()
{
    // Nothing is posted to a window that is going away.
    SetMainMessageReceiver(nullptr);
    appSettings.Save();
    FreeLanguageTable();
}
