/*
 * Shows the address book as a sortable list with a filter box and lets the user call, message,
 * transfer to, edit, delete, import and export contacts. The book holds the contacts with their
 * filter and sort state, and calls back into the page when a save fails or the notice about its
 * file changes. Commands look up the selection when they run and reach the telephone side through
 * the host. A flag for the personal book decides whether editing and deleting are possible, and
 * contacts from a directory are left unchanged by both.
 */
#include "pages/ContactsPage.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/AppSettings.h"
#include "foundation/LanguagePack.h"
#include "pages/AddDlg.h"
#include "pages/ImageDelegate.h"
#include "pages/PageHost.h"
#include "pages/PageIcons.h"
#include "pages/PageMenus.h"
#include "pages/PresenceImages.h"
#include "phonebook/Contacts.h"
#include "phonebook/ContactsModel.h"
#include "windows/MessageBox.h"
#include "windows/controls/CListCtrl_SortItemsEx.h"
#include "windows/controls/PlainText.h"

namespace {

const QColor kPageBackground(190, 213, 228);
const QColor kListBackground(200, 228, 238);

// Gives the address of the setting that stores a column's width, or nullptr outside 0 to 2, so
// that the resize handler skips columns without a setting.
int* widthSetting(int column)
{
    int* widths[] = {&appSettings.contactsWidth0, &appSettings.contactsWidth1, &appSettings.contactsWidth2};
    return column >= 0 && column < 3 ? widths[column] : nullptr;
}

} // namespace

ContactsPage::ContactsPage(PageHost& host, Contacts& contacts, QWidget* parent)
    : ListPage(host, IDD, parent)
    , m_contacts(contacts)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kPageBackground);
    setPalette(p);
    resize(dialogUnits().rect(0, 0, 162, 296).size());

    m_model = new ContactsModel(m_contacts, this);
    // The list's place holds the list and, above it while there is one, the notice about the
    // contact file.
    m_listArea = new QWidget(this);
    // This area, not the list itself, holds the place on the page; its layout shares the height
    // between the notice and the list.
    m_listArea->setGeometry(dialogUnits().rect(0, 0, 162, 279));
    auto* listLayout = new QVBoxLayout(m_listArea);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    m_notice = new QLabel(m_listArea);
    m_notice->setObjectName(QStringLiteral("contactFileNotice"));
    m_notice->setWordWrap(true);
    // Lets the user select and copy the file path shown in the notice.
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_notice->setMargin(4);
    m_notice->hide();
    listLayout->addWidget(m_notice);
    m_list = placeControl(new CListCtrl_SortItemsEx(m_listArea), IDC_LIST, 0, 0, 162, 279);
    // The layout now sets the list's geometry in place of the one given to placeControl. With
    // stretch 1 the list takes the height the notice leaves, which is all of it while the notice
    // is hidden.
    listLayout->addWidget(m_list, 1);
    m_list->setModel(m_model);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The delegate is a child of the list because a view does not delete its delegate.
    m_list->setItemDelegate(new ImageDelegate(ContactsModel::ImageRole, PresenceImages::icon, m_list));
    QPalette lp = m_list->palette();
    lp.setColor(QPalette::Base, kListBackground);
    m_list->setPalette(lp);
    auto* icon = placeControl(new QLabel(this), IDC_FILTER_ICON, 5, 283, 11, 11);
    icon->setPixmap(PageIcons::pixmap(158, 16));
    m_filter = placeControl(new QLineEdit(this), IDC_FILTER, 20, 281, 138, 14);
    watchKeys(m_list, m_filter);
    // Refilters the book on each change of the text, including the clear() at the start of an
    // import.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& text) { m_contacts.setFilterText(text); });
    // A reset may follow a filter change that was not typed here, so the box is compared with the
    // book's filter text each time.
    connect(m_model, &QAbstractItemModel::modelReset, this, &ContactsPage::syncFilterEdit);
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) {
            // The row is used only for a transfer during a call; otherwise DefaultAction goes by
            // the selection.
            DefaultAction(index.row());
        }
    });
    connect(m_list->header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        if (int* setting = widthSetting(column)) {
            *setting = width;
            m_host.restartSaveSettingsTimer();
        }
    });
    // Created stopped; runBlinkTimer starts and stops it on request.
    m_blink = new QTimer(this);
    m_blink->setInterval(Contacts::kBlinkIntervalMs);
    connect(m_blink, &QTimer::timeout, this, [this] { m_contacts.BlinkTimer(); });
    // A write that failed after the editor or a command had already gone on.
    m_contacts.setSaveFailed([this](const QString& path) { AddDlg::showSaveFailure(this, path); });
    // This callback and the one above capture the page, so the destructor has to take them back
    // from the book.
    m_contacts.setFileNoticeChanged([this] { showFileNotice(); });
    // The callback reports only later changes, so a notice the book already has is shown here
    // once.
    showFileNotice();

    const QString csvFilter = LookupTranslation(QStringLiteral("CSV Files (*.csv)"));
    const QString xmlFilter = LookupTranslation(QStringLiteral("XML Files (*.xml)"));
    // The flag is left untouched because only CSV can be chosen for an import.
    m_openDialog = [this, csvFilter](QString& path, bool&) {
        path = QFileDialog::getOpenFileName(this, QString(), QString(), csvFilter);
        return !path.isEmpty();
    };
    m_saveDialog = [this, csvFilter, xmlFilter](QString& path, bool& xml) {
        QString chosen;
        path = QFileDialog::getSaveFileName(
            this, QString(), QStringLiteral("Contacts.csv"), csvFilter + QStringLiteral(";;") + xmlFilter, &chosen);
        // The chosen filter decides the type, not the name: "Contacts.csv" saved with the XML
        // filter is written as XML.
        xml = chosen == xmlFilter;
        return !path.isEmpty();
    };
    // Needs the list, the filter box and the model to exist, so it comes last.
    OnInitDialog();
}

