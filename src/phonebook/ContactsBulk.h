#pragma once

#include "phonebook/Contacts.h"
#include "phonebook/RowListener.h"

// Changes to many rows at once: the view hears of one reset when the outermost one ends.
class Contacts::Bulk
{
public:
    explicit Bulk(Contacts& contacts)
        : m_contacts(contacts)
    {
        if (m_contacts.m_bulk++ == 0 && m_contacts.m_listener) {
            m_contacts.m_listener->beginResetRows();
        }
    }
    ~Bulk()
    {
        if (--m_contacts.m_bulk == 0 && m_contacts.m_listener) {
            m_contacts.m_listener->endResetRows();
        }
    }
    Bulk(const Bulk&) = delete;
    Bulk& operator=(const Bulk&) = delete;

private:
    Contacts& m_contacts;
};
