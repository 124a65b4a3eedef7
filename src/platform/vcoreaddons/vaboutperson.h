#pragma once

#include <vcoreaddons/vcoreaddons_export.h>

#include <QString>

/**
 * An author or contributor: a name and an e-mail address, both possibly empty.
 */
class VCOREADDONS_EXPORT VAboutPerson
{
public:
    explicit VAboutPerson(const QString &name = QString(), const QString &emailAddress = QString());

    QString name() const;
    QString emailAddress() const;

    bool operator==(const VAboutPerson &other) const;
    bool operator!=(const VAboutPerson &other) const { return !(*this == other); }

private:
    QString m_name;
    QString m_emailAddress;
};
