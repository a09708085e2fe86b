/*
 * Checks the rules that turn call state, addresses and messages into what a conversation window
 * shows: end texts, tab keys and icons, chat lines, buttons, menus and the place of the ringing
 * window. The rules are free functions that get their input as arguments, often in a struct, so a
 * test fills in a few fields and compares the result. The system line filter and the chat log
 * trimmer also change variables that the caller passes in, and for these the order of calls
 * matters.
 */
#include "windows/ConversationRules.h"

#include <QTextDocument>
#include <gtest/gtest.h>
#include <ostream>

#include "support/NamedCase.h"

namespace {

// ---- the end of a call

struct EndCase
{
    const char* name;
    CallEndInput in;
    const char* text;
    // 2 for a cancelled or declined incoming call, 3 for one completed elsewhere, and -1 in the
    // other cases.
    int historyType;
    // Whole seconds, rounded to the nearest: 4500 ms is 5 and 4499 ms is 4.
    int duration;
    // Expected for the ends with status 0 or 200, not for the failed calls.
    bool hangupSound;
    // Goes with status 486, whether the call was incoming or outgoing.
    bool busyCommand;
};

VELMARODIN_NAMED_CASE_PRINTER(EndCase);

CallEndInput ended(int status, const char* statusText = "", bool incoming = false, qint64 ms = 0)
{
    CallEndInput in;
    // Fields not set here keep the defaults of CallEndInput. LocalHangUp has to clear
    // `disconnected` for this reason.
    in.status = status;
    in.statusText = QString::fromUtf8(statusText);
    in.incoming = incoming;
    in.connectDurationMs = ms;
    return in;
}

// Changes a copy inside an expression, so a case can set a rare field in the middle of the table.
// The function pointer accepts just lambdas that capture nothing.
CallEndInput with(CallEndInput in, void (*change)(CallEndInput&))
{
    change(in);
    return in;
}

class CallEndTable : public ::testing::TestWithParam<EndCase>
{
};

TEST_P(CallEndTable, TextHistoryAndDuration)
{
    const EndCase& c = GetParam();
    const CallEndOutcome out = DecideCallEnd(c.in);
    EXPECT_EQ(out.text, QString::fromUtf8(c.text));
    EXPECT_EQ(out.historyType, c.historyType);
    EXPECT_EQ(out.duration, c.duration);
    EXPECT_EQ(out.hangupSound, c.hangupSound);
    EXPECT_EQ(out.busyCommand, c.busyCommand);
}

// Several cases share a status and differ in one field, which shows what takes precedence. An
// incoming 487 is "Canceled" until the cancel reason says it was completed elsewhere. Status 503
// gets the "Server Failure" prefix with account 1 but not for the local account, and PJ_ERESOLVE
// in the status text replaces that text.
INSTANTIATE_TEST_SUITE_P(
    Ends,
    CallEndTable,
    ::testing::Values(
        EndCase{"LocalHangUp",
                with(ended(0), [](CallEndInput& i) { i.disconnected = false; }),
                "Call Ended",
                -1,
                0,
                true,
                false},
        EndCase{"NormalEndRoundsUp", ended(200, "OK", false, 4500), "Call Ended", -1, 5, true, false},
        EndCase{"NormalEndRoundsDown", ended(200, "OK", false, 4499), "Call Ended", -1, 4, true, false},
        EndCase{"HangupCause",
                with(ended(200, "OK", false, 1000), [](CallEndInput& i) { i.hangupCause = "Normal Clearing"; }),
                "Normal Clearing",
                -1,
                1,
                true,
                false},
        EndCase{"NotFound", ended(404, "Not Found"), "Incorrect dialing or non-existent number", -1, 0, false, false},
        EndCase{"CompletedElsewhere",
                with(ended(487, "Request Terminated", true),
                     [](CallEndInput& i) { i.cancelReason = "Call completed elsewhere"; }),
                "Answered Elsewhere",
                3,
                0,
                false,
                false},
        EndCase{"CancelledOutgoing", ended(487, "Request Terminated"), "Canceled", -1, 0, false, false},
        EndCase{"CancelledIncomingIsMissed", ended(487, "Request Terminated", true), "Canceled", 2, 0, false, false},
        EndCase{"Declined",
                with(ended(486, "Busy Here", true), [](CallEndInput& i) { i.localHangup = true; }),
                "Declined",
                2,
                0,
                false,
                true},
        EndCase{"RefusedByPolicyLeavesNoEntry",
                with(ended(486, "Busy Here", true), [](CallEndInput& i) { i.handled = true; }),
                "Busy Here",
                -1,
                0,
                false,
                true},
        EndCase{"ServerFailureOnAnAccount",
                with(ended(503, "Service Unavailable"), [](CallEndInput& i) { i.stackAccountId = 1; }),
                "Server Failure: 503 Service Unavailable",
                -1,
                0,
                false,
                false},
        EndCase{"ServerFailureOfTheLocalAccount",
                ended(503, "Service Unavailable"),
                "Service Unavailable",
                -1,
                0,
                false,
                false},
        EndCase{"ResolveFailure",
                ended(503, "x (PJ_ERESOLVE)"),
                "Cannot get IP address of the called host",
                -1,
                0,
                false,
                false},
        EndCase{"BusyOutgoing", ended(486, "Busy Here"), "Busy Here", -1, 0, false, true},
        EndCase{"NoResponseTimedOut",
                with(ended(408, "Request timeout"), [](CallEndInput& i) { i.noResponse = true; }),
                "Server not responding",
                -1,
                0,
                false,
                false},
        EndCase{"NoResponseNotSent",
                with(ended(503, "IO error"),
                     [](CallEndInput& i) {
                         // Status and account are those of ServerFailureOnAnAccount, so this shows
                         // that a missing response is judged before the server failure text. With
                         // 408 the same flag gives "Server not responding" instead.
                         i.noResponse = true;
                         i.stackAccountId = 1;
                     }),
                "Connection Failed",
                -1,
                0,
                false,
                false},
        EndCase{"TimeoutAnsweredByTheServer", ended(408, "Request Timeout"), "Request Timeout", -1, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- "(AUTO)" in the caller's name

struct AutoCase
{
    const char* name;
    const char* displayName;
    bool viaOwnServer;
    bool answers;
};

VELMARODIN_NAMED_CASE_PRINTER(AutoCase);

class AutoAnswerName : public ::testing::TestWithParam<AutoCase>
{
};

TEST_P(AutoAnswerName, OnlyAfterTheFirstCharacterAndOnlyFromTheServer)
{
    const AutoCase& c = GetParam();
    // The name as the address splitter leaves it: quotes gone.
    ParsedSipAddress quoted;
    // The name must give the same answer with and without quotes. For "(AUTO) Paging" a quote left
    // in place would push the marker to the second character and wrongly let the call be answered.
    SplitSipAddress(QStringLiteral("\"%1\" <sip:300@pbx.invalid>").arg(QString::fromUtf8(c.displayName)), quoted);
    ParsedSipAddress bare;
    SplitSipAddress(QStringLiteral("%1 <sip:300@pbx.invalid>").arg(QString::fromUtf8(c.displayName)), bare);
    EXPECT_EQ(AutoAnswerByDisplayName(quoted.displayName, c.viaOwnServer), c.answers);
    EXPECT_EQ(AutoAnswerByDisplayName(bare.displayName, c.viaOwnServer), c.answers);
}

// The marker must start at index 1 or later: "P(AUTO)" just passes. EndDirect has the marker in a
// good place and fails because the call did not come through the own server.
INSTANTIATE_TEST_SUITE_P(Names,
                         AutoAnswerName,
                         ::testing::Values(AutoCase{"EndFromServer", "Paging (AUTO)", true, true},
                                           AutoCase{"StartFromServer", "(AUTO) Paging", true, false},
                                           AutoCase{"EndDirect", "Paging (AUTO)", false, false},
                                           AutoCase{"NoneFromServer", "Paging", true, false},
                                           AutoCase{"SecondCharacter", "P(AUTO)", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the tab key

struct KeyCase
{
    const char* name;
    const char* address;
    bool incoming;
    bool viaOwnServer;
    int accountId;
    const char* key;
};

VELMARODIN_NAMED_CASE_PRINTER(KeyCase);

class TabKey : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(TabKey, NumericHostOnlyFromTheOwnServer)
{
    const KeyCase& c = GetParam();
    TabKeyInput in;
    SplitSipAddress(QString::fromUtf8(c.address), in.party);
    in.incoming = c.incoming;
    in.viaOwnServer = c.viaOwnServer;
    in.accountId = c.accountId;
    // Given with a port, and the key takes it over whole. A host that equals the domain without
    // its port gets the port added, so both spellings lead to one key.
    in.accountDomain = QStringLiteral("pbx.example:5080");
    EXPECT_EQ(ConversationTabKey(in), QString::fromUtf8(c.key));
}

// NumericFromServer meets each condition: a numeric host, an incoming call, the own server and an
// account other than 0. The three cases after it each fail one of these and keep the address as
// received. NoUser has nothing before the host, and its key stays the bare host.
INSTANTIATE_TEST_SUITE_P(
    Keys,
    TabKey,
    ::testing::Values(KeyCase{"NumericFromServer", "sip:200@10.0.0.5:5060", true, true, 1, "200@pbx.example:5080"},
                      KeyCase{"NumericDirect", "sip:200@10.0.0.5:5060", true, false, 1, "200@10.0.0.5:5060"},
                      KeyCase{"NumericLocalAccount", "sip:200@10.0.0.5", true, true, 0, "200@10.0.0.5"},
                      KeyCase{"NumericOutgoing", "sip:200@10.0.0.5", false, true, 1, "200@10.0.0.5"},
                      KeyCase{"DomainWithoutPort", "sip:200@pbx.example", false, false, 1, "200@pbx.example:5080"},
                      KeyCase{"OtherDomain", "sip:200@other.example", true, true, 1, "200@other.example"},
                      KeyCase{"NoUser", "sip:10.0.0.5", true, true, 1, "10.0.0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- system lines

TEST(SystemLine, RepeatWithinTwoSecondsIsDropped)
{
    // Both variables go into each call and carry the last line and its time from one to the next.
    QString line;
    qint64 time = 0;
    EXPECT_TRUE(SystemLineDue(line, time, QStringLiteral("Ringing"), 100));
    EXPECT_FALSE(SystemLineDue(line, time, QStringLiteral("Ringing"), 101));
    // A run of repeats stays suppressed: each one restarts the two seconds.
    EXPECT_FALSE(SystemLineDue(line, time, QStringLiteral("Ringing"), 102));
    // The gap counts from the dropped line at 102, and exactly two seconds is enough. If drops did
    // not restart it, the line at 102 would have passed, being two seconds after 100.
    EXPECT_TRUE(SystemLineDue(line, time, QStringLiteral("Ringing"), 104));
    EXPECT_TRUE(SystemLineDue(line, time, QStringLiteral("Connected"), 104));
}

// ---- chat lines

std::string plainOf(const QString& html)
{
    // Rendering shows what the reader would see: real tags vanish, while escaped ones come back as
    // literal text.
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().toStdString();
}

// A flood of lines keeps the log bounded: whole old lines go, the newest stay, and a line made of
// markup-like text is never cut as if it were a line of its own.
TEST(ChatLog, FloodKeepsTheNewestWholeLines)
{
    QString log;
    const qsizetype max = 4000;
    int trims = 0;
    for (int i = 0; i < 500; ++i) {
        // The message itself begins with "<p ", like a real line. A search for line starts can
        // tell the two apart because ChatLineHtml escapes the message.
        log += QStringLiteral("<p style=\"x\">")
               + ChatLineHtml(
                   QStringLiteral("12:00"), QStringLiteral("Eve"), QStringLiteral("<p %1").arg(i), MessageRemote)
               + QStringLiteral("</p>");
        trims += TrimChatLog(log, max) ? 1 : 0;
        // Checked after each append, so the limit holds all the way and not just at the end.
        // ASSERT stops at the first breach instead of reporting hundreds.
        ASSERT_LE(log.size(), max);
    }
    EXPECT_GT(trims, 0);
    EXPECT_LT(trims, 100); // a quarter goes at once, not a line per message
    EXPECT_TRUE(log.startsWith(QStringLiteral("<p style=")));
    EXPECT_TRUE(plainOf(log).find("<p 499") != std::string::npos);
    EXPECT_TRUE(plainOf(log).find("<p 0\n") == std::string::npos);
    // One line longer than the limit stays whole: it is the newest.
    QString huge = QStringLiteral("<p a>") + QString(100, u'x') + QStringLiteral("</p><p b>") + QString(9000, u'y');
    // True reports that something was cut, not that the log fits now: the last line keeps its 9005
    // characters against a limit of 4000.
    EXPECT_TRUE(TrimChatLog(huge, max));
    EXPECT_TRUE(huge.startsWith(QStringLiteral("<p b>")));
    QString small = QStringLiteral("<p a>short</p>");
    EXPECT_FALSE(TrimChatLog(small, max));
}

TEST(ChatLine, RemoteMarkupShowsLiterally)
{
    const QString html = ChatLineHtml(
        QStringLiteral("12:00"), QStringLiteral("<i>Eve</i>"), QStringLiteral("<b>hi</b> <img src=x>"), MessageRemote);
    // Two views of the same line: the stored HTML holds no live tag, and the rendered text still
    // shows what was typed, the sender's name included.
    EXPECT_FALSE(html.contains(QStringLiteral("<b>hi")));
    EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    EXPECT_EQ(plainOf(html), "[12:00]  <i>Eve</i>: <b>hi</b> <img src=x>");
}

struct LinkCase
{
    const char* name;
    const char* text;
    // Used for two checks, that the line gets a link and that LogLinkAllowed accepts the address,
    // so both rules must agree for each scheme.
    bool anchor;
};

VELMARODIN_NAMED_CASE_PRINTER(LinkCase);

class ChatLinks : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(ChatLinks, OnlyWebAndMailLinks)
{
    const LinkCase& c = GetParam();
    const QString html =
        ChatLineHtml(QStringLiteral("1"), QString(), QStringLiteral("see %1 now").arg(c.text), MessageRemote);
    EXPECT_EQ(html.contains(QStringLiteral("<a href=")), c.anchor) << html.toStdString();
    EXPECT_EQ(LogLinkAllowed(QUrl(QString::fromUtf8(c.text))), c.anchor);
}

INSTANTIATE_TEST_SUITE_P(Links,
                         ChatLinks,
                         ::testing::Values(LinkCase{"Https", "https://example.org/a?b=1", true},
                                           LinkCase{"Http", "http://example.org", true},
                                           LinkCase{"Mail", "mailto:bob@example.org", true},
                                           LinkCase{"File", "file:///etc/passwd", false},
                                           LinkCase{"Script", "javascript:alert(1)", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChatLinks, QuoteInALinkDoesNotBreakOut)
{
    // A raw quote would end the href value, and the rest of the address would become an event
    // attribute of the link.
    const QString html = ChatLineHtml(
        QStringLiteral("1"), QString(), QStringLiteral("https://x.org/\"onmouseover=\"alert(1)"), MessageRemote);
    EXPECT_FALSE(html.contains(QStringLiteral("\"onmouseover"))) << html.toStdString();
}

TEST(ChatLine, RemoteNameIsCut)
{
    // Cut before the bracket and its space, or before the @; a plain name stays whole.
    EXPECT_EQ(RemoteLineName(QStringLiteral("Bob (mobile)")), QStringLiteral("Bob"));
    EXPECT_EQ(RemoteLineName(QStringLiteral("bob@example.org")), QStringLiteral("bob"));
    EXPECT_EQ(RemoteLineName(QStringLiteral("Bob")), QStringLiteral("Bob"));
}

// ---- tab images and call controls

TEST(TabIcon, ByStateMediaAndConference)
{
    // One input is changed step by step, so fields set earlier stay set. Later steps therefore
    // also test which field wins over the older ones.
    TabIconInput in;
    EXPECT_EQ(TabIconIndex(in), -1);
    in.hasInfo = true;
    in.state = CallState::Calling;
    EXPECT_EQ(TabIconIndex(in), 0);
    in.state = CallState::Incoming;
    in.incoming = true;
    EXPECT_EQ(TabIconIndex(in), 1);
    in.state = CallState::Disconnected;
    EXPECT_EQ(TabIconIndex(in), 2);
    in.state = CallState::Confirmed;
    in.media = MediaStatus::LocalHold;
    EXPECT_EQ(TabIconIndex(in), 8);
    in.media = MediaStatus::RemoteHold;
    EXPECT_EQ(TabIconIndex(in), 9);
    // The media still says RemoteHold, so 10 in place of 9 shows that a conference wins over hold.
    in.hasRecord = true;
    in.inConference = true;
    EXPECT_EQ(TabIconIndex(in), 10);
    // The conference flag is still set, so active encrypted media wins over it; unread then wins
    // over both.
    in.media = MediaStatus::Active;
    in.encrypted = true;
    EXPECT_EQ(TabIconIndex(in), 6);
    in.unread = true;
    EXPECT_EQ(TabIconIndex(in), 7);
}

TEST(CallControls, AnswerOnlyWhileAnIncomingCallRings)
{
    // Without a call the info pointer is null, so the controls must come from the two flags alone.
    const CallControls none = CallControlsFor(false, nullptr, false);
    EXPECT_TRUE(none.callVisible);
    EXPECT_FALSE(none.answer);
    EXPECT_TRUE(none.videoVisible);
    EXPECT_FALSE(none.endVisible);
    EXPECT_FALSE(CallControlsFor(false, nullptr, true).videoVisible);

    CallInfo info;
    info.state = CallState::Incoming;
    CallControls ringing = CallControlsFor(true, &info, false);
    EXPECT_TRUE(ringing.callVisible && ringing.answer && ringing.endVisible);
    EXPECT_FALSE(ringing.videoVisible || ringing.holdVisible || ringing.transferVisible);

    info.state = CallState::Confirmed;
    info.mediaStatus = MediaStatus::LocalHold;
    const CallControls held = CallControlsFor(true, &info, false);
    EXPECT_FALSE(held.callVisible);
    EXPECT_TRUE(held.holdVisible && held.held && held.transferVisible);

    // mediaStatus is still LocalHold from the step above, so the media alone does not bring up the
    // hold button.
    info.outgoing = true;
    info.state = CallState::Early;
    const CallControls early = CallControlsFor(true, &info, false);
    EXPECT_FALSE(early.callVisible || early.holdVisible);
    EXPECT_TRUE(early.transferVisible);
}

// ---- ringing window

TEST(RingingInfo, LinesOfTheDetails)
{
    RingingInfoInput in;
    // Not in the expected text, which takes the name from the caller's address instead.
    in.callerName = QStringLiteral("Alice");
    SplitSipAddress(QStringLiteral("\"Reception\" <sip:100@pbx.example>"), in.caller);
    in.remoteUserAgent = QStringLiteral("DeskPhone");
    SplitSipAddress(QStringLiteral("<sip:1001@pbx.example>"), in.called);
    in.diversion = QStringLiteral("300");
    EXPECT_EQ(
        RingingInfoText(in),
        QStringLiteral("Reception <100@pbx.example>\r\nDeskPhone\r\n\r\nTo: 1001@pbx.example\r\nDiversion: 300\r\n"));
}

TEST(RingingPlace, CascadeStoredAndCentred)
{
    RingingPlaceInput in;
    in.area = QRect(0, 0, 1000, 800);
    in.window = QSize(200, 100);
    // Centred while nothing is stored: (1000 - 200) / 2 = 400 and (800 - 100) / 2 = 350.
    EXPECT_EQ(RingingPosition(in), QPoint(400, 350));
    in.storedX = 950;
    in.storedY = -20;
    // Stored values are pulled back until the whole window fits: x to 1000 - 200 = 800, y to 0.
    EXPECT_EQ(RingingPosition(in), QPoint(800, 0));
    in.hasLast = true;
    in.last = QPoint(10, 10);
    // The last window wins over the stored place, and the new one lands 22 pixels right and down
    // of it.
    EXPECT_EQ(RingingPosition(in), QPoint(32, 32));
}

// ---- the Connected details

TEST(MediaDetails, CodecEncryptionAndIce)
{
    CallMediaDetails media;
    CallStreamDetails audio;
    audio.codec = QStringLiteral("PCMA");
    audio.clockRate = 8000;
    audio.bitrateKbps = 64;
    audio.srtp = true;
    media.streams.append(audio);
    const QString tlsId = QStringLiteral("<sip:1001@pbx.example;transport=tls>");
    EXPECT_EQ(CallMediaDetailsText(media, true, tlsId), QStringLiteral("PCMA@8kHz 64kbit/s, SRTP, "));
    EXPECT_TRUE(CallMediaSecure(media, true, tlsId));
    // SRTP keys travel in the signalling, so without TLS there the call counts as not secure
    // although the stream is encrypted.
    EXPECT_EQ(CallMediaDetailsText(media, false, tlsId), QStringLiteral("PCMA@8kHz 64kbit/s, SRTP without TLS, "));
    EXPECT_FALSE(CallMediaSecure(media, false, tlsId));
    // DTLS agrees its keys on the media path, so the call is secure here with no TLS flag and an
    // empty address.
    media.streams[0].srtp = false;
    media.streams[0].dtls = true;
    media.streams[0].ice = true;
    media.streams[0].channels = 2;
    EXPECT_EQ(CallMediaDetailsText(media, false, QString()),
              QStringLiteral("PCMA@8kHz 64kbit/s Stereo, DTLS-SRTP, ICE, "));
    EXPECT_TRUE(CallMediaSecure(media, false, QString()));
    CallStreamDetails video;
    video.video = true;
    video.codec = QStringLiteral("VP8");
    video.bitrateKbps = 256;
    // One unencrypted stream makes the whole call not secure, even next to the DTLS audio.
    media.streams.append(video);
    EXPECT_TRUE(CallMediaDetailsText(media, false, QString()).endsWith(QStringLiteral("VP8 256kbit/s, unencrypted, ")));
    EXPECT_FALSE(CallMediaSecure(media, false, QString()));
}

TEST(MediaDetails, ACodecWithoutAKnownRateShowsNone)
{
    CallMediaDetails media;
    CallStreamDetails audio;
    // No bitrate is set for either stream, and the text leaves it out instead of printing 0. The
    // clock rate and Stereo do not depend on it.
    audio.codec = QStringLiteral("opus");
    audio.clockRate = 48000;
    audio.channels = 2;
    media.streams.append(audio);
    CallStreamDetails video;
    video.video = true;
    video.codec = QStringLiteral("H264");
    media.streams.append(video);
    EXPECT_EQ(CallMediaDetailsText(media, false, QString()),
              QStringLiteral("opus@48kHz Stereo, unencrypted, H264, unencrypted, "));
}

// ---- call menus

MenuCall menuCall(int id, CallState state, bool member, const char* label, bool incoming = false)
{
    MenuCall c;
    c.callId = id;
    c.state = state;
    c.inConference = member;
    c.label = QString::fromUtf8(label);
    c.incoming = incoming;
    return c;
}

TEST(CallMenu, MergeListsAPlainCallByName)
{
    const CallMenuModel menu = BuildCallMenu(
        menuCall(0, CallState::Confirmed, false, "me"), {menuCall(1, CallState::Confirmed, false, "Bob")}, false);
    ASSERT_EQ(menu.merge.size(), 1);
    EXPECT_EQ(menu.merge[0].first, QStringLiteral("Bob"));
    EXPECT_EQ(menu.merge[0].second, 1);
    EXPECT_TRUE(menu.addEnabled);
    EXPECT_FALSE(menu.separateEnabled);
}

TEST(CallMenu, AnExistingConferenceIsOneEntry)
{
    const CallMenuModel menu = BuildCallMenu(
        menuCall(0, CallState::Confirmed, false, "me"),
        {menuCall(1, CallState::Confirmed, true, "Bob"), menuCall(2, CallState::Confirmed, true, "Carol")},
        false);
    // Two members give one entry, and it carries the id of the first of them as the way into the
    // conference.
    ASSERT_EQ(menu.merge.size(), 1);
    EXPECT_EQ(menu.merge[0].first, QStringLiteral("Conference"));
    EXPECT_EQ(menu.merge[0].second, 1);
    // Another call is a member already: this one joins through Merge, not Add.
    EXPECT_FALSE(menu.addEnabled);
}

TEST(CallMenu, TransferToOnlyBetweenCallsOutsideConferences)
{
    // This call is paired with one other in changing states. A confirmed call or a ringing
    // incoming one is a target; one still being dialled is not, nor is a member of a conference.
    const MenuCall current = menuCall(0, CallState::Confirmed, false, "me");
    EXPECT_EQ(BuildCallMenu(current, {menuCall(1, CallState::Confirmed, false, "Bob")}, true).transferTo.size(), 1);
    EXPECT_EQ(BuildCallMenu(current, {menuCall(1, CallState::Incoming, false, "Bob", true)}, true).transferTo.size(),
              1);
    EXPECT_TRUE(BuildCallMenu(current, {menuCall(1, CallState::Calling, false, "Bob")}, true).transferTo.isEmpty());
    EXPECT_TRUE(BuildCallMenu(current, {menuCall(1, CallState::Confirmed, true, "Bob")}, true).transferTo.isEmpty());
    // Now the current call is the member. That empties the list and also turns off transfer
    // itself, though the other call would be a valid target.
    const CallMenuModel member = BuildCallMenu(
        menuCall(0, CallState::Confirmed, true, "me"), {menuCall(1, CallState::Confirmed, false, "Bob")}, true);
    EXPECT_TRUE(member.transferTo.isEmpty());
    EXPECT_FALSE(member.transferEnabled);
}

TEST(CallMenu, AddIsGreyedUntilTheCallIsConfirmed)
{
    // With no other calls the menu depends on the current one alone: Confirmed enables Add, and
    // membership enables Separate.
    EXPECT_FALSE(BuildCallMenu(menuCall(0, CallState::Early, false, "me"), {}, false).addEnabled);
    EXPECT_TRUE(BuildCallMenu(menuCall(0, CallState::Confirmed, false, "me"), {}, false).addEnabled);
    EXPECT_TRUE(BuildCallMenu(menuCall(0, CallState::Confirmed, true, "me"), {}, false).separateEnabled);
}

} // namespace