ContactsPage::~ContactsPage()
{
    // The book outlives the page, so both callbacks are removed before anything is torn down; a
    // later failed save would otherwise call into a destroyed object.
    m_contacts.setSaveFailed(nullptr);
    m_contacts.setFileNoticeChanged(nullptr);
    // The model listens to the address book, which outlives this page.
    delete m_model;
}

void ContactsPage::OnInitDialog()
{
    // Only the area is anchored. The list inside it follows through the layout, and an anchor of
    // its own would compete with the layout over its geometry.
    AddAnchorWnd(m_listArea, 0, 0, 100, 100);
    AddAnchor(IDC_FILTER_ICON, 0, 100, 0, 0);
    AddAnchor(IDC_FILTER, 0, 100, 100, 0);
    static const int defaults[] = {160, 100, 120};
    // Without the block, restoring the widths would run the resize handler, which would store the
    // defaults in the settings and restart the save timer.
    const QSignalBlocker block(m_list->header());
    for (int column = 0; column < 3; ++column) {
        const int stored = *widthSetting(column);
        // 0 or less means no width was stored: column 1 with 0 becomes 100, with 85 it stays 85.
        m_list->setColumnWidth(column, stored > 0 ? stored : defaults[column]);
    }
    m_list->SortColumn(m_contacts.sortColumn(), m_contacts.sortAscending());
    m_list->SetSortArrow(m_contacts.sortColumn(), m_contacts.sortAscending());
    CBaseDialog::OnInitDialog();
}

// Turns the book's notice state into the label's text. It runs at construction and whenever the
// book reports a change, so it must handle going back to None as well as a new notice.
void ContactsPage::showFileNotice()
{
    const QString path = QDir::toNativeSeparators(m_contacts.contactFile());
    QString text;
    switch (m_contacts.fileNotice()) {
    case Contacts::FileNotice::None:
        break;
    case Contacts::FileNotice::Damaged:
        text = LookupTranslation(QStringLiteral("The contact file is damaged and could not be read, so the list "
                                                "starts empty. The file is kept: before the list is saved, it is "
                                                "copied beside itself as \"Contacts-backup-\" with the date."));
        break;
    case Contacts::FileNotice::NotUtf8:
        text = LookupTranslation(QStringLiteral("Some characters of the contact file were not valid UTF-8 and "
                                                "were read as Windows-1252; please check names with accents. The "
                                                "original file is kept: before the list is saved, it is copied "
                                                "beside itself as \"Contacts-backup-\" with the date."));
        break;
    }
    // None leaves the text empty. The hidden label takes no room in the layout, so the list gets
    // the full height back.
    if (text.isEmpty()) {
        m_notice->hide();
        m_notice->clear();
        return;
    }
    // The path is the user's own and may hold anything: never markup.
    PlainText::setLabel(m_notice, text + u'\n' + path);
    m_notice->show();
}

