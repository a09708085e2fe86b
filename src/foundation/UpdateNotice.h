#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The update server's answer, judged: three parts, line by line (the download address, the
// offered version, release notes), each line ending with a line feed (CR LF reads as well).
struct UpdateNotice
{
    enum class Result
    {
        Newer, // offered: the version is newer and the address trusted
        NotNewer, // the server answered and has nothing newer
        Failed, // no answer, a wrong status, or a notice that cannot be read or trusted
    };

    // The most of the release notes that is shown.
    static constexpr qsizetype MaxNotesLength = 4096;

    Result result = Result::Failed;
    QString url;
    QString version;
    QString notes;
    QString problem; // why it failed, for the log

    // status 0 means no answer. programVersion and the offered version are dotted decimals of at
    // most four parts, each 0 to 255.
    static UpdateNotice
    read(int status, const QByteArray& body, const QString& programVersion, const QString& trustedDomain);
    // The version as a 32-bit number, the first part the most significant; missing parts count 0.
    // Parts are decimal ("010" is ten); nothing for more than four parts or any other form.
    static std::optional<quint32> versionNumber(const QString& version);
    // An https address whose host lies under the domain ("www.example.com" under "example.com").
    static bool trustedDownload(const QString& url, const QString& trustedDomain);
};
