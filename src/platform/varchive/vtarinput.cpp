/*
 * Feeds libarchive block by block: the callback set by openReader() pulls from nextBlock(), shows
 * the data to the tap and remembers the last two blocks with their keepers. keeperOf() looks there
 * for the owner of a range. finish() reads whatever libarchive left.
 */
#include "private/vtarinput_p.h"

#include "private/vtarheadertap_p.h"

#include <archive.h>

#include <algorithm>
#include <cerrno>

namespace
{
// A tar header and a small metadata file fit in the first block.
constexpr size_t FirstBlockRoom = 16 * 1024;
} // namespace

VTarInput::VTarInput()
    : m_room(FirstBlockRoom)
{
}

VTarInput::~VTarInput() = default;

bool VTarInput::openReader(archive *reader, VTarHeaderTap *tap)
{
    m_tap = tap;
    const auto read = [](archive *a, void *client, const void **buffer) -> la_ssize_t {
        auto *input = static_cast<VTarInput *>(client);
        const char *block = nullptr;
        const qint64 size = input->nextBlock(&block);
        *buffer = block;
        if (size < 0) {
            archive_set_error(a, EILSEQ, "%s", input->errorString().toUtf8().constData());
        } else if (size > 0) {
            if (input->m_tap)
                input->m_tap->feed(block, size_t(size));
            // Data from two blocks back loses its keeper here.
            input->m_lent[1] = std::move(input->m_lent[0]);
            input->m_lent[0] = { block, size_t(size), input->blockKeeper() };
        }
        return la_ssize_t(size);
    };
    // The reader holds this pointer, so the input must outlive its reads.
    return archive_read_open(reader, this, nullptr, read, nullptr) == ARCHIVE_OK;
}

bool VTarInput::finish()
{
    const char *block = nullptr;
    qint64 size = 0;
    // These blocks bypass the tap and m_lent.
    while ((size = nextBlock(&block)) > 0) { }
    return size == 0;
}

std::shared_ptr<const void> VTarInput::keeperOf(const char *data, size_t size) const
{
    for (const Lent &lent : m_lent) {
        // Checking size first keeps the subtraction from wrapping: of 100 bytes lent, 40 fit at
        // offset 60, not 61.
        if (lent.keeper && data >= lent.data && size <= lent.size && size_t(data - lent.data) <= lent.size - size)
            return lent.keeper;
    }
    return nullptr;
}

std::shared_ptr<const void> VTarInput::blockKeeper() const
{
    return nullptr;
}

size_t VTarInput::nextBlockRoom(size_t capacity)
{
    const size_t room = std::min(m_room, capacity);
    // With 64 KiB capacity, calls give 16, 32, 64, then 64 KiB.
    m_room = std::min(m_room * 2, capacity);
    return room;
}

qint64 VTarInput::fail(const QString &message)
{
    m_errorString = message;
    return -1;
}
