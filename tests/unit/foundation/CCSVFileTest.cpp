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

QStringList fields(std::initializer_list<const char16_t*> texts)
{
    QStringList list;
    for (const char16_t* text : texts) {
        list.append(QString::fromUtf16(text));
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
    void writeRaw(const QByteArray& bytes) const
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray readRaw() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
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

    QTemporaryDir m_dir;
};

// Reading: the row format as it stands in a file.

struct ReadCase
{
    const char* name;
    const char* content; // UTF-8 bytes of the file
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
        ReadCase{"EmptyFile", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Writing: quoting and bytes.

TEST_F(CsvFileTest, WriterQuotesCommaQuoteAndLineBreaks)
{
    writeRows({fields({u"plain", u"a,b", u"say \"hi\"", u"l1\nl2", u"c\rr", u" blank ", u""})}, Encoding::Utf8);
    EXPECT_EQ(readRaw(), QByteArray("plain,\"a,b\",\"say \"\"hi\"\"\",\"l1\nl2\",\"c\rr\", blank ,\n"));
}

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

TEST_P(CsvEncoding, ReaderDetectsIt)
{
    writeRaw(GetParam().bytes);
    EXPECT_EQ(readRows(), Rows{fields({u"\u00E9", u"\u20AC"})});
}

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
    writeRaw(QByteArray("caf\xE9,\x80\n"));
    EXPECT_EQ(readRows(), Rows{fields({u"caf\u00E9", u"\u20AC"})});
}

TEST_F(CsvFileTest, UnfinishedUtf8AtEndReadAsWindows1252)
{
    writeRaw(QByteArray("caf\xC3"));
    EXPECT_EQ(readRows(), Rows{fields({u"caf\u00C3"})});
}

TEST_F(CsvFileTest, OneEncodingForTheWholeFile)
{
    // Valid UTF-8 on the first line, an invalid byte far behind it: the first line is 1252 too.
    QByteArray bytes("\xC3\xA9\n");
    bytes += QByteArray(200000, 'x') + "\n\xE9\n";
    writeRaw(bytes);
    const Rows rows = readRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], fields({u"\u00C3\u00A9"}));
    EXPECT_EQ(rows[2], fields({u"\u00E9"}));
}

TEST_F(CsvFileTest, Utf8SequenceAcrossReadChunksStaysUtf8)
{
    // Put "é" at every offset around the 64 KiB read size.
    QByteArray bytes;
    for (int i = 0; i < 70000; ++i) {
        bytes += "\xC3\xA9";
    }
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
    const Rows samples{fields({u"plain", u"a,b", u"say \"hi\""}),
                       fields({u"\uFEFFnot a mark", u"x"}),
                       fields({u"line1\nline2", u"crlf\r\nbreak", u"\"\""}),
                       fields({u"a", u"", u" inner blanks ", u"b"}),
                       fields({u"Gr\u00FC\u00DFe", u"\u20AC", u"\U0001F4DE", u"\u05E9\u05DC\u05D5\u05DD"}),
                       fields({u"", u"x"}),
                       fields({u"trailing break\n", u"y"})};
    Rows rows;
    for (int i = 0; i < 600; ++i) {
        rows += samples;
    }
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
    writeRaw("a,b\n");
    CCSVFile csv;
    ASSERT_TRUE(csv.Open(path(), CCSVFile::OpenMode::Read));
    QStringList row = fields({u"1", u"2", u"3", u"4", u"5"});
    ASSERT_TRUE(csv.ReadRow(row));
    EXPECT_EQ(row, fields({u"a", u"b"}));
}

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
    QStringList row;
    EXPECT_FALSE(csv.ReadRow(row));
}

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
        CCSVFile csv;
        ASSERT_TRUE(csv.Open(path(), CCSVFile::OpenMode::Write));
        ASSERT_TRUE(csv.WriteRow(fields({u"kept"})));
    }
    EXPECT_EQ(readRaw(), QByteArray("kept\n"));
}

} // namespace
