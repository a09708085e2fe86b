/*
 * Turns the contact list into XML text and back, built for very long lists. Writing prints the
 * contacts in chunks on several threads and joins the pieces in list order. Reading brings the
 * bytes to UTF-8, then tries a quick pass that cuts the root's content between children into runs
 * parsed in parallel; if that pass gives up, the whole text is parsed as one document. Both ways
 * use ReadAttributes to fill a contact, and neither adds to the caller's list unless the reading
 * succeeded.
 */
#include "phonebook/ContactFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "phonebook/ContactXml.h"
#include "platform/text/LegacyText.h"

namespace {

// Runs `work` on the calling thread and on a few more (at most 8 in all, no more than there are
// pieces, as many as the system gives); `work` takes its pieces from a shared counter until none
// is left.
template <class Work> void runOnWorkers(size_t pieces, Work& work)
{
    // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1. With
    // no pieces no helper starts, and the call of work below finds nothing to do.
    const size_t workers = std::min<size_t>(pieces, std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::vector<std::thread> threads;
    try {
        for (size_t t = 1; t < workers; ++t) {
            // The reference makes all threads share one work object and its counter. The work must
            // therefore be fit for simultaneous calls and write each piece to a place of its own.
            threads.emplace_back(std::ref(work));
        }
    } catch (const std::system_error&) {
        // Fewer helpers: the calling thread does what is left.
    }
    work();
    // All helpers must end before the return, because the work refers to local variables of the
    // caller.
    for (std::thread& thread : threads) {
        thread.join();
    }
}

const char kDeclaration[] = "<?xml version=\"1.0\"?>\r\n";

// Appends to a growing string; pugixml writes the document through it.
class StringWriter : public pugi::xml_writer
{
public:
    explicit StringWriter(QByteArray& out)
        : m_out(out)
    {
    }
    void write(const void* data, size_t size) override
    {
        m_out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    QByteArray& m_out;
};

// UTF-8 of a text into a reused buffer; a lone surrogate becomes U+FFFD.
void toUtf8(const QString& text, std::string& out)
{
    // Three bytes per UTF-16 unit is the upper limit: a single unit gives at most three, and a
    // surrogate pair has room for six but needs four. The loop can therefore write without
    // checking for space.
    out.resize(static_cast<size_t>(text.size()) * 3);
    char* o = out.data();
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const char16_t* end = p + text.size();
    while (p < end) {
        char32_t u = *p++;
        if (u < 0x80) {
            // Control characters (a caller's name may hold them) would make the file unreadable.
            if (u >= 0x20 || u == '\t' || u == '\n' || u == '\r') {
                *o++ = static_cast<char>(u);
            }
            continue;
        }
        // XML does not allow these two noncharacters, so they are dropped like the control
        // characters.
        if (u == 0xFFFE || u == 0xFFFF) {
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF) {
            // Joins a pair and consumes its second half: D83D DE00 gives 10000 + F400 + 200 =
            // 1F600, all hexadecimal.
            u = 0x10000 + ((u - 0xD800) << 10) + (*p++ - 0xDC00);
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        // The first byte tells the length of the sequence, and each further byte carries six bits.
        // U+00E9 becomes C3 A9; the last byte is common to all three lengths and is added after
        // the branches.
        if (u < 0x800) {
            *o++ = static_cast<char>(0xC0 | (u >> 6));
        } else if (u < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (u >> 12));
            *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (u >> 18));
            *o++ = static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (u & 0x3F));
    }
    // Cuts the buffer to the bytes really written; its capacity stays for the next text.
    out.resize(static_cast<size_t>(o - out.data()));
}

bool is(const char* name, const char* known)
{
    return std::strcmp(name, known) == 0;
}

QString textOf(const pugi::xml_attribute& attribute)
{
    const char* value = attribute.value();
    return *value ? QString::fromUtf8(value, static_cast<qsizetype>(std::strlen(value))) : QString();
}

} // namespace

bool ContactXml::IsUtf8(const char* data, qsizetype size)
{
    // Checks the whole range. ASCII is passed in blocks of eight, anything else one character at a
    // time, after which the block loop is tried again.
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* end = p + size;
    while (p < end) {
        // Runs of ASCII, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, because p need not be aligned for a
            // 64-bit value.
            std::memcpy(&word, p, 8);
            // The mask picks the top bit of each of the eight bytes; a set bit means that at least
            // one is not ASCII.
            if (word & 0x8080808080808080ULL) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        const int length = LegacyText::sequenceAt(p, end);
        if (length <= 0) {
            return false;
        }
        p += length;
    }
    return true;
}

QByteArray ContactXml::ToUtf8(QByteArrayView bytes, LegacyText::Reading* reading)
{
    // Bytes that are already UTF-8 are returned without a copy: the result points into the
    // caller's memory, which must stay alive and unchanged as long as the result is used. Only
    // other encodings yield an array with data of its own.
    if (IsUtf8(bytes.data(), bytes.size())) {
        if (reading) {
            *reading = LegacyText::Reading::Utf8;
        }
        return QByteArray::fromRawData(bytes.data(), bytes.size());
    }
    return LegacyText::decodeFile(bytes, reading).toUtf8();
}

void ContactXml::ReadAttributes(const pugi::xml_node& element, Contact& c, bool withDirectory, QStringList* fields)
{
    // Walks the attributes present instead of asking for each known one, so their order does not
    // matter and unknown names are passed over. With a field list, empty values count as supplied
    // and overwrite the member.
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
        // Without a field list an empty value changes nothing: the record starts empty and false.
        if (!fields && !*a.value()) {
            continue;
        }
        const char* name = a.name();
        QString* text = nullptr;
        bool* flag = nullptr;
        const QString* listed = nullptr;
        // Sets the target and its field name together, so a value cannot be stored under one name
        // and listed under another. The generic parameters serve text members and flags alike.
        auto pick = [&listed](auto*& target, auto& field, const QString& fieldName) {
            target = &field;
            listed = &fieldName;
        };
        // Choosing by the first letter leaves at most two names to compare for each attribute,
        // which pays off over a long list.
        switch (name[0]) {
        case 'a':
            if (is(name, "address")) {
                pick(text, c.address, ContactField::Address);
            }
            break;
        case 'c':
            if (is(name, "city")) {
                pick(text, c.city, ContactField::City);
            } else if (is(name, "comment")) {
                pick(text, c.comment, ContactField::Comment);
            }
            break;
        case 'd':
            // Without withDirectory the attribute is treated like an unknown one: neither stored
            // nor listed.
            if (withDirectory && is(name, "directory")) {
                pick(flag, c.directory, ContactField::Directory);
            }
            break;
        case 'e':
            if (is(name, "email")) {
                pick(text, c.email, ContactField::Email);
            }
            break;
        case 'f':
            if (is(name, "firstname")) {
                pick(text, c.firstname, ContactField::Firstname);
            }
            break;
        case 'i':
            if (is(name, "id")) {
                pick(text, c.id, ContactField::Id);
            } else if (is(name, "info")) {
                pick(text, c.info, ContactField::Info);
            }
            break;
        case 'l':
            if (is(name, "lastname")) {
                pick(text, c.lastname, ContactField::Lastname);
            }
            break;
        case 'm':
            if (is(name, "mobile")) {
                pick(text, c.mobile, ContactField::Mobile);
            }
            break;
        case 'n':
            if (is(name, "name")) {
                pick(text, c.name, ContactField::Name);
            } else if (is(name, "number")) {
                pick(text, c.number, ContactField::Number);
            }
            break;
        case 'p':
            if (is(name, "phone")) {
                pick(text, c.phone, ContactField::Phone);
            } else if (is(name, "presence")) {
                pick(flag, c.presence, ContactField::Presence);
            }
            break;
        case 's':
            if (is(name, "state")) {
                pick(text, c.state, ContactField::State);
            } else if (is(name, "starred")) {
                pick(flag, c.starred, ContactField::Starred);
            }
            break;
        case 'z':
            if (is(name, "zip")) {
                pick(text, c.zip, ContactField::Zip);
            }
            break;
        default:
            break;
        }
        if (text) {
            *text = textOf(a);
        } else if (flag) {
            *flag = !std::strcmp(a.value(), "1");
        } else {
            // Goes on with the next attribute, so an unknown name never reaches the field list.
            continue;
        }
        // A field given twice is listed once.
        if (fields && !fields->contains(*listed)) {
            fields->append(*listed);
        }
    }
}

