#pragma once

#include <QString>

#include "foundation/Account.h"

class AppSettings;

// The rules of the account dialog over the [Account<n>] sections: what a number shows when it is
// opened, the number a new account gets, saving (which makes a numbered account the active one)
// and deleting with the renumbering of the accounts behind it. The stack is left to the caller.
class AccountBook
{
public:
    explicit AccountBook(AppSettings& settings); // not owned

    // What the dialog shows for account n (-1 new, 0 local, n >= 1).
    struct View
    {
        int accountId = -1; // -1 when n does not exist (a new account)
        Account account;
        bool savePassword = true; // the "Save Password" box
        bool displayPasswordLink = true; // only while the password field is empty
        bool deleteLink = false;
        bool local = false;
    };
    View open(int n) const;

    bool exists(int n) const;
    // The first n >= 1 for which no account loads.
    int firstFreeNumber() const;

    // Username and domain are needed, except for the local account.
    static bool requiredFieldsFilled(int accountId, const Account& account);

    // Writes the account (a new one, -1, under firstFreeNumber) and returns its number. A numbered
    // account becomes the active one and the settings are saved; savePassword false writes no
    // password, and the active account keeps the typed one for this run only. The local account
    // (0) is written and read back into localAccount; [Settings] is not saved then.
    int save(int accountId, const Account& account, bool savePassword);

    struct Removal
    {
        bool wasActive = false; // the caller removes it from the stack
        bool registerNext = false; // account 1 became the active one
    };
    // Deletes account n >= 1: the accounts behind it move down one number.
    Removal remove(int n);

private:
    AppSettings& m_settings;
};
