/*
 * Pairs the dialogs' choice labels with the values behind them and turns field text into numbers.
 * Labels and values are parallel lists joined only by position: a combo box is filled from the
 * labels, IndexOfValue finds the row of a stored value, and the chosen row picks the value to
 * store. An entry added, removed or moved in one list must therefore change in the other too.
 */
#include "config/ConfigTables.h"

#include <limits>

const QStringList defaultActionLabels = {
    QStringLiteral("Default"), QStringLiteral("Call"), QStringLiteral("Video Call"), QStringLiteral("Message")};
const QStringList defaultActionValues = {
    QString(), QStringLiteral("call"), QStringLiteral("video"), QStringLiteral("message")};
const QStringList transportLabels = {
    QStringLiteral("UDP"), QStringLiteral("TCP"), QStringLiteral("UDP+TCP"), QStringLiteral("TLS")};
// The empty value belongs to UDP+TCP at index 2, so an empty setting selects that row, while an
// unknown text falls back to row 0, UDP.
const QStringList transportValues = {QStringLiteral("udp"), QStringLiteral("tcp"), QString(), QStringLiteral("tls")};
const QStringList autoAnswerCallsLabels = {QStringLiteral("No"), QStringLiteral("Hold"), QStringLiteral("All Calls")};
const QStringList autoAnswerCallsValues = {QString(), QStringLiteral("hold"), QStringLiteral("all")};
const QStringList shortcutTypeLabels = {QStringLiteral("Call"),
                                        QStringLiteral("Video Call"),
                                        QStringLiteral("Message"),
                                        QStringLiteral("DTMF"),
                                        QStringLiteral("Call Transfer"),
                                        QStringLiteral("Attended Transfer"),
                                        QStringLiteral("Conference"),
                                        QStringLiteral("Run Batch"),
                                        QStringLiteral("Call URL"),
                                        QStringLiteral("Pop URL")};
const QStringList shortcutTypeValues = {QStringLiteral("call"),
                                        QStringLiteral("video"),
                                        QStringLiteral("message"),
                                        QStringLiteral("dtmf"),
                                        QStringLiteral("transfer"),
                                        QStringLiteral("attendedTransfer"),
                                        QStringLiteral("conference"),
                                        QStringLiteral("runBatch"),
                                        QStringLiteral("callURL"),
                                        QStringLiteral("popURL")};

int IndexOfValue(const QStringList& values, const QString& value)
{
    const qsizetype index = values.indexOf(value);
    return index < 0 ? 0 : static_cast<int>(index);
}

// Reading stops at the first character that is not an ASCII digit, so " -12ab" gives -12 and "ab"
// gives 0.
int DecimalValue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i].unicode() - u'0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // "3000000000" returns 2147483647, and with a minus sign -2147483648.
        if (value > std::numeric_limits<int>::max()) {
            return negative ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
        }
    }
    return static_cast<int>(negative ? -value : value);
}
