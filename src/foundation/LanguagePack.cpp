/*
 * Turns the bytes of a translation file into a table sorted by the hash of each English text, and
 * answers lookups by binary search in it. Loading splits the bytes into lines, checks the first
 * one, reads headers up to the first "[" line, then collects and sorts the entries. The code page
 * settled by the headers governs both how escapes are undone and how translations become UTF-16.
 * The results live in globals that the next load overwrites, so a pointer from FindTranslation
 * holds only until the table is loaded again or freed.
 */
#include "foundation/LanguagePack.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStringDecoder>
#include <algorithm>
#include <cstdlib>

#include "foundation/AppSettings.h"
#include "foundation/MurmurHash2.h"
#include "platform/text/LegacyText.h"

namespace {
Q_LOGGING_CATEGORY(lcLang, "velmarodin.lang")
} // namespace

std::vector<TranslationEntry> langTable;
bool langRtl = false;
quint32 langLcid = 0;
int langCodePage = 0;
QString langPackPath;

namespace {

constexpr int kUtf8 = 65001;
// Lines are read in pieces of at most this many bytes, as a 4096-byte line buffer reads them.
constexpr qsizetype kLineBytes = 4095;
// A pack is a few hundred kilobytes; anything far beyond that is not one.
constexpr qint64 kMaxPackBytes = 16 * 1024 * 1024;

// Tells whether a byte opens a two-byte character. Page 932 has a gap from 0xA0 to 0xDF because
// those bytes are single-byte characters there. UTF-8 needs no case: the later bytes of its
// characters are 0x80 or higher and cannot equal a backslash.
bool isLeadByte(unsigned char c, int codePage)
{
    switch (codePage) {
    case 932:
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
        return c >= 0x81 && c <= 0xFE;
    default:
        return false;
    }
}

QString decode(const QByteArray& bytes, int codePage)
{
    if (codePage == kUtf8) {
        return QString::fromUtf8(bytes);
    }
    const char* name = nullptr;
    switch (codePage) {
    case 874:
        name = "windows-874";
        break;
    case 932:
        name = "Shift_JIS";
        break;
    case 936:
        name = "GBK";
        break;
    case 949:
        name = "windows-949";
        break;
    case 950:
        name = "Big5";
        break;
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258: {
        // Static, because name keeps a pointer into the array after this block ends. The list must
        // stay in number order without gaps: page 1253 takes names[3].
        static const QByteArray names[] = {"windows-1250",
                                           "windows-1251",
                                           "windows-1252",
                                           "windows-1253",
                                           "windows-1254",
                                           "windows-1255",
                                           "windows-1256",
                                           "windows-1257",
                                           "windows-1258"};
        name = names[codePage - 1250].constData();
        break;
    }
    default:
        break;
    }
    if (name) {
        QStringDecoder decoder(name);
        // Not every converter knows the windows-949 name; EUC-KR covers the common part of that
        // page.
        if (!decoder.isValid() && codePage == 949) {
            decoder = QStringDecoder("EUC-KR");
        }
        if (decoder.isValid()) {
            return decoder.decode(bytes);
        }
    }
    // No code page of its own: the system's 8-bit text, as legacy files are read.
    return LegacyText::decode(bytes);
}

// Backslash escapes, walking whole characters of the code page so that the second byte of a
// double-byte character is never taken for a backslash.
QByteArray unescape(const QByteArray& line, int codePage)
{
    QByteArray out;
    out.reserve(line.size());
    const qsizetype n = line.size();
    qsizetype i = 0;
    // Copies the character at the position and returns the position after it. A lead byte that
    // ends the line has no partner and is copied alone.
    auto copyCharacter = [&](qsizetype at) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        if (isLeadByte(c, codePage) && at + 1 < n) {
            out.append(line[at]);
            out.append(line[at + 1]);
            return at + 2;
        }
        out.append(line[at]);
        return at + 1;
    };
    while (i < n) {
        // A backslash that is the last byte has nothing to escape and is kept as text.
        if (line[i] == '\\' && i + 1 < n) {
            switch (line[i + 1]) {
            case 'n':
                out.append('\n');
                i += 2;
                break;
            case 'r':
                out.append('\r');
                i += 2;
                break;
            case 't':
                out.append('\t');
                i += 2;
                break;
            default:
                // Any other escaped character loses its backslash and is copied whole without
                // being looked at again, so two backslashes followed by n give one backslash and
                // an n, not a line break.
                i = copyCharacter(i + 1);
                break;
            }
            continue;
        }
        i = copyCharacter(i);
    }
    return out;
}

