/*
 * Turns a command text into calls on the sink. A text that starts with the lower-case scheme is
 * first tried as one of the scheme's commands; other texts go to parse, which strips a dial
 * prefix, notes whether the text is a link, and lets only a non-link reach the account switch and
 * the slash commands. What is left is a dial string, which is dialled at once, handed to the sink
 * as pending, or dropped. The object holds only a reference to the sink, so the sink has to
 * outlive it.
 */
#include "foundation/CommandLineActions.h"

#include <QLoggingCategory>
#include <array>
#include <limits>

namespace {
Q_LOGGING_CATEGORY(lcCommands, "velmarodin.commandline")
} // namespace

namespace {

const QString kScheme = QStringLiteral("tvnx:");
const QString kAccount = QStringLiteral("/account:");
const QString kPassword = QStringLiteral("/password:");
const QString kDtmf = QStringLiteral("/dtmf:");
const QString kTransfer = QStringLiteral("/transfer:");

// Removed from the front of a dial string, any case, the first that matches.
const std::array<QString, 5> kDialPrefixes = {QStringLiteral("tel:"),
                                              QStringLiteral("sip:"),
                                              QStringLiteral("callto:"),
                                              QStringLiteral("dialpad:"),
                                              QStringLiteral("dial:")};

// The leading decimal number of a text; 0 when it has none. Saturates instead of overflowing.
int leadingNumber(const QString& text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            break;
        }
        // Clamped at each digit: the value carried on is at most 2147483647, so ten times that
        // plus 9 still fits 64 bits, and a longer run of digits stays at the maximum.
        value = qMin<qint64>(value * 10 + (c.unicode() - u'0'), std::numeric_limits<int>::max());
    }
    return static_cast<int>(value);
}

} // namespace

CommandLineActions::CommandLineActions(CommandSink& sink)
    : m_sink(sink)
{
}

void CommandLineActions::RunUrlCommand(const QString& text)
{
    // Measured before trimming, so outer blanks count as well. Only the length is logged, as the
    // text may hold a password.
    if (text.size() > MaxTextLength) {
        qCWarning(lcCommands) << "command of" << text.size() << "characters ignored";
        return;
    }
    QString command = text.trimmed();
    // One enclosing pair of quotes is taken off. The size test keeps a single quote mark from
    // counting as both ends of a pair.
    if (command.size() >= 2 && command.startsWith(u'"') && command.endsWith(u'"')) {
        command = command.mid(1, command.size() - 2);
    }
    if (command.isEmpty()) {
        return;
    }
    // The case matters here: "tvnx:answer" answers a call, while "TVNX:answer" goes on to parse,
    // which marks it as a link and treats it as a dial string.
    if (command.startsWith(kScheme)) {
        const QString rest = command.mid(kScheme.size());
        // Passing true keeps the rest from being read as a switch: "tvnx:/hangupall" hangs up
        // nothing and becomes a dial string. The bare scheme does nothing.
        if (!runSchemeCommand(rest) && !rest.isEmpty()) {
            parse(rest, true);
        }
        return;
    }
    ParseCommandLine(command);
}

void CommandLineActions::ParseCommandLine(const QString& text)
{
    parse(text, false);
}

void CommandLineActions::parse(QString text, bool fromLink)
{
    // At most one prefix is removed: "tel:sip:100" leaves "sip:100".
    for (const QString& prefix : kDialPrefixes) {
        if (text.startsWith(prefix, Qt::CaseInsensitive)) {
            text.remove(0, prefix.size());
            fromLink = true;
            break;
        }
    }
    // The scheme in another case is no command, but the text still came as a link.
    if (text.startsWith(kScheme, Qt::CaseInsensitive)) {
        fromLink = true;
    }
    if (text.startsWith(QStringLiteral("//"))) {
        text.remove(0, 2);
        if (text.endsWith(u'/')) {
            text.chop(1);
        }
    }
    // The account switch comes first because it cuts itself out and can leave a command behind:
    // "/account:2 /answer" selects account 2, then answers.
    if (!fromLink) {
        takeAccountSwitch(text);
        if (runSwitch(text)) {
            return;
        }
    }
    // A text emptied by the account switch arrives here too: the phone page still comes up, but no
    // number is dialled.
    dialString(text);
}

bool CommandLineActions::runSchemeCommand(const QString& command)
{
    static const QString kTransferCommand = QStringLiteral("transfer_");
    if (command == u"minimize") {
        m_sink.minimizeWindow();
    } else if (command == u"answer") {
        m_sink.answerRingingCall();
    } else if (command == u"hangupall") {
        m_sink.hangupAllCalls();
    } else if (command == u"hold") {
        m_sink.holdCurrentCall();
    } else if (command.startsWith(kTransferCommand)) {
        const QString number = command.mid(kTransferCommand.size());
        // A transfer without a number still counts as handled; with false returned, RunUrlCommand
        // would go on to dial "transfer_".
        if (!number.isEmpty()) {
            m_sink.transferCurrentCall(number);
        }
    } else if (command == u"micmute") {
        m_sink.setMicrophoneMute(true);
    } else if (command == u"micunmute") {
        m_sink.setMicrophoneMute(false);
    } else if (command == u"speakmute") {
        m_sink.setSpeakerMute(true);
    } else if (command == u"speakunmute") {
        m_sink.setSpeakerMute(false);
    } else if (command == u"micmuteclick") {
        m_sink.toggleMicrophoneMute();
    } else if (command == u"speakmuteclick") {
        m_sink.toggleSpeakerMute();
    } else if (command == u"micup") {
        m_sink.stepMicrophoneLevel(5);
    } else if (command == u"micdown") {
        m_sink.stepMicrophoneLevel(-5);
    } else if (command == u"speakup") {
        m_sink.stepSpeakerLevel(5);
    } else if (command == u"speakdown") {
        m_sink.stepSpeakerLevel(-5);
    } else {
        return false;
    }
    return true;
}

