#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "phonebook/CallRecord.h"

class ProfileIni;
class RowListener;
struct Account;

// The call history: the [Calls] ring of the INI file and the rows that the history page shows
// (filtered, sorted). The page and its model call these rules; no widgets here.
class Calls
{
public:
    static constexpr int kRingSize = 1000;
    enum Column
    {
        ColumnName = 0,
        ColumnNumber = 1,
        ColumnTime = 2,
        ColumnDuration = 3,
        ColumnInfo = 4,
        ColumnCount = 5
    };

    // activeAccount gives the domain and dialing prefix of Add; not owned, may be null.
    explicit Calls(ProfileIni& ini, const Account* activeAccount = nullptr);
    ~Calls();
    Calls(const Calls&) = delete;
    Calls& operator=(const Calls&) = delete;

    void setListener(RowListener* listener); // not owned
    void setActiveAccount(const Account* account);
    // The clock of new entries and of the Time column; the system clock by default.
    void setClock(std::function<std::time_t()> now);

    int rowCount() const;
    const CallRecord& rowRecord(int row) const;
    // For the end-of-call routine: change duration or info here, then UpdateRow.
    CallRecord& rowRecord(int row);
    // Shows and stores a row whose record was changed in place.
    void UpdateRow(int row);

    const QString& filterText() const;
    // A change of the filter text: the rows are cleared and the ring is loaded again.
    void setFilterText(const QString& text);
    bool IsFilteredOut(const CallRecord* record) const;

    int sortColumn() const;
    bool sortAscending() const;
    // Sorts the rows (time column by the stored time; others by their text, ties by the name).
    void SortColumn(int column, bool ascending);
    // The text of a cell as the list shows it.
    QString CellText(int row, int column);

    // Adds a call or updates the entry of the same Call-ID.
    void Add(const QString& address, const QString& name, int type, const QString& callId);
    // The first row whose record has this Call-ID (after clearing the filter), or -1.
    int FindRow(const QString& callId);
    void SaveRecord(const CallRecord& record);
    // Reads the ring into the rows (the rows must be empty).
    void LoadHistory();
    int NextKey(bool peek);
    // Inserts a row for the record unless the filter hides it; false leaves the record with the caller.
    bool InsertRow(std::unique_ptr<CallRecord>& record, int position);
    void ClearRows();
    // Stores "null" for each of the rows and removes them.
    void DeleteRows(QList<int> rows);

    QString FormatTime(std::time_t time, std::optional<std::time_t> now = std::nullopt);
    // Re-formats the Time column after a change of day.
    void RefreshTimes();

    // The number an entry keeps for an address (prefix and own domain dropped).
    static QString NumberFromAddress(const QString& address, const Account* account);

    int lastKey = -1; // key of the newest entry as last known
    int timeDay = 0; // day of month of the last Time formatting; 0 before the first

private:
    void sortRows();
    std::time_t now() const;

    ProfileIni& m_ini;
    const Account* m_account;
    RowListener* m_listener = nullptr;
    std::function<std::time_t()> m_now;
    std::vector<std::unique_ptr<CallRecord>> m_rows;
    QString m_filter;
    QString m_filterLower;
    // Call-IDs of this run's entries by key: the file does not keep them, and a reload must not lose them.
    QHash<int, QString> m_callIds;
    int m_sortColumn = ColumnTime;
    bool m_sortAscending = false;
};
