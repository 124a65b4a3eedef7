#pragma once

// Internal to VCoreAddons: not API, never installed.

#include <QMap>
#include <QString>
#include <QStringList>

/**
 * The groups of a desktop-style key file, with their values still escaped:
 * whether a value is a string or a list is known only to its reader.
 */
class VDesktopFile
{
public:
    using Group = QMap<QString, QString>;

    //! Reads file (a Qt resource path works too); false when it cannot be read.
    bool read(const QString &file);
    //! Reads the groups of data, the bytes of a desktop file.
    void parse(const QByteArray &data);

    QStringList groupNames() const { return m_groups.keys(); }
    bool hasGroup(const QString &name) const { return m_groups.contains(name); }
    Group group(const QString &name) const { return m_groups.value(name); }

    //! Decodes \s \n \t \r and \\; other escapes stay as they are.
    static QString unescapeString(const QString &rawValue);
    //! Splits at every ';' not escaped as \; and decodes the parts; empty parts are dropped.
    static QStringList unescapeList(const QString &rawValue);

private:
    QMap<QString, Group> m_groups;
};
