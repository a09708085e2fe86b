/*
 * Keeps the contact list in memory together with its visible rows, its number and name lookups,
 * its presence subscriptions and its saved form. m_contacts owns the contacts, while m_rows and
 * the lookup tables only point at them or hold their positions, so a removal has to clear those
 * before the contacts are used again. LoadContacts fills the list, edits go through UpdateContact
 * or AddToList, and presence reports come in by PresenceReceived. Rows and lookups are rebuilt on
 * demand after rowsMoved and lookupsChanged, so code that moves rows or alters a name, number or
 * presence must call the matching one. A save takes the rows in their order and therefore clears
 * the filter first.
 */
#include "phonebook/Contacts.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/ParsedSipAddress.h"
#include "phonebook/CallsExport.h"
#include "phonebook/ContactCsv.h"
#include "phonebook/ContactFile.h"
#include "phonebook/ContactFileWriter.h"
#include "phonebook/ContactsBulk.h"
#include "phonebook/RowListener.h"
#include "platform/ini/ProfileIni.h"

namespace {

Q_LOGGING_CATEGORY(lcContacts, "velmarodin.phonebook.contacts")

const QString kLegacySection = QStringLiteral("Contacts");

// The fields of a list as bits in record order; all of them without a list.
quint32 fieldMask(const QStringList* fields)
{
    if (!fields) {
        return 0x1FFFF;
    }
    // Names that match no record field add no bit. A list of the name and starred fields gives bit
    // 0 and bit 16, that is 0x10001.
    quint32 mask = 0;
    for (const QString& field : *fields) {
        for (quint32 bit = 0; bit < 17; ++bit) {
            if (field == *ContactField::InRecordOrder[bit]) {
                mask |= 1u << bit;
                break;
            }
        }
    }
    return mask;
}

// The values must follow the order of ContactField::InRecordOrder, because fieldMask sets bits by
// position there. Bits 2 to 12 have no names here: UpdateContact reaches those text fields by
// counting.
enum FieldBit : quint32
{
    BitName = 1u << 0,
    BitNumber = 1u << 1,
    BitInfo = 1u << 13,
    BitPresence = 1u << 14,
    BitStarred = 1u << 16,
};

} // namespace

// A contact of the list with its line in the contact file, kept so that a save prints only what
// changed since the last one.
struct Contacts::Stored : Contact
{
    explicit Stored(const Contact& contact)
        : Contact(contact)
    {
    }
    // Takes over the strings of a contact just read from the file instead of copying them; the
    // line starts empty, so the first save prints it.
    explicit Stored(Contact&& contact)
        : Contact(std::move(contact))
    {
    }
    QByteArray printed; // empty: not printed since its last change
};

// The cast holds only for contacts owned by m_contacts, which are created as Stored. Code that
// changes a field kept in the file has to call this, or the next save writes the old line again.
void Contacts::forgetPrinted(Contact& contact)
{
    static_cast<Stored&>(contact).printed.clear();
}

// Brackets an operation that changes many rows: the listener sees one reset.
Contacts::Contacts() = default;

Contacts::~Contacts()
{
    // The newest list may still be waiting behind a running write, so the list does not go away
    // before it has been written or has failed.
    if (m_writer) {
        m_writer->finish();
    }
}

void Contacts::setSaveOffThread(bool offThread)
{
    // Switching off completes the pending writes before the writer is dropped; later saves then
    // run on the calling thread. Asking for the mode already in use changes nothing.
    if (!offThread && m_writer) {
        m_writer->finish();
        m_writer.reset();
    } else if (offThread && !m_writer) {
        m_writer = std::make_unique<ContactFileWriter>();
        // m_saveFailed is read when a write fails, not now, so setSaveFailed may be called before
        // or after this.
        m_writer->setFailed([this](const QString& path) {
            if (m_saveFailed) {
                m_saveFailed(path);
            }
        });
    }
}

void Contacts::setSaveFailed(std::function<void(const QString& path)> failed)
{
    m_saveFailed = std::move(failed);
}

bool Contacts::saving() const
{
    // Without a writer a save is over when it returns, so nothing can be pending.
    return m_writer && m_writer->busy();
}

bool Contacts::finishSaving()
{
    return !m_writer || m_writer->finish();
}

void Contacts::setHooks(Hooks hooks)
{
    m_hooks = std::move(hooks);
    // The keys of two lookup tables come from the numberToSipUri hook, so tables built with the
    // old hooks no longer fit.
    lookupsChanged();
}

void Contacts::setListener(RowListener* listener)
{
    m_listener = listener;
}

void Contacts::setContactFile(const QString& path)
{
    m_path = path;
    // Until LoadContacts has read the file at the new path, a save treats what lies there as
    // foreign and keeps it aside. Setting the path does not load anything.
    m_fileLoaded = false;
    setFileNotice(FileNotice::None);
}

const QString& Contacts::contactFile() const
{
    return m_path;
}