namespace {

// Prints contacts as "contact" elements at depth 1: one element, filled anew for each contact, so
// the list never becomes a tree.
void printContacts(const Contact* const* begin, const Contact* const* end, QByteArray& out, QByteArray* each = nullptr)
{
    // The order must match the texts array and the indexes 14 to 16 below. Here starred stands
    // before directory, unlike in ContactField::InRecordOrder.
    static const char* const kNames[] = {"name",
                                         "number",
                                         "firstname",
                                         "lastname",
                                         "phone",
                                         "mobile",
                                         "email",
                                         "address",
                                         "city",
                                         "state",
                                         "zip",
                                         "comment",
                                         "id",
                                         "info",
                                         "presence",
                                         "starred",
                                         "directory"};
    if (!each) {
        // An estimate of 300 bytes per contact that avoids repeated growth; longer contacts still
        // fit, as the array grows on demand. With separate arrays, out stays empty and needs no
        // room.
        out.reserve(static_cast<qsizetype>(end - begin) * 300);
    }
    StringWriter writer(out);
    std::string scratch;
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("contact");
    // These handles stay valid for the whole loop because only the values change; no attribute is
    // added or removed after this point.
    pugi::xml_attribute a[17];
    for (int i = 0; i < 17; ++i) {
        a[i] = e.append_attribute(kNames[i]);
    }
    for (const Contact* const* it = begin; it != end; ++it) {
        const Contact& c = **it;
        const QString* texts[] = {&c.name,
                                  &c.number,
                                  &c.firstname,
                                  &c.lastname,
                                  &c.phone,
                                  &c.mobile,
                                  &c.email,
                                  &c.address,
                                  &c.city,
                                  &c.state,
                                  &c.zip,
                                  &c.comment,
                                  &c.id,
                                  &c.info};
        for (int i = 0; i < 14; ++i) {
            toUtf8(*texts[i], scratch);
            // set_value reads up to the first zero byte. toUtf8 drops U+0000 along with the other
            // control characters, so no text is cut short.
            a[i].set_value(scratch.c_str());
        }
        a[14].set_value(c.presence ? "1" : "0");
        a[15].set_value(c.starred ? "1" : "0");
        a[16].set_value(c.directory ? "1" : "0");
        if (each) {
            // One array per contact, each its own element line.
            QByteArray& own = each[it - begin];
            own.clear();
            StringWriter ownWriter(own);
            // Depth 1 gives the line its leading tab, and the default format ends it with a
            // newline. Join relies on this when it puts the elements together without separators.
            e.print(ownWriter, "\t", pugi::format_default, pugi::encoding_utf8, 1);
        } else {
            e.print(writer, "\t", pugi::format_default, pugi::encoding_utf8, 1);
        }
    }
}

// The number of contacts that a thread takes at a time.
constexpr size_t kPrintChunk = 8192;

} // namespace

