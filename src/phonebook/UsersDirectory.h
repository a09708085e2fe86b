#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "phonebook/Contact.h"

class Contacts;
struct Account;

// One presence item of a users-directory answer.
struct Prensence
{
    QString number;
    int image = 1; // presence image 1 to 6
    bool ringing = false;
    QString info;
};

// What one users-directory answer holds.
struct UsersDirectoryAnswer
{
    bool parsed = false; // recognised as a directory (possibly empty)
    std::vector<ContactWithFields> records;
    std::vector<Prensence> presence;
    std::optional<int> refresh; // seconds, when the answer gave a value
    std::optional<int> silent;
};

// Reads a 200 answer: CSV by its Content-Type, else JSON, else XML ("contacts", the IP-phone
// book, or "entry"/"DirectoryEntry" elements). Anything else is not recognised.
UsersDirectoryAnswer parseUsersDirectoryAnswer(const QByteArray& body, const QString& headers);

// The users directory's download cycle: the request URL, the answer's merge into the address book
// and its presence, and when to download again. The main window runs the HTTP request and the timer.
class UsersDirectory
{
public:
    static constexpr int kTimerId = 1316; // TIMER_USERS_DIRECTORY
    // A directory may list many thousands of contacts: its download may be larger than other answers.
    static constexpr qsizetype kMaxAnswerBytes = 16 * 1024 * 1024;

    struct Hooks
    {
        // ExpandTemplateUrl for the account placeholders; without it the URL stays as it is.
        std::function<QString(const QString& url)> expandTemplateUrl;
        // The UI-text translation; without it the English text.
        std::function<QString(const QString& text)> translate;
        // Dialer::UpdateShortcutState (number, image, ringing, by number).
        std::function<void(const QString& number, int image, bool ringing, bool byNumber)> updateShortcutState;
    };

    // What the main window does after an answer.
    struct Outcome
    {
        qint64 timerMs = -1; // start the directory timer with this delay; -1 = no further download
        QString message; // balloon text (already translated); empty = no balloon
        bool stale = false; // the answer belonged to an earlier full load and was dropped
    };

    explicit UsersDirectory(Contacts& contacts);

    void setHooks(Hooks hooks);

    // Resets the counters for a full load and builds the URL to fetch; empty when no URL is set.
    QString UsersDirectoryGet(bool refresh, const QString& usersDirectory, const Account& account);
    // The full load the requests belong to now: a request carries it as its tag.
    int generation() const;
    // Handles a finished request: its HTTP status (0 = no answer), raw response headers and body,
    // and its tag. One whose tag is not the current generation is dropped unread.
    Outcome OnUsersDirectoryLoaded(int status, const QString& headers, const QByteArray& response, int tag);

    // Fills the first three "%s" of the template with the user name, password and server, each
    // percent-encoded; further "%s" become empty. Other text, "*" and "%" included, stays.
    static QString
    fillUrlTemplate(const QString& templ, const QString& username, const QString& password, const QString& server);
    // max-age of a Cache-Control response header, clamped to 60 to 86400 when above 0.
    static std::optional<int> refreshFromHeaders(const QString& headers);
    // "Directory of Users", translated: the balloon's title.
    QString balloonTitle() const;

    int usersDirectorySequence = 0;
    int usersDirectoryRefresh = -1;
    int usersDirectorySilent = 0;
    int usersDirectoryFailures = 0;

private:
    QString tr(const QString& text) const;

    Contacts& m_contacts;
    Hooks m_hooks;
    int m_generation = 0;
};
