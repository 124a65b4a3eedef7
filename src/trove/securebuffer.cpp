/*
 * Allocates, wipes and frees the memory of a secret through libsodium, which is initialized before
 * the first allocation.
 */
#include "securebuffer.h"

#include "private/minisign_p.h"

#include <sodium.h>

namespace Trove
{
SecureBuffer::SecureBuffer(size_t capacity)
{
    if (!Minisign::initializeSodium())
        return;
    m_data = static_cast<unsigned char *>(sodium_malloc(capacity));
    if (m_data)
        m_capacity = capacity;
}

SecureBuffer::~SecureBuffer()
{
    // sodium_free() wipes before it frees.
    sodium_free(m_data);
}

void SecureBuffer::clear()
{
    // Wipes the whole capacity, not just m_size bytes, since data() lets a caller write before
    // setSize() is called.
    if (m_data)
        sodium_memzero(m_data, m_capacity);
    m_size = 0;
}
} // namespace Trove
