#pragma once

#include <QString>

// The provisioning login of one run: the URL, what the user typed, the server's answer and the
// values taken from it, and three texts kept up to date for the customer-relations pop-ups.
class ProvisioningData
{
public:
    ProvisioningData();

    // One exchange with the template in url; true when server, extension and password were found.
    bool Login(const QString& user, const QString& password);
    // The key's value in response; mode 1 text lines, 2 JSON; any other mode gives an empty text.
    QString GetField(const QString& key, int mode) const;

    QString url;
    QString response;
    QString server;
    QString extension;
    QString password;
    QString displayName;
    QString loginUser;
    QString loginPassword;
    QString crmUrl;
    QString crmMode;
    QString popMode;
    QString uniqueId;
    QString ringingRemote;
    QString queueManagementCode;
    QString queueCode;
    QString dialRule;
    QString addressBookId;
    QString addressBookUrl;
    // Without a login nobody restricts the address book: add, import and export stay offered.
    bool personalBook = true;
};
