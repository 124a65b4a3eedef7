// Preloaded into trovetool by tst_durability, so that it runs as it does on a
// file system that refuses to exchange two directories (NFS, say): every
// renameat2() with RENAME_EXCHANGE fails with EINVAL, as such a file system
// answers. With NOEXCHANGE_REFUSE_RENAME_TO set to a path, every renameat2()
// onto that path fails with EIO, as a failing disk may answer. Every other
// call goes to the C library.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>
#include <linux/fs.h>

extern "C" int renameat2(int oldDirFd, const char *oldPath, int newDirFd, const char *newPath, unsigned int flags)
{
    using RenameAt2 = int (*)(int, const char *, int, const char *, unsigned int);
    static const auto next = reinterpret_cast<RenameAt2>(::dlsym(RTLD_NEXT, "renameat2"));
    if ((flags & RENAME_EXCHANGE) != 0) {
        errno = EINVAL;
        return -1;
    }
    static const char *const refused = std::getenv("NOEXCHANGE_REFUSE_RENAME_TO");
    if (refused && std::strcmp(newPath, refused) == 0) {
        errno = EIO;
        return -1;
    }
    return next(oldDirFd, oldPath, newDirFd, newPath, flags);
}