void Contacts::setIni(ProfileIni* ini)
{
    m_ini = ini;
}

void Contacts::invalidateLookups()
{
    lookupsChanged();
}

int Contacts::contactCount() const
{
    return static_cast<int>(m_contacts.size());
}

const Contact& Contacts::contactAt(int index) const
{
    return *m_contacts.at(static_cast<size_t>(index));
}

int Contacts::rowCount() const
{
    return static_cast<int>(m_rows.size());
}

const Contact& Contacts::rowContact(int row) const
{
    return *m_rows.at(static_cast<size_t>(row)).contact;
}

int Contacts::rowImage(int row) const
{
    return m_rows.at(static_cast<size_t>(row)).image;
}

int Contacts::rowOf(const Contact* contact) const
{
    // Built on the first question after the rows moved, so a run of moves costs one rebuild. A
    // contact hidden by the filter has no entry and gives -1.
    if (!m_rowIndexValid) {
        m_rowIndex.clear();
        m_rowIndex.reserve(static_cast<qsizetype>(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i) {
            m_rowIndex.insert(m_rows[i].contact, static_cast<int>(i));
        }
        m_rowIndexValid = true;
    }
    return m_rowIndex.value(contact, -1);
}

QString Contacts::cellText(int row, int column) const
{
    const Contact& c = rowContact(row);
    switch (column) {
    case ColumnName:
        return c.name;
    case ColumnNumber:
        return c.number;
    case ColumnInfo:
        // Only the info text is translated, and only for display: the contact keeps the
        // untranslated text, which is what gets saved.
        return m_hooks.translate && !c.info.isEmpty() ? m_hooks.translate(c.info) : c.info;
    default:
        return {};
    }
}

int Contacts::rowImageOf(const Contact& contact)
{
    // Each presence image has a starred twin 7 places further on: image 3 shows as 10 for a
    // starred contact.
    return contact.image + (contact.starred ? 7 : 0);
}

QString Contacts::sipUri(const QString& number, bool raw) const
{
    if (m_hooks.numberToSipUri) {
        return m_hooks.numberToSipUri(number, raw);
    }
    // Without the hook, raw makes no difference. "100" becomes "<sip:100>", while a text that has
    // "sip:" and already ends in ">" is returned unchanged.
    QString uri = number;
    if (!uri.contains(QStringLiteral("sip:"), Qt::CaseInsensitive)) {
        uri.prepend(QStringLiteral("sip:"));
    }
    return uri.endsWith(u'>') ? uri : QString(u'<' + uri + u'>');
}

void Contacts::subscribe(const QString& number)
{
    if (m_hooks.presenceSubscribe) {
        m_hooks.presenceSubscribe(number);
    }
}

void Contacts::unsubscribe(const QString& number)
{
    if (m_hooks.presenceUnsubscribe) {
        m_hooks.presenceUnsubscribe(number);
    }
}

void Contacts::changed(int row)
{
    // Inside a bulk operation single rows are not reported, and row -1, which rowOf gives for a
    // hidden contact, is dropped here so that callers need not test for it.
    if (m_bulk == 0 && m_listener && row >= 0) {
        m_listener->rowChanged(row);
    }
}

void Contacts::rowsMoved()
{
    m_rowIndexValid = false;
}

void Contacts::lookupsChanged()
{
    // One flag covers the tables by number, by presence address and by name key. The filter keys
    // go too, since they are matched to m_contacts by position.
    m_lookupsValid = false;
    m_filterKeysValid = false;
}

const QString& Contacts::filterText() const
{
    return m_filter;
}

void Contacts::setFilterText(const QString& text)
{
    if (text == m_filter) {
        return;
    }
    m_filter = text;
    m_filterLower = text.toLower();
    rebuildRows();
}

bool Contacts::IsFilteredOut(const Contact* contact) const
{
    // An empty filter lets everything through, even a null contact; with a filter set, null counts
    // as hidden.
    if (m_filter.isEmpty()) {
        return false;
    }
    if (!contact) {
        return true;
    }
    return !contact->name.toLower().contains(m_filterLower) && !contact->number.toLower().contains(m_filterLower);
}

void Contacts::rebuildRows()
{
    // The rows are emptied and filled again below, which the listener must not follow row by row.
    // InsertRow puts each row at the front, so the order is reversed until sortRows runs at the
    // end.
    Bulk bulk(*this);
    m_rows.clear();
    rowsMoved();
    // A row shown again keeps the subscription its contact already has: no new SUBSCRIBE.
    if (m_filter.isEmpty() || m_filterLower.contains(QChar(0xFFFF))) {
        // A filter that itself holds U+FFFF is compared field by field, because in the joined keys
        // it could match across the border: "b", U+FFFF, "1" would be found in the key of "bob"
        // with number "100".
        for (const auto& contact : m_contacts) {
            if (!IsFilteredOut(contact.get())) {
                InsertRow(*contact, false);
            }
        }
    } else {
        // Name and number lower-cased once per change of the list, not once per keystroke.
        if (!m_filterKeysValid || m_filterKeys.size() != m_contacts.size()) {
            m_filterKeys.resize(m_contacts.size());
            for (size_t i = 0; i < m_contacts.size(); ++i) {
                m_filterKeys[i] = m_contacts[i]->name.toLower() + QChar(0xFFFF) + m_contacts[i]->number.toLower();
            }
            m_filterKeysValid = true;
        }
        // The filter holds no separator (see above), so a match lies in the name or the number.
        for (size_t i = 0; i < m_contacts.size(); ++i) {
            if (m_filterKeys[i].contains(m_filterLower)) {
                InsertRow(*m_contacts[i], false);
            }
        }
    }
    sortRows();
}

bool Contacts::AddContact(bool save,
                          bool skipDuplicateSearch,
                          const QStringList* fields,
                          const QString& oldNumber,
                          bool reSort,
                          Contact record,
                          bool* saveFailed)
{
    // Reports only a failed write. The return value tells something else: whether the record was
    // accepted by NormalizeContact.
    if (saveFailed) {
        *saveFailed = false;
    }
    auto saveNow = [this, saveFailed] {
        if (!SaveXml() && saveFailed) {
            *saveFailed = true;
        }
    };
    if (!NormalizeContact(record)) {
        return false;
    }
    // The duplicate search and the save both go over m_rows, which holds every contact only while
    // no filter is set.
    if (save && !m_filter.isEmpty()) {
        setFilterText(QString());
    }
    if (!skipDuplicateSearch) {
        // oldNumber finds a contact whose number is being changed; without it the record's own
        // number, as normalized above, is the key.
        const QString key = oldNumber.isEmpty() ? record.number : oldNumber;
        bool matched = false;
        bool anyChange = false;
        for (size_t row = 0; row < m_rows.size(); ++row) {
            if (m_rows[row].contact->number == key) {
                matched = true;
                // Every row with this number is updated, not just the first. The call stands left
                // of the || so that it still runs once anyChange is true.
                anyChange = UpdateContact(static_cast<int>(row), record, fields) || anyChange;
            }
        }
        if (matched) {
            if (save && anyChange) {
                saveNow();
            }
            if (reSort && anyChange) {
                Sort();
            }
            return true;
        }
    }
    // A caller that skips the duplicate search gets no subscription either; SubscribeAll can make
    // up for that later.
    AddToList(record, !skipDuplicateSearch);
    if (save) {
        saveNow();
    }
    if (reSort) {
        // AddToList appends to m_contacts, so the last entry is the new contact wherever its row
        // stands.
        sortAfterChange(m_contacts.back().get());
    }
    return true;
}

// Copies the chosen fields of the record into the row's contact and returns whether anything
// differed. Presence is switched along the way: the contact is changed first and the hook called
// after, so that the engine sees the new state when it asks.
bool Contacts::UpdateContact(int row, const Contact& record, const QStringList* fields)
{
    if (row < 0 || row >= rowCount()) {
        return false;
    }
    Row& shown = m_rows[static_cast<size_t>(row)];
    Contact& c = *shown.contact;
    // Done before anything is compared, so no branch below can forget it. If nothing changes, the
    // cost is one line printed again at the next save.
    forgetPrinted(c);
    bool result = false;
    const quint32 mask = fieldMask(fields);
    auto wanted = [mask](quint32 bit) { return (mask & bit) != 0; };

    if (wanted(BitName) && c.name != record.name) {
        c.name = record.name;
        m_filterKeysValid = false;
        result = true;
    }
    if (wanted(BitNumber) && c.number != record.number) {
        // Remembered because presence is switched off for the old number. If the record brings no
        // presence field, the contact is subscribed under its new number just as it was under the
        // old one.
        const bool hadPresence = c.presence;
        if (c.presence) {
            c.presence = false;
            // Before the engine asks whether a contact still uses the old number: this one no longer does.
            lookupsChanged();
            unsubscribe(c.number);
            resetOne(c);
        }
        c.number = record.number;
        // With a presence field in the mask this already equals record.presence, so the presence
        // step further down finds no difference and does not subscribe a second time.
        c.presence = wanted(BitPresence) ? record.presence : hadPresence;
        lookupsChanged();
        if (c.presence) {
            subscribe(c.number);
        }
        result = true;
    }
    // Mask bit 2 + i and InRecordOrder[TextsBegin + i] have to mean the same field; a change to
    // the record order must keep the two in step.
    for (quint32 i = 0; i < 11; ++i) {
        const QString* name = ContactField::InRecordOrder[ContactField::TextsBegin + i];
        if (!wanted(1u << (2 + i))) {
            continue;
        }
        QString* mine = ContactTextField(c, *name);
        const QString* theirs = ContactTextField(record, *name);
        if (*mine != *theirs) {
            *mine = *theirs;
            result = true;
        }
    }
    // A subscribed contact's info shows its presence reports.
    if (wanted(BitInfo) && (!c.presence || c.info.isEmpty()) && c.info != record.info) {
        c.info = record.info;
        result = true;
    }
    if (wanted(BitStarred) && c.starred != record.starred) {
        c.starred = record.starred;
        result = true;
    }
    if (wanted(BitPresence) && c.presence != record.presence) {
        c.presence = record.presence;
        lookupsChanged();
        if (c.presence) {
            subscribe(c.number);
        } else {
            unsubscribe(c.number);
            resetOne(c);
        }
        result = true;
    }
    // Set even when nothing differed, since the row's image depends on both the presence image and
    // the star.
    shown.image = rowImageOf(c);
    if (result) {
        changed(row);
    }
    return result;
}

void Contacts::AddToList(const Contact& record, bool subscribeNow)
{
    // The list gets its own copy. Ringing and image describe the present moment and start fresh,
    // whatever the record carried.
    auto contact = std::make_unique<Stored>(record);
    contact->ringing = false;
    contact->image = kNoPresenceImage;
    Contact& added = *contact;
    // Handles count upwards from the last one given, and 0 stands for no contact. Both maps must
    // be filled together, as removeMarked uses one to clean the other.
    m_handles.insert(&added, ++m_lastHandle);
    m_byHandle.insert(m_lastHandle, &added);
    m_contacts.push_back(std::move(contact));
    appendToLookups(m_contacts.size() - 1);
    // Comes last: InsertRow may subscribe, and by then the contact is in the list and in any
    // lookups that are valid.
    InsertRow(added, subscribeNow);
}

void Contacts::appendToLookups(size_t position)
{
    // A contact added at the end keeps every other position: the indexes grow by one entry
    // instead of being built again for the whole list.
    Contact* c = m_contacts[position].get();
    // The keys can grow only if they covered exactly the contacts before this one; otherwise they
    // are built anew when a filter next needs them.
    if (m_filterKeysValid && m_filterKeys.size() == position) {
        m_filterKeys.push_back(c->name.toLower() + QChar(0xFFFF) + c->number.toLower());
    } else {
        m_filterKeysValid = false;
    }
    if (!m_lookupsValid) {
        return;
    }
    m_byNumber[c->number].push_back(c);
    if (c->presence) {
        m_byPresenceUri[sipUri(c->number, true)].push_back(c);
    }
    ParsedSipAddress parsed;
    SplitSipAddress(sipUri(c->number, false), parsed);
    // The new position is the highest so far, so each position list stays ascending, as the binary
    // search in GetNameByNumber needs. An address without a user part is filed under its domain.
    m_byNameKey[parsed.user.isEmpty() ? parsed.domain : parsed.user].push_back(static_cast<int>(position));
}

void Contacts::InsertRow(Contact& contact, bool subscribeNow)
{
    const bool notify = m_bulk == 0 && m_listener;
    if (notify) {
        m_listener->beginInsertRow(0);
    }
    // New rows enter at the top, which is the row 0 announced to the listener; sorting is left to
    // the caller.
    m_rows.push_front(Row{&contact, rowImageOf(contact)});
    rowsMoved();
    if (notify) {
        m_listener->endInsertRow();
    }
    if (subscribeNow && contact.presence) {
        subscribe(contact.number);
    }
}

void Contacts::DeleteRow(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    std::vector<bool> marked(m_rows.size(), false);
    marked[static_cast<size_t>(row)] = true;
    if (m_bulk == 0 && m_listener) {
        m_listener->beginRemoveRow(row);
        // The unsubscribe hooks can lead to row changes while the row is going. With m_bulk raised
        // these are not reported between beginRemoveRow and endRemoveRow.
        ++m_bulk;
        removeMarked(marked);
        --m_bulk;
        m_listener->endRemoveRow();
    } else {
        removeMarked(marked);
    }
}

void Contacts::deleteRows(QList<int> rows)
{
    // Marks instead of one removal after another: row numbers stay valid until the end, and
    // repeated or out-of-range numbers do no harm.
    std::vector<bool> marked(m_rows.size(), false);
    bool any = false;
    for (int row : rows) {
        if (row >= 0 && row < rowCount()) {
            marked[static_cast<size_t>(row)] = true;
            any = true;
        }
    }
    if (any) {
        Bulk bulk(*this);
        removeMarked(marked);
    }
}

// Needs one mark per row. The order matters: presence off, unsubscribe, rows out, handles out, and
// only then are the contacts freed.
void Contacts::removeMarked(const std::vector<bool>& marked)
{
    std::vector<Contact*> going;
    QStringList unsubscribing;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (marked[i]) {
            Contact* c = m_rows[i].contact;
            if (c->presence) {
                c->presence = false;
                unsubscribing.append(c->number);
            }
            going.push_back(c);
        }
    }
    if (going.empty()) {
        return;
    }
    // Only once none of the going contacts counts as subscribed: the engine keeps a subscription
    // that a contact still uses.
    lookupsChanged();
    for (const QString& number : unsubscribing) {
        unsubscribe(number);
    }
    // Closes the gaps in one pass and keeps the order. With marks no, yes, no, row 2 moves to
    // place 1 and two rows remain.
    size_t kept = 0;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (!marked[i]) {
            m_rows[kept++] = m_rows[i];
        }
    }
    m_rows.resize(kept);
    // Sorted by address for the binary search below, so many deletions from a long list do not
    // compare every contact with every deleted one.
    std::sort(going.begin(), going.end());
    for (const Contact* c : going) {
        // Must precede the erase from m_handles, which is where the handle is looked up. A mapping
        // left behind would lead contactOfHandle to a freed contact.
        m_byHandle.remove(m_handles.value(c));
        m_handles.remove(c);
    }
    std::erase_if(m_contacts, [&](const std::unique_ptr<Stored>& c) {
        return std::binary_search(going.begin(), going.end(), c.get());
    });
    rowsMoved();
    // Needed a second time: an unsubscribe hook may have asked for a lookup and so rebuilt the
    // tables with the contacts that are now gone.
    lookupsChanged();
}

