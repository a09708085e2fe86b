#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "phonebook/Contact.h"

class ContactFileWriter;
class ProfileIni;
class RowListener;

// The address book: every contact in the order added, the rows that the contacts page shows (those
// that pass the filter, in the list's sort order), the contact file, CSV import and export, the
// merge, the lookups by number and the presence shown on contacts. No widgets here.
class Contacts
{
public:
    enum Column
    {
        ColumnName = 0,
        ColumnNumber = 1,
        ColumnInfo = 2,
        ColumnCount = 3
    };
    static constexpr int kNoPresenceImage = 7;
    static constexpr int kBlinkTimerId = 1314; // TIMER_CONTACTS_BLINK
    static constexpr int kBlinkIntervalMs = 500;

    // What the address book needs from the engine and the page; each may be left empty.
    struct Hooks
    {
        // NumberToSipUri (number, raw); without it a number becomes "<sip:number>".
        std::function<QString(const QString& number, bool raw)> numberToSipUri;
        std::function<void(const QString& number)> presenceSubscribe;
        std::function<void(const QString& number)> presenceUnsubscribe;
        // Starts (true) or stops (false) the page's blink timer; its ticks call BlinkTimer.
        std::function<void(bool run)> blinkTimer;
        // The translation of a presence or info text for the Info column.
        std::function<QString(const QString& text)> translate;
    };

    Contacts();
    ~Contacts();
    Contacts(const Contacts&) = delete;
    Contacts& operator=(const Contacts&) = delete;

    void setHooks(Hooks hooks);
    void setListener(RowListener* listener); // not owned
    // dataDir + "Contacts.xml".
    void setContactFile(const QString& path);
    const QString& contactFile() const;
    // The INI store that may hold the legacy [Contacts] section; not owned.
    void setIni(ProfileIni* ini);
    // The account's number rewriting changed: the lookups are built again at their next use.
    void invalidateLookups();

    int contactCount() const;
    const Contact& contactAt(int index) const;

    int rowCount() const;
    const Contact& rowContact(int row) const;
    int rowImage(int row) const;
    // The row of a contact, or -1 while the filter hides it.
    int rowOf(const Contact* contact) const;
    QString cellText(int row, int column) const;

    const QString& filterText() const;
    // A change of the filter text (OnEnChangeFilter): the rows are built again.
    void setFilterText(const QString& text);
    bool IsFilteredOut(const Contact* contact) const;

    int sortColumn() const;
    bool sortAscending() const;
    void SortColumn(int column, bool ascending);
    // Sorts by the current column and direction (starred contacts first in both directions).
    void Sort();

    // Adds a record, or updates every contact (shown in a row) whose number is oldNumber (or, when
    // that is empty, the record's number). fields null means all fields.
    bool AddContact(bool save,
                    bool skipDuplicateSearch,
                    const QStringList* fields,
                    const QString& oldNumber,
                    bool reSort,
                    Contact record,
                    bool* saveFailed = nullptr);
    // Copies the listed fields of record into the row's contact; true when something changed.
    bool UpdateContact(int row, const Contact& record, const QStringList* fields);
    void AddToList(const Contact& record, bool subscribe);
    void InsertRow(Contact& contact, bool subscribe);
    void DeleteRow(int row);
    // Deletes exactly these rows' contacts, none other.
    void deleteRows(QList<int> rows);

    // A contact's handle: stable while it is in the list, never given to another; 0 for none.
    quint64 handleOf(const Contact* contact) const;
    // The handle of the contact added last.
    quint64 newestHandle() const;
    // The contact with that handle, or null when it has gone.
    const Contact* contactOfHandle(quint64 handle) const;
    // Updates only that contact (the editor's); when it has gone, the record is added as new.
    // Saves and re-sorts on a change; saveFailed tells whether the contact file could not be written.
    bool updateByHandle(quint64 handle, const QStringList* fields, Contact record, bool* saveFailed = nullptr);

    const Contact* FindByNumber(const QString& number, bool presenceOnly) const;
    QString GetNameByNumber(const QString& address) const;

    void SubscribeAll();
    void ResetPresence(const Contact* contact = nullptr);
    void PresenceReceived(const QString& address, int image, bool ringing, const QString& info, bool byNumber);
    void BlinkTimer();

