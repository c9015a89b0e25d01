// Profile.rec in a native build: the same promises over POSIX calls.
#include "ProfileFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pwk {

namespace {

// Turns errno values into Windows error codes, so callers see the same kind of result in either
// build.
DWORD Error(int e)
{
    switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_WRITE_FAULT;
    }
}

}  // namespace

DWORD ReadTextFile(const std::string& path, std::string& text)
{
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : Error(errno);
    char chunk[4096];
    DWORD error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            // A signal interrupted the call before any data came, so the read is simply repeated.
            if (errno == EINTR)
                continue;
            error = Error(errno);
            break;
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    // A read that fails halfway must not pass for a shorter file, so the part already collected is
    // dropped.
    if (error)
        text.clear();
    return error;
}

DWORD ReplaceTextFile(const std::string& path, const std::string& text)
{
    // The temporary file lies in the same folder, since rename cannot cross file systems; the
    // process id keeps two programs from sharing one.
    const std::string temp = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return Error(errno);
    DWORD error = 0;
    // write may take only part of the data, so done moves on by what was accepted. An interrupted
    // call leaves it unchanged and goes round again.
    for (size_t done = 0; done < text.size() && !error;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            error = Error(errno);
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    // The data is forced to disk before the rename; otherwise a crash could leave the new name on
    // an incomplete file.
    if (!error && ::fsync(fd) != 0)
        error = Error(errno);
    if (::close(fd) != 0 && !error)
        error = Error(errno);
    if (!error && std::rename(temp.c_str(), path.c_str()) != 0)
        error = Error(errno);
    if (error)
        ::unlink(temp.c_str());
    return error;
}

}  // namespace pwk
