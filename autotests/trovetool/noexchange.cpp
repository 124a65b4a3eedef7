// Preloaded into trovetool by tst_durability, so that it runs as it does on a
// file system that refuses to exchange two directories (NFS, say): every
// renameat2() with RENAME_EXCHANGE fails with EINVAL, as such a file system
// answers; every other call goes to the C library.
#include <cerrno>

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
    return next(oldDirFd, oldPath, newDirFd, newPath, flags);
}
