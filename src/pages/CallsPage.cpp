/*
 * Shows the call history as a sortable list with a filter box and turns the selected entry into a
 * call, a message, a clipboard copy or a new contact. The history object holds the filter and sort
 * state: typed text is pushed into it, and its own filter text is copied back into the box after a
 * model reset. Menu commands, Enter and double-click read the selection at the moment they run,
 * and calls and messages go out through the host. The constructor builds the widgets first and
 * then runs OnInitDialog, which relies on them.
 */
#include "pages/CallsPage.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "pages/ImageDelegate.h"
#include "pages/PageHost.h"
#include "pages/PageIcons.h"
#include "pages/PageMenus.h"
#include "phonebook/Calls.h"
#include "phonebook/CallsExport.h"
#include "phonebook/CallsModel.h"
#include "phonebook/Contacts.h"
#include "windows/MessageBox.h"
#include "windows/controls/CListCtrl_SortItemsEx.h"

namespace {

const QColor kPageBackground(190, 213, 228);
const QColor kListBackground(200, 228, 238);

// Gives the address of the global setting behind a column, so a write through it changes the
// setting directly. Columns outside 0 to 4 give nullptr, which the resize handler tests for.
int* widthSetting(int column)
{
    int* widths[] = {&appSettings.callsWidth0,
                     &appSettings.callsWidth1,
                     &appSettings.callsWidth2,
                     &appSettings.callsWidth3,
                     &appSettings.callsWidth4};
    return column >= 0 && column < 5 ? widths[column] : nullptr;
}

// Row icons by type: outgoing, incoming, missed, answered elsewhere.
QIcon typeIcon(int type)
{
    static const int ids[] = {137, 134, 135, 136};
    // A type outside 0 to 3 falls back to index 0, so type 7 or -1 gets icon 137, the outgoing
    // one.
    return PageIcons::icon(ids[type >= 0 && type < 4 ? type : 0]);
}

} // namespace

CallsPage::CallsPage(PageHost& host, Calls& calls, Contacts* contacts, QWidget* parent)
    : ListPage(host, IDD, parent)
    , m_calls(calls)
    , m_contacts(contacts)
{
    // A child widget does not paint its Window colour by default; without this the palette set
    // below would not show.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kPageBackground);
    setPalette(p);
    resize(dialogUnits().rect(0, 0, 162, 296).size());

    m_model = new CallsModel(m_calls, this);
    m_list = placeControl(new CListCtrl_SortItemsEx(this), IDC_LIST, 0, 0, 162, 279);
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A Qt view does not own its delegate, so the list is made its parent and deletes it.
    m_list->setItemDelegate(new ImageDelegate(CallsModel::ImageRole, typeIcon, m_list));
    QPalette lp = m_list->palette();
    lp.setColor(QPalette::Base, kListBackground);
    m_list->setPalette(lp);
    auto* icon = placeControl(new QLabel(this), IDC_FILTER_ICON, 5, 283, 11, 11);
    icon->setPixmap(PageIcons::pixmap(158, 16));
    m_filter = placeControl(new QLineEdit(this), IDC_FILTER, 20, 281, 138, 14);
    watchKeys(m_list, m_filter);
    // Each change of the text refilters at once, including the clear() before an export.
    // syncFilterEdit blocks this signal so that its own write does not come back here.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) { m_calls.setFilterText(text); });
    // Operations that clear the filter themselves (FindRow, Add) leave the box in step.
    connect(m_model, &QAbstractItemModel::modelReset, this, &CallsPage::syncFilterEdit);
    // The index only shows that a row was hit; DefaultAction works from the selection.
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            DefaultAction();
        }
    });
    // Dragging a column border emits this many times. Each one updates the setting in memory and
    // restarts the host's timer.
    connect(m_list->header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (int* setting = widthSetting(column)) {
            *setting = width;
            m_host.restartSaveSettingsTimer();
        }
    });
    m_timeTimer = new QTimer(this);
    // 300000 ms, so the times are refreshed every five minutes once OnInitDialog has started the
    // timer.
    m_timeTimer->setInterval(CallsTimeIntervalMs);
    connect(m_timeTimer, &QTimer::timeout, this, [this] { m_calls.RefreshTimes(); });

    m_saveDialog = [this](QString& path, bool& xml) {
        const QString csvFilter = LookupTranslation(QStringLiteral("CSV Files (*.csv)"));
        const QString xmlFilter = LookupTranslation(QStringLiteral("XML Files (*.xml)"));
        QString chosen;
        path = QFileDialog::getSaveFileName(
            this, QString(), QStringLiteral("Calls.csv"), csvFilter + QStringLiteral(";;") + xmlFilter, &chosen);
        // The type follows the filter picked in the dialog, not the ending of the name:
        // "Calls.csv" with the XML filter still sets xml. Both sides come from the same translated
        // text, so the comparison works in any language.
        xml = chosen == xmlFilter;
        return !path.isEmpty();
    };
    // Inside a constructor this binds to CallsPage's own version, even if a derived class
    // overrides it.
    OnInitDialog();
}