// Only a semicolon in the first column marks a comment among the entries; with a blank before it,
// the line is text.
bool isSkippedEntryLine(const QByteArray& line)
{
    if (line.isEmpty() || line.startsWith(';')) {
        return true;
    }
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\r' || c == '\n'; });
}

// The file as the C runtime reads a text file in lines: CR LF becomes LF, a line ends after its LF
// or after 4095 bytes, and a NUL ends the text of a line.
std::vector<QByteArray> splitLines(QByteArray data)
{
    data.replace("\r\n", "\n");
    std::vector<QByteArray> lines;
    qsizetype pos = 0;
    while (pos < data.size()) {
        const qsizetype lf = data.indexOf('\n', pos);
        // The LF stays with its line, and the size limit counts it: 5000 bytes and an LF come out
        // as pieces of 4095 and 906 bytes.
        qsizetype end = lf < 0 ? data.size() : lf + 1;
        end = std::min(end, pos + kLineBytes);
        QByteArray line = data.mid(pos, end - pos);
        const qsizetype nul = line.indexOf('\0');
        if (nul >= 0) {
            line.truncate(nul);
        }
        lines.push_back(line);
        // Moves on by the full length, not the truncated one, so what follows a NUL is dropped up
        // to the end of the piece and the next line still starts in the right place.
        pos = end;
    }
    return lines;
}

} // namespace

void TrimAsciiInPlace(QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // trimmed as blanks.
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) {
        --end;
    }
    text = text.mid(begin, end - begin);
}

// Pack keys and looked-up texts both get their hash here, so they share the seed; a different seed
// on one side would make lookups miss.
quint32 HashLangBytes(const char* bytes, qsizetype length)
{
    return MurmurHash2(bytes, length, 0);
}

quint32 HashLangText(const QString& text)
{
    QByteArray low(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The high byte is dropped, so U+0416 counts as 0x16. A text outside ASCII matches only if
        // the pack's key holds these same bytes.
        low[i] = static_cast<char>(text[i].unicode() & 0xFF);
    }
    return HashLangBytes(low.constData(), low.size());
}

// Indexes are unique within a pack, so the order is total and std::sort, which is not stable,
// still leaves entries of equal hash in file order.
bool CompareLangEntries(const TranslationEntry& a, const TranslationEntry& b)
{
    if (a.hash != b.hash) {
        return a.hash < b.hash;
    }
    return a.index < b.index;
}

bool CompareLangHash(const TranslationEntry& entry, quint32 hash)
{
    return entry.hash < hash;
}

