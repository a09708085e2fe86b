/*
 * Keeps one INI file as a list of sections holding raw lines, answers lookups from that list and
 * rewrites the whole file after a change. Public calls that touch the content take m_mutex and run
 * ensureLoaded(), which re-parses when the file's size, time or inode differ from the last stamp.
 * Lookups go through two hashes of positions, one for sections and one for keys within a section,
 * so code that shifts positions has to rebuild them. Changes end in commit(), which writes at once
 * or marks the store dirty until the outermost batch ends.
 */
#include "platform/ini/ProfileIni.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/text/LegacyText.h"

Q_LOGGING_CATEGORY(lcIni, "velmarodin.ini")

namespace {

// Both sides of a comparison go through this, the names stored in the hashes and the names asked
// for, so " Main" and "MAIN" meet as "main". Skipping it on one side would make lookups miss.
QString fold(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

// Just space and tab count here, which is narrower than QString::trimmed(): other white space at
// the edge of a value survives reading.
bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString& s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    // The begin < end bound ends the scan on a string made of blanks alone. The second loop then
    // has nothing to do and the result is empty.
    while (begin < end && isBlank(s[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(s[end - 1])) {
        --end;
    }
    return s.mid(begin, end - begin);
}

// Header name of a "[name]" line; nothing when the line is no header.
std::optional<QString> headerName(const QString& line)
{
    const QString t = trimBlanks(line);
    if (!t.startsWith(u'[')) {
        return std::nullopt;
    }
    const qsizetype close = t.indexOf(u']');
    // Text after the bracket is ignored and a missing bracket is tolerated: "[ Main ] x" and
    // "[Main" both give "Main". "[]" gives an empty name, which still counts as a header because
    // the optional is set.
    return trimBlanks(close < 0 ? t.mid(1) : t.mid(1, close - 1));
}

// Replaces one character by one blank, so the length stays the same and CR LF turns into two
// blanks. An embedded line end would otherwise be split into a new line at the next parse.
QString clean(const QString& value)
{
    QString v = value;
    for (QChar& c : v) {
        if (c == u'\r' || c == u'\n' || c == QChar(0)) {
            c = u' ';
        }
    }
    return v;
}

// Fills the three values that together tell one state of the file from another. The inode matters
// because a file replaced by rename can keep its size while becoming a different file.
bool statFile(const QString& path, qint64& size, qint64& mtime, ino_t& inode)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // A missing file gets a stamp of its own, so both its appearance and its disappearance
        // show up as a change.
        size = -1;
        mtime = -1;
        inode = 0;
        return false;
    }
    size = st.st_size;
    // Whole nanoseconds, so two writes within one second can still differ: 5 s and 7 ns give
    // 5000000007.
    mtime = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    inode = st.st_ino;
    return true;
}

} // namespace

// The registry holds weak pointers, so a store lives as long as somebody uses it. An expired entry
// stays under its key until the next open() of that path overwrites it. The file is not touched
// here and need not exist.
std::shared_ptr<ProfileIni> ProfileIni::open(const QString& path)
{
    static QMutex registryMutex;
    static QHash<QString, std::weak_ptr<ProfileIni>> registry;
    // A relative and an absolute spelling of the same path must lead to one store, or two copies
    // of the content would overwrite each other's changes.
    const QString key = QFileInfo(path).absoluteFilePath();
    // Held across lookup and insertion, so two threads opening the same path at once cannot each
    // create a store.
    QMutexLocker lock(&registryMutex);
    if (auto existing = registry.value(key).lock()) {
        return existing;
    }
    auto ini = std::make_shared<ProfileIni>(key);
    registry.insert(key, ini);
    return ini;
}

ProfileIni::ProfileIni(QString path)
    : m_path(std::move(path))
{
}

const QString& ProfileIni::path() const
{
    return m_path;
}

// Has to run after lines are inserted or removed anywhere but at the end, since the index stores
// positions and not pointers.
void ProfileIni::Section::reindex()
{
    index.clear();
    // Backwards, so that the first of duplicate keys is the one found.
    for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
        if (!lines[i].key.isEmpty()) {
            // QHash::insert replaces an earlier entry. With the keys a, b, A at 0, 1, 2 the entry
            // for "a" is first 2 and finally 0.
            index.insert(fold(lines[i].key), i);
        }
    }
}