void Contacts::buildLookups() const
{
    if (m_lookupsValid) {
        return;
    }
    m_byNumber.clear();
    m_byPresenceUri.clear();
    m_byNameKey.clear();
    m_byNumber.reserve(static_cast<qsizetype>(m_contacts.size()));
    m_byNameKey.reserve(static_cast<qsizetype>(m_contacts.size()));
    ParsedSipAddress parsed;
    // Going through m_contacts in order puts the earliest contact first in each list and keeps the
    // positions ascending; FindByNumber and GetNameByNumber rely on that.
    for (size_t i = 0; i < m_contacts.size(); ++i) {
        Contact* c = m_contacts[i].get();
        m_byNumber[c->number].push_back(c);
        if (c->presence) {
            m_byPresenceUri[sipUri(c->number, true)].push_back(c);
        }
        SplitSipAddress(sipUri(c->number, false), parsed);
        m_byNameKey[parsed.user.isEmpty() ? parsed.domain : parsed.user].push_back(static_cast<int>(i));
    }
    m_lookupsValid = true;
}

const Contact* Contacts::FindByNumber(const QString& number, bool presenceOnly) const
{
    buildLookups();
    // The two tables have different keys: the plain number as stored, or the raw SIP URI for
    // contacts with presence. Of several matches the earliest contact in m_contacts is returned.
    const auto& index = presenceOnly ? m_byPresenceUri : m_byNumber;
    const auto found = index.constFind(number);
    return found == index.cend() || found->empty() ? nullptr : found->front();
}

