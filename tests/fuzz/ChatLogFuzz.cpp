// A chat line as it goes into the conversation log: a peer's text (and name) never becomes markup
// of its own, only http, https and mailto links become anchors, the text reads back exactly, and a
// log grown line by line keeps whole lines when it is cut. The input holds the name up to the first
// line end and then the text; its first byte picks the kind of line.
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "windows/ConversationRules.h"

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The markup the log lines are made of.
const QRegularExpression& ownTag()
{
    static const QRegularExpression tag(
        QStringLiteral(R"(<span style="color:#(?:838383|1565ce|000000);font-size:(?:8|10)pt">|</span>|)"
                       R"(<b style="color:#(?:1565ce|000000);font-size:10pt">|</b>|<a href="[^"<>]*">|</a>|<br>)"));
    return tag;
}

QString unescaped(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&nbsp;"), QString(QChar(0xa0)));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const MessageKind kind = MessageKind(data[0] % 3);
    const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const qsizetype lineEnd = input.indexOf(u'\n');
    const QString name = lineEnd < 0 ? QString() : RemoteLineName(input.left(lineEnd));
    const QString text = lineEnd < 0 ? input : input.mid(lineEnd + 1);
    const QString stamp = QStringLiteral("10:00:00");

    const QString html = ChatLineHtml(stamp, name, text, kind);

    // Only the log's own tags are markup; no tag opens or closes in what is left, and every "&"
    // there starts an entity.
    QString rest = html;
    rest.replace(ownTag(), QString());
    check(!rest.contains(u'<') && !rest.contains(u'>') && !rest.contains(u'"'));
    for (qsizetype at = rest.indexOf(u'&'); at >= 0; at = rest.indexOf(u'&', at + 1)) {
        const QStringView entity = QStringView(rest).mid(at);
        check(entity.startsWith(u"&lt;") || entity.startsWith(u"&gt;") || entity.startsWith(u"&amp;")
              || entity.startsWith(u"&quot;") || entity.startsWith(u"&nbsp;"));
    }
    // Every anchor goes where a log link may go.
    static const QRegularExpression anchor(QStringLiteral(R"re(<a href="([^"<>]*)">)re"));
    for (auto it = anchor.globalMatch(html); it.hasNext();) {
        const QUrl url(unescaped(it.next().captured(1)), QUrl::StrictMode);
        check(url.isValid() && LogLinkAllowed(url));
    }
    // What the line shows is the stamp, the name and the text, exactly.
    QString shown = html;
    shown.replace(QLatin1String("<br>"), QLatin1String("\n"));
    shown.replace(ownTag(), QString());
    QString expected = u'[' + stamp + u']' + QChar(0xa0) + u' ';
    if (!name.isEmpty()) {
        expected += name + QStringLiteral(": ");
    }
    check(unescaped(shown) == expected + text);

    // A log of such lines, cut to a small size: whole lines go from the front, the newest stays.
    const QString paragraph = QStringLiteral("<p style=\"margin-left:5px\">") + html + QStringLiteral("</p>");
    QString log;
    const qsizetype limit = 4 * paragraph.size() + 64;
    for (int i = 0; i < 6; ++i) {
        log += paragraph;
        const QString before = log;
        if (TrimChatLog(log, limit)) {
            check(log.size() < before.size() && before.endsWith(log) && log.startsWith(QLatin1String("<p ")));
        }
        check(log.endsWith(paragraph));
    }
    return 0;
}