int DefaultAnsiCodePage(quint32 lcid)
{
    lcid &= 0xFFFF;
    if (lcid == 0) {
        return 0;
    }
    // Full locale numbers go first, since the language part alone would pick another page: 0x0404
    // masked with 0x3FF is 0x04, which gives 936 instead of 950.
    switch (lcid) {
    case 0x0404: // Chinese (Taiwan)
    case 0x0C04: // Chinese (Hong Kong)
    case 0x1404: // Chinese (Macao)
        return 950;
    case 0x0C1A: // Serbian (Cyrillic)
    case 0x1C1A:
    case 0x201A: // Bosnian (Cyrillic)
    case 0x082C: // Azerbaijani (Cyrillic)
    case 0x0843: // Uzbek (Cyrillic)
        return 1251;
    case 0x042C: // Azerbaijani (Latin)
    case 0x0443: // Uzbek (Latin)
        return 1254;
    default:
        break;
    }
    // The low ten bits are the language without its region, so 0x0419 becomes 0x19 and gives 1251.
    switch (lcid & 0x3FF) {
    case 0x01: // Arabic
    case 0x20: // Urdu
    case 0x29: // Persian
        return 1256;
    case 0x02: // Bulgarian
    case 0x19: // Russian
    case 0x22: // Ukrainian
    case 0x23: // Belarusian
    case 0x2F: // Macedonian
    case 0x3F: // Kazakh
    case 0x40: // Kyrgyz
    case 0x44: // Tatar
    case 0x50: // Mongolian
        return 1251;
    case 0x05: // Czech
    case 0x0E: // Hungarian
    case 0x15: // Polish
    case 0x18: // Romanian
    case 0x1A: // Croatian, Serbian (Latin), Bosnian (Latin)
    case 0x1B: // Slovak
    case 0x1C: // Albanian
    case 0x24: // Slovenian
        return 1250;
    case 0x08: // Greek
        return 1253;
    case 0x1F: // Turkish
        return 1254;
    case 0x0D: // Hebrew
        return 1255;
    case 0x25: // Estonian
    case 0x26: // Latvian
    case 0x27: // Lithuanian
        return 1257;
    case 0x2A: // Vietnamese
        return 1258;
    case 0x1E: // Thai
        return 874;
    case 0x11: // Japanese
        return 932;
    case 0x04: // Chinese (simplified)
        return 936;
    case 0x12: // Korean
        return 949;
    case 0x2B: // Armenian
    case 0x37: // Georgian
    case 0x39: // Hindi
    case 0x45: // Bengali
    case 0x46: // Punjabi
    case 0x47: // Gujarati
    case 0x49: // Tamil
    case 0x4A: // Telugu
    case 0x4B: // Kannada
    case 0x4E: // Marathi
    case 0x4F: // Sanskrit
        return 0; // Unicode-only locales have no ANSI code page
    default:
        return 1252;
    }
}

void FreeLanguageTable()
{
    langTable.clear();
    // clear() alone keeps the capacity; this asks for the memory back. The locale, code page and
    // path keep their values.
    langTable.shrink_to_fit();
    langRtl = false;
}