QString Contacts::GetNameByNumber(const QString& address) const
{
    buildLookups();
    // The walk stops at the first exact match; suffix matches before it count, the last one wins.
    int exact = -1;
    if (const auto found = m_byNameKey.constFind(address); found != m_byNameKey.cend()) {
        exact = found->front();
    }
    const int limit = exact >= 0 ? exact : std::numeric_limits<int>::max();
    int suffix = -1;
    // Tries the address without its first one, two or three characters, as long as more than three
    // remain. "12345" is tried as "2345" only, because "345" is too short.
    for (qsizetype skip = 1; skip <= 3; ++skip) {
        if (address.size() - skip <= 3) {
            break;
        }
        const QString key = address.mid(skip);
        // The rest must not occur earlier in the address. For "11111" the rest "1111" is already
        // found at 0 instead of 1, so it does not count.
        if (address.indexOf(key) != skip) {
            continue;
        }
        const auto found = m_byNameKey.constFind(key);
        if (found == m_byNameKey.cend()) {
            continue;
        }
        // Looks for the last position before the exact match. With positions 2, 7, 9 and an exact
        // match at 9, lower_bound stops at 9 and the entry before it, 7, is taken.
        const auto below = std::lower_bound(found->begin(), found->end(), limit);
        if (below != found->begin()) {
            suffix = std::max(suffix, *(below - 1));
        }
    }
    // An exact match without a name falls back to the suffix match; with neither, the result is
    // empty.
    if (exact >= 0 && !m_contacts[static_cast<size_t>(exact)]->name.isEmpty()) {
        return m_contacts[static_cast<size_t>(exact)]->name;
    }
    return suffix >= 0 ? m_contacts[static_cast<size_t>(suffix)]->name : QString();
}