QByteArray ContactFile::Serialize(const std::vector<const Contact*>& contacts)
{
    // The text does not depend on how the threads happen to run, since each chunk has its own
    // array and the arrays are joined by index.
    QByteArray out(kDeclaration);
    if (contacts.empty()) {
        out += "<contacts />\n";
        return out;
    }
    // Chunks of the list are printed side by side and joined in order.
    const size_t chunks = (contacts.size() + kPrintChunk - 1) / kPrintChunk;
    // Sized before the threads start, so no slot moves while they write.
    std::vector<QByteArray> printed(chunks);
    std::atomic<size_t> nextChunk{0};
    auto work = [&] {
        // The atomic increment returns the old value, so each index is handed out exactly once.
        // With 20000 contacts there are 3 chunks, and the last covers 16384 to 19999.
        for (size_t i = nextChunk++; i < chunks; i = nextChunk++) {
            const size_t from = i * kPrintChunk;
            const size_t to = std::min(contacts.size(), from + kPrintChunk);
            printContacts(contacts.data() + from, contacts.data() + to, printed[i]);
        }
    };
    runOnWorkers(chunks, work);
    // The 32 bytes leave room for the root's start and end lines, which take 23.
    qsizetype total = out.size() + 32;
    for (const QByteArray& part : printed) {
        total += part.size();
    }
    out.reserve(total);
    out += "<contacts>\n";
    for (const QByteArray& part : printed) {
        out += part;
    }
    out += "</contacts>\n";
    return out;
}

void ContactFile::PrintEach(const std::vector<const Contact*>& contacts, std::vector<QByteArray>& elements)
{
    // Element i belongs to contact i. Old content is discarded, and the full size is set first
    // because the threads write into the slots directly.
    elements.assign(contacts.size(), QByteArray());
    const size_t chunks = (contacts.size() + kPrintChunk - 1) / kPrintChunk;
    std::atomic<size_t> nextChunk{0};
    auto work = [&] {
        // printContacts demands an output array, but with separate arrays it writes nothing to
        // this one.
        QByteArray unused;
        for (size_t i = nextChunk++; i < chunks; i = nextChunk++) {
            const size_t from = i * kPrintChunk;
            const size_t to = std::min(contacts.size(), from + kPrintChunk);
            // printContacts counts its slots from the start of the chunk, so the target is shifted
            // by the same offset as the contacts.
            printContacts(contacts.data() + from, contacts.data() + to, unused, elements.data() + from);
        }
    };
    runOnWorkers(chunks, work);
}

