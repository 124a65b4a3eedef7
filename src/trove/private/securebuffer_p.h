// Internal to libtrove and trovetool: not API, never installed.
#pragma once

#include <trove/trove_export.h>

#include <QtGlobal>

#include <cstddef>

namespace Trove
{
/**
 * Memory for a secret (a secret key, a password): libsodium places it on
 * pages of its own between guard pages, locks them so that they never reach
 * swap or a core dump, and wipes them when the buffer goes. Secrets are read
 * into such a buffer directly and never pass through a QByteArray or QString,
 * whose copies no one wipes.
 */
class TROVE_EXPORT SecureBuffer
{
public:
    explicit SecureBuffer(size_t capacity);
    ~SecureBuffer();

    //! False when the memory could not be had; nothing may then be stored.
    bool isValid() const { return m_data != nullptr; }
    unsigned char *data() { return m_data; }
    const unsigned char *data() const { return m_data; }
    size_t capacity() const { return m_capacity; }
    //! How much of the capacity holds the secret.
    size_t size() const { return m_size; }
    void setSize(size_t size) { m_size = qMin(size, m_capacity); }
    //! Wipes the secret and sets the size to 0.
    void clear();

private:
    Q_DISABLE_COPY(SecureBuffer)
    unsigned char *m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
};
} // namespace Trove