void Contacts::SubscribeAll()
{
    for (const auto& c : m_contacts) {
        if (c->presence) {
            subscribe(c->number);
        }
    }
}

void Contacts::resetOne(Contact& c)
{
    // An image other than kNoPresenceImage means a report has been received, so the info is the
    // report's text and goes with it. Without one the info is the contact's own and stays.
    if (c.image != kNoPresenceImage) {
        c.info.clear();
        forgetPrinted(c);
    }
    c.image = kNoPresenceImage;
    c.ringing = false;
    const int row = rowOf(&c);
    if (row >= 0) {
        m_rows[static_cast<size_t>(row)].image = rowImageOf(c);
        changed(row);
    }
}

void Contacts::ResetPresence(const Contact* contact)
{
    if (contact) {
        // Only this contact: the rows stay as they are, so callers walking them are not disturbed.
        for (const auto& c : m_contacts) {
            if (c.get() == contact) {
                resetOne(*c);
                break;
            }
        }
        return;
    }
    // Resetting all goes over the rows, so hidden contacts have to be brought back first.
    if (!m_filter.isEmpty()) {
        setFilterText(QString());
    }
    for (const Row& row : m_rows) {
        resetOne(*row.contact);
    }
}

// Applies one report to every contact filed under the address, which is a plain number with
// byNumber and a raw SIP URI otherwise. An unknown address is ignored.
void Contacts::PresenceReceived(const QString& address, int image, bool ringing, const QString& info, bool byNumber)
{
    buildLookups();
    const auto& index = byNumber ? m_byNumber : m_byPresenceUri;
    const auto found = index.constFind(address);
    if (found == index.cend()) {
        return;
    }
    bool anyRinging = false;
    for (Contact* c : *found) {
        c->ringing = ringing;
        c->image = image;
        // Image and ringing are not part of the file, so only a new info text makes the contact's
        // line outdated.
        if (c->info != info) {
            c->info = info;
            forgetPrinted(*c);
        }
        anyRinging = anyRinging || ringing;
        const int row = rowOf(c);
        if (row >= 0) {
            m_rows[static_cast<size_t>(row)].image = rowImageOf(*c);
            changed(row);
        }
    }
    // A timer already running picks up the new ringing contact by itself. Otherwise the first step
    // is taken at once instead of after one interval.
    if (anyRinging && contactsBlinkTimer == 0) {
        contactsBlinkTimer = kBlinkTimerId;
        if (m_hooks.blinkTimer) {
            m_hooks.blinkTimer(true);
        }
        BlinkTimer();
    }
}