// Rebuilds the model from scratch, which invalidates pointers that findSection() or findLine()
// returned before. Lines without a key, such as blank ones, are kept as text so that writing the
// file back preserves them.
void ProfileIni::parse(const QString& text) const
{
    m_sections.clear();
    m_sectionIndex.clear();
    // Position 0 collects what stands before the first header. It is not entered in
    // m_sectionIndex, so lookups by name do not reach it, yet it is written back. It also
    // guarantees that m_sections.back() exists below.
    m_sections.push_back(Section{});
    const QStringList rawLines = text.split(u'\n');
    for (qsizetype n = 0; n < rawLines.size(); ++n) {
        QString line = rawLines[n];
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        // "a=1\n" splits into "a=1" and an empty rest. Keeping that rest would add one blank line
        // to the file with each read and write.
        if (n == rawLines.size() - 1 && line.isEmpty()) {
            break; // the final line end
        }
        const std::optional<QString> header = headerName(line);
        if (header) {
            Section s;
            s.name = *header;
            s.header = true;
            m_sections.push_back(std::move(s));
            const QString f = fold(*header);
            // The first section of a name wins the index. Later ones stay in m_sections and are
            // written back in place.
            if (!m_sectionIndex.contains(f)) {
                m_sectionIndex.insert(f, static_cast<int>(m_sections.size()) - 1);
            }
            continue;
        }
        Line l;
        l.text = line;
        const qsizetype eq = line.indexOf(u'=');
        // A line that starts with the equals sign has no key name. With "a = b = c" the first sign
        // splits, so the key is "a" and the value keeps the second sign.
        if (eq > 0) {
            l.key = trimBlanks(line.left(eq));
        }
        m_sections.back().lines.push_back(std::move(l));
    }
    // Indexing waits until the lines are complete, so each section is walked once.
    for (Section& s : m_sections) {
        s.reindex();
    }
}

// Expects m_mutex to be held. It is const because the cached content is mutable, which lets the
// read methods refresh it.
void ProfileIni::ensureLoaded() const
{
    qint64 size = -1;
    qint64 mtime = -1;
    ino_t inode = 0;
    statFile(m_path, size, mtime, inode);
    // m_loaded is needed beside the stamp: for a file that does not exist the stamp equals the
    // initial field values, and the first access would otherwise skip parse().
    if (m_loaded && size == m_stampSize && mtime == m_stampMtime && inode == m_stampInode) {
        return;
    }
    m_loaded = true;
    // The stamp was taken before the file is read. If another program writes in between, the next
    // access sees a different stamp and reads again; a stamp taken afterwards would hide that
    // change.
    m_stampSize = size;
    m_stampMtime = mtime;
    m_stampInode = inode;
    QFile file(m_path);
    QByteArray bytes;
    // A file that cannot be opened is handled as empty content, so reads fall back to their
    // defaults.
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
    }
    bool clean = true;
    const QString text = decode(bytes, &clean);
    // Remembered until writeFile(), because rewriting a guessed text would destroy the only exact
    // copy of the bytes.
    m_keepAside = !clean;
    if (!clean) {
        qCWarning(lcIni) << "not read cleanly; it will be kept as a backup before it is written:" << m_path;
    }
    parse(text);
}

// The pointer leads into m_sections and holds until that vector changes or is parsed again, so it
// must not outlive the lock.
ProfileIni::Section* ProfileIni::findSection(const QString& name) const
{
    const auto it = m_sectionIndex.constFind(fold(name));
    if (it == m_sectionIndex.constEnd()) {
        return nullptr;
    }
    return &m_sections[static_cast<size_t>(it.value())];
}

const ProfileIni::Line* ProfileIni::findLine(const QString& section, const QString& key) const
{
    const Section* s = findSection(section);
    if (!s) {
        return nullptr;
    }
    const auto it = s->index.constFind(fold(key));
    if (it == s->index.constEnd()) {
        return nullptr;
    }
    return &s->lines[static_cast<size_t>(it.value())];
}