void ContactsPage::FocusCurrentTab()
{
}

bool ContactsPage::GotoTab(int index)
{
    Q_UNUSED(index)
    return false;
}

void ContactsPage::setOpenDialog(FileDialog dialog)
{
    m_openDialog = std::move(dialog);
}

void ContactsPage::setSaveDialog(FileDialog dialog)
{
    m_saveDialog = std::move(dialog);
}

void ContactsPage::setPersonalBook(bool personal)
{
    // No widget needs updating, because the menu, the edit command and onDelete read the flag each
    // time they run.
    m_personalBook = personal;
}

ContactsModel* ContactsPage::model() const
{
    return m_model;
}

CListCtrl_SortItemsEx* ContactsPage::list() const
{
    return m_list;
}

QLineEdit* ContactsPage::filterEdit() const
{
    return m_filter;
}

QLabel* ContactsPage::fileNotice() const
{
    return m_notice;
}

// Returns the one editor the page keeps. As it is reused, callers load a record after getting it
// so that it does not show the previous one.
AddDlg* ContactsPage::editor()
{
    // Made at its first use: most runs never open it.
    if (m_editor == nullptr) {
        m_editor = new AddDlg(m_contacts, this);
    }
    return m_editor;
}

void ContactsPage::syncFilterEdit()
{
    // Writing only when the texts differ keeps the cursor in place while the user types, and the
    // block stops the write from setting the filter again.
    if (m_filter->text() != m_contacts.filterText()) {
        const QSignalBlocker block(m_filter);
        m_filter->setText(m_contacts.filterText());
    }
}

void ContactsPage::runBlinkTimer(bool run)
{
    if (run) {
        m_blink->start();
    } else {
        m_blink->stop();
    }
}

bool ContactsPage::blinkTimerActive() const
{
    return m_blink->isActive();
}

// Returns the first selected row's contact, or nullptr without a selection. The pointer leads into
// the book's own data, so do not keep it across a change to the book.
const Contact* ContactsPage::selectedContact() const
{
    const QList<int> rows = selectedRows();
    return rows.isEmpty() ? nullptr : &m_contacts.rowContact(rows.first());
}

void ContactsPage::onEnter(const QList<int>& rows)
{
    // The list of rows must not be empty, since first() needs an element.
    DefaultAction(rows.first());
}

// Returns true when the key was used. Delete takes the same route as the menu command, so it asks
// for confirmation too.
bool ContactsPage::onListKey(int key)
{
    if (key != Qt::Key_Delete) {
        return false;
    }
    onCommand(CMD_DELETE);
    return true;
}