void Contacts::BlinkTimer()
{
    if (contactsBlinkTimer == 0) {
        return;
    }
    bool rang = false;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        Row& row = m_rows[i];
        if (row.contact->ringing) {
            // Alternates between image 0 and the row's usual image. When ringing ends,
            // PresenceReceived or resetOne puts the usual image back, so nothing is restored here.
            row.image = contactsBlinkPhase ? rowImageOf(*row.contact) : 0;
            changed(static_cast<int>(i));
            rang = true;
        }
    }
    if (rang) {
        contactsBlinkPhase = !contactsBlinkPhase;
    } else {
        // No row rings any more: the timer stops itself, and the phase is reset so that the next
        // ringing starts with image 0 again.
        contactsBlinkTimer = 0;
        if (m_hooks.blinkTimer) {
            m_hooks.blinkTimer(false);
        }
        contactsBlinkPhase = false;
    }
}

std::vector<const Contact*> Contacts::rowOrder() const
{
    std::vector<const Contact*> order;
    order.reserve(m_rows.size());
    for (const Row& row : m_rows) {
        order.push_back(row.contact);
    }
    return order;
}

// Reads the contact file, or takes over the contacts of the old ini section if the file cannot be
// opened. No subscriptions are made here; SubscribeAll does that.
void Contacts::LoadContacts()
{
    Bulk bulk(*this);
    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        migrateLegacy();
        return;
    }
    // Read through a mapping where the system allows it: no copy of the file is made.
    QByteArray copy;
    QByteArrayView bytes;
    // An empty file is not mapped but read the ordinary way; having no root element, it then
    // counts as damaged. The mapping belongs to file, so bytes must not be used beyond this
    // function.
    if (uchar* mapped = file.size() > 0 ? file.map(0, file.size()) : nullptr) {
        bytes = QByteArrayView(mapped, file.size());
    } else {
        copy = file.readAll();
        bytes = copy;
    }
    std::vector<std::unique_ptr<Contact>> read;
    LegacyText::Reading reading = LegacyText::Reading::Utf8;
    const bool ok = ContactFile::Read(bytes, read, &reading);
    file.close();
    if (!ok) {
        // Kept aside by the next save instead of being replaced.
        qCWarning(lcContacts) << "contacts: the contact file is damaged; it will be kept as a backup";
        m_fileLoaded = false;
        setFileNotice(FileNotice::Damaged);
        sortRows();
        return;
    }
    // A file whose bytes were not all UTF-8 is kept aside too: the next save writes it anew.
    m_fileLoaded = reading == LegacyText::Reading::Utf8;
    if (!m_fileLoaded) {
        qCWarning(lcContacts) << "contacts: the contact file is not all UTF-8; it will be kept as a backup";
        setFileNotice(FileNotice::NotUtf8);
    }
    // As AddContact with saving, duplicate search and sorting off, for every record with a number;
    // the rows take the file's order and are sorted once at the end.
    m_contacts.reserve(m_contacts.size() + read.size());
    for (auto& c : read) {
        // Records without a number, or refused by NormalizeContact, are left out, so the next save
        // no longer contains them.
        if (c->number.isEmpty() || !NormalizeContact(*c)) {
            continue;
        }
        c->ringing = false;
        c->image = kNoPresenceImage;
        auto stored = std::make_unique<Stored>(std::move(*c));
        m_rows.push_back(Row{stored.get(), rowImageOf(*stored)});
        m_handles.insert(stored.get(), ++m_lastHandle);
        m_byHandle.insert(m_lastHandle, stored.get());
        m_contacts.push_back(std::move(stored));
    }
    rowsMoved();
    lookupsChanged();
    sortRows();
}

