#pragma once

#include <QString>
#include <QStringList>

class ProfileIni;

// The keypad's list of recently dialled numbers, newest first, kept in the [Dialed] section.
class DialedHistory
{
public:
    static constexpr int kMaxEntries = 10;

    explicit DialedHistory(ProfileIni& ini);

    // Reads keys "0", "1", ... up to the first absent or empty one.
    void LoadDialedHistory();
    // Replaces the section by the list.
    void SaveDialedHistory();
    // Puts a number at the top (an entry equal to it in any letter case goes) and saves the list.
    void AddDialedHistory(const QString& number);

    const QStringList& entries() const;
    // The entry the number box shows after the last addition (0), or -1.
    int selected() const;

private:
    ProfileIni& m_ini;
    QStringList m_entries;
    int m_selected = -1;
};