    // Fills the empty list from the contact file, or migrates the legacy section when there is none.
    void LoadContacts();
    // What the load found wrong with the contact file, for the page to tell the user. A file not
    // read cleanly is kept aside as a dated backup at the next save, as a damaged one is.
    enum class FileNotice
    {
        None,
        Damaged, // not readable as a contact file: the list started empty
        NotUtf8, // read, but some or all of its bytes as Windows-1252
    };
    FileNotice fileNotice() const;
    // Told on the window thread when fileNotice changed.
    void setFileNoticeChanged(std::function<void()> changed);
    // Writes every contact in row order. A file this run did not load (damaged, unreadable, or never
    // read in provisioned mode) is first kept aside as a dated backup. False when nothing was written;
    // off the window thread, false only without a contact file (failures reach the save-failed call).
    bool SaveXml();
    // Saves hand the list to a worker instead of writing here; the window thread never waits on
    // the disk. Needs the application object.
    void setSaveOffThread(bool offThread);
    // Told on the window thread, with the contact file's path, when a write off the thread failed.
    void setSaveFailed(std::function<void(const QString& path)> failed);
    // A save is running or waiting, or the last one failed.
    bool saving() const;
    // For the end of the run: waits for the running write and writes what is still unsaved here.
    // False when the newest list could not be written.
    bool finishSaving();

    // False only when the file cannot be opened; recognised tells whether it had a number column.
    bool ImportCsv(const QString& path, std::vector<ContactWithFields>& records, bool* recognised = nullptr);
    void Merge(std::vector<ContactWithFields>& records, bool removeMissing);
    // CSV of every contact in row order; a path without extension gets ".csv".
    bool exportCsv(const QString& path);
    // Every contact as the contact file holds them, in row order; a path without extension gets ".xml".
    bool exportXml(const QString& path);

    // The row image of a contact: its presence image, plus 7 when starred.
    static int rowImageOf(const Contact& contact);

    int contactsBlinkTimer = 0; // kBlinkTimerId while the blink timer runs
    bool contactsBlinkPhase = false;

private:
    struct Row
    {
        Contact* contact;
        int image;
    };
    class Bulk;
    struct Stored;

    QString sipUri(const QString& number, bool raw) const;
    void subscribe(const QString& number);
    void unsubscribe(const QString& number);
    void resetOne(Contact& contact);
    void rebuildRows();
    void sortRows();
    // The text a row sorts by in the sort column (Info as shown, translated).
    QString sortText(const Contact& contact) const;
    // Calls use with the rows' order (a less-than of two rows); false without a sort column.
    template <class Use> bool withRowLess(Use use);
    // One contact's row changed or came: it alone moves to its place.
    void sortAfterChange(const Contact* contact);
    void rowsMoved();
    void changed(int row);
    void lookupsChanged();
    void buildLookups() const;
    void appendToLookups(size_t position);
    void removeMarked(const std::vector<bool>& marked);
    void migrateLegacy();
    void setFileNotice(FileNotice notice);
    bool saveXml(bool offThread);
    // The contact changed: its line in the file is printed again at the next save.
    static void forgetPrinted(Contact& contact);
    std::vector<const Contact*> rowOrder() const;

    Hooks m_hooks;
    RowListener* m_listener = nullptr;
    QString m_path;
    ProfileIni* m_ini = nullptr;
    bool m_fileLoaded = false; // the file on disk is the one this run read (or wrote)
    std::unique_ptr<ContactFileWriter> m_writer; // saves off the window thread when set
    std::function<void(const QString& path)> m_saveFailed;
    FileNotice m_fileNotice = FileNotice::None;
    std::function<void()> m_fileNoticeChanged;

    // Every contact is a Stored: the contact and its element line as last printed for the file.
    std::vector<std::unique_ptr<Stored>> m_contacts;
    QHash<const Contact*, quint64> m_handles;
    QHash<quint64, const Contact*> m_byHandle;
    std::vector<QString> m_filterKeys; // lower-cased name and number by position in m_contacts
    bool m_filterKeysValid = false;
    quint64 m_lastHandle = 0;
    std::deque<Row> m_rows;
    QString m_filter;
    QString m_filterLower;
    int m_sortColumn = ColumnName;
    bool m_sortAscending = true;
    int m_bulk = 0;

    mutable bool m_rowIndexValid = false;
    mutable QHash<const Contact*, int> m_rowIndex;
    mutable bool m_lookupsValid = false;
    mutable QHash<QString, std::vector<Contact*>> m_byNumber;
    mutable QHash<QString, std::vector<Contact*>> m_byPresenceUri;
    mutable QHash<QString, std::vector<int>> m_byNameKey; // GetNameByNumber key -> positions
};
