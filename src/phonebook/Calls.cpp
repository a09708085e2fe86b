/*
 * Keeps the call history as rows in memory and as numbered values in the ini file, where the keys
 * form a ring and new entries reuse the oldest slots. Add reduces an address to a number, then
 * updates the row with the same Call-ID or puts a new row on top, and saves it. LoadHistory
 * rebuilds the rows from the file and runs again whenever the filter changes, so an edit must be
 * saved to survive. Insertions, removals and resets are wrapped in begin and end calls to the
 * listener, if one is set.
 */
#include "phonebook/Calls.h"

#include <algorithm>

#include "foundation/Account.h"
#include "foundation/ParsedSipAddress.h"
#include "foundation/StringFunctions.h"
#include "phonebook/DecimalPrefix.h"
#include "phonebook/RowListener.h"
#include "platform/ini/ProfileIni.h"

namespace {

const QString kSection = QStringLiteral("Calls");
const QString kSettings = QStringLiteral("Settings");
const QString kLastKey = QStringLiteral("callsLastKey");
// Marks a deleted slot. LoadHistory steps over it, whereas an empty value can end its scan.
const QString kNull = QStringLiteral("null");
constexpr int kValueChars = 255;

std::tm localTime(std::time_t time)
{
    // localtime_r fills the caller's own struct, so FormatTime can hold two results at once and
    // compare them.
    std::tm tm{};
    localtime_r(&time, &tm);
    return tm;
}

QString formatLocal(const char* format, const std::tm& tm)
{
    char buffer[256];
    // strftime returns 0 when the text does not fit, which gives an empty string rather than
    // undefined buffer contents.
    const size_t length = std::strftime(buffer, sizeof buffer, format, &tm);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(length));
}

} // namespace

Calls::Calls(ProfileIni& ini, const Account* activeAccount)
    : m_ini(ini)
    , m_account(activeAccount)
{
}

Calls::~Calls() = default;

void Calls::setListener(RowListener* listener)
{
    m_listener = listener;
}

void Calls::setActiveAccount(const Account* account)
{
    m_account = account;
}

void Calls::setClock(std::function<std::time_t()> now)
{
    m_now = std::move(now);
}

std::time_t Calls::now() const
{
    return m_now ? m_now() : std::time(nullptr);
}

int Calls::rowCount() const
{
    return static_cast<int>(m_rows.size());
}

const CallRecord& Calls::rowRecord(int row) const
{
    // at() throws for a row out of range; a negative row becomes a huge index and throws as well.
    // UpdateRow ignores such rows instead.
    return *m_rows.at(static_cast<size_t>(row));
}

CallRecord& Calls::rowRecord(int row)
{
    return *m_rows.at(static_cast<size_t>(row));
}

void Calls::UpdateRow(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    if (m_listener) {
        m_listener->rowChanged(row);
    }
    // The row is saved where it stands: an edit does not sort the list again.
    SaveRecord(*m_rows[static_cast<size_t>(row)]);
}

const QString& Calls::filterText() const
{
    return m_filter;
}

void Calls::setFilterText(const QString& text)
{
    if (text == m_filter) {
        return;
    }
    m_filter = text;
    m_filterLower = text.toLower();
    // The reload destroys all records, so row numbers and references taken before it no longer
    // hold.
    ClearRows();
    LoadHistory();
}

bool Calls::IsFilteredOut(const CallRecord* record) const
{
    if (m_filter.isEmpty()) {
        return false;
    }
    if (!record) {
        return true;
    }
    return !record->name.toLower().contains(m_filterLower) && !record->number.toLower().contains(m_filterLower);
}

int Calls::sortColumn() const
{
    return m_sortColumn;
}

bool Calls::sortAscending() const
{
    return m_sortAscending;
}

void Calls::SortColumn(int column, bool ascending)
{
    // Kept for later, since LoadHistory sorts by the same setting. A column outside the range
    // leaves the rows in the order they have.
    m_sortColumn = column;
    m_sortAscending = ascending;
    if (m_listener) {
        m_listener->beginResetRows();
    }
    sortRows();
    if (m_listener) {
        m_listener->endResetRows();
    }
}

void Calls::sortRows()
{
    const int column = m_sortColumn;
    const bool ascending = m_sortAscending;
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    auto text = [](const CallRecord& r, int c) -> QString {
        switch (c) {
        case ColumnName:
            return r.name;
        case ColumnNumber:
            return r.number;
        case ColumnDuration:
            return FormatDuration(r.duration, false);
        default:
            return r.info;
        }
    };
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const auto& a, const auto& b) {
        // Descending order swaps the operands instead of negating the result, so equal entries
        // never count as less than each other, which std::stable_sort requires. Entries with equal
        // times keep their previous order.
        if (column == ColumnTime) {
            return ascending ? a->time < b->time : b->time < a->time;
        }
        const int order =
            ascending ? text(*a, column).compare(text(*b, column)) : text(*b, column).compare(text(*a, column));
        if (order != 0) {
            return order < 0;
        }
        // Ties in the other columns go by name, ascending in both directions.
        return column != ColumnName && a->name.compare(b->name) < 0;
    });
}

