#include "password.h"

#include <trove/securebuffer.h>

#include <vi18n/vlocalizedstring.h>

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace Trove::Password
{
namespace
{
// The signals that would end the process while the terminal does not echo,
// leaving the user's shell blind.
const int interrupts[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT };
volatile sig_atomic_t s_caught = 0;

void catchInterrupt(int signal)
{
    s_caught = signal;
}

enum class LineEnd { Newline, EndOfFile, TooLong, Failed };

// Reads one line from fd into password, byte by byte so that nothing past the
// line is consumed; errno holds the reason of Failed. A read that a signal
// interrupts goes on, unless that signal was one of the interrupts.
LineEnd readLine(int fd, SecureBuffer &password)
{
    size_t size = 0;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR && s_caught == 0)
            continue;
        if (got < 0)
            return LineEnd::Failed;
        if (got == 0 || byte == '\n') {
            if (size > 0 && password.data()[size - 1] == '\r')
                --size;
            password.setSize(size);
            return got == 0 ? LineEnd::EndOfFile : LineEnd::Newline;
        }
        // One byte is kept free, as minisign keeps one for its terminating NUL.
        if (size + 1 >= password.capacity()) {
            password.clear();
            return LineEnd::TooLong;
        }
        password.data()[size++] = byte;
    }
}

QString tooLong(const SecureBuffer &password)
{
    return i18nd(TROVE_TRANSLATION_DOMAIN, "the password is longer than %1 bytes", int(password.capacity() - 1));
}
} // namespace

bool fromTerminal(const QString &keyFile, SecureBuffer &password, QString *error)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    termios original;
    if (tty < 0 || ::tcgetattr(tty, &original) != 0) {
        if (tty >= 0)
            ::close(tty);
        *error = i18nd(TROVE_TRANSLATION_DOMAIN,
            "it is protected by a password, and there is no terminal to ask for it on; give it with --password-file");
        return false;
    }

    struct sigaction caught;
    std::memset(&caught, 0, sizeof caught);
    caught.sa_handler = catchInterrupt;
    sigemptyset(&caught.sa_mask);
    // Without SA_RESTART, so that the read returns at once.
    caught.sa_flags = 0;
    struct sigaction previous[std::size(interrupts)];
    s_caught = 0;
    for (size_t i = 0; i < std::size(interrupts); ++i)
        ::sigaction(interrupts[i], &caught, &previous[i]);

    termios silent = original;
    silent.c_lflag &= ~tcflag_t(ECHO);
    silent.c_lflag |= ICANON;
    ::tcsetattr(tty, TCSAFLUSH, &silent);
    const QByteArray prompt = i18nd(TROVE_TRANSLATION_DOMAIN, "Password for %1: ", keyFile).toLocal8Bit();
    if (::write(tty, prompt.constData(), size_t(prompt.size())) < 0) {
        // Nothing to do: the read says what the terminal can do.
    }
    const LineEnd end = readLine(tty, password);
    const int readError = errno;
    ::tcsetattr(tty, TCSAFLUSH, &original);
    if (::write(tty, "\n", 1) < 0) {
        // The line ends anyway when the program writes its next one.
    }
    ::close(tty);
    for (size_t i = 0; i < std::size(interrupts); ++i)
        ::sigaction(interrupts[i], &previous[i], nullptr);

    if (s_caught != 0) {
        password.clear();
        ::raise(s_caught);
        *error = i18nd(TROVE_TRANSLATION_DOMAIN, "the password was not given");
        return false;
    }
    switch (end) {
    case LineEnd::Newline:
        return true;
    case LineEnd::TooLong:
        *error = tooLong(password);
        return false;
    case LineEnd::EndOfFile:
        *error = i18nd(TROVE_TRANSLATION_DOMAIN, "the password was not given");
        return false;
    case LineEnd::Failed:
        break;
    }
    *error = qt_error_string(readError);
    return false;
}

bool fromFile(const QString &file, SecureBuffer &password, QString *error)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error
            = i18nd(TROVE_TRANSLATION_DOMAIN, "Could not read the password file %1: %2", file, qt_error_string(errno));
        return false;
    }
    s_caught = 0;
    const LineEnd end = readLine(fd, password);
    const int readError = errno;
    ::close(fd);
    if (end == LineEnd::TooLong) {
        *error = i18nd(TROVE_TRANSLATION_DOMAIN, "Could not read the password file %1: %2", file, tooLong(password));
        return false;
    }
    if (end == LineEnd::Failed) {
        *error = i18nd(
            TROVE_TRANSLATION_DOMAIN, "Could not read the password file %1: %2", file, qt_error_string(readError));
        return false;
    }
    return true;
}
} // namespace Trove::Password
