#include "store/StoreLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace desk {

QString StoreLock::resolvedPath(const QString &storePath) {
    const QFileInfo file(storePath);
    const QString canonical = file.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return (folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') + file.fileName();
}

QString StoreLock::storeKey(const QString &storePath) {
#ifdef _WIN32
    const QString user = qEnvironmentVariable("USERDOMAIN") + QLatin1Char('\\') + qEnvironmentVariable("USERNAME");
    // Windows paths compare without regard to case.
    const QString path = resolvedPath(storePath).toLower();
#else
    const QString user = QString::number(::getuid());
    const QString path = resolvedPath(storePath);
#endif
    const QByteArray hash =
        QCryptographicHash::hash((user + QLatin1Char('\n') + path).toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(hash.toHex().left(24));
}

StoreLock::StoreLock(const QString &storePath) {
    const QString store = resolvedPath(storePath);
    // The desk makes the store's folder at its first start anyway; the lock needs it first.
    QDir().mkpath(QFileInfo(store).absolutePath());
    // Beside the store; in a read-only folder, the user's own runtime folder (private to the user,
    // emptied at logout).
    QStringList places{store + QStringLiteral(".lock")};
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        places << runtime + QStringLiteral("/lendingdesk-") + storeKey(storePath) + QStringLiteral(".lock");
    QStringList problems;
    for (const QString &place : places) {
        switch (tryLock(place)) {
        case Try::Locked:
            state_ = State::Held;
            return;
        case Try::Busy:
            state_ = State::Taken;
            return;
        case Try::NoFile:
            problems << problem_;
            break;
        }
    }
    state_ = State::Unavailable;
    problem_ = problems.join(QStringLiteral("; "));
}

#ifndef _WIN32

StoreLock::Try StoreLock::tryLock(const QString &path) {
    lockPath_ = path;
    const QByteArray name = QFile::encodeName(path);
    // Close-on-exec: a program the desk starts (and that might outlive it) must not hold the lock.
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EROFS || errno == EACCES))
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC); // flock needs no write access
    if (fd < 0) {
        problem_ = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return Try::NoFile;
    }
    // flock belongs to the open file, not to the process: a second open in this process is refused
    // too, and the kernel drops it when the last descriptor closes, however the process ends.
    int result = 0;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result == 0) {
        fd_ = fd;
        return Try::Locked;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return Try::Busy;
    problem_ = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    return Try::NoFile;
}

StoreLock::~StoreLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

#else

StoreLock::Try StoreLock::tryLock(const QString &path) {
    lockPath_ = path;
    // Not inherited by programs the desk starts; shared so that a later start can open it to try.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                              GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        file = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem_ = QStringLiteral("%1: error %2").arg(path).arg(GetLastError());
        return Try::NoFile;
    }
    // The system releases the range when the process ends, however it ends.
    OVERLAPPED at{};
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        handle_ = file;
        return Try::Locked;
    }
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION)
        return Try::Busy;
    problem_ = QStringLiteral("%1: error %2").arg(path).arg(error);
    return Try::NoFile;
}

StoreLock::~StoreLock() {
    if (handle_)
        CloseHandle(static_cast<HANDLE>(handle_));
}

#endif

} // namespace desk