QString Calls::CellText(int row, int column)
{
    const CallRecord& r = rowRecord(row);
    switch (column) {
    case ColumnName:
        return r.name;
    case ColumnNumber:
        return r.number;
    case ColumnTime:
        // Not just a read: the first call makes FormatTime note the current day, which
        // RefreshTimes needs.
        return FormatTime(r.time);
    case ColumnDuration:
        return FormatDuration(r.duration, false);
    case ColumnInfo:
        return r.info;
    default:
        return {};
    }
}

QString Calls::NumberFromAddress(const QString& address, const Account* account)
{
    ParsedSipAddress parsed;
    SplitSipAddress(address, parsed);
    // Without a user part, the rest of the address serves as the number, and no prefix is removed.
    if (parsed.user.isEmpty()) {
        return parsed.domain + parsed.parameters + parsed.commaTail;
    }
    QString number = parsed.user;
    // User 101 on the account's own domain becomes "101"; on another domain, or with parameters,
    // the "@" and domain stay. Without an account, any domain given counts as foreign.
    const bool ownDomain = parsed.domain.isEmpty() || (account && parsed.domain == account->domain);
    if (!parsed.parameters.isEmpty() || !ownDomain) {
        number += u'@' + parsed.domain + parsed.parameters;
    }
    number += parsed.commaTail;
    // Only one prefix at the very start is removed: with prefix "9", "9555" becomes "555".
    if (account && !account->dialingPrefix.isEmpty() && number.startsWith(account->dialingPrefix)) {
        number.remove(0, account->dialingPrefix.size());
    }
    return number;
}

void Calls::Add(const QString& address, const QString& name, int type, const QString& callId)
{
    const QString number = NumberFromAddress(address, m_account);
    // This also clears the filter, so the search covers the full list and InsertRow below cannot
    // refuse the new record.
    const int row = FindRow(callId);
    if (row >= 0) {
        CallRecord& record = *m_rows[static_cast<size_t>(row)];
        bool changed = false;
        if (record.number != number) {
            record.number = number;
            changed = true;
        }
        if (record.name != name) {
            record.name = name;
            changed = true;
        }
        if (record.type != type) {
            record.type = type;
            changed = true;
        }
        // A repeated report of the same call with nothing new causes neither a redraw nor a write.
        if (changed) {
            UpdateRow(row);
        }
        return;
    }

    // Done before the insertion, so that after midnight the older rows are shown with their date.
    RefreshTimes();
    auto record = std::make_unique<CallRecord>();
    record->callId = callId;
    record->number = number;
    record->name = name;
    record->type = type;
    record->time = static_cast<int>(now());
    record->key = NextKey(false);
    if (callId.isEmpty()) {
        // The ring may hand out a key that was used before; its old Call-ID must go, or a reload
        // would attach it to this entry.
        m_callIds.remove(record->key);
    } else {
        m_callIds.insert(record->key, callId);
    }
    // InsertRow moves the record away, so what is still to be saved is copied first.
    const CallRecord saved = *record;
    InsertRow(record, 0);
    ProfileIni::Batch batch(m_ini);
    SaveRecord(saved);
    m_ini.writeString(kSettings, kLastKey, QString::number(lastKey));
}