QString
ProfileIni::readString(const QString& section, const QString& key, const QString& defaultValue, int maxChars) const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    const Line* line = findLine(section, key);
    QString value;
    if (!line) {
        value = defaultValue;
    } else {
        // The value is cut from the raw line at each read, since Line stores just the key and the
        // full text.
        value = trimBlanks(line->text.mid(line->text.indexOf(u'=') + 1));
        // The size test keeps a lone quote from counting as both opening and closing one. A value
        // of two quotes becomes empty, and blanks inside the quotes survive because trimming came
        // first.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"')) {
            value = value.mid(1, value.size() - 2);
        }
    }
    // The cut applies to the default as well. Zero gives an empty string, and a negative limit
    // switches the cut off.
    if (maxChars >= 0 && value.size() > maxChars) {
        value.truncate(maxChars);
    }
    return value;
}

bool ProfileIni::hasKey(const QString& section, const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    return findLine(section, key) != nullptr;
}

bool ProfileIni::hasSection(const QString& section) const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    const Section* s = findSection(section);
    return s && !s->index.isEmpty();
}

QStringList ProfileIni::keys(const QString& section) const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    QStringList out;
    const QString f = fold(section);
    // Sections of the same name seen twice read as one, like the profile functions do for keys.
    for (const Section& s : m_sections) {
        if (!s.header || fold(s.name) != f) {
            continue;
        }
        for (const Line& l : s.lines) {
            if (!l.key.isEmpty()) {
                out.append(l.key);
            }
        }
        break;
    }
    return out;
}

QStringList ProfileIni::sections() const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    QStringList out;
    for (const Section& s : m_sections) {
        if (s.header) {
            out.append(s.name);
        }
    }
    return out;
}

// Reports true when the file was written, when nothing had to change, or when the change waits for
// a batch to end. The value is stored without added quotes, so a caller whose outer blanks matter
// has to pass them already quoted.
bool ProfileIni::writeString(const QString& section, const QString& key, const QString& value)
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    const QString k = clean(trimBlanks(key));
    // Such a name could not be read back: parse() splits at the first equals sign, so a key "a=b"
    // would return as key "a".
    if (k.isEmpty() || k.contains(u'=')) {
        return false;
    }
    const QString text = k + u'=' + clean(value);
    Section* s = findSection(section);
    if (!s) {
        Section created;
        created.name = clean(trimBlanks(section));
        created.header = true;
        m_sections.push_back(std::move(created));
        m_sectionIndex.insert(fold(section), static_cast<int>(m_sections.size()) - 1);
        // push_back may move the sections, so the pointer is taken only afterwards.
        s = &m_sections.back();
    }
    const auto it = s->index.constFind(fold(k));
    if (it != s->index.constEnd()) {
        // The key keeps the spelling it has in the file.
        Line& l = s->lines[static_cast<size_t>(it.value())];
        const QString updated = l.key + u'=' + clean(value);
        // Storing an unchanged value costs no file write. A line "a = 1" set to 1 does differ from
        // "a=1" and is normalised.
        if (l.text == updated) {
            return true;
        }
        l.text = updated;
    } else {
        // After the last non-blank line of the section, so blank separators stay at its end.
        size_t pos = s->lines.size();
        while (pos > 0 && trimBlanks(s->lines[pos - 1].text).isEmpty()) {
            --pos;
        }
        s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(pos), Line{k, text});
        // Appending shifts no other line, so one index entry is enough. With the lines "a=1" and
        // "" the new key goes to position 1 of 3, the blank moves to 2 and the index is rebuilt.
        if (pos == s->lines.size() - 1) {
            s->index.insert(fold(k), static_cast<int>(pos));
        } else {
            s->reindex();
        }
    }
    return commit();
}

bool ProfileIni::deleteKey(const QString& section, const QString& key)
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    Section* s = findSection(section);
    if (!s) {
        return true;
    }
    const auto it = s->index.constFind(fold(key));
    if (it == s->index.constEnd()) {
        // Removing something that is absent counts as success and leaves the file alone.
        return true;
    }
    s->lines.erase(s->lines.begin() + it.value());
    s->reindex();
    return commit();
}