QByteArray ContactFile::Join(const std::vector<QByteArray>& elements)
{
    // Gives the same text as Serialize when the elements come from PrintEach for the same list.
    // Elements kept from earlier can thus be joined again without printing every contact anew.
    QByteArray out(kDeclaration);
    if (elements.empty()) {
        out += "<contacts />\n";
        return out;
    }
    qsizetype total = out.size() + 32;
    for (const QByteArray& element : elements) {
        total += element.size();
    }
    out.reserve(total);
    out += "<contacts>\n";
    for (const QByteArray& element : elements) {
        out += element;
    }
    out += "</contacts>\n";
    return out;
}

namespace {

// A read position in the file's text, for the quick pass over a file of the usual layout.
struct Cursor
{
    // Moves only forward and never beyond end. After a method has returned false it may stand in
    // the middle of a construct, so the caller must give up the pass.
    const char* p;
    const char* end;

    bool at(std::string_view s) const
    {
        // The length is compared first, so memcmp never reads past the end of the text.
        return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
    }
    bool skipPast(std::string_view s)
    {
        const std::string_view rest(p, static_cast<size_t>(end - p));
        const size_t found = rest.find(s);
        if (found == std::string_view::npos) {
            return false;
        }
        // Leaves p directly after the match; without a match p stays where it was.
        p += found + s.size();
        return true;
    }
    void skipSpace()
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
            ++p;
        }
    }
    // Whitespace, comments and processing instructions; false when one is not closed.
    bool skipMisc()
    {
        // Repeats because whitespace, comments and instructions may alternate in any number; it
        // ends at the first thing that is none of them, or at the end of the text.
        for (;;) {
            skipSpace();
            if (at("<!--")) {
                p += 4;
                if (!skipPast("-->")) {
                    return false;
                }
            } else if (at("<?")) {
                p += 2;
                if (!skipPast("?>")) {
                    return false;
                }
            } else {
                return true;
            }
        }
    }
    // From the "<" of a start tag to after its ">" (which only a quoted value may hide).
    bool skipStartTag(bool& selfClosing)
    {
        for (const char* q = p + 1; q < end; ++q) {
            const char ch = *q;
            if (ch == '"' || ch == '\'') {
                // Jumps to the matching quote, so a ">" or the other kind of quote inside a value
                // does not end the tag. In a tag with the value "a>b", only the later ">" counts.
                const void* close = std::memchr(q + 1, ch, static_cast<size_t>(end - q - 1));
                if (!close) {
                    return false;
                }
                q = static_cast<const char*>(close);
            } else if (ch == '>') {
                // The character before ">" always exists, because the scan starts after the "<".
                selfClosing = q[-1] == '/';
                p = q + 1;
                return true;
            }
        }
        return false;
    }
    // From the "<" of a start tag to after the element's end.
    bool skipElement()
    {
        bool selfClosing = false;
        if (!skipStartTag(selfClosing)) {
            return false;
        }
        // Counts open elements. For a contact holding one self-closing child it goes 1, stays 1 at
        // the child and drops to 0 at the end tag.
        int depth = selfClosing ? 0 : 1;
        while (depth > 0) {
            const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
            if (!lt) {
                return false;
            }
            p = static_cast<const char*>(lt);
            // Comments and CDATA sections must be tested before the general "<!" below, which
            // gives up; tags inside them must not be counted.
            if (at("<!--")) {
                p += 4;
                if (!skipPast("-->")) {
                    return false;
                }
            } else if (at("<![CDATA[")) {
                p += 9;
                if (!skipPast("]]>")) {
                    return false;
                }
            } else if (at("<?")) {
                p += 2;
                if (!skipPast("?>")) {
                    return false;
                }
            } else if (at("</")) {
                // The name of the end tag is not compared here. Mismatched tags come to light when
                // the run is parsed.
                if (!skipPast(">")) {
                    return false;
                }
                --depth;
            } else if (at("<!")) {
                return false;
            } else {
                if (!skipStartTag(selfClosing)) {
                    return false;
                }
                depth += selfClosing ? 0 : 1;
            }
        }
        return true;
    }
    // The name of the tag whose "<" is at p (or whose "</" is at p with offset 2).
    std::string_view tagName(size_t offset) const
    {
        // The caller must have checked that "<" or "</" stands at p, so that the offset stays
        // inside the text. The result is a view into that text, not a copy.
        const char* q = p + offset;
        while (q < end && *q != ' ' && *q != '\t' && *q != '\r' && *q != '\n' && *q != '/' && *q != '>') {
            ++q;
        }
        return std::string_view(p + offset, static_cast<size_t>(q - (p + offset)));
    }
};

