#include "platform/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int refuse(const struct stat& st, QString* reason, int* error) {
    if (error)
        *error = 0;
    if (reason)
        *reason = S_ISDIR(st.st_mode) ? QStringLiteral("it is a directory")
                                      : QStringLiteral("it is not a regular file");
    return -1;
}

} // namespace

int OpenRegularFile(const QString& path, int flags, mode_t mode, QString* reason, int* error) {
    const QByteArray native = QFile::encodeName(path);
    // A name that is there already and no regular file is refused without opening it: opening
    // some devices does something by itself.
    struct stat st {};
    if (::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return refuse(st, reason, error);
    int fd;
    do {
        fd = ::open(native.constData(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int failure = errno;
        // A FIFO put there in between, with no reader, refuses a writer at once.
        if (failure == ENXIO && ::stat(native.constData(), &st) == 0 && !S_ISREG(st.st_mode))
            return refuse(st, reason, error);
        if (error)
            *error = failure;
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(failure));
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return refuse(st, reason, error);
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status != -1)
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}
