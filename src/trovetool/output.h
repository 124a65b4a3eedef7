#pragma once

#include <QString>

class QTextStream;

// The output channels of trovetool, shared by all its commands.
namespace Trove::Output
{
//! Standard output and standard error as text streams that live until the
//! process ends, so that text written without a flush still reaches them.
QTextStream &standardOutput();
QTextStream &standardError();

//! One line on standard output or standard error, flushed.
void line(const QString &text);
void errorLine(const QString &text);

//! Text on standard error without a line feed or a flush.
void rawError(const QString &text);

//! One line of a type table: written to the process's standard output in the
//! local 8-bit encoding, past the text stream, and flushed.
void tableLine(const QString &text);
} // namespace Trove::Output