bool parses(pugi::xml_document& doc, const char* begin, const char* end)
{
    // load_buffer parses a copy of its own, so the text is unchanged and can still be cut into
    // runs afterwards.
    return doc.load_buffer(begin, static_cast<size_t>(end - begin), pugi::parse_default, pugi::encoding_utf8);
}

// A threshold, not a limit: a run is closed after the child that brings it to this size, so one
// very large contact makes a larger run.
constexpr qsizetype kBatchBytes = 256 * 1024;

// Reads the contacts of one run of root children; false when the run is not well-formed.
bool readRun(const char* begin, const char* end, std::vector<std::unique_ptr<Contact>>& out)
{
    // The run is copied because parsing in place alters the buffer, while the source text is
    // shared by all threads. The buffer is declared before the document, which points into it, and
    // so is destroyed after it.
    std::string batch;
    batch.reserve(static_cast<size_t>(end - begin) + 8);
    // A run holds several siblings, and XML wants a single root, so a short element is put around
    // them. The 8 extra bytes cover its 7 characters.
    batch.append("<b>");
    batch.append(begin, static_cast<size_t>(end - begin));
    batch.append("</b>");
    pugi::xml_document doc;
    if (!doc.load_buffer_inplace(batch.data(), batch.size(), pugi::parse_default, pugi::encoding_utf8)) {
        return false;
    }
    // Only direct children named "contact" are taken; other elements are parsed but ignored.
    for (pugi::xml_node e = doc.first_child().child("contact"); e; e = e.next_sibling("contact")) {
        auto record = std::make_unique<Contact>();
        ContactXml::ReadAttributes(e, *record, true, nullptr);
        out.push_back(std::move(record));
    }
    return true;
}

// Reads the runs on a few threads; the contacts keep the runs' order.
bool readRuns(const std::vector<std::pair<const char*, const char*>>& runs,
              std::vector<std::unique_ptr<Contact>>& contacts)
{
    std::vector<std::vector<std::unique_ptr<Contact>>> results(runs.size());
    // Chars rather than bools: a vector of bool packs its values into shared bits, which several
    // threads could not set independently.
    std::vector<char> ok(runs.size(), 0);
    std::atomic<size_t> nextRun{0};
    auto work = [&] {
        for (size_t i = nextRun++; i < runs.size(); i = nextRun++) {
            ok[i] = readRun(runs[i].first, runs[i].second, results[i]);
        }
    };
    runOnWorkers(runs.size(), work);
    // Checked before the caller's list is touched. Read falls back to ReadWhole with the same
    // list, so contacts added by a failed attempt would appear twice.
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
        return false;
    }
    size_t total = 0;
    for (const auto& result : results) {
        total += result.size();
    }
    contacts.reserve(contacts.size() + total);
    for (auto& result : results) {
        // Takes over the pointers in run order, so the contacts stand as in the file whichever
        // thread finished first.
        std::move(result.begin(), result.end(), std::back_inserter(contacts));
    }
    return true;
}

