#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class ChildProcess;
class QUrl;

// Splits a configured command line into arguments: blanks separate, single quotes keep their text
// as it is, double quotes group (a backslash escapes " and \ inside them), and outside quotes a
// backslash escapes the next character. No expansion of any kind. False for an unclosed quote.
bool SplitCommandLine(const QString& commandLine, QStringList& arguments);

// Starts the configured command with the argument (the peer's number) as one further argument of
// its own. Nothing goes through a shell, so whatever the argument holds reaches the program as
// one word. The caller never waits: the child is reaped when it ends. A command line that cannot
// be split shows "Wrong command: "; a program that cannot be started fails silently. The noWait
// flag is kept for the callers; no caller waits either way.
std::shared_ptr<ChildProcess> RunCommandLine(const QString& commandLine, const QString& argument, bool noWait);

// True for the addresses the program opens in the browser: http and https with a host, and mailto.
bool IsBrowserUrl(const QUrl& url);
// Opens an http, https or mailto address with the desktop's handler; anything else is refused.
// Returns whether the address was handed on.
bool OpenInBrowser(const QString& url);
// The window layer's way to open an address (the desktop services); without one, xdg-open runs.
void setUrlOpener(std::function<bool(const QUrl&)> opener);
