#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// One translated text of the language pack.
struct TranslationEntry
{
    quint32 index = 0; // place in the file, counted from 1 over all entries started (dropped ones too)
    quint32 hash = 0; // MurmurHash2 of the English text as the pack holds it
    QByteArray narrowText; // the translation as read, lines joined by "\n"
    QString wideText; // the same in UTF-16
};

// The translation table, sorted by hash and then by index; empty without a pack.
extern std::vector<TranslationEntry> langTable;
// The pack asks for right-to-left layout.
extern bool langRtl;
// The "Locale" header and that locale's ANSI code page (0 without the header).
extern quint32 langLcid;
extern int langCodePage;
extern QString langPackPath;

// Results of LoadLanguagePack.
enum LanguagePackResult
{
    LangPackLoaded = 0,
    LangPackCannotOpen = 1,
    LangPackNotAPack = 2,
    LangPackBadHeader = 3,
};

// Loads the first "langpack_*.txt" in the program's folder, if there is one.
void FindLanguagePack();
void FindLanguagePack(const QString& folder);
int LoadLanguagePack(const QString& path);
// The same from the file's bytes.
int LoadLanguagePackData(const QByteArray& data);
// Empties the table and clears langRtl.
void FreeLanguageTable();

// The translation of an English text, or the text itself when the table has none.
QString LookupTranslation(const QString& text);
// The entry that translates the text; null when none does.
const TranslationEntry* FindTranslation(const QString& text);

quint32 HashLangBytes(const char* bytes, qsizetype length);
// Hashes the low byte of each UTF-16 unit, so ASCII texts hash as their pack bytes do.
quint32 HashLangText(const QString& text);
// Sort order of the table: hash, then index, both unsigned.
bool CompareLangEntries(const TranslationEntry& a, const TranslationEntry& b);
// Search order: the entry's hash against a hash.
bool CompareLangHash(const TranslationEntry& entry, quint32 hash);
// Removes bytes 0 to 32 at both ends.
void TrimAsciiInPlace(QByteArray& text);
// The default ANSI code page of a Windows locale number; 0 for locales that have none.
int DefaultAnsiCodePage(quint32 lcid);