Contacts::FileNotice Contacts::fileNotice() const
{
    return m_fileNotice;
}

void Contacts::setFileNoticeChanged(std::function<void()> changed)
{
    m_fileNoticeChanged = std::move(changed);
}

void Contacts::setFileNotice(FileNotice notice)
{
    // The callback runs only on a real change, and after the new value is stored, so it can read
    // it through fileNotice.
    if (m_fileNotice == notice) {
        return;
    }
    m_fileNotice = notice;
    if (m_fileNoticeChanged) {
        m_fileNoticeChanged();
    }
}

// Reads the keys "0", "1", "2" and so on up to the first empty value. The save is made on this
// thread even if a writer exists, since a queued save reports success before anything is on disk
// and the section would be deleted too early.
void Contacts::migrateLegacy()
{
    if (m_ini) {
        for (int n = 0;; ++n) {
            const QString value = m_ini->readString(kLegacySection, QString::number(n), QString(), 255);
            if (value.isEmpty()) {
                break;
            }
            Contact c;
            ParseLegacyContact(value, c);
            if (NormalizeContact(c)) {
                AddToList(c, false);
            }
        }
    }
    // The old section goes only once its contacts are safely in the file.
    if (saveXml(false) && m_ini) {
        m_ini->deleteSection(kLegacySection);
    }
    sortRows();
}

bool Contacts::SaveXml()
{
    return saveXml(m_writer != nullptr);
}

bool Contacts::saveXml(bool offThread)
{
    // The file is made from the rows: with a filter still set, the hidden contacts would be
    // missing from it.
    if (!m_filter.isEmpty()) {
        setFilterText(QString());
    }
    if (m_path.isEmpty()) {
        return false;
    }
    // Only the lines of contacts changed since the last save are printed; the others are kept.
    ContactFileWriter::Job job{m_path, std::vector<QByteArray>(m_rows.size()), !m_fileLoaded};
    std::vector<const Contact*> unprinted;
    std::vector<size_t> unprintedAt;
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const QByteArray& printed = static_cast<const Stored*>(m_rows[i].contact)->printed;
        if (printed.isEmpty()) {
            unprinted.push_back(m_rows[i].contact);
            // Remembers where each new line belongs. If only the second of three rows changed,
            // unprintedAt holds 1 and lines[0] goes to elements[1].
            unprintedAt.push_back(i);
        } else {
            job.elements[i] = printed;
        }
    }
    if (!unprinted.empty()) {
        std::vector<QByteArray> lines;
        ContactFile::PrintEach(unprinted, lines);
        for (size_t k = 0; k < unprinted.size(); ++k) {
            // The copy for the contact has to be taken before the next statement moves the line
            // away.
            static_cast<Stored*>(m_rows[unprintedAt[k]].contact)->printed = lines[k];
            job.elements[unprintedAt[k]] = std::move(lines[k]);
        }
    }
    if (offThread) {
        // Returning true means only that the list was handed over; a failed write is told later
        // through the callback set by setSaveFailed.
        m_writer->write(std::move(job));
        // The writer keeps the file aside until one write has done so.
        m_fileLoaded = true;
        return true;
    }
    if (m_writer) {
        // The one write here must not race one on the worker.
        m_writer->finish();
    }
    const ContactFileWriter::Result result = ContactFileWriter::writeNow(job);
    // Once the earlier file has been kept aside this becomes true even if the write failed, so the
    // next attempt does not make another backup.
    m_fileLoaded = result.written || !result.keepAsideLeft;
    return result.written;
}

bool Contacts::ImportCsv(const QString& path, std::vector<ContactWithFields>& records, bool* recognised)
{
    const ContactCsv::ReadResult result = ContactCsv::Read(path, records);
    if (recognised) {
        *recognised = result != ContactCsv::ReadResult::Unrecognised;
    }
    // A file that opens but has an unknown layout still returns true; recognised is what tells the
    // two apart.
    return result != ContactCsv::ReadResult::CannotOpen;
}

