#pragma once

#include <QString>

class AppSettings;
class CallUserData;
struct CallInfo;
struct ParsedSipAddress;

// Placeholders in configured URLs and command lines, and the help links.

// Fills {server} {extension} {password} {md5_password} {duration} {time} {callid} {direction}
// {callerid} {user} {number} {domain} {name}, in that order; the last five only with a remote party.
QString ExpandCallUrl(const AppSettings& settings,
                      const QString& text,
                      const CallUserData* data,
                      const CallInfo* call,
                      const ParsedSipAddress* remote);

// Fills {time} {version} {label} {server} {domain} {username} {password} {md5_password}, in that
// order; the account's ones are empty while the local account is active.
QString ExpandTemplateUrl(const AppSettings& settings, const QString& text);

// The help pages' start address.
QString helpBaseUrl();
// The help site's page for a topic: the help base address, "#" and the topic.
QString helpTopicUrl(const QString& topic);
void openHelpTopic(const QString& topic);
