/*
 * Maps account numbers to their stored sections and keeps m_settings (the active number, its
 * account and the local account) in step with what is stored. open only reads; save and remove
 * write under a ProfileIni::Batch and then bring the copy in memory up to date. Numbers from 1 up
 * are taken to run without gaps, since firstFreeNumber and remove both stop at the first one that
 * does not load.
 */
#include "config/AccountBook.h"

#include "foundation/AppSettings.h"
#include "platform/ini/ProfileIni.h"

AccountBook::AccountBook(AppSettings& settings)
    : m_settings(settings)
{
}

AccountBook::View AccountBook::open(int n) const
{
    View view;
    view.local = n == 0;
    const bool found = n >= 0 && m_settings.AccountLoad(n, view.account);
    view.accountId = found ? n : -1;
    if (n < 0) {
        view.account = Account();
        m_settings.AccountLoad(-1, view.account); // the loader's defaults
    }
    const bool storedPassword = !view.account.password.isEmpty();
    bool fromMemory = false;
    if (n > 0 && n == m_settings.accountId) {
        const Account& active = m_settings.account;
        if (!active.rememberCredentials) {
            // The active account was not to be remembered, so the credentials in use are those in
            // memory and replace whatever was loaded.
            view.account.username = active.username;
            view.account.password = active.password;
            fromMemory = true;
        } else if (!storedPassword && !active.password.isEmpty() && active.username == view.account.username) {
            // Typed for this run without being saved.
            view.account.password = active.password;
            fromMemory = true;
        }
    }
    // Ticked for the local account, for a stored password and for a new account. An existing
    // account with no stored password opens unticked, so saving it again does not write a password
    // meant for one run.
    view.savePassword = view.local || (found ? storedPassword && !fromMemory : !fromMemory);
    // A password filled in here, stored or held for this run (a provisioned one), is never revealed.
    view.displayPasswordLink = view.account.password.isEmpty();
    // Account 1 without a username offers no deletion, while account 2 does even when its username
    // is empty.
    view.deleteLink = n >= 1 && found && (!view.account.username.isEmpty() || n > 1);
    return view;
}

bool AccountBook::exists(int n) const
{
    Account probe;
    return n >= 1 && m_settings.AccountLoad(n, probe);
}

int AccountBook::firstFreeNumber() const
{
    int n = 1;
    while (exists(n)) {
        ++n;
    }
    return n;
}

bool AccountBook::requiredFieldsFilled(int accountId, const Account& account)
{
    return accountId == 0 || (!account.username.isEmpty() && !account.domain.isEmpty());
}

int AccountBook::save(int accountId, const Account& account, bool savePassword)
{
    const int n = accountId < 0 ? firstFreeNumber() : accountId;
    Account stored = account;
    stored.rememberCredentials = true;
    if (!savePassword) {
        stored.password.clear();
    }
    ProfileIni::Batch batch(m_settings.ini());
    m_settings.AccountSave(n, stored);
    if (n == 0) {
        m_settings.AccountLoad(0, m_settings.localAccount);
        if (!savePassword) {
            m_settings.localAccount.password = account.password;
        }
        return n;
    }
    m_settings.accountId = n;
    // Read back, so that the loader's bounds apply (a keep-alive of 0 becomes 15).
    m_settings.AccountLoad(n, m_settings.account);
    // The read-back has just replaced the typed password with the stored, empty one, so it is put
    // back for this run.
    if (!savePassword) {
        m_settings.account.password = account.password;
    }
    m_settings.Save();
    return n;
}

AccountBook::Removal AccountBook::remove(int n)
{
    Removal removal;
    if (n < 1) {
        return removal;
    }
    ProfileIni::Batch batch(m_settings.ini());
    int last = n;
    for (int k = n + 1;; ++k) {
        Account moved;
        if (!m_settings.AccountLoad(k, moved)) {
            break;
        }
        moved.rememberCredentials = true; // copied as it stands
        m_settings.AccountSave(k - 1, moved);
        last = k;
    }
    // Deleting 2 of 1 to 4 copies 3 to 2 and 4 to 3, then drops section 4. With nothing behind n,
    // last is still n and its own section goes.
    m_settings.ini().deleteSection(QStringLiteral("Account%1").arg(last));

    if (m_settings.accountId == n) {
        removal.wasActive = true;
        if (!exists(1)) {
            m_settings.accountId = 0;
            m_settings.account = Account();
        } else {
            m_settings.accountId = 1;
            m_settings.AccountLoad(1, m_settings.account);
            removal.registerNext = true;
        }
        // The active account's section has moved down too: with 3 active, deleting 1 makes it 2.
        m_settings.Save();
    } else if (m_settings.accountId > n) {
        --m_settings.accountId;
        m_settings.Save();
    }
    return removal;
}