void CommandLineActions::takeAccountSwitch(QString& text)
{
    const qsizetype at = text.indexOf(kAccount);
    if (at < 0) {
        return;
    }
    const qsizetype valueStart = at + kAccount.size();
    qsizetype valueEnd = text.indexOf(u' ', valueStart);
    const bool blankFollows = valueEnd >= 0;
    if (!blankFollows) {
        valueEnd = text.size();
    }
    // Reading stops at the first character that is no digit: "/account:2x" gives 2 and
    // "/account:x" gives 0. With 0 no account is touched, but the switch is still cut out below.
    const int account = leadingNumber(text.mid(valueStart, valueEnd - valueStart));
    if (account > 0) {
        // For an unknown account the whole text is dropped, so that the number behind the switch
        // is not called from a different account.
        if (!m_sink.accountExists(account)) {
            text.clear();
            return;
        }
        // The password runs to the end of the text, blanks included, so nothing remains to be
        // parsed. It is stored for the named account without switching to it.
        if (const qsizetype password = text.indexOf(kPassword); password >= 0) {
            m_sink.setAccountPassword(account, text.mid(password + kPassword.size()));
            text.clear();
            return;
        }
        if (account != m_sink.currentAccountId()) {
            m_sink.switchAccount(account);
        }
    }
    // "/account:2 100" loses 11 characters, the blank among them, and leaves "100"; "100
    // /account:2" is cut to its first 3 characters.
    if (blankFollows) {
        text.remove(at, valueEnd + 1 - at);
    } else {
        // The blank before the switch goes with it; at the very start there is none.
        text.truncate(qMax<qsizetype>(at - 1, 0));
    }
}

bool CommandLineActions::runSwitch(const QString& text)
{
    // Commands without a value have to be the whole text, in lower case; "/answer now" returns
    // false and goes on as a dial string.
    if (text == u"/answer") {
        m_sink.answerRingingCall();
    } else if (text == u"/hangupall") {
        m_sink.hangupAllCalls();
    } else if (text == u"/hangupincoming") {
        m_sink.hangupIncomingCalls();
    } else if (text == u"/hangupcalling") {
        m_sink.hangupCallingCalls();
    } else if (text.startsWith(kDtmf)) {
        // An empty value is swallowed, so that the bare switch is not dialled. The transfer switch
        // does the same, while an empty password is passed on.
        if (text.size() > kDtmf.size()) {
            m_sink.sendDtmf(text.mid(kDtmf.size()));
        }
    } else if (text.startsWith(kPassword)) {
        m_sink.setCommandLinePassword(text.mid(kPassword.size()));
    } else if (text.startsWith(kTransfer)) {
        if (text.size() > kTransfer.size()) {
            m_sink.transferCurrentCall(text.mid(kTransfer.size()));
        }
    } else {
        return false;
    }
    return true;
}

void CommandLineActions::dialString(const QString& text)
{
    // Done before the decision, so the window comes up for a dropped text as well.
    m_sink.bringUpPhonePage();
    switch (decideDial(m_sink.dialReadiness())) {
    case DialDecision::DialNow:
        DialFromCommandLine(text);
        break;
    case DialDecision::Pending:
        m_sink.setPendingDialString(text);
        break;
    case DialDecision::Drop:
        break;
    }
}

CommandLineActions::DialDecision CommandLineActions::decideDial(const DialReadiness& r)
{
    // The local account needs no registration: it dials if valid, waits if it is enabled but not
    // yet valid, and drops the text if it is neither.
    if (r.accountId < 1) {
        if (r.localAccountValid) {
            return DialDecision::DialNow;
        }
        return r.enableLocalAccount ? DialDecision::Pending : DialDecision::Drop;
    }
    // Without a registrar no status 200 is needed. With one, a status such as 0 or 401 makes the
    // text wait; for these accounts it is not dropped.
    if (r.stackAccountValid && (r.serverEmpty || r.registrationStatus == 200)) {
        return DialDecision::DialNow;
    }
    return DialDecision::Pending;
}

void CommandLineActions::splitDialString(const QString& text, QString& number, QString& message)
{
    // The split comes before decoding, so a coded blank stays in the number: "%2B49%20123 see you"
    // gives the number "+49 123" and the message "see you".
    const qsizetype blank = text.indexOf(u' ');
    if (blank >= 0) {
        number = text.left(blank);
        message = text.mid(blank + 1).trimmed();
    } else {
        number = text;
        message.clear();
    }
    number.replace(QStringLiteral("%20"), QStringLiteral(" "));
    number.replace(QStringLiteral("%2B"), QStringLiteral("+"));
    number = number.trimmed();
}

void CommandLineActions::DialFromCommandLine(const QString& text)
{
    QString number;
    QString message;
    splitDialString(text, number, message);
    if (number.isEmpty()) {
        return;
    }
    // The message was trimmed, so "100" followed only by blanks is a call and not an empty
    // message.
    if (!message.isEmpty()) {
        m_sink.sendInstantMessage(number, message);
    } else {
        m_sink.makeCall(number);
    }
}
