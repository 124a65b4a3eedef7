#pragma once

#include <trove/trove_export.h>

#include <QtGlobal>

#include <cstddef>

namespace Trove
{
/**
 * Memory for a secret (a secret key, a password): libsodium places it on pages
 * of its own between guard pages, locks them so that they never reach swap or
 * a core dump, and wipes them when the buffer goes. Secrets are read into such
 * a buffer directly and never pass through a QByteArray or QString, whose
 * copies no one wipes. A SecretKey::PasswordSource writes the password into
 * one.
 */
class TROVE_EXPORT SecureBuffer
{
public:
    /** A buffer of capacity bytes, holding nothing yet; see isValid(). */
    explicit SecureBuffer(size_t capacity);
    /** Wipes and frees the memory. */
    ~SecureBuffer();

    /** False when the memory could not be had; nothing may then be stored. */
    bool isValid() const { return m_data != nullptr; }
    /** The memory, capacity() bytes; null when the buffer is not valid. */
    unsigned char *data() { return m_data; }
    /** The memory, capacity() bytes; null when the buffer is not valid. */
    const unsigned char *data() const { return m_data; }
    /** How many bytes the buffer holds at most. */
    size_t capacity() const { return m_capacity; }
    /** How much of the capacity holds the secret. */
    size_t size() const { return m_size; }
    /** Says how much of the capacity holds the secret, at most capacity(). */
    void setSize(size_t size) { m_size = qMin(size, m_capacity); }
    /** Wipes the secret and sets the size to 0. */
    void clear();

private:
    Q_DISABLE_COPY(SecureBuffer)
    unsigned char *m_data = nullptr;
    size_t m_capacity = 0;
    size_t m_size = 0;
};
} // namespace Trove
