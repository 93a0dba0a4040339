#pragma once

#include <QString>

namespace desk {

// A lock on one local store, held by the kernel for as long as the process that took it lives:
// a crash, a SIGKILL or a power cut leaves nothing behind that could keep the next desk from
// starting (unlike a PID file). Two desk processes on one store would both upload the journal's
// waiting entries, so only one may run.
//
// The lock is a file beside the store ("<store>.lock"), locked with flock on Linux and LockFileEx
// on Windows. Where no lock file can be made there (a store on a read-only folder), the lock file
// goes to the user's runtime folder, named from a hash of the store's path, so the same user still
// cannot run two desks on that store; where even that fails the lock is Unavailable and the caller
// runs without it: a desk that could run before never refuses to start for want of a lock.
class StoreLock {
public:
    enum class State {
        Held,       // this object holds the lock
        Taken,      // another process (or another StoreLock in this one) holds it
        Unavailable // no lock file could be made; problem() says why
    };

    // Tries once, without waiting.
    explicit StoreLock(const QString &storePath);
    ~StoreLock();
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    State state() const { return state_; }
    // The lock file tried last (beside the store, or in the runtime folder).
    QString lockPath() const { return lockPath_; }
    QString problem() const { return problem_; }

    // The store's absolute path with links resolved (its folder's, while the file does not exist
    // yet), so that every spelling of one store names one lock.
    static QString resolvedPath(const QString &storePath);
    // A short hash of the user and the resolved store path: names the lock's fallback file and the
    // channel a later start uses to bring the running desk forward.
    static QString storeKey(const QString &storePath);

private:
    enum class Try { Locked, Busy, NoFile };
    Try tryLock(const QString &path);

    State state_ = State::Unavailable;
    QString lockPath_;
    QString problem_;
#ifdef _WIN32
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace desk