bool ProfileIni::deleteSection(const QString& section)
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    const QString f = fold(section);
    const auto before = m_sections.size();
    // Takes out every section of that name, repeated ones included. The header test spares the
    // lines before the first header, whose name is empty too.
    std::erase_if(m_sections, [&](const Section& s) { return s.header && fold(s.name) == f; });
    if (m_sections.size() == before) {
        return true;
    }
    // The remaining sections have moved up. The rebuild follows the rule of parse() that the first
    // of equal names wins.
    m_sectionIndex.clear();
    for (int i = 0; i < static_cast<int>(m_sections.size()); ++i) {
        if (m_sections[static_cast<size_t>(i)].header) {
            const QString name = fold(m_sections[static_cast<size_t>(i)].name);
            if (!m_sectionIndex.contains(name)) {
                m_sectionIndex.insert(name, i);
            }
        }
    }
    return commit();
}

void ProfileIni::invalidate()
{
    QMutexLocker lock(&m_mutex);
    // Dropping the flag forces a read even when size, time and inode look unchanged.
    m_loaded = false;
}

// Holds a reference, so the store has to outlive the batch.
ProfileIni::Batch::Batch(ProfileIni& ini)
    : m_ini(ini)
{
    m_ini.beginBatch();
}

ProfileIni::Batch::~Batch()
{
    m_ini.endBatch();
}

void ProfileIni::beginBatch()
{
    QMutexLocker lock(&m_mutex);
    ++m_batchDepth;
}

bool ProfileIni::endBatch()
{
    QMutexLocker lock(&m_mutex);
    if (m_batchDepth > 0) {
        --m_batchDepth;
    }
    // Nested batches just count down: with depth 2 the inner end leaves 1 and writes nothing, the
    // outer one reaches 0 and writes if something changed.
    if (m_batchDepth == 0 && m_dirty) {
        return writeFile();
    }
    return true;
}

// Called with m_mutex held, after the change is already in memory. Inside a batch true means
// accepted, and the outcome of the write comes from endBatch().
bool ProfileIni::commit()
{
    if (m_batchDepth > 0) {
        m_dirty = true;
        return true;
    }
    return writeFile();
}

QString ProfileIni::serialize() const
{
    QMutexLocker lock(&m_mutex);
    ensureLoaded();
    return text();
}

// Does not lock, because writeFile() calls it while m_mutex is held and a QMutex cannot be locked
// twice by one thread. Outside callers go through serialize().
QString ProfileIni::text() const
{
    QString out;
    for (const Section& s : m_sections) {
        if (s.header) {
            out += u'[' + s.name + u"]\r\n";
        }
        for (const Line& l : s.lines) {
            out += l.text + u"\r\n";
        }
    }
    return out;
}

QByteArray ProfileIni::encodeUtf16(const QString& text)
{
    QByteArray bytes;
    // Two bytes for the mark plus two for each unit. "A" becomes FF FE 41 00, whatever the byte
    // order of the machine.
    bytes.resize(2 + text.size() * 2);
    auto* p = reinterpret_cast<unsigned char*>(bytes.data());
    p[0] = 0xFF;
    p[1] = 0xFE;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        p[2 + 2 * i] = static_cast<unsigned char>(u & 0xFF);
        p[3 + 2 * i] = static_cast<unsigned char>(u >> 8);
    }
    return bytes;
}

namespace {

QString utf16(const unsigned char* p, qsizetype units, bool bigEndian)
{
    QString text;
    text.resize(units);
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned first = p[2 * i];
        const unsigned second = p[2 * i + 1];
        text[i] = QChar(static_cast<char16_t>(bigEndian ? (first << 8 | second) : (first | second << 8)));
    }
    return text;
}

// UTF-16 without a mark: 8-bit text holds no NUL bytes, while UTF-16 of an INI file (its brackets,
// names and line ends are ASCII) has one in most units, always on the same side.
std::optional<bool> utf16ByNuls(const QByteArray& bytes)
{
    // Whole pairs are counted, so an odd last byte plays no part.
    const qsizetype units = bytes.size() / 2;
    qsizetype lowNuls = 0;
    qsizetype highNuls = 0;
    for (qsizetype i = 0; i < units; ++i) {
        lowNuls += bytes[2 * i] == '\0';
        highNuls += bytes[2 * i + 1] == '\0';
    }
    if (units == 0) {
        return std::nullopt;
    }
    // NULs must fill at least a quarter of the high bytes and be at least eight times as frequent
    // there as in the low ones. "[a]" in little-endian has 3 units, 3 high NULs and no low ones:
    // 12 >= 3 and 0 <= 3 hold.
    if (highNuls * 4 >= units && lowNuls * 8 <= highNuls) {
        return false; // little-endian
    }
    if (lowNuls * 4 >= units && highNuls * 8 <= lowNuls) {
        return true;
    }
    return std::nullopt;
}

} // namespace

