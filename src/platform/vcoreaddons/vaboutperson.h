#pragma once

#include <vcoreaddons/vcoreaddons_export.h>

#include <QString>

/**
 * An author or contributor: a name and an e-mail address, both possibly empty.
 */
class VCOREADDONS_EXPORT VAboutPerson
{
public:
    /**
     * Creates a person record; both fields may be empty, as a metadata file
     * that names an author without an e-mail address (or the other way round)
     * is common.
     */
    explicit VAboutPerson(const QString &name = QString(), const QString &emailAddress = QString());

    /** The person's name, as the metadata writes it. */
    QString name() const;
    /** The person's e-mail address, as the metadata writes it. */
    QString emailAddress() const;

    /** The same name and the same e-mail address. */
    bool operator==(const VAboutPerson &other) const;
    /** Another name or another e-mail address. */
    bool operator!=(const VAboutPerson &other) const { return !(*this == other); }

private:
    QString m_name;
    QString m_emailAddress;
};