// Matches records to contacts by number and name together, updates the matches, removes directory
// contacts that no record names if asked to, and adds the remaining records. Saves only if
// something changed.
void Contacts::Merge(std::vector<ContactWithFields>& records, bool removeMissing)
{
    Bulk bulk(*this);
    if (!m_filter.isEmpty()) {
        setFilterText(QString());
    }
    // Records by number and name; records sharing both are chained in array order.
    QHash<std::pair<QString, QString>, size_t> first;
    first.reserve(static_cast<qsizetype>(records.size()));
    std::vector<size_t> next(records.size(), SIZE_MAX);
    std::vector<size_t> last(records.size(), SIZE_MAX);
    for (size_t i = 0; i < records.size(); ++i) {
        const std::pair<QString, QString> key{records[i].contact.number, records[i].contact.name};
        const auto found = first.constFind(key);
        if (found == first.cend()) {
            first.insert(key, i);
        } else {
            const size_t head = *found;
            // If records 0, 3 and 5 share a key, 3 sets next[0] = 3 and last[0] = 3, then 5 sets
            // next[3] = 5. last is kept only at the head, and SIZE_MAX ends a chain.
            next[last[head] == SIZE_MAX ? head : last[head]] = i;
            last[head] = i;
        }
    }
    bool anyChange = false;
    std::vector<bool> missing(m_rows.size(), false);
    bool anyMissing = false;
    for (size_t row = 0; row < m_rows.size(); ++row) {
        const Contact& c = *m_rows[row].contact;
        const auto found = first.constFind({c.number, c.name});
        if (found != first.cend()) {
            for (size_t i = *found; i != SIZE_MAX; i = next[i]) {
                records[i].matched = true;
                // All records of the chain are applied in turn, so for a field they both carry the
                // later one wins. Number and name are equal already and do not change.
                anyChange = UpdateContact(static_cast<int>(row), records[i].contact, &records[i].fields) || anyChange;
            }
        } else if (removeMissing && c.directory) {
            // Only contacts marked as coming from a directory can be dropped; the others stay even
            // if no record names them.
            missing[row] = true;
            anyMissing = true;
        }
    }
    if (anyMissing) {
        // Has to come before the additions: each new row enters at the front and would shift the
        // rows away from their marks.
        removeMarked(missing);
        anyChange = true;
    }
    for (ContactWithFields& record : records) {
        if (!record.matched) {
            AddToList(record.contact, true);
            anyChange = true;
        }
    }
    if (anyChange) {
        SaveXml();
    }
}

bool Contacts::exportCsv(const QString& path)
{
    // Clears the filter so that the export holds all contacts and not just those shown.
    if (!m_filter.isEmpty()) {
        setFilterText(QString());
    }
    return ContactCsv::Write(WithDefaultExtension(path, QStringLiteral("csv")), rowOrder());
}

bool Contacts::exportXml(const QString& path)
{
    // The list as it is now, not the file as last saved (which a failed save may have left behind).
    if (!m_filter.isEmpty()) {
        setFilterText(QString());
    }
    const QString target = WithDefaultExtension(path, QStringLiteral("xml"));
    // Writes to a temporary file that replaces the target only on commit, so an earlier export
    // survives a failure. commit also returns false if the write before it failed.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(ContactFile::Serialize(rowOrder()));
    return file.commit();
}

quint64 Contacts::newestHandle() const
{
    return m_lastHandle;
}

quint64 Contacts::handleOf(const Contact* contact) const
{
    return m_handles.value(contact, 0);
}

const Contact* Contacts::contactOfHandle(quint64 handle) const
{
    // A handle stays harmless after its contact is deleted and then gives null, whereas a kept
    // pointer would dangle.
    return handle == 0 ? nullptr : m_byHandle.value(handle, nullptr);
}

// Saves an edit begun earlier, when the contact may have moved or gone since. False means the
// record was refused or the contact has no row; a failed write is told through saveFailed only.
bool Contacts::updateByHandle(quint64 handle, const QStringList* fields, Contact record, bool* saveFailed)
{
    if (saveFailed) {
        *saveFailed = false;
    }
    if (!NormalizeContact(record)) {
        return false;
    }
    if (!m_filter.isEmpty()) {
        setFilterText(QString());
    }
    if (contactOfHandle(handle) == nullptr) {
        // The contact went meanwhile (a directory refresh, a delete): the record comes back as new.
        AddToList(record, true);
        if (!SaveXml() && saveFailed) {
            *saveFailed = true;
        }
        sortAfterChange(m_contacts.back().get());
        return true;
    }
    // A scan, not the row index: that one is built again after every move of the rows.
    const Contact* edited = contactOfHandle(handle);
    const auto found =
        std::find_if(m_rows.cbegin(), m_rows.cend(), [edited](const Row& row) { return row.contact == edited; });
    if (found == m_rows.cend()) {
        return false;
    }
    const int row = static_cast<int>(found - m_rows.cbegin());
    // An edit that changes nothing is neither saved nor sorted and still counts as success.
    if (UpdateContact(row, record, fields)) {
        if (!SaveXml() && saveFailed) {
            *saveFailed = true;
        }
        sortAfterChange(m_rows[static_cast<size_t>(row)].contact);
    }
    return true;
}
