/*
 * Stores a name and an e-mail address exactly as given, without trimming or checking, and compares
 * both case-sensitively.
 */
#include "vaboutperson.h"

VAboutPerson::VAboutPerson(const QString &name, const QString &emailAddress)
    : m_name(name)
    , m_emailAddress(emailAddress)
{
}

QString VAboutPerson::name() const
{
    return m_name;
}

QString VAboutPerson::emailAddress() const
{
    return m_emailAddress;
}

bool VAboutPerson::operator==(const VAboutPerson &other) const
{
    return m_name == other.m_name && m_emailAddress == other.m_emailAddress;
}