CallsPage::~CallsPage()
{
    // The model listens to the history, which outlives this page.
    delete m_model;
}

void CallsPage::OnInitDialog()
{
    AddAnchor(IDC_LIST, 0, 0, 100, 100);
    AddAnchor(IDC_FILTER_ICON, 0, 100, 0, 0);
    AddAnchor(IDC_FILTER, 0, 100, 100, 0);
    static const int defaults[] = {160, 100, 135, 70, 120};
    // Setting the widths would emit sectionResized, and the handler would then store the defaults
    // as if the user had chosen them and restart the save timer.
    const QSignalBlocker block(m_list->header());
    for (int column = 0; column < 5; ++column) {
        const int stored = *widthSetting(column);
        // A stored width of 0 or less counts as unset: 0 in column 2 gives 135, while 90 is used
        // as it is.
        m_list->setColumnWidth(column, stored > 0 ? stored : defaults[column]);
    }
    // A history that already has rows is shown as it stands and not loaded again.
    if (m_calls.rowCount() == 0) {
        m_calls.LoadHistory();
    }
    // Order and arrow both come from the history's sort state, so they agree from the start.
    m_list->SortColumn(m_calls.sortColumn(), m_calls.sortAscending());
    m_list->SetSortArrow(m_calls.sortColumn(), m_calls.sortAscending());
    m_timeTimer->start();
    CBaseDialog::OnInitDialog();
}

void CallsPage::FocusCurrentTab()
{
}

bool CallsPage::GotoTab(int index)
{
    Q_UNUSED(index)
    return false;
}

void CallsPage::setSaveDialog(SaveDialog dialog)
{
    m_saveDialog = std::move(dialog);
}

void CallsPage::setAddContact(AddContact add)
{
    m_addContact = std::move(add);
}

CallsModel* CallsPage::model() const
{
    return m_model;
}

CListCtrl_SortItemsEx* CallsPage::list() const
{
    return m_list;
}

QLineEdit* CallsPage::filterEdit() const
{
    return m_filter;
}

void CallsPage::syncFilterEdit()
{
    // The comparison leaves the box alone while the user types: setText moves the cursor to the
    // end, which would disturb an edit in the middle of the text.
    if (m_filter->text() != m_calls.filterText()) {
        const QSignalBlocker block(m_filter);
        m_filter->setText(m_calls.filterText());
    }
}

QPoint CallsPage::keyboardMenuPoint() const
{
    return QPoint(-1 + 10, -1 + 26);
}

void CallsPage::onEnter(const QList<int>& rows)
{
    Q_UNUSED(rows)
    DefaultAction();
}

