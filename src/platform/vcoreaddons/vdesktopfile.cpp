/*
 * Turns the bytes of a key file into groups of raw values and decodes a value only when its reader
 * asks. read() hands the whole file to parse(), which replaces the groups of an earlier call.
 * Lists are split before their parts are decoded, because afterwards an escaped semicolon would
 * look like a separator.
 */
#include "vdesktopfile_p.h"

#include <QFile>
#include <QTextStream>

#include <qtcompat_p.h>

namespace
{

// Decodes the escapes of one value; a list part also turns \; into ';'.
QString unescape(QStringView rawValue, bool inList)
{
    QString value;
    value.reserve(rawValue.size());
    for (int i = 0; i < rawValue.size(); ++i) {
        const QChar c = rawValue.at(i);
        // A backslash at the very end has nothing to escape and is kept.
        if (c != QLatin1Char('\\') || i + 1 == rawValue.size()) {
            value.append(c);
            continue;
        }
        const QChar next = rawValue.at(++i);
        switch (next.unicode()) {
        case 's':
            value.append(QLatin1Char(' '));
            break;
        case 'n':
            value.append(QLatin1Char('\n'));
            break;
        case 't':
            value.append(QLatin1Char('\t'));
            break;
        case 'r':
            value.append(QLatin1Char('\r'));
            break;
        case '\\':
            value.append(QLatin1Char('\\'));
            break;
        case ';':
            // In a list part a\;b becomes a;b; in a plain string it stays a\;b.
            if (!inList) {
                value.append(QLatin1Char('\\'));
            }
            value.append(next);
            break;
        default:
            value.append(QLatin1Char('\\'));
            value.append(next);
            break;
        }
    }
    return value;
}

} // namespace

bool VDesktopFile::read(const QString &file)
{
    QFile input(file);
    // A failed open returns before parse(), so groups read earlier stay in place.
    if (!input.open(QIODevice::ReadOnly)) {
        return false;
    }
    parse(input.readAll());
    return true;
}

void VDesktopFile::parse(const QByteArray &data)
{
    m_groups.clear();
    QTextStream stream(data);
    QtCompat::setUtf8(&stream);
    // Lines before the first group header belong to no group and are ignored.
    Group *current = nullptr;
    QString line;
    while (stream.readLineInto(&line)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (trimmed.startsWith(QLatin1Char('[')) && trimmed.endsWith(QLatin1Char(']'))) {
            // A repeated header yields the existing group, so its entries merge and a later key
            // replaces an equal earlier one. Inserting further groups does not move this one.
            current = &m_groups[trimmed.mid(1, trimmed.size() - 2)];
            continue;
        }
        // The first '=' separates, so a value may contain more of them. The index is -1 without
        // one and 0 for an empty key; both lines are skipped.
        const int equals = trimmed.indexOf(QLatin1Char('='));
        if (!current || equals <= 0) {
            continue;
        }
        // A value keeps its trailing spaces only through \s, as in any key file.
        current->insert(trimmed.left(equals).trimmed(), trimmed.mid(equals + 1).trimmed());
    }
}

QString VDesktopFile::unescapeString(const QString &rawValue)
{
    return unescape(rawValue, false);
}

QStringList VDesktopFile::unescapeList(const QString &rawValue)
{
    QStringList list;
    const auto appendPart = [&list, &rawValue](int start, int end) {
        const QString part = unescape(QStringView(rawValue).mid(start, end - start), true);
        if (!part.isEmpty()) {
            list.append(part);
        }
    };
    int partStart = 0;
    for (int i = 0; i < rawValue.size(); ++i) {
        if (rawValue.at(i) == QLatin1Char('\\')) {
            ++i; // the escaped character, ';' included, belongs to the part
        } else if (rawValue.at(i) == QLatin1Char(';')) {
            appendPart(partStart, i);
            partStart = i + 1;
        }
    }
    // The text after the last separator is a part too: "a;b;" leaves an empty one here, which
    // appendPart() drops, giving a and b.
    appendPart(partStart, rawValue.size());
    return list;
}