QString ProfileIni::decode(const QByteArray& bytes, bool* clean)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    bool ok = true;
    QString text;
    // The order of the tests matters: marks are checked first because they are definite, and
    // counting NULs is left for bytes without one.
    if (bytes.size() >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        // An odd size leaves half a unit at the end. The division below drops it, and the result
        // is reported as not clean.
        ok = bytes.size() % 2 == 0;
        text = utf16(p + 2, (bytes.size() - 2) / 2, p[0] == 0xFE);
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        LegacyText::Reading reading = LegacyText::Reading::Utf8;
        text = LegacyText::decodeFile(QByteArrayView(bytes).sliced(3), &reading);
        ok = reading == LegacyText::Reading::Utf8;
    } else if (const std::optional<bool> bigEndian = utf16ByNuls(bytes)) {
        // Without a mark the byte order is an inference, so the original is kept as a backup even
        // if the text looks right.
        ok = false;
        text = utf16(p, bytes.size() / 2, *bigEndian);
    } else {
        LegacyText::Reading reading = LegacyText::Reading::Utf8;
        text = LegacyText::decodeFile(bytes, &reading);
        ok = reading == LegacyText::Reading::Utf8;
    }
    if (clean) {
        *clean = ok;
    }
    return text;
}

QString ProfileIni::keepAside(const QString& path)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString base = info.dir().filePath(info.completeBaseName() + QStringLiteral("-backup-") + stamp);
    QString candidate = base + suffix;
    // Two backups within one second would share a name, so the second gets "-2" before the suffix.
    // QFile::copy() refuses to overwrite an existing file.
    for (int n = 2; QFileInfo::exists(candidate); ++n) {
        candidate = base + u'-' + QString::number(n) + suffix;
    }
    if (!QFile::copy(path, candidate)) {
        qCWarning(lcIni) << "cannot keep" << path << "aside as" << candidate;
        return QString();
    }
    // The copy may hold account credentials, as the file does.
    QFile::setPermissions(candidate, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    qCInfo(lcIni) << "kept" << path << "aside as" << candidate;
    return candidate;
}

bool ProfileIni::replaceFile(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    // The temporary file lies in the same folder because rename() is atomic only within one file
    // system. The process id keeps two programs from writing into the same temporary file.
    const QByteArray temp = target + ".tmp" + QByteArray::number(::getpid());
    // Owner-only: the file may hold account credentials.
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCWarning(lcIni) << "cannot write" << path << ::strerror(errno);
        return false;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    bool ok = true;
    while (left > 0) {
        // write() may take fewer bytes than offered, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= n;
    }
    // The data must be on disk before the rename, or a crash could leave the final name pointing
    // at incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    // close() stands first so that the descriptor is released even when an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.constData(), target.constData()) != 0) {
        qCWarning(lcIni) << "cannot replace" << path << ::strerror(errno);
        ::unlink(temp.constData());
        return false;
    }
    return true;
}

// Expects m_mutex to be held and the content loaded. On failure the changed content stays in
// memory.
bool ProfileIni::writeFile()
{
    m_dirty = false;
    if (m_keepAside && QFileInfo::exists(m_path)) {
        if (keepAside(m_path).isEmpty()) {
            // Nothing is lost: the file stays as it is, and the next write tries again.
            return false;
        }
    }
    // Cleared once the backup exists, so a failing replacement below does not produce another
    // backup at the next try.
    m_keepAside = false;
    if (!replaceFile(m_path, encodeUtf16(text()))) {
        return false;
    }
    // Takes over the stamp of the new file, so the next access does not mistake this write for a
    // foreign change and parse it again.
    statFile(m_path, m_stampSize, m_stampMtime, m_stampInode);
    return true;
}