int Calls::FindRow(const QString& callId)
{
    if (!m_filter.isEmpty()) {
        setFilterText(QString());
    }
    // Entries read from the file carry no Call-ID: an empty one must not pick them.
    if (callId.isEmpty()) {
        return -1;
    }
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->callId == callId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Calls::SaveRecord(const CallRecord& record)
{
    // An empty number is stored as the deletion mark, whatever the other fields hold.
    m_ini.writeString(
        kSection, QString::number(record.key), record.number.isEmpty() ? kNull : FormatCallRecord(record));
}

int Calls::NextKey(bool peek)
{
    // The stored key wins over the member, which serves only when the setting is missing or -1.
    // After 41 comes 42; with both at -1 the first key is 0, and past the end of the ring it is 0
    // again.
    int key = DecimalPrefix(m_ini.readString(kSettings, kLastKey, QStringLiteral("-1")));
    if (key != -1) {
        lastKey = key;
    } else {
        key = lastKey;
    }
    if (peek) {
        return key;
    }
    ++key;
    // A hand-edited negative key would hide every new entry below the ring.
    if (key >= kRingSize || key < 0) {
        key = 0;
    }
    lastKey = key;
    return key;
}

void Calls::LoadHistory()
{
    lastKey = -1;
    const int last = NextKey(true);
    int newestTime = 0;
    int previousTime = 0;
    int fixedRow = -1;
    int inserted = 0;
    if (m_listener) {
        m_listener->beginResetRows();
    }
    m_rows.clear();
    for (int i = 0;; ++i) {
        const QString value = m_ini.readString(kSection, QString::number(i), QString(), kValueChars);
        if (value.isEmpty()) {
            // Gaps below the last key are skipped; no slot lies beyond the ring.
            if (i < last && i < kRingSize) {
                continue;
            }
            break;
        }
        if (value == kNull) {
            continue;
        }
        auto record = std::make_unique<CallRecord>();
        ParseCallRecord(value, *record);
        // Checked before the filter, so hidden entries count too. The slot with the latest time
        // becomes the fallback for NextKey when the setting is missing.
        if (record->time > newestTime) {
            newestTime = record->time;
            lastKey = i;
        }
        if (IsFilteredOut(record.get())) {
            continue;
        }
        record->key = i;
        // The file holds no Call-IDs; restoring them lets Add still find the row of a running call
        // after a reload.
        record->callId = m_callIds.value(i);
        int position;
        // Puts the newest first although the ring may have wrapped. Slots with times 500, 600,
        // 100, 200 load so: 500 and 600 each go to the top; 100 is older than 600, which fixes the
        // position at 2; 200 goes in there too, giving 600, 500, 200, 100.
        if (fixedRow == -1 && record->time >= previousTime) {
            position = 0;
            previousTime = record->time;
        } else {
            if (fixedRow == -1) {
                fixedRow = inserted;
            }
            position = fixedRow;
        }
        m_rows.insert(m_rows.begin() + position, std::move(record));
        ++inserted;
    }
    sortRows();
    if (m_listener) {
        m_listener->endResetRows();
    }
}

bool Calls::InsertRow(std::unique_ptr<CallRecord>& record, int position)
{
    // On false the caller still owns the record; on true its pointer is empty.
    if (!record || IsFilteredOut(record.get())) {
        return false;
    }
    position = std::clamp(position, 0, rowCount());
    if (m_listener) {
        m_listener->beginInsertRow(position);
    }
    m_rows.insert(m_rows.begin() + position, std::move(record));
    if (m_listener) {
        m_listener->endInsertRow();
    }
    return true;
}

void Calls::ClearRows()
{
    if (m_listener) {
        m_listener->beginResetRows();
    }
    m_rows.clear();
    if (m_listener) {
        m_listener->endResetRows();
    }
}

void Calls::DeleteRows(QList<int> rows)
{
    std::sort(rows.begin(), rows.end());
    // A row listed twice would otherwise also delete the row that moved up into its place.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    ProfileIni::Batch batch(m_ini);
    // Works from the bottom up, so the remaining numbers stay valid: for rows 2 and 5, removing 2
    // first would turn 5 into 4.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const int row = *it;
        if (row < 0 || row >= rowCount()) {
            continue;
        }
        CallRecord& record = *m_rows[static_cast<size_t>(row)];
        // With the number cleared, SaveRecord writes the deletion mark to this slot.
        record.number.clear();
        SaveRecord(record);
        m_callIds.remove(record.key);
        if (m_listener) {
            m_listener->beginRemoveRow(row);
        }
        m_rows.erase(m_rows.begin() + row);
        if (m_listener) {
            m_listener->endRemoveRow();
        }
    }
}

QString Calls::FormatTime(std::time_t time, std::optional<std::time_t> current)
{
    const std::time_t n = current ? *current : now();
    const std::tm today = localTime(n);
    if (timeDay == 0) {
        timeDay = today.tm_mday;
    }
    const std::tm when = localTime(time);
    // The day of the month alone would also match the same day of another month.
    const bool sameDay = when.tm_year == today.tm_year && when.tm_mon == today.tm_mon && when.tm_mday == today.tm_mday;
    // Entries of the current day show only the time, others date and time, both in the format of
    // the C locale setting.
    return formatLocal(sameDay ? "%X" : "%c", when);
}

void Calls::RefreshTimes()
{
    // Zero means that no time has been formatted yet, so no row can be out of date.
    if (timeDay == 0) {
        return;
    }
    const int day = localTime(now()).tm_mday;
    if (day == timeDay) {
        return;
    }
    timeDay = day;
    if (m_listener) {
        for (int row = 0; row < rowCount(); ++row) {
            m_listener->rowChanged(row);
        }
    }
}