// Builds a new menu for the current selection. Calling, messaging and copying need exactly one
// row, deleting at least one, exporting none. Commands switched off in the settings are left out
// rather than greyed. The caller owns the menu.
std::unique_ptr<QMenu> CallsPage::contextMenu()
{
    const QList<int> rows = selectedRows();
    auto menu = std::make_unique<QMenu>(this);
    const bool one = rows.size() == 1;
    PageMenus::add(*menu, CMD_CALL, QStringLiteral("Call"), one);
    if (!appSettings.disableVideo) {
        PageMenus::add(*menu, CMD_VIDEO_CALL, QStringLiteral("Video Call"), one);
    }
    if (!appSettings.disableMessaging) {
        PageMenus::add(*menu, CMD_MESSAGE, QStringLiteral("Message"), one);
    }
    menu->addSeparator();
    // Cannot be chosen without a row or for a number the phone book has, though not drawn grey.
    const bool canAdd = !rows.isEmpty() && m_contacts != nullptr && m_addContact
                        && m_contacts->FindByNumber(m_calls.rowRecord(rows.first()).number, false) == nullptr;
    QAction* add = PageMenus::add(*menu, CMD_ADD, QStringLiteral("Add Contact"), true);
    // The property only marks the action. onCommand repeats the same tests, so choosing a blocked
    // entry adds nothing.
    add->setProperty("blocked", !canAdd);
    PageMenus::add(*menu, CMD_COPY, QStringLiteral("Copy"), one);
    PageMenus::add(*menu, CMD_DELETE, QStringLiteral("Delete"), !rows.isEmpty());
    menu->addSeparator();
    PageMenus::add(*menu, CMD_EXPORT, QStringLiteral("Export"), true);
    return menu;
}

void CallsPage::onCommand(int command)
{
    // With several rows selected, adding and copying use the first one, while deleting gets the
    // whole list.
    const QList<int> rows = selectedRows();
    switch (command) {
    case CMD_CALL:
        ActOnSelected(true, false);
        break;
    case CMD_VIDEO_CALL:
        ActOnSelected(true, true);
        break;
    case CMD_MESSAGE:
        if (!appSettings.disableMessaging) {
            ActOnSelected(false, false);
        }
        break;
    case CMD_ADD:
        if (!rows.isEmpty() && m_addContact && m_contacts != nullptr) {
            const CallRecord& r = m_calls.rowRecord(rows.first());
            if (m_contacts->FindByNumber(r.number, false) == nullptr) {
                m_addContact(r.name, r.number);
            }
        }
        break;
    case CMD_COPY:
        if (!rows.isEmpty()) {
            m_host.copyToClipboard(m_calls.rowRecord(rows.first()).number);
        }
        break;
    case CMD_DELETE:
        m_calls.DeleteRows(rows);
        break;
    case CMD_EXPORT:
        OnMenuExport();
        break;
    default:
        break;
    }
}

void CallsPage::DefaultAction()
{
    // Any text other than "call" and "video" means a message. An empty setting lets the mode
    // decide: a call in single mode, a message otherwise.
    const QString& action = appSettings.defaultAction;
    if (action == u"call") {
        ActOnSelected(true, false);
    } else if (action == u"video") {
        ActOnSelected(true, true);
    } else if (!action.isEmpty()) {
        if (!appSettings.disableMessaging) {
            ActOnSelected(false, false);
        }
    } else if (appSettings.singleMode) {
        ActOnSelected(true, false);
    } else {
        ActOnSelected(false, false);
    }
}

void CallsPage::ActOnSelected(bool call, bool video)
{
    // Single mode does not start a second call: while one exists, the host's tab 0 is shown
    // instead, whatever is selected. Messages are not held back.
    if (call && appSettings.singleMode && m_host.callsCount() != 0) {
        m_host.selectTab(0);
        return;
    }
    const QList<int> rows = selectedRows();
    if (rows.isEmpty()) {
        return;
    }
    const CallRecord& r = m_calls.rowRecord(rows.first());
    // Incoming, missed and answered-elsewhere entries are dialled as stored, outgoing ones through the plan.
    const bool raw = r.type != CallTypeOutgoing;
    if (call) {
        m_host.makeCall(r.number, video, raw, r.name);
    } else {
        m_host.messagesOpen(r.number, false, raw, r.name);
    }
}

void CallsPage::OnMenuExport()
{
    QString path;
    bool xml = false;
    if (!m_saveDialog || !m_saveDialog(path, xml)) {
        return;
    }
    // Clearing the box empties the history's filter through the textChanged handler, so the export
    // covers entries the filter had hidden. It comes after the dialog so that cancelling keeps the
    // filter; after an export the filter stays empty.
    if (!m_calls.filterText().isEmpty()) {
        m_filter->clear();
    }
    const bool ok = xml ? ExportCallsXml(path, m_calls) : ExportCallsCsv(path, m_calls);
    if (!ok) {
        PageMenus::showWriteFailure(this, path);
    }
}
