/*
 * Holds a short list of numbers in memory and mirrors it to one ini section, under keys counting
 * up from "0". Adding a number reorders the list and then rewrites the whole section.
 */
#include "phonebook/DialedHistory.h"

#include "platform/ini/ProfileIni.h"

namespace {
const QString kSection = QStringLiteral("Dialed");
}

DialedHistory::DialedHistory(ProfileIni& ini)
    : m_ini(ini)
{
}

void DialedHistory::LoadDialedHistory()
{
    m_entries.clear();
    m_selected = -1;
    for (int i = 0;; ++i) {
        const QString value = m_ini.readString(kSection, QString::number(i));
        if (value.isEmpty()) {
            break;
        }
        m_entries.append(value);
    }
}

void DialedHistory::SaveDialedHistory()
{
    ProfileIni::Batch batch(m_ini);
    // Writing alone would leave the higher keys of a longer, older list behind, and loading would
    // read on into them.
    m_ini.deleteSection(kSection);
    for (int i = 0; i < m_entries.size(); ++i) {
        m_ini.writeString(kSection, QString::number(i), m_entries[i]);
    }
}

void DialedHistory::AddDialedHistory(const QString& number)
{
    qsizetype found = -1;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].compare(number, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    // A number already on top keeps its stored spelling, and the selection stays as it was.
    if (found != 0) {
        if (found > 0) {
            m_entries.removeAt(found);
        } else if (m_entries.size() > kMaxEntries - 1) {
            // Only a number new to the list pushes out the oldest one; a repeated number has just
            // freed its own place.
            m_entries.removeLast();
        }
        m_entries.prepend(number);
        m_selected = 0;
    }
    SaveDialedHistory();
}

const QStringList& DialedHistory::entries() const
{
    return m_entries;
}

int DialedHistory::selected() const
{
    return m_selected;
}
