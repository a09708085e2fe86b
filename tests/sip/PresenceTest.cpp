/*
 * Checks presence in both directions against the test server, and the message-waiting indicator.
 * For contacts, SIPp publishes a state, the server notifies the engine, and the engine reports
 * image, text and ringing to the host, whose list the tests poll. Further tests wire a Contacts
 * list to the engine through hooks, so that editing a contact adds or removes subscriptions. For
 * our own presence, a SIPp watcher records the notifications and the notes are read from its
 * trace. Subscriptions and publications need time to reach the server, so the order of the waits
 * matters.
 */
#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "engine/BuddyPresence.h"
#include "engine/SipUri.h"
#include "phonebook/Contacts.h"
#include "sip/EngineFixture.h"
#include "support/NamedCase.h"

namespace {

// Presence of others through the test server, and our own published presence.
class Presence : public ServerSuite
{
protected:
    // Address and port of the test server; nothing in it is tied to user 1002, and the helpers for
    // other users take it too.
    QString server1002() const
    {
        return server->address() + QStringLiteral(":5060");
    }
    // Publishes as the given user, whose password is "pass" followed by the number, for instance
    // "pass1003" for 1003. The state is published for 600 s, well beyond the length of a test, so
    // it does not lapse between the publication and the checks.
    bool publish(const QString& user, const char* basic, const char* note)
    {
        SipPeers::Sipp sipp;
        return sipp.run(QStringLiteral("publish_presence.xml"),
                        server1002(),
                        {"-s",
                         user,
                         "-au",
                         user,
                         "-ap",
                         "pass" + user,
                         "-key",
                         "basic",
                         basic,
                         "-key",
                         "note",
                         note,
                         "-key",
                         "expires",
                         "600"});
    }
    ::testing::AssertionResult waitPresence(int image, const QString& text)
    {
        // Looks at the newest report alone, so callers can read presence.last() straight after
        // success. A state that is overtaken by another report before the next poll is not seen,
        // so publish one state and wait for it before publishing another.
        const bool seen = SipPeers::waitUntil([&] {
            const auto& p = fixture->host.presence;
            return !p.isEmpty() && p.last().image == image && p.last().text == text;
        });
        if (seen) {
            return ::testing::AssertionSuccess();
        }
        // On failure, lists what was shown, to tell a missing notification from one with the wrong
        // image or text.
        auto failure = ::testing::AssertionFailure();
        failure << fixture->sink.count(UM_BUDDY_STATE) << " buddy messages; shown:";
        for (const auto& p : fixture->host.presence) {
            failure << " [" << p.image << " " << p.text.toStdString() << "]";
        }
        return failure;
    }
};

TEST_F(Presence, PublishedStateOfAContactChangesItsImage)
{
    ASSERT_TRUE(fixture->startRegistered());
    // The server merges every publication of a user: each state gets a user of its own.
    fixture->engine->PresenceSubscribe(QStringLiteral("1002"));
    fixture->engine->PresenceSubscribe(QStringLiteral("1003"));
    fixture->engine->PresenceSubscribe(QStringLiteral("1004"));
    // Subscribing creates the buddies at once; no answer from the server is awaited for the count.
    EXPECT_EQ(fixture->engine->stack()->buddies().size(), 3);

    ASSERT_TRUE(publish("1002", "open", "On the phone"));
    ASSERT_TRUE(waitPresence(PresenceOnThePhone, QStringLiteral("On the phone")));
    // The key is the full address in angle brackets, although the subscription was made with the
    // bare number 1002.
    EXPECT_EQ(fixture->host.presence.last().key, QStringLiteral("<sip:1002@%1>").arg(server->address()));
    EXPECT_FALSE(fixture->host.presence.last().ringing);

    ASSERT_TRUE(publish("1003", "open", "Ringing"));
    // Ringing shares its image with "On the phone"; what sets it apart is the ringing flag, false
    // for 1002 above and true here.
    ASSERT_TRUE(waitPresence(PresenceOnThePhone, QStringLiteral("Ringing")));
    EXPECT_EQ(fixture->host.presence.last().key, QStringLiteral("<sip:1003@%1>").arg(server->address()));
    EXPECT_TRUE(fixture->host.presence.last().ringing);

    // The basic state "closed" decides the image here, and the free text of the note is still
    // passed on.
    ASSERT_TRUE(publish("1004", "closed", "Gone home"));
    ASSERT_TRUE(waitPresence(PresenceOffline, QStringLiteral("Gone home")));
}

TEST_F(Presence, SubscribingTwiceKeepsOneBuddyAndUnsubscribeHonoursUsers)
{
    ASSERT_TRUE(fixture->startRegistered());
    fixture->engine->PresenceSubscribe(QStringLiteral("1002"));
    ASSERT_EQ(fixture->engine->stack()->buddies().size(), 1);
    // Taken just before the second subscription. With no wait in between, the one extra report has
    // to be made within that call, from the state already known.
    const int before = int(fixture->host.presence.size());
    fixture->engine->PresenceSubscribe(QStringLiteral("1002"));
    EXPECT_EQ(fixture->engine->stack()->buddies().size(), 1);
    EXPECT_EQ(fixture->host.presence.size(), before + 1); // the state shown again

    // The host now says the address is still in use, so the unsubscription below must leave the
    // buddy alone. Once the key is cleared, the same call removes it.
    fixture->host.keysInUse = {QStringLiteral("<sip:1002@%1>").arg(server->address())};
    fixture->engine->PresenceUnsubscribe(QStringLiteral("1002"));
    EXPECT_EQ(fixture->engine->stack()->buddies().size(), 1);
    fixture->host.keysInUse.clear();
    fixture->engine->PresenceUnsubscribe(QStringLiteral("1002"));
    EXPECT_TRUE(fixture->engine->stack()->buddies().isEmpty());

    fixture->engine->PresenceSubscribe(QStringLiteral("1003"));
    fixture->engine->PresenceUnsubscribeAll();
    EXPECT_TRUE(fixture->engine->stack()->buddies().isEmpty());
    EXPECT_EQ(fixture->host.resetPresence, 1);
    // With this flag cleared, a later PresenceSubscribe adds no buddy, as the end of the test
    // shows.
    EXPECT_FALSE(fixture->engine->presenceSubscribed);
    // Nothing is subscribed any more until the next registration.
    fixture->engine->PresenceSubscribe(QStringLiteral("1002"));
    EXPECT_TRUE(fixture->engine->stack()->buddies().isEmpty());
}

// One edit to the address book and the number of buddies the engine must hold after it. The edits
// start from four contacts on three numbers, as set up by the test that uses them.
struct ContactChangeCase
{
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique among the cases.
    const char* name;
    std::function<void(Contacts&)> change;
    int buddies; // left afterwards
};

VELMARODIN_NAMED_CASE_PRINTER(ContactChangeCase);

// Gives the first row with that name, or -1 if there is none. The cases pass the result straight
// on, so they must name a contact that exists.
int rowNamed(const Contacts& contacts, const QString& name)
{
    for (int row = 0; row < contacts.rowCount(); ++row) {
        if (contacts.rowContact(row).name == name) {
            return row;
        }
    }
    return -1;
}

// The address book wired to the engine as the program wires it.
class ContactPresence : public Presence, public ::testing::WithParamInterface<ContactChangeCase>
{
protected:
    // Joins the two sides in both directions: the hooks carry edits from the contacts to the
    // engine, and the host callbacks carry key look-ups and presence reports back. Call it before
    // adding contacts, since adding one with presence on subscribes through these hooks.
    void wire()
    {
        Contacts::Hooks hooks;
        hooks.numberToSipUri = [this](const QString& number, bool raw) {
            return NumberToSipUri(fixture->engine->addressing(), number, nullptr, raw);
        };
        hooks.presenceSubscribe = [this](const QString& number) { fixture->engine->PresenceSubscribe(number); };
        hooks.presenceUnsubscribe = [this](const QString& number) { fixture->engine->PresenceUnsubscribe(number); };
        contacts.setHooks(std::move(hooks));
        // Lets the engine ask whether some contact still needs an address. Without an answer from
        // the list, a buddy shared by two contacts could not outlive the first of them.
        fixture->host.keyInUse = [this](const QString& key) { return contacts.FindByNumber(key, true) != nullptr; };
        fixture->host.presenceReceived = [this](const QString& key, int image, bool ringing, const QString& text) {
            contacts.PresenceReceived(key, image, ringing, text, false);
        };
    }
    void add(const QString& name, const QString& number)
    {
        Contact contact;
        contact.name = name;
        contact.number = number;
        // Marks the contact as one whose presence is wanted; without it no subscription would be
        // expected for the contact.
        contact.presence = true;
        contacts.AddToList(contact, true);
    }
    // Searches the whole list of reports, not just the newest, because the answers for several
    // subscriptions may come in any order.
    bool reported(const QString& number)
    {
        const QString key = QStringLiteral("<sip:%1@%2>").arg(number, server->address());
        return SipPeers::waitUntil([&] {
            for (const auto& p : fixture->host.presence) {
                if (p.key == key) {
                    return true;
                }
            }
            return false;
        });
    }
    // Outlives the engine, which the fixture's tear-down stops.
    Contacts contacts;
};

TEST_P(ContactPresence, BuddyGoesWithTheLastContactUsingIt)
{
    ASSERT_TRUE(fixture->startRegistered());
    wire();
    add(QStringLiteral("A"), QStringLiteral("1002"));
    add(QStringLiteral("B"), QStringLiteral("1003"));
    add(QStringLiteral("C"), QStringLiteral("1004"));
    add(QStringLiteral("D"), QStringLiteral("1004"));
    // Four contacts make three buddies, since C and D share 1004.
    ASSERT_EQ(fixture->engine->stack()->buddies().size(), 3);
    // The server's first reports reach the contacts, as they do before anyone edits them.
    ASSERT_TRUE(reported(QStringLiteral("1002")));
    ASSERT_TRUE(reported(QStringLiteral("1003")));
    ASSERT_TRUE(reported(QStringLiteral("1004")));

    // The edit and the count below have no wait between them, so the subscriptions must be
    // adjusted before the edit returns.
    GetParam().change(contacts);
    EXPECT_EQ(fixture->engine->stack()->buddies().size(), GetParam().buddies);
}

// Starting from three buddies: deleting A or turning its presence off removes 1002 and leaves 2.
// Changing A to 1005 removes one and adds one, so 3 remain. Deleting C leaves 3 as well, because D
// still uses 1004.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ContactPresence,
    ::testing::Values(ContactChangeCase{"Deleted", [](Contacts& c) { c.DeleteRow(rowNamed(c, "A")); }, 2},
                      ContactChangeCase{"NumberChanged",
                                        [](Contacts& c) {
                                            // Works on a copy: the list must be told of the change
                                            // through UpdateContact, which compares it with the
                                            // stored contact's subscription still in place.
                                            Contact changed = c.rowContact(rowNamed(c, "A"));
                                            changed.number = "1005";
                                            c.UpdateContact(rowNamed(c, "A"), changed, nullptr);
                                        },
                                        3},
                      ContactChangeCase{"PresenceTurnedOff",
                                        [](Contacts& c) {
                                            Contact off = c.rowContact(rowNamed(c, "A"));
                                            off.presence = false;
                                            const QStringList fields{"presence"};
                                            c.UpdateContact(rowNamed(c, "A"), off, &fields);
                                        },
                                        2},
                      ContactChangeCase{
                          "OneOfTwoSharingTheNumberDeleted", [](Contacts& c) { c.DeleteRow(rowNamed(c, "C")); }, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Presence, OurOwnPublishCarriesIdleAwayAndBusy)
{
    // Must be set before the engine starts, so that registering also brings the first publication.
    appSettings.account.publish = true;
    ASSERT_TRUE(fixture->startRegistered());
    // Let the first publication (Idle) reach the server before the watcher asks.
    SipPeers::waitUntil([] { return false; }, 300);
    // Signs in as 1002 to watch 1001, the account the engine is registered with.
    SipPeers::Sipp watcher;
    ASSERT_TRUE(watcher.start(QStringLiteral("subscribe_notes.xml"),
                              server1002(),
                              {"-s", "1001", "-key", "watcher", "1002", "-au", "1002", "-ap", "pass1002"},
                              true));
    // Takes the text of an element whose tag contains "note", with or without a namespace prefix:
    // "<dm:note>Away</dm:note>" gives "Away". The final "<" uses up the start of the closing tag,
    // so that tag is not matched as a second note.
    static const QRegularExpression note(QStringLiteral("<[^>]*note[^>]*>([^<]*)<"));
    // Reads the whole trace again on every call and returns the notes heard so far, in order of
    // arrival and with repeats. The order is what the last comparison relies on.
    const auto notesHeard = [&]() -> QStringList {
        QStringList notes;
        for (auto it = note.globalMatch(watcher.trace()); it.hasNext();) {
            notes.append(it.next().captured(1));
        }
        return notes;
    };
    // A late subscription hears only the latest state: wait for the watcher to hear each one.
    ASSERT_TRUE(SipPeers::waitUntil([&] { return notesHeard().contains(QStringLiteral("Idle")); }))
        << watcher.trace().toStdString();
    fixture->engine->PublishStatus(false, false); // away
    ASSERT_TRUE(SipPeers::waitUntil([&] { return notesHeard().contains(QStringLiteral("Away")); }))
        << watcher.trace().toStdString();
    // At once: the server tells the watcher before it answers our PUBLISH, so this change comes
    // while that answer is awaited, and must still go out.
    appSettings.denyIncoming = QStringLiteral("button");
    appSettings.DND = true;
    // The arguments alone do not ask for do-not-disturb; that comes from the two settings above,
    // which therefore have to be set first.
    fixture->engine->PublishStatus(true, false); // do not disturb
    // State and status text are checked with no wait, so both must change within the call,
    // whatever the server has answered by then.
    EXPECT_EQ(fixture->engine->presenceState, 2);
    EXPECT_EQ(fixture->host.status.text, QStringLiteral("Do Not Disturb"));
    // The watcher ends when no NOTIFY came for 2 s; sipp counts that as a failed call.
    ASSERT_TRUE(watcher.finish(8000) || !watcher.trace().isEmpty()) << watcher.log().toStdString();
    const QString trace = watcher.trace();
    const QStringList notes = notesHeard();
    EXPECT_TRUE(notes.contains(QStringLiteral("Idle"))) << trace.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("Away"))) << trace.toStdString();
    EXPECT_TRUE(notes.contains(QStringLiteral("Busy"))) << trace.toStdString();
    // Compares the first "Away" with the last "Busy": for Idle, Away, Busy that is 1 < 2. The
    // checks above are needed beside it, since a missing "Away" would give -1 and pass here.
    EXPECT_LT(notes.indexOf(QStringLiteral("Away")), notes.lastIndexOf(QStringLiteral("Busy")));
    // The settings are shared by the whole program, so the flag is switched off again.
    appSettings.DND = false;
}

