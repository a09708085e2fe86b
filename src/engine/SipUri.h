#pragma once

#include <QString>

class AppSettings;
struct Account;
struct StackIds;
struct CallInfo;
struct ParsedSipAddress;
class CallUserData;

// From what the user dials to the SIP URI the stack is given, and the account that places it.

// What turning text into the stack's addresses and accounts reads: the settings, the running
// stack's ids and the command line's password (the engine's own, or a test's). Not owned.
struct AddressContext
{
    const AppSettings& settings;
    const StackIds& ids;
    const QString& commandLinePassword; // "/password:" of the command line, for this run's registration
};

// Splits post-dial digits off: a "," at position p with 0 < p < length - 1 starts them (the comma
// included). True when something was split off.
bool splitPostDial(QString& dialString, QString* postDial);

// Removes . - ( ) / and blanks from a phone number and puts the account's dialing prefix in front
// (dropping one leading "+") when the cleaned number is longer than 3 characters.
QString cleanPhoneNumber(const QString& number, const QString& dialingPrefix);

// The dial string as a URI in angle brackets, without transport parameter. raw skips every rewriting
// step. A number that the active account's dial plan refuses sets *refused and must not be dialled.
QString NumberToSipUri(const AddressContext& context,
                       const QString& dialString,
                       QString* postDial = nullptr,
                       bool raw = false,
                       bool* refused = nullptr);

// Adds "sip:", the local or the active account's domain and the transport parameter as needed.
QString MakeSipUri(const AddressContext& context, const QString& text, bool local, bool withoutTransport);

// ";transport=tcp" or ";transport=tls" for the account (none without one), before any "?".
void AddTransportParam(QString& uri, const Account* account, const StackIds& ids);

// Chooses the stack account for a URI: the local account for IP hosts and "localhost" when the
// active account's domain differs. False when the stack is down or no account exists.
bool PickAccountForUri(const AddressContext& context, const QString& uri, int& accountId, QString* stackUri = nullptr);

// Splits the remote URI; the non-empty parts of the record's asserted identity take precedence.
void ResolveRemoteParty(const QString& remoteUri, const CallUserData* data, ParsedSipAddress& out);
// The same for the remote address of a call-information snapshot.
void ResolveRemotePartyPj(const CallInfo& call, const CallUserData* data, ParsedSipAddress& out);

// The asserted identity of a request from its P-Asserted-Identity (else Remote-Party-Id) value:
// used only when it holds an "@"; cut before its first ";" and trimmed (both outside a quoted
// display name).
QString ReadAssertedIdentity(const QString& pAssertedIdentity, const QString& remotePartyId);

// The status text shown when the dial plan refuses a number.
QString dialPlanRefusedText();
