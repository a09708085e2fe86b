/*
 * Checks CCSVFile against a file, rows.csv, in a temporary directory that each test gets afresh.
 * The fixture has two ways to that file: raw helpers that go through QFile and row helpers that go
 * through CCSVFile. Reading tests write raw bytes and read rows, writing tests do the reverse, and
 * round trips use the row helpers on both sides, so a fault shared by reader and writer can still
 * show up in the one-sided tests. Parameterized suites hold the tables of formats and encodings;
 * the plain tests at the end cover row reuse, failed opens, wrong modes and destruction.
 */
#include "foundation/CCSVFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/NamedCase.h"

// Internal linkage: gtest finds them by argument-dependent lookup in this file only.
static void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
// The quotes around items tell an empty row, [], from a row with one empty field, [""].
static void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        *os << (i ? ", " : "") << '"' << list[i].toStdString() << '"';
    }
    *os << ']';
}

namespace {

using Encoding = CCSVFile::Encoding;
using Rows = QList<QStringList>;

// Builds a row from UTF-16 literals. Each length is found by the terminating zero, so a field with
// an embedded U+0000 can't be given this way.
QStringList fields(std::initializer_list<const char16_t*> texts)
{
    QStringList list;
    for (const char16_t* text : texts) {
        // Not QString::fromUtf16, which would drop a U+FEFF at the start.
        list.append(QStringView(text).toString());
    }
    return list;
}

class CsvFileTest : public ::testing::Test
{
protected:
    QString path() const
    {
        return m_dir.filePath(QStringLiteral("rows.csv"));
    }
    // A failed ASSERT leaves just this helper, not the calling test. The QFile is closed when it
    // goes out of scope, so the bytes are in the file before a test opens it for reading.
    void writeRaw(const QByteArray& bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // A file that can't be opened gives an empty array, the same as an empty file. The tests
    // compare with non-empty bytes, so such a failure still shows.
    QByteArray readRaw() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Close is called by hand although the destructor also writes pending rows, because Close can
    // report a failure and its text.
    void writeRows(const Rows& rows, Encoding encoding) const
    {
        CCSVFile csv;
        QString error;
        ASSERT_TRUE(csv.Open(path(), CCSVFile::OpenMode::Write, encoding, &error)) << error.toStdString();
        for (const QStringList& row : rows) {
            ASSERT_TRUE(csv.WriteRow(row));
        }
        ASSERT_TRUE(csv.Close(&error)) << error.toStdString();
    }
    // Asks for Utf8 whatever the file holds, so tests with UTF-16 or Windows-1252 bytes depend on
    // the reader's own detection. EXPECT is used because ASSERT needs a void function; after a
    // failed open, ReadRow returns false and the result is an empty list.
    Rows readRows() const
    {
        Rows rows;
        CCSVFile csv;
        QString error;
        EXPECT_TRUE(csv.Open(path(), CCSVFile::OpenMode::Read, Encoding::Utf8, &error)) << error.toStdString();
        QStringList row;
        while (csv.ReadRow(row)) {
            rows.append(row);
        }
        return rows;
    }

    // Removes the directory and the files in it when the fixture is destroyed, so no test sees the
    // rows of another.
    QTemporaryDir m_dir;
};

// Reading: the row format as it stands in a file.

struct ReadCase
{
    // Becomes the last part of the test's name, so gtest requires it to be unique in the suite and
    // free of blanks and punctuation.
    const char* name;
    // Turned into a QByteArray up to the first zero byte, so this table can't hold UTF-16 content.
    const char* content; // UTF-8 bytes of the file
    // An empty QStringList in here stands for an empty line; an empty Rows means that the file has
    // no rows at all.
    Rows expected;
};

VELMARODIN_NAMED_CASE_PRINTER(ReadCase);

class CsvRead : public CsvFileTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(CsvRead, SplitsRows)
{
    writeRaw(QByteArray(GetParam().content));
    EXPECT_EQ(readRows(), GetParam().expected);
}

// The character after a closing quote is consumed as if it were the separator. In "ab"x,c the x is
// swallowed, the comma then ends an empty field, and the row is ab, empty, c; in "ab"xc,d it is
// ab, c, d. A comma at the end of a row adds no field, while two commas in a row do. A quote opens
// a quoted field at the field's start, after any leading blanks of the row; further in, it is
// plain text and can't carry the field over a line break.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CsvRead,
    ::testing::Values(
        ReadCase{"PlainFields", "a,b,c\n", {fields({u"a", u"b", u"c"})}},
        ReadCase{"QuotedLastFieldAtEndOfLine", "a,\"b, c\"\nd\n", {fields({u"a", u"b, c"}), fields({u"d"})}},
        ReadCase{"QuotedLastFieldAtEndOfFile", "a,\"b c\"", {fields({u"a", u"b c"})}},
        ReadCase{"CharacterAfterClosingQuoteLost", "\"ab\"x,c\n", {fields({u"ab", u"", u"c"})}},
        ReadCase{"CharacterAfterQuoteTakenAsSeparator", "\"ab\"xc,d\n", {fields({u"ab", u"c", u"d"})}},
        ReadCase{"TrailingCommaNoEmptyField", "a,b,\n", {fields({u"a", u"b"})}},
        ReadCase{"EmptyFieldsInside", "a,,b\n", {fields({u"a", u"", u"b"})}},
        ReadCase{"EmptyLineEmptyRow", "\n\na\n", {QStringList(), QStringList(), fields({u"a"})}},
        ReadCase{"OuterBlanksOfRowLost", "  a , b  \n", {fields({u"a ", u" b"})}},
        ReadCase{"NeedlessQuotes", "\"a\",\"b\"\n", {fields({u"a", u"b"})}},
        ReadCase{"DoubledQuotes", "\"say \"\"hi\"\"\",x\n", {fields({u"say \"hi\"", u"x"})}},
        ReadCase{"EmptyQuotedField", "\"\",x\n", {fields({u"", u"x"})}},
        ReadCase{"QuoteInsideUnquotedField", "a\"b,c\n", {fields({u"a\"b", u"c"})}},
        ReadCase{"BlanksBeforeQuoteOfFirstField", "  \"x,y\",z\n", {fields({u"x,y", u"z"})}},
        ReadCase{"CrLfRowEnds", "a,b\r\nc\r\n", {fields({u"a", u"b"}), fields({u"c"})}},
        ReadCase{"QuotedFieldAcrossLines",
                 "a,\"first\nsecond\",b\nnext\n",
                 {fields({u"a", u"first\nsecond", u"b"}), fields({u"next"})}},
        ReadCase{"QuotedFieldKeepsCrLf", "a,\"x\r\ny\"\r\nnext\r\n", {fields({u"a", u"x\r\ny"}), fields({u"next"})}},
        ReadCase{"BlanksAroundBreakInsideQuotesKept", "\"a  \n  b\"  \n", {fields({u"a  \n  b"})}},
        ReadCase{"EmptyLinesInsideQuotes", "\"a\n\n\nb\",c\n", {fields({u"a\n\n\nb", u"c"})}},
        ReadCase{"CommaAndQuoteOnContinuedLine", "\"a\nb,\"\"c\"\"\",d\n", {fields({u"a\nb,\"c\"", u"d"})}},
        ReadCase{"DoubledQuoteBeforeBreakKeepsFieldOpen", "\"a\"\"\nb\"\n", {fields({u"a\"\nb"})}},
        ReadCase{"UnclosedQuoteRunsToEndOfFile", "a,\"open\nmore\n", {fields({u"a", u"open\nmore"})}},
        ReadCase{"QuoteInsideUnquotedFieldDoesNotContinue", "a\"b\nc\n", {fields({u"a\"b"}), fields({u"c"})}},
        ReadCase{"CrOnlyRowEnds", "a,b\rc\r", {fields({u"a", u"b"}), fields({u"c"})}},
        ReadCase{"EveryKindOfRowEnd", "a\rb\nc\r\nd", {fields({u"a"}), fields({u"b"}), fields({u"c"}), fields({u"d"})}},
        ReadCase{"EmptyLinesBetweenCrs", "a\r\rb\r", {fields({u"a"}), QStringList(), fields({u"b"})}},
        ReadCase{"CrInsideQuotesKept", "\"x\ry\"\rz\r", {fields({u"x\ry"}), fields({u"z"})}},
        ReadCase{"FeffAtLineStartKept",
                 "a\n\xEF\xBB\xBF"
                 "b,\xEF\xBB\xBF"
                 "c\n",
                 {fields({u"a"}), fields({u"\uFEFFb", u"\uFEFFc"})}},
        ReadCase{"FormulaMarkTakenOff",
                 "'=1+1,\"''=x\",'+49 30,'@a,'plain,''\n",
                 {fields({u"=1+1", u"'=x", u"+49 30", u"@a", u"'plain", u"''"})}},
        ReadCase{"EmptyFile", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing: quoting and bytes.

TEST_F(CsvFileTest, WriterQuotesCommaQuoteAndLineBreaks)
{
    // Blanks alone don't cause quoting, and the empty last field leaves just a trailing comma. The
    // reader gives no field for that comma, so this row would come back one field shorter; that is
    // why the bytes are compared here.
    writeRows({fields({u"plain", u"a,b", u"say \"hi\"", u"l1\nl2", u"c\rr", u" blank ", u""})}, Encoding::Utf8);
    EXPECT_EQ(readRaw(), QByteArray("plain,\"a,b\",\"say \"\"hi\"\"\",\"l1\nl2\",\"c\rr\", blank ,\n"));
}

// Fields a spreadsheet would run are written so that it shows them as text; numbers stay.
struct FormulaCase
{
    const char* name;
    const char16_t* field;
    // Bytes of this one field as they stand in the file, with the surrounding quotes and the added
    // apostrophe where there are any.
    const char* written;
};

VELMARODIN_NAMED_CASE_PRINTER(FormulaCase);

class CsvFormula : public CsvFileTest, public ::testing::WithParamInterface<FormulaCase>
{
};

TEST_P(CsvFormula, WrittenAsTextAndReadBackUnchanged)
{
    // The neighbours keep the tested field away from both ends of the row, where the reader drops
    // outer blanks.
    const QStringList row = fields({u"x", GetParam().field, u"y"});
    writeRows({row}, Encoding::Utf8);
    EXPECT_EQ(readRaw(), QByteArray("x,") + GetParam().written + ",y\n");
    EXPECT_EQ(readRows(), Rows{row});
}

// A field that could run gets an apostrophe in front and is quoted, and the reader takes one
// apostrophe off again. A field that already has one before a formula sign gets a second: '+4930
// is written as ''+4930, since a single one would be removed on reading and leave +4930. 'plain
// needs none, as the reader keeps an apostrophe before ordinary text. Phone numbers and -123 stay
// bare, but a dash without digits is marked.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CsvFormula,
    ::testing::Values(
        FormulaCase{"Command", u"=cmd|' /C calc'!A0", "\"'=cmd|' /C calc'!A0\""},
        FormulaCase{"AtSum", u"@SUM(1+1)", "\"'@SUM(1+1)\""},
        FormulaCase{"Hyperlink", u"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        FormulaCase{"PlusCall", u"+SUM(A1)", "\"'+SUM(A1)\""},
        FormulaCase{"MinusCall", u"-2+3+cmd|' /C calc'!A0", "\"'-2+3+cmd|' /C calc'!A0\""},
        FormulaCase{"LeadingTab", u"\t=1", "\"'\t=1\""},
        FormulaCase{"LeadingCr", u"\r=1", "\"'\r=1\""},
        FormulaCase{"MarkOfItsOwnBeforeFormula", u"'=1", "\"''=1\""},
        FormulaCase{"MarkOfItsOwnBeforeNumber", u"'+4930", "\"''+4930\""},
        FormulaCase{"InternationalNumber", u"+49 30 1234567", "+49 30 1234567"},
        FormulaCase{"NumberWithPunctuation", u"+1 (555) 010-0/12.3", "+1 (555) 010-0/12.3"},
        FormulaCase{"NegativeNumber", u"-123", "-123"},
        FormulaCase{"DashAlone", u"-", "\"'-\""},
        FormulaCase{"MarkBeforeText", u"'plain", "'plain"},
        FormulaCase{"EqualsInside", u"a=b", "a=b"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CsvFileTest, CrLfAcrossReadChunksIsOneRowEnd)
{
    // The 64 KiB reads end between the CR and the LF, in both 8-bit and wide files.
    const QByteArray first(64 * 1024 - 1, 'x');
    // 65535 letters and the CR fill exactly 65536 bytes, so the LF opens the next read. Taken as a
    // row end of its own, it would add an empty row between the two expected ones.
    writeRaw(first + "\r\ny\r\n");
    EXPECT_EQ(readRows(), (Rows{QStringList{QString::fromLatin1(first)}, fields({u"y"})}));

    QByteArray wide("\xFF\xFE");
    for (int i = 0; i < 32 * 1024 - 1; ++i) {
        // The length is passed because the constructor would otherwise stop at the zero byte and
        // append one byte instead of two.
        wide += QByteArray("x\0", 2);
    }
    // Counted after the two-byte mark, 32767 letters take 65534 bytes and the CR brings them to
    // 65536. The last CR has no LF behind it and still ends the row.
    wide += QByteArray("\r\0\n\0y\0\r\0", 8);
    writeRaw(wide);
    EXPECT_EQ(readRows(), (Rows{QStringList{QString(32 * 1024 - 1, u'x')}, fields({u"y"})}));
}

// A row without fields is just a line end, which the reader turns back into an empty row.
TEST_F(CsvFileTest, EmptyRowWritesEmptyLine)
{
    writeRows({QStringList(), fields({u"x"})}, Encoding::Utf8);
    EXPECT_EQ(readRaw(), QByteArray("\nx\n"));
}

struct EncodingCase
{
    const char* name;
    Encoding encoding;
    QByteArray bytes; // of the row "é,€"
};

VELMARODIN_NAMED_CASE_PRINTER(EncodingCase);

class CsvEncoding : public CsvFileTest, public ::testing::WithParamInterface<EncodingCase>
{
};

TEST_P(CsvEncoding, WritesChosenEncoding)
{
    writeRows({fields({u"\u00E9", u"\u20AC"})}, GetParam().encoding);
    EXPECT_EQ(readRaw(), GetParam().bytes);
}

// The bytes come from the table and not from the writer, so a writer and reader that agree on a
// wrong form would not pass.
TEST_P(CsvEncoding, ReaderDetectsIt)
{
    writeRaw(GetParam().bytes);
    EXPECT_EQ(readRows(), Rows{fields({u"\u00E9", u"\u20AC"})});
}

// The UTF-16 bytes contain zeros, so their length of 10 is given: two for the mark and two for
// each of the four characters, the line end included.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    CsvEncoding,
    ::testing::Values(EncodingCase{"Utf8", Encoding::Utf8, QByteArray("\xC3\xA9,\xE2\x82\xAC\n")},
                      EncodingCase{"Utf8Bom", Encoding::Utf8Bom, QByteArray("\xEF\xBB\xBF\xC3\xA9,\xE2\x82\xAC\n")},
                      EncodingCase{
                          "Utf16Le", Encoding::Utf16LeBom, QByteArray("\xFF\xFE\xE9\x00,\x00\xAC\x20\n\x00", 10)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CsvFileTest, InvalidUtf8ReadAsWindows1252)
{
    // E9 starts a UTF-8 sequence but a comma follows, and 80 can't start one. In Windows-1252 they
    // are é and €.
    writeRaw(QByteArray("caf\xE9,\x80\n"));
    EXPECT_EQ(readRows(), Rows{fields({u"caf\u00E9", u"\u20AC"})});
}

TEST_F(CsvFileTest, UnfinishedUtf8AtEndReadAsWindows1252)
{
    // C3 needs a second byte that never comes. It must appear as a character at the end of the
    // file rather than be held back and lost.
    writeRaw(QByteArray("caf\xC3"));
    EXPECT_EQ(readRows(), Rows{fields({u"caf\u00C3"})});
}

struct WholeFileCase
{
    const char* name;
    QByteArray firstLine;
    QByteArray lastLine;
    Rows expected; // the first and the last row
};

VELMARODIN_NAMED_CASE_PRINTER(WholeFileCase);

class CsvWholeFile : public CsvFileTest, public ::testing::WithParamInterface<WholeFileCase>
{
};

// The middle line of 200000 bytes is longer than three reads of 64 KiB. A reader that chose from
// its first read would take C3 A9 in the Windows1252 case for é, where the whole file calls for
// two characters.
TEST_P(CsvWholeFile, OneEncodingForTheWholeFile)
{
    // The line that decides lies far behind the first one, beyond the first read.
    writeRaw(GetParam().firstLine + "\n" + QByteArray(200000, 'x') + "\n" + GetParam().lastLine + "\n");
    const Rows rows = readRows();
    // Stops the test before rows[2] is used on a shorter list.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ((Rows{rows[0], rows[2]}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CsvWholeFile,
    ::testing::Values(
        // Mostly bytes that fit no UTF-8 sequence: a file of an older version, Windows-1252 throughout.
        WholeFileCase{"Windows1252",
                      "\xC3\xA9",
                      "\xE9,\xFC,\x80",
                      {fields({u"\u00C3\u00A9"}), fields({u"\u00E9", u"\u00FC", u"\u20AC"})}},
        // UTF-8 with one stray byte: the UTF-8 stays, the stray byte alone is read as Windows-1252.
        WholeFileCase{"Utf8WithAStrayByte",
                      "J\xC3\xBCrgen,Z\xC3\xBCrich",
                      "caf\xE9",
                      {fields({u"J\u00FCrgen", u"Z\u00FCrich"}), fields({u"caf\u00E9"})}},
        WholeFileCase{"Utf8WithMarkAndAStrayByte",
                      "\xEF\xBB\xBFJ\xC3\xBCrgen",
                      "\xFF",
                      {fields({u"J\u00FCrgen"}), fields({u"\u00FF"})}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CsvFileTest, Utf8SequenceAcrossReadChunksStaysUtf8)
{
    // Put "é" at every offset around the 64 KiB read size.
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i) {
        bytes += "\xC3\xA9";
    }
    // The right side is built from the old bytes, giving 70000 pairs, an x, 70000 pairs and a line
    // end. Before the x, pairs start at even offsets, so the read limits at 65536 and 131072 fall
    // between them. After it they start at odd offsets, so the limits at 196608 and 262144 cut a
    // pair in two.
    bytes += QByteArray("x") + bytes + "\n";
    writeRaw(bytes);
    const Rows rows = readRows();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_EQ(rows[0].size(), 1);
    EXPECT_EQ(rows[0][0], QString::fromUtf8(bytes.trimmed()));
}

// Round trips in every encoding, with rows long enough to cross the read chunks.

struct RoundTripCase
{
    const char* name;
    Encoding encoding;
};

VELMARODIN_NAMED_CASE_PRINTER(RoundTripCase);

class CsvRoundTrip : public CsvFileTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(CsvRoundTrip, ReadsBackWhatWasWritten)
{
    // No sample ends in an empty field or has blanks at its outer ends, because the reader drops
    // those and the comparison would fail. The row that begins with U+FEFF comes second, since at
    // the start of a file the same bytes would form an encoding mark.
    const Rows samples{fields({u"plain", u"a,b", u"say \"hi\""}),
                       fields({u"\uFEFFnot a mark", u"x"}),
                       fields({u"line1\nline2", u"crlf\r\nbreak", u"\"\""}),
                       fields({u"a", u"", u" inner blanks ", u"b"}),
                       fields({u"Gr\u00FC\u00DFe", u"\u20AC", u"\U0001F4DE", u"\u05E9\u05DC\u05D5\u05DD"}),
                       fields({u"", u"x"}),
                       fields({u"trailing break\n", u"y"}),
                       fields({u"=cmd|' /C calc'!A0", u"@SUM(1+1)", u"'=x", u"+49 30 1", u"-5", u"'plain"}),
                       fields({u"cr\ronly", u"y"})};
    Rows rows;
    for (int i = 0; i < 600; ++i) {
        rows += samples;
    }
    // The 70000 letters are longer than one 64 KiB read even at one byte each. Rows stand on both
    // sides, so anything left over from the long row would spoil those after it.
    rows.insert(rows.size() / 2, QStringList{QString(70000, u'z'), QStringLiteral("long\nbreak")});
    writeRows(rows, GetParam().encoding);
    EXPECT_EQ(readRows(), rows);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         CsvRoundTrip,
                         ::testing::Values(RoundTripCase{"Utf8", Encoding::Utf8},
                                           RoundTripCase{"Utf8Bom", Encoding::Utf8Bom},
                                           RoundTripCase{"Utf16Le", Encoding::Utf16LeBom}),
                         [](const auto& info) { return std::string(info.param.name); });

// Row array handling and errors.

TEST_F(CsvFileTest, ShorterRowReplacesLongerArray)
{
    // The row starts with five entries and the line has two fields, so entries that ReadRow failed
    // to clear would remain behind a and b.
    writeRaw("a,b\n");
    CCSVFile csv;
    ASSERT_TRUE(csv.Open(path(), CCSVFile::OpenMode::Read));
    QStringList row = fields({u"1", u"2", u"3", u"4", u"5"});
    ASSERT_TRUE(csv.ReadRow(row));
    EXPECT_EQ(row, fields({u"a", u"b"}));
}

// The false result is the sign of the end; the row still holds the last one read, so a caller must
// not take it for a new row.
TEST_F(CsvFileTest, EndOfFileLeavesArrayUnchanged)
{
    writeRaw("a\n");
    CCSVFile csv;
    ASSERT_TRUE(csv.Open(path(), CCSVFile::OpenMode::Read));
    QStringList row;
    ASSERT_TRUE(csv.ReadRow(row));
    EXPECT_FALSE(csv.ReadRow(row));
    EXPECT_EQ(row, fields({u"a"}));
}

TEST_F(CsvFileTest, MissingFileFailsWithError)
{
    CCSVFile csv;
    QString error;
    EXPECT_FALSE(
        csv.Open(m_dir.filePath(QStringLiteral("none.csv")), CCSVFile::OpenMode::Read, Encoding::Utf8, &error));
    EXPECT_FALSE(error.isEmpty());
    // Reading after a failed open ends at once, which the loop in readRows relies on.
    QStringList row;
    EXPECT_FALSE(csv.ReadRow(row));
}

// Open doesn't create missing folders, and a write after the failure is refused too.
TEST_F(CsvFileTest, UnwritableFolderFailsWithError)
{
    CCSVFile csv;
    QString error;
    EXPECT_FALSE(csv.Open(
        m_dir.filePath(QStringLiteral("no/such/folder/out.csv")), CCSVFile::OpenMode::Write, Encoding::Utf8, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(csv.WriteRow(fields({u"a"})));
}

TEST_F(CsvFileTest, RowOperationsNeedTheirMode)
{
    writeRaw("a\n");
    CCSVFile reader;
    ASSERT_TRUE(reader.Open(path(), CCSVFile::OpenMode::Read));
    EXPECT_FALSE(reader.WriteRow(fields({u"b"})));
    // Closed before the raw read, so that anything the refused WriteRow had left pending would be
    // in the file by then.
    reader.Close();
    EXPECT_EQ(readRaw(), QByteArray("a\n"));

    CCSVFile writer;
    ASSERT_TRUE(writer.Open(path(), CCSVFile::OpenMode::Write));
    QStringList row;
    EXPECT_FALSE(writer.ReadRow(row));
}

TEST_F(CsvFileTest, DestructorWritesPendingRows)
{
    {
        // The inner scope destroys the writer without a Close, and does so before readRaw looks at
        // the file.
        CCSVFile csv;
        ASSERT_TRUE(csv.Open(path(), CCSVFile::OpenMode::Write));
        ASSERT_TRUE(csv.WriteRow(fields({u"kept"})));
    }
    EXPECT_EQ(readRaw(), QByteArray("kept\n"));
}

} // namespace
