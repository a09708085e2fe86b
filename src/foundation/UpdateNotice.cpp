/*
 * Reads an update answer and decides whether it offers something newer. read() checks the status,
 * splits the body at its first two line feeds, compares the versions through versionNumber() and
 * asks trustedDownload() about the address last. No state is kept between calls.
 */
#include "foundation/UpdateNotice.h"

#include <QStringList>
#include <QUrl>

#include "platform/text/LegacyText.h"

std::optional<quint32> UpdateNotice::versionNumber(const QString& version)
{
    const QStringList parts = version.split(u'.');
    if (parts.size() > 4) {
        return std::nullopt;
    }
    quint32 number = 0;
    for (int i = 0; i < 4; ++i) {
        int value = 0;
        if (i < parts.size()) {
            const QString& part = parts[i];
            if (part.isEmpty()) {
                return std::nullopt;
            }
            for (const QChar c : part) {
                if (c < u'0' || c > u'9') {
                    return std::nullopt;
                }
                value = value * 10 + (c.unicode() - u'0');
                // Checked after each digit, so a long run of digits cannot overflow value.
                if (value > 255) {
                    return std::nullopt;
                }
            }
        }
        number = (number << 8) | static_cast<quint32>(value);
    }
    return number;
}

bool UpdateNotice::trustedDownload(const QString& url, const QString& trustedDomain)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString domain = trustedDomain.trimmed().toLower();
    if (!parsed.isValid() || parsed.scheme() != u"https" || domain.isEmpty() || domain.startsWith(u'.')) {
        return false;
    }
    const QString host = parsed.host(QUrl::FullyDecoded).toLower();
    // The added dot makes the match end at a label border: "notexample.com" fails for
    // "example.com", and so does "example.com" itself.
    return host.endsWith(u'.' + domain);
}

UpdateNotice
UpdateNotice::read(int status, const QByteArray& body, const QString& programVersion, const QString& trustedDomain)
{
    // The result starts as Failed, so an early return only has to name the problem.
    UpdateNotice notice;
    if (status == 0) {
        notice.problem = QStringLiteral("no answer");
        return notice;
    }
    if (status != 200) {
        notice.problem = QStringLiteral("status %1").arg(status);
        return notice;
    }
    const qsizetype firstEnd = body.indexOf('\n');
    // Covers a body without a line feed (-1) and one with an empty first line (0).
    if (firstEnd <= 0) {
        notice.problem = QStringLiteral("no address line");
        return notice;
    }
    const QByteArray address = body.left(firstEnd).trimmed();
    // A coarse test in either case of letters; the https and domain rules apply only once the
    // version proves newer.
    if (!address.left(4).toLower().startsWith("http")) {
        notice.problem = QStringLiteral("no web address");
        return notice;
    }
    const qsizetype secondEnd = body.indexOf('\n', firstEnd + 1);
    if (secondEnd < 0) {
        notice.problem = QStringLiteral("no line feed after the version");
        return notice;
    }
    notice.url = LegacyText::decode(address);
    notice.version = LegacyText::decode(body.mid(firstEnd + 1, secondEnd - firstEnd - 1).trimmed());
    // Blanks are trimmed before the cut, so they do not use up the limit. The texts are filled in
    // even if a later check fails, so a caller must go by result.
    notice.notes = LegacyText::decode(body.mid(secondEnd + 1)).trimmed().left(MaxNotesLength);

    const std::optional<quint32> offered = versionNumber(notice.version);
    const std::optional<quint32> running = versionNumber(programVersion);
    if (!offered || !running) {
        notice.problem = QStringLiteral("malformed version");
        return notice;
    }
    if (*offered <= *running) {
        notice.result = Result::NotNewer;
        return notice;
    }
    // A newer version is offered only from a trusted place; otherwise the check did not succeed.
    if (!trustedDownload(notice.url, trustedDomain)) {
        notice.problem = QStringLiteral("untrusted download address");
        return notice;
    }
    notice.result = Result::Newer;
    return notice;
}
