/*
 * Starts other programs and opens links without going through a shell. A command text is split
 * here and passed on as a list of arguments, so pipes, variables and wildcards are plain
 * characters in it. Links have to pass a scheme check and then go to the opener set by the
 * program, or else to xdg-open. That opener is shared by the whole process and has no lock, so it
 * should be set before several threads open links.
 */
#include "foundation/ExternalCommands.h"

#include <QLoggingCategory>
#include <QUrl>

#include "foundation/UserMessage.h"
#include "platform/process/ChildProcess.h"

namespace {
Q_LOGGING_CATEGORY(lcCommands, "velmarodin.commands")
} // namespace

namespace {

std::function<bool(const QUrl&)>& urlOpener()
{
    // Built at the first call, so an opener can be set even while other static objects are still
    // being initialised.
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

} // namespace

bool SplitCommandLine(const QString& commandLine, QStringList& arguments)
{
    arguments.clear();
    QString current;
    bool inWord = false;
    qsizetype i = 0;
    const qsizetype n = commandLine.size();
    while (i < n) {
        const QChar c = commandLine[i];
        if (isBlank(c)) {
            if (inWord) {
                arguments.append(current);
                current.clear();
                inWord = false;
            }
            ++i;
            continue;
        }
        // Set before the character is looked at, so that a pair of quotes with nothing inside
        // still makes an argument. Parts that touch join up: a'b c'd is the one word "ab cd".
        inWord = true;
        if (c == u'\'') {
            const qsizetype close = commandLine.indexOf(u'\'', i + 1);
            if (close < 0) {
                return false;
            }
            // Between single quotes a backslash is an ordinary character.
            current += commandLine.mid(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == u'"') {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar d = commandLine[i];
                if (d == u'"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Within double quotes a backslash escapes only a double quote or another
                // backslash; before any other character it stays in the text.
                if (d == u'\\' && i + 1 < n && (commandLine[i + 1] == u'"' || commandLine[i + 1] == u'\\')) {
                    current += commandLine[i + 1];
                    i += 2;
                    continue;
                }
                current += d;
                ++i;
            }
            if (!closed) {
                return false;
            }
        } else if (c == u'\\' && i + 1 < n) {
            // Outside quotes the next character is taken as it is, even a blank or a quote. A
            // backslash at the very end stands for itself.
            current += commandLine[i + 1];
            i += 2;
        } else {
            current += c;
            ++i;
        }
    }
    if (inWord) {
        arguments.append(current);
    }
    return true;
}

std::shared_ptr<ChildProcess> RunCommandLine(const QString& commandLine, const QString& argument, bool noWait)
{
    Q_UNUSED(noWait)
    const QString trimmed = commandLine.trimmed();
    if (trimmed.isEmpty()) {
        return nullptr;
    }
    QStringList argv;
    if (!SplitCommandLine(trimmed, argv) || argv.isEmpty()) {
        UserMessage::Box box;
        box.text = QStringLiteral("Wrong command: ") + trimmed;
        UserMessage::show(box);
        return nullptr;
    }
    if (!argument.isEmpty()) {
        // Added after the split, so blanks and quotes in it have no effect and it arrives as one
        // argument.
        argv.append(argument);
    }
    // Only the program is logged, as the arguments may hold personal data.
    qCInfo(lcCommands) << "running" << argv.first();
    return ChildProcess::start(argv);
}

bool IsBrowserUrl(const QUrl& url)
{
    if (!url.isValid()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        return !url.host().isEmpty();
    }
    // A mail link has no host; its address is in the path, so that is what must not be empty.
    return scheme == u"mailto" && !url.path().isEmpty();
}

void setUrlOpener(std::function<bool(const QUrl&)> opener)
{
    // An empty function brings back xdg-open.
    urlOpener() = std::move(opener);
}

bool OpenInBrowser(const QString& url)
{
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!IsBrowserUrl(parsed)) {
        qCWarning(lcCommands) << "not opened, not a web or mail address:" << url;
        return false;
    }
    if (urlOpener()) {
        return urlOpener()(parsed);
    }
    // The text begins with one of the accepted schemes, so xdg-open cannot take it for an option.
    // True means that the process was started, not that a page was shown.
    return ChildProcess::start({QStringLiteral("xdg-open"), parsed.toString(QUrl::FullyEncoded)}) != nullptr;
}
