// The rows' order: the whole list sorted by a column, and one changed row moved to its place.
#include <QString>
#include <algorithm>
#include <deque>
#include <string_view>
#include <vector>

#include "phonebook/Contacts.h"
#include "phonebook/ContactsBulk.h"
#include "phonebook/RowListener.h"

int Contacts::sortColumn() const
{
    return m_sortColumn;
}

bool Contacts::sortAscending() const
{
    return m_sortAscending;
}

void Contacts::SortColumn(int column, bool ascending)
{
    m_sortColumn = column;
    m_sortAscending = ascending;
    Sort();
}

void Contacts::Sort()
{
    Bulk bulk(*this);
    sortRows();
}

namespace {

// Ordinal comparison of UTF-16 code units.
int ordinal(const char16_t* a, qsizetype an, const char16_t* b, qsizetype bn)
{
    return std::u16string_view(a, static_cast<size_t>(an)).compare(std::u16string_view(b, static_cast<size_t>(bn)));
}

int ordinal(const QString& a, const QString& b)
{
    return ordinal(reinterpret_cast<const char16_t*>(a.constData()),
                   a.size(),
                   reinterpret_cast<const char16_t*>(b.constData()),
                   b.size());
}

// Four UTF-16 units of a text from `from` as one number, the first unit highest; a shorter text is
// padded with zeros, so two keys that differ order their texts as the full comparison does.
quint64 prefixKey(const QString& text, qsizetype from)
{
    quint64 key = 0;
    for (qsizetype i = from; i < from + 4; ++i) {
        key = (key << 16) | (i < text.size() ? text.at(i).unicode() : 0u);
    }
    return key;
}

// A row's place in the order, apart from its star: the column's text, then the name. The text's
// first eight units are kept in the key itself, so that most comparisons read nothing else.
struct SortKey
{
    quint64 prefix;
    quint64 prefix2;
    const char16_t* text;
    const QString* name;
    qint32 size;
    qint32 row;
};

SortKey sortKey(const QString& text, const QString& name, qint32 row)
{
    return {prefixKey(text, 0),
            prefixKey(text, 4),
            reinterpret_cast<const char16_t*>(text.constData()),
            &name,
            static_cast<qint32>(text.size()),
            row};
}

// By the text in the column's direction; equal texts by name, upwards (the name column has no
// second key).
bool sortKeyLess(const SortKey& a, const SortKey& b, bool ascending, bool byName)
{
    int order = a.prefix != b.prefix     ? (a.prefix < b.prefix ? -1 : 1)
                : a.prefix2 != b.prefix2 ? (a.prefix2 < b.prefix2 ? -1 : 1)
                                         : ordinal(a.text, a.size, b.text, b.size);
    if (!ascending) {
        order = -order;
    }
    if (order != 0) {
        return order < 0;
    }
    return !byName && ordinal(*a.name, *b.name) < 0;
}

} // namespace

QString Contacts::sortText(const Contact& contact) const
{
    switch (m_sortColumn) {
    case ColumnName:
        return contact.name;
    case ColumnNumber:
        return contact.number;
    default:
        return m_hooks.translate && !contact.info.isEmpty() ? m_hooks.translate(contact.info) : contact.info;
    }
}

template <class Use> bool Contacts::withRowLess(Use use)
{
    const int column = m_sortColumn;
    const bool ascending = m_sortAscending;
    if (column < 0 || column >= ColumnCount) {
        return false;
    }
    auto less = [&](const Row& ra, const Row& rb) {
        const Contact& a = *ra.contact;
        const Contact& b = *rb.contact;
        if (a.starred != b.starred) {
            return a.starred;
        }
        const QString ta = sortText(a);
        const QString tb = sortText(b);
        return sortKeyLess(sortKey(ta, a.name, 0), sortKey(tb, b.name, 0), ascending, column == ColumnName);
    };
    return use(less);
}

void Contacts::sortRows()
{
    const int column = m_sortColumn;
    const bool ascending = m_sortAscending;
    if (column < 0 || column >= ColumnCount) {
        return;
    }
    // Each row's key is made once and kept beside it, starred rows apart: the comparison runs about
    // n log n times, and reading the text through the contact (translating Info every time) is what
    // a sort of many rows spent its time on. The texts live in `texts` while the sort runs.
    std::vector<QString> texts;
    std::vector<SortKey> keyed;
    texts.reserve(m_rows.size());
    keyed.reserve(m_rows.size());
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Contact& c = *m_rows[i].contact;
        texts.push_back(sortText(c));
        keyed.push_back(sortKey(texts.back(), c.name, static_cast<qint32>(i)));
    }
    auto less = [ascending, byName = column == ColumnName](const SortKey& a, const SortKey& b) {
        return sortKeyLess(a, b, ascending, byName);
    };
    auto starred = [this](const SortKey& k) { return m_rows[static_cast<size_t>(k.row)].contact->starred; };
    const auto firstPlain = std::stable_partition(keyed.begin(), keyed.end(), starred);
    const bool partitioned =
        std::is_sorted(keyed.begin(), keyed.end(), [](const SortKey& a, const SortKey& b) { return a.row < b.row; });
    // A contact file is saved in the list's order, so it usually loads sorted already.
    if (partitioned && std::is_sorted(keyed.begin(), firstPlain, less)
        && std::is_sorted(firstPlain, keyed.end(), less)) {
        rowsMoved();
        return;
    }
    std::stable_sort(keyed.begin(), firstPlain, less);
    std::stable_sort(firstPlain, keyed.end(), less);
    const std::deque<Row> before = m_rows;
    for (size_t i = 0; i < keyed.size(); ++i) {
        m_rows[i] = before[static_cast<size_t>(keyed[i].row)];
    }
    rowsMoved();
}

void Contacts::sortAfterChange(const Contact* contact)
{
    const auto found =
        std::find_if(m_rows.begin(), m_rows.end(), [contact](const Row& row) { return row.contact == contact; });
    // Still between its neighbours (a change that left its sort key alone): nothing moves.
    const bool inPlace = found != m_rows.end() && withRowLess([this, found](const auto& less) {
                             return (found == m_rows.begin() || !less(*found, *(found - 1)))
                                    && (found + 1 == m_rows.end() || !less(*(found + 1), *found));
                         });
    if (inPlace) {
        return;
    }
    // One row changed in a sorted list: it moves to its place by binary search, the others stay,
    // and the view hears of one row going and one coming instead of a whole new list.
    const bool restSorted =
        found != m_rows.end() && withRowLess([this, found](const auto& less) {
            return std::is_sorted(m_rows.begin(), found, less) && std::is_sorted(found + 1, m_rows.end(), less)
                   && (found == m_rows.begin() || found + 1 == m_rows.end() || !less(*(found + 1), *(found - 1)));
        });
    if (!restSorted) {
        Bulk bulk(*this);
        sortRows();
        return;
    }
    const bool notify = m_bulk == 0 && m_listener;
    const Row moved = *found;
    const int from = static_cast<int>(found - m_rows.begin());
    if (notify) {
        m_listener->beginRemoveRow(from);
    }
    m_rows.erase(found);
    rowsMoved();
    if (notify) {
        m_listener->endRemoveRow();
    }
    withRowLess([this, &moved, notify](const auto& less) {
        const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), moved, less);
        if (notify) {
            m_listener->beginInsertRow(static_cast<int>(at - m_rows.begin()));
        }
        m_rows.insert(at, moved);
        rowsMoved();
        if (notify) {
            m_listener->endInsertRow();
        }
        return true;
    });
}