// The usual file, read a run of root children at a time: a tree of all 100,000 contacts would take
// far more memory (and so time) than the list itself. The runs are cut between children, so each
// is well-formed exactly when the file is, and they are read side by side. False when the text is
// laid out in some other way; the caller then reads it as one document, which also tells a damaged file.
bool readQuickly(const QByteArray& text, std::vector<std::unique_ptr<Contact>>& contacts)
{
    Cursor c{text.constData(), text.constData() + text.size()};
    // Kept at the very start, so that the frame checked later includes a byte-order mark and the
    // XML declaration.
    const char* begin = c.p;
    if (c.at("\xEF\xBB\xBF")) {
        c.p += 3;
    }
    // Anything else before the root, such as a document type, is left to the reading as one
    // document.
    if (!c.skipMisc() || !c.at("<") || c.tagName(1) != "contacts") {
        return false;
    }
    bool selfClosing = false;
    if (!c.skipStartTag(selfClosing)) {
        return false;
    }
    const char* rootTagEnd = c.p;

    // The root's content, cut between children into runs that together cover all of it.
    std::vector<std::pair<const char*, const char*>> runs;
    // The start of the run being collected, while c.p is the scan position ahead of it.
    const char* run = c.p;
    // A self-closing root has no content: the loop is skipped and no run is made.
    while (!selfClosing) {
        const void* lt = std::memchr(c.p, '<', static_cast<size_t>(c.end - c.p));
        if (!lt) {
            return false;
        }
        c.p = static_cast<const char*>(lt);
        // End tags of children are consumed by skipElement, so one met here can only belong to the
        // root.
        if (c.at("</")) {
            if (c.tagName(2) != "contacts") {
                return false;
            }
            if (run != c.p) {
                runs.emplace_back(run, c.p);
            }
            // Steps over "</" and the 8 letters of "contacts"; whitespace may follow before the
            // ">".
            c.p += 2 + 8;
            c.skipSpace();
            if (!c.at(">")) {
                return false;
            }
            ++c.p;
            break;
        }
        // A comment or instruction between children stays in the current run, since only the scan
        // position moves on.
        if (c.at("<!--") || c.at("<?")) {
            if (!c.skipMisc()) {
                return false;
            }
            continue;
        }
        if (c.at("<!") || !c.skipElement()) {
            return false;
        }
        // The cut comes directly after a complete child, never inside one. With children of 100 KB
        // each, a run closes after the third, at 300 KB.
        if (c.p - run >= kBatchBytes) {
            runs.emplace_back(run, c.p);
            run = c.p;
        }
    }
    const char* epilog = c.p;
    // After the root only whitespace, comments and instructions may follow, right up to the end of
    // the text.
    if (!c.skipMisc() || c.p != c.end) {
        return false;
    }
    // Everything outside the runs is checked as one small document.
    std::string frame(begin, static_cast<size_t>(rootTagEnd - begin));
    // The content was left out, so a root with a separate start tag needs its end tag added; a
    // self-closing one is complete already.
    if (!selfClosing) {
        frame += "</contacts>";
    }
    frame.append(epilog, static_cast<size_t>(c.end - epilog));
    pugi::xml_document doc;
    if (!parses(doc, frame.data(), frame.data() + frame.size())) {
        return false;
    }
    return readRuns(runs, contacts);
}

QByteArray fileText(QByteArrayView bytes, LegacyText::Reading* reading = nullptr)
{
    // Only the bytes before the first zero byte are read. The result may point into the given
    // bytes, so they must outlive it.
    const qsizetype nul = bytes.indexOf('\0');
    return ContactXml::ToUtf8(nul < 0 ? bytes : bytes.first(nul), reading);
}

} // namespace

bool ContactFile::ReadWhole(QByteArrayView bytes, std::vector<std::unique_ptr<Contact>>& contacts)
{
    const QByteArray text = fileText(bytes);
    pugi::xml_document doc;
    if (!parses(doc, text.constData(), text.constData() + text.size())) {
        return false;
    }
    // A document without the expected root is refused even if it is well-formed, and nothing has
    // been added to the list by then.
    const pugi::xml_node root = doc.document_element();
    if (std::strcmp(root.name(), "contacts") != 0) {
        return false;
    }
    for (pugi::xml_node e = root.child("contact"); e; e = e.next_sibling("contact")) {
        auto record = std::make_unique<Contact>();
        ContactXml::ReadAttributes(e, *record, true, nullptr);
        contacts.push_back(std::move(record));
    }
    return true;
}

bool ContactFile::Read(QByteArrayView bytes,
                       std::vector<std::unique_ptr<Contact>>& contacts,
                       LegacyText::Reading* reading)
{
    // The second attempt starts with an unchanged list, because readQuickly adds contacts only
    // when it succeeds. ReadWhole converts the bytes again but does not report the encoding, which
    // the first call has already done.
    return readQuickly(fileText(bytes, reading), contacts) || ReadWhole(bytes, contacts);
}

bool ContactFile::Parse(QByteArrayView bytes, std::vector<Contact>& contacts)
{
    // Read into a local list first and moved over at the end, so the caller's contacts stay as
    // they were on failure and are extended, not replaced, on success.
    std::vector<std::unique_ptr<Contact>> read;
    if (!Read(bytes, read)) {
        return false;
    }
    for (auto& c : read) {
        contacts.push_back(std::move(*c));
    }
    return true;
}