TEST_F(Presence, MessageWaitingLightsAndClearsTheIndicator)
{
    // Set before the start, as the message-waiting subscription has to be made when the account
    // registers.
    appSettings.account.voicemailNumber = QStringLiteral("*97");
    ASSERT_TRUE(fixture->startRegistered());
    SipPeers::waitUntil([] { return false; }, 300); // the subscription reaches the server
    SipPeers::Sipp voicemail;
    ASSERT_TRUE(voicemail.run(
        QStringLiteral("publish_mwi.xml"),
        server1002(),
        {"-s", "1001", "-key", "waiting", "yes", "-key", "counts", "2/8 (0/2)", "-key", "expires", "600"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        // The newest message may be missing, or may still report an empty mailbox from the first
        // notification. Both mean that polling goes on.
        const auto* m = fixture->sink.last<MwiInfoMessage>();
        return m != nullptr && m->waiting;
    }));
    // An unsolicited notification that nothing waits turns it off.
    SipPeers::Sipp unsolicited;
    // Goes to 1001 directly as a NOTIFY, without a publication behind it, and must be taken all
    // the same.
    ASSERT_TRUE(unsolicited.run(QStringLiteral("notify_mwi.xml"),
                                server1002(),
                                {"-s", "1001", "-key", "waiting", "no", "-key", "counts", "0/0"}));
    ASSERT_TRUE(SipPeers::waitUntil([&] {
        const auto* m = fixture->sink.last<MwiInfoMessage>();
        return m != nullptr && !m->waiting;
    }));
    // Another content type is not a message summary: ignored.
    const int before = fixture->sink.count(UM_MWI_INFO);
    SipPeers::Sipp other;
    // Derives a copy of the scenario in which only the content type differs, so the result below
    // depends on nothing else. An empty path means the copy could not be made.
    const QString plain = other.changedScenario(QStringLiteral("notify_mwi.xml"),
                                                QStringLiteral("notify_plain.xml"),
                                                "Content-Type: application/simple-message-summary",
                                                "Content-Type: text/plain");
    ASSERT_FALSE(plain.isEmpty());
    // Claims that messages are waiting, so a wrongly accepted notification would add a message to
    // the sink. The sender's own result does not matter here.
    other.run(plain, server1002(), {"-s", "1001", "-key", "waiting", "yes", "-key", "counts", "1/0"});
    EXPECT_FALSE(SipPeers::waitUntil([&] { return fixture->sink.count(UM_MWI_INFO) > before; }, 500));
}

} // namespace
