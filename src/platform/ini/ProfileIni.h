#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>
#include <sys/types.h>
#include <vector>

// An INI file read and written by the Windows profile-string rules, stored as UTF-16LE with a
// byte-order mark. Section and key names compare without regard to case; reading removes the
// value's outer blanks and one pair of enclosing double quotes and cuts it at a given length;
// writing keeps the order of sections and keys. Every write (or every batch of writes) replaces
// the file atomically, so a crash never leaves it torn.
class ProfileIni
{
public:
    // The one store of a file in this process, so that all readers see every write.
    static std::shared_ptr<ProfileIni> open(const QString& path);

    explicit ProfileIni(QString path);
    ProfileIni(const ProfileIni&) = delete;
    ProfileIni& operator=(const ProfileIni&) = delete;

    const QString& path() const;

    // The value of a key, or defaultValue only when the key is missing. At most maxChars characters.
    QString readString(const QString& section,
                       const QString& key,
                       const QString& defaultValue = QString(),
                       int maxChars = 255) const;
    bool hasKey(const QString& section, const QString& key) const;
    // A section counts as existing when it holds at least one key.
    bool hasSection(const QString& section) const;
    QStringList keys(const QString& section) const;
    QStringList sections() const;

    // CR, LF and NUL in a value become blanks: a value never starts a new line of the file.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool deleteKey(const QString& section, const QString& key);
    bool deleteSection(const QString& section);

    // Re-reads the file at the next access (after another program changed it).
    void invalidate();

    // Writes made while a batch is open reach the file once, when the outermost batch ends.
    class Batch
    {
    public:
        explicit Batch(ProfileIni& ini);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ProfileIni& m_ini;
    };
    void beginBatch();
    bool endBatch();

    // The text of the file as it would be written (without the byte-order mark).
    QString serialize() const;

    // Encodes text as the file stores it: byte-order mark, then UTF-16LE.
    static QByteArray encodeUtf16(const QString& text);
    // The text of a file's bytes: UTF-16LE after FF FE, UTF-16BE after FE FF, UTF-8 after EF BB BF;
    // without a mark UTF-16 (LE or BE) when its NUL bytes fall in every other place, else 8-bit text
    // as LegacyText::decodeFile judges it. clean is false when the text was guessed or repaired:
    // UTF-16 without a mark, not all UTF-8, or a byte left over.
    static QString decode(const QByteArray& bytes, bool* clean = nullptr);
    // Copies the file beside itself as "<name>-backup-<date and time>.<suffix>", a name not yet
    // taken. The copy's path, or empty when it could not be made.
    static QString keepAside(const QString& path);
    // Replaces a file by new contents: temporary file, fsync, rename; owner-only permissions.
    static bool replaceFile(const QString& path, const QByteArray& bytes);

private:
    struct Line
    {
        QString key; // trimmed key name; empty for a line that holds no key
        QString text; // the whole line as it stands in the file
    };
    struct Section
    {
        QString name; // empty for the lines before the first section header
        bool header = false;
        std::vector<Line> lines;
        QHash<QString, int> index; // case-folded key -> first line holding it
        void reindex();
    };

    void ensureLoaded() const;
    void parse(const QString& text) const;
    Section* findSection(const QString& name) const;
    const Line* findLine(const QString& section, const QString& key) const;
    bool commit();
    QString text() const;
    bool writeFile();

    QString m_path;
    mutable QMutex m_mutex;
    mutable bool m_loaded = false;
    mutable std::vector<Section> m_sections;
    mutable QHash<QString, int> m_sectionIndex; // case-folded name -> position in m_sections
    mutable qint64 m_stampSize = -1;
    mutable qint64 m_stampMtime = -1;
    mutable ino_t m_stampInode = 0;
    int m_batchDepth = 0;
    bool m_dirty = false;
    // The file on disk was not read cleanly: keep it aside before it is first replaced.
    mutable bool m_keepAside = false;
};