int LoadLanguagePackData(const QByteArray& data)
{
    // Cleared before any check, so data that is refused leaves an empty table, not the former
    // pack's.
    langTable.clear();
    langRtl = false;
    langLcid = 0;
    langCodePage = 0;
    std::vector<QByteArray> lines = splitLines(data);
    if (lines.empty()) {
        return LangPackNotAPack;
    }

    QByteArray first = lines.front();
    int codePage = 0;
    bool utf8 = false;
    // The mark must go before the comparison below, or the first line would not match. It also
    // fixes the encoding: a later Locale header no longer changes how the text is decoded.
    if (first.startsWith("\xEF\xBB\xBF")) {
        first.remove(0, 3);
        utf8 = true;
        codePage = kUtf8;
    }
    TrimAsciiInPlace(first);
    if (first != "Language Pack") {
        return LangPackNotAPack;
    }

    size_t at = 1;
    for (; at < lines.size(); ++at) {
        // Stops without consuming the line, so the entry loop starts with this first key.
        if (lines[at].startsWith('[')) {
            break;
        }
        QByteArray line = lines[at];
        TrimAsciiInPlace(line);
        if (line.isEmpty() || line.startsWith(';')) {
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // One header line without a colon refuses the whole pack, while a key that is not known is
        // passed over.
        if (colon < 0) {
            return LangPackBadHeader;
        }
        const QByteArray key = line.left(colon);
        QByteArray value = line.mid(colon + 1);
        TrimAsciiInPlace(value);
        if (key == "RTL") {
            langRtl = value == "1";
        } else if (key == "Locale") {
            // The value is hexadecimal with or without 0x: "0419" gives 0x0419 and so page 1251. A
            // value without hexadecimal digits gives 0, which means no code page.
            langLcid = static_cast<quint32>(std::strtoul(value.constData(), nullptr, 16)) & 0xFFFF;
            langCodePage = DefaultAnsiCodePage(langLcid);
            if (!utf8) {
                codePage = langCodePage;
            }
        }
    }

    quint32 started = 0;
    bool open = false; // an entry has been started
    std::vector<TranslationEntry> table;
    // Removes the last entry if no translation line followed its key. It runs just before a new
    // entry is pushed and once at the end, so table.back() exists whenever open is set.
    auto dropUntranslated = [&] {
        if (open && table.back().narrowText.isNull()) {
            table.pop_back();
        }
    };
    for (; at < lines.size(); ++at) {
        QByteArray line = lines[at];
        if (isSkippedEntryLine(line)) {
            continue;
        }
        // The line end goes before the escapes are undone; afterwards it could not be told from a
        // break written as an escape.
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        // Keys are unescaped before they are hashed, so a key with an escaped line break matches
        // the program's text with a real one.
        line = unescape(line, codePage);
        if (line.size() >= 2 && line.startsWith('[') && line.endsWith(']')) {
            dropUntranslated();
            TranslationEntry entry;
            entry.index = ++started;
            entry.hash = HashLangBytes(line.constData() + 1, line.size() - 2);
            table.push_back(std::move(entry));
            open = true;
            continue;
        }
        if (!open) {
            continue;
        }
        TranslationEntry& entry = table.back();
        // Null means that no translation line has come yet. The first line sets both texts and
        // later ones are joined on, so the lines "One" and "Two" become "One\nTwo".
        if (entry.narrowText.isNull()) {
            entry.narrowText = line;
            entry.wideText = decode(line, codePage);
        } else {
            entry.narrowText += '\n' + line;
            entry.wideText += u'\n' + decode(line, codePage);
        }
    }
    dropUntranslated();
    std::sort(table.begin(), table.end(), CompareLangEntries);
    // The table is built apart and put in place only once sorted, as the binary search needs it.
    langTable = std::move(table);
    return LangPackLoaded;
}

int LoadLanguagePack(const QString& path)
{
    langPackPath = path;
    QFile file(path);
    // Returning here leaves the former table in place, although langPackPath already names the new
    // file.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxPackBytes) {
        return LangPackCannotOpen;
    }
    const int result = LoadLanguagePackData(file.readAll());
    qCInfo(lcLang) << "language pack" << path << "result" << result << "entries" << langTable.size();
    return result;
}

void FindLanguagePack(const QString& folder)
{
    langRtl = false;
    // Sorted by name, so the choice among several packs does not depend on the order the file
    // system lists them in.
    const QStringList packs = QDir(folder).entryList({QStringLiteral("langpack_*.txt")}, QDir::Files, QDir::Name);
    if (!packs.isEmpty()) {
        LoadLanguagePack(QDir(folder).filePath(packs.first()));
    }
}

void FindLanguagePack()
{
    FindLanguagePack(appSettings.resourceDir);
}

const TranslationEntry* FindTranslation(const QString& text)
{
    if (langTable.empty() || text.isNull()) {
        return nullptr;
    }
    const quint32 hash = HashLangText(text);
    // The table is sorted by (hash, index): the first entry with the hash came first in the file.
    const auto it = std::lower_bound(langTable.begin(), langTable.end(), hash, CompareLangHash);
    // lower_bound stops at the first hash that is not smaller, which may be a larger one, so
    // equality has to be checked.
    if (it == langTable.end() || it->hash != hash) {
        return nullptr;
    }
    return &*it;
}

// Returns a string of its own, which stays valid when the table is replaced.
QString LookupTranslation(const QString& text)
{
    const TranslationEntry* entry = FindTranslation(text);
    return entry ? entry->wideText : text;
}
