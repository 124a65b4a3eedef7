#pragma once

// Internal to VArchive: not API, never installed.

#include <QCoreApplication>
#include <QString>

#include <memory>

/**
 * Compresses a stream into an xz file in independent blocks of 4 MiB, on as
 * many threads as the machine has cores, so that its readers decode it on
 * several threads too (each block's header gives its sizes, which a
 * multi-threaded decoder needs). liblzma's multi-threaded encoder makes the
 * same bytes whatever the number of threads: an archive written here is the
 * same on any machine. Preset 6, as xz's default, with a dictionary no
 * larger than a block (a larger one only costs the decoder memory); the
 * check is CRC64, as xz's.
 */
class VXzWriter
{
    Q_DECLARE_TR_FUNCTIONS(VArchiveWriter)

public:
    //! Writes to fd, from its current position.
    explicit VXzWriter(int fd);
    ~VXzWriter();
    Q_DISABLE_COPY(VXzWriter)

    //! Compresses size bytes at data; false with errorString() when the
    //! encoder or the file fails.
    bool write(const char *data, size_t size);
    //! Ends the stream and writes what is left of it.
    bool finish();
    QString errorString() const;

private:
    struct State;
    //! Runs the encoder over what it was given, with action, and writes its output.
    bool encode(int action);

    const std::unique_ptr<State> m_state;
};