// Builds the menu for the first selected contact; with several rows selected the commands still
// apply to that one, except Delete, which takes the rest along. The caller owns the menu.
std::unique_ptr<QMenu> ContactsPage::contextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    const Contact* c = selectedContact();
    const bool selected = c != nullptr;
    // Offered only while the contact rings and a pickup code is both enabled and filled in.
    if (selected && c->ringing && appSettings.enableFeatureCodeCP && !appSettings.featureCodeCP.isEmpty()) {
        PageMenus::add(*menu, CMD_CALL_PICKUP, QStringLiteral("Call Pickup"), true);
        menu->addSeparator();
    }
    // A second number counts only if it is filled in and differs from the main one. With number
    // 100, phone 100 and mobile 555, the submenu lists 100 and 555; with no such number, Call is a
    // plain entry.
    const bool withPhone = selected && !c->phone.isEmpty() && c->phone != c->number;
    const bool withMobile = selected && !c->mobile.isEmpty() && c->mobile != c->number;
    if (withPhone || withMobile) {
        QMenu* numbers = menu->addMenu(LookupTranslation(QStringLiteral("Call")));
        // These entries show a number as their text, so the data is what tells which command was
        // chosen.
        numbers->addAction(c->number)->setData(CMD_CALL);
        if (withPhone) {
            numbers->addAction(c->phone)->setData(CMD_CALL_PHONE);
        }
        if (withMobile) {
            numbers->addAction(c->mobile)->setData(CMD_CALL_MOBILE);
        }
    } else {
        PageMenus::add(*menu, CMD_CALL, QStringLiteral("Call"), selected);
    }
    if (!appSettings.disableVideo) {
        PageMenus::add(*menu, CMD_VIDEO_CALL, QStringLiteral("Video Call"), selected);
    }
    if (!appSettings.disableMessaging) {
        PageMenus::add(*menu, CMD_MESSAGE, QStringLiteral("Message"), selected);
    }
    // Without a personal book the menu ends here, with only the calling and messaging commands.
    if (m_personalBook) {
        // The user's own contacts can be changed; a directory contact belongs to the server and
        // would come back with its next download, so it is only copied.
        const bool own = selected && !c->directory;
        menu->addSeparator();
        PageMenus::add(*menu, CMD_ADD, QStringLiteral("Add"), true);
        PageMenus::add(*menu, CMD_EDIT, QStringLiteral("Edit"), own);
        PageMenus::add(*menu, CMD_COPY, QStringLiteral("Copy"), selected);
        PageMenus::add(*menu, CMD_DELETE, QStringLiteral("Delete"), own);
        menu->addSeparator();
        PageMenus::add(*menu, CMD_IMPORT, QStringLiteral("Import"), true);
        PageMenus::add(*menu, CMD_EXPORT, QStringLiteral("Export"), true);
    }
    return menu;
}

void ContactsPage::onCommand(int command)
{
    // Null when nothing is selected, so each case that uses it tests it first. The last argument
    // of ActOnSelected picks the number: 0 the main one, 1 the phone, 2 the mobile.
    const Contact* c = selectedContact();
    switch (command) {
    case CMD_CALL:
        ActOnSelected(true, false, 0);
        break;
    case CMD_CALL_PHONE:
        ActOnSelected(true, false, 1);
        break;
    case CMD_CALL_MOBILE:
        ActOnSelected(true, false, 2);
        break;
    case CMD_VIDEO_CALL:
        ActOnSelected(true, true, 0);
        break;
    case CMD_MESSAGE:
        if (!appSettings.disableMessaging) {
            ActOnSelected(false, false, 0);
        }
        break;
    case CMD_CALL_PICKUP:
        // Tested again because the ringing may have stopped while the menu was open.
        if (c != nullptr && c->ringing) {
            m_host.callPickup(c->number);
        }
        break;
    case CMD_ADD:
        openEditor();
        break;
    case CMD_EDIT:
        // Repeats the menu's conditions, so the command has no effect on a directory contact
        // however it was sent.
        if (c != nullptr && m_personalBook && !c->directory) {
            AddDlg* dialog = editor();
            dialog->show();
            dialog->raise();
            // The handle goes along with the contact for an existing entry; openEditor passes none
            // for a new one.
            dialog->LoadContact(*c, m_contacts.handleOf(c));
        }
        break;
    case CMD_COPY:
        if (c != nullptr) {
            m_host.copyToClipboard(c->number);
        }
        break;
    case CMD_DELETE:
        onDelete();
        break;
    case CMD_IMPORT:
        OnMenuImport();
        break;
    case CMD_EXPORT:
        OnMenuExport();
        break;
    default:
        break;
    }
}

void ContactsPage::openEditor(const QString& name, const QString& number)
{
    AddDlg* dialog = editor();
    dialog->show();
    dialog->raise();
    // Empties the reused editor first. A name and number are filled in afterwards only when there
    // is a number; a name alone is ignored.
    dialog->LoadContact(Contact());
    if (!number.isEmpty()) {
        Contact record;
        record.name = name;
        record.number = number;
        dialog->LoadContact(record);
    }
}

