// What the harnesses share: a private directory per run, writing an input to
// a file, quiet Qt output and the report of a broken promise.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

//! Marks the sanitizer hooks a harness defines (__asan_default_options() and
//! the like): visible, so that a shared sanitizer runtime (gcc's) finds them too.
#define TROVE_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used))

//! A new directory below $TMPDIR (or /tmp), made once per process, without a trailing '/'.
inline QByteArray fuzzSandbox(const char *harness)
{
    static const QByteArray s_sandbox = [harness] {
        QByteArray templ = qgetenv("TMPDIR").isEmpty() ? QByteArrayLiteral("/tmp") : qgetenv("TMPDIR");
        templ += "/fuzz-" + QByteArray(harness) + ".XXXXXX";
        if (!::mkdtemp(templ.data()))
            std::abort();
        return templ;
    }();
    return s_sandbox;
}

//! Writes the input to the file name in the harness's sandbox and returns its
//! path; aborts when it cannot.
inline QString writeFuzzInput(const char *harness, const char *name, const uint8_t *data, size_t size)
{
    QFile file(QFile::decodeName(fuzzSandbox(harness) + '/' + name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    return file.fileName();
}

//! Drops Qt's debug and warning output, which would slow a run to a crawl;
//! a fatal message still ends the run.
inline void quietQtMessages()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(message));
    });
}

//! Reports a broken promise and ends the run, so that libFuzzer keeps the input.
[[noreturn]] inline void fuzzViolation(const char *what, const QString &detail)
{
    std::fprintf(stderr, "violation: %s: %s\n", what, qPrintable(detail));
    std::abort();
}