// Deletes the selected contacts after one question for all of them, then saves the book.
void ContactsPage::onDelete()
{
    if (!m_personalBook) {
        return;
    }
    QList<int> rows;
    // Directory contacts are taken out of the selection: with own contacts in rows 2 and 5 and a
    // directory contact in row 3, rows 2 and 5 remain. If nothing remains, no question is asked.
    for (int row : selectedRows()) {
        if (!m_contacts.rowContact(row).directory) {
            rows.append(row);
        }
    }
    if (rows.isEmpty()) {
        return;
    }
    UserMessage::Box box;
    box.caption = LookupTranslation(QStringLiteral("Delete contact"));
    box.text = LookupTranslation(QStringLiteral("Are you sure you want to delete?"));
    box.buttons = UserMessage::Buttons::YesNo;
    // With No as the default button, pressing Enter straight away deletes nothing.
    box.defaultNo = true;
    box.icon = UserMessage::Icon::Question;
    if (MessageBox::show(box, this) != UserMessage::Answer::Yes) {
        return;
    }
    // Exactly the selected rows: contacts that only share a number with them stay.
    m_contacts.deleteRows(rows);
    // The rows are already gone from the list at this point, and a failed write does not bring
    // them back; the user is told which file could not be saved.
    if (!m_contacts.SaveXml()) {
        AddDlg::showSaveFailure(this, m_contacts.contactFile());
    }
}

void ContactsPage::DefaultAction(int row)
{
    // During a call the default action becomes a transfer to the contact in the given row. A row
    // out of range does nothing, and the settings below are not consulted in either case. The id
    // -1 means there is no current call.
    if (m_host.currentCallId() != -1) {
        if (row >= 0 && row < m_contacts.rowCount()) {
            m_host.openTransferDlg(0, &m_contacts.rowContact(row));
        }
        return;
    }
    const QString& action = appSettings.defaultAction;
    // Without a setting the mode decides: single mode passes true and calls, otherwise a message
    // is opened.
    if (action.isEmpty()) {
        ActOnSelected(appSettings.singleMode, false, 0);
    } else if (action == u"call") {
        ActOnSelected(true, false, 0);
    } else if (action == u"video") {
        ActOnSelected(true, true, 0);
    } else if (!appSettings.disableMessaging) {
        ActOnSelected(false, false, 0);
    }
}

void ContactsPage::ActOnSelected(bool call, bool video, int which)
{
    // In single mode an existing call is brought to the front through tab 0 instead of starting
    // another; messages pass.
    if (appSettings.singleMode && m_host.callsCount() != 0 && call) {
        m_host.selectTab(0);
        return;
    }
    const Contact* c = selectedContact();
    if (c == nullptr) {
        return;
    }
    QString number = c->number;
    // An empty phone or mobile falls back to the main number, so which = 2 for a contact without a
    // mobile dials c->number.
    if (which == 1 && !c->phone.isEmpty()) {
        number = c->phone;
    } else if (which == 2 && !c->mobile.isEmpty()) {
        number = c->mobile;
    }
    if (call) {
        m_host.makeCall(number, video, false, c->name);
    } else {
        m_host.messagesOpen(number, false, false, c->name);
    }
}

void ContactsPage::OnMenuImport()
{
    QString path;
    bool xml = false;
    if (!m_openDialog || !m_openDialog(path, xml)) {
        return;
    }
    // Removes the filter through the textChanged handler, so that merged contacts are not hidden
    // by it. The filter stays empty however the import ends.
    m_filter->clear();
    std::vector<ContactWithFields> records;
    bool recognised = true;
    // A false result ends the import without a message here; a file that was read but not
    // understood is reported below.
    if (!m_contacts.ImportCsv(path, records, &recognised)) {
        return;
    }
    if (!recognised) {
        UserMessage::Box box;
        box.text = LookupTranslation(QStringLiteral("The received data cannot be recognized"));
        MessageBox::show(box, this);
        return;
    }
    if (!records.empty()) {
        m_contacts.Merge(records, false);
        // Sorting after the merge puts the new contacts into the list's current order.
        m_contacts.Sort();
    }
}

void ContactsPage::OnMenuExport()
{
    QString path;
    bool xml = false;
    if (!m_saveDialog || !m_saveDialog(path, xml)) {
        return;
    }
    // The type chosen in the dialog selects the writer. Cancelling has already returned, so a
    // failure message always concerns a path the user picked.
    const bool ok = xml ? m_contacts.exportXml(path) : m_contacts.exportCsv(path);
    if (!ok) {
        PageMenus::showWriteFailure(this, path);
    }
}
