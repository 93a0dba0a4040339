#pragma once

#include "store/StoreLock.h"

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace desk {

// One desk process per store: the first start on a store holds its StoreLock and listens on a
// local channel named from the store and the user; a later start on the same store finds the lock
// taken, asks the running desk through that channel to come forward, and ends. Needs a
// QCoreApplication; the channel's requests arrive through its event loop.
class DeskInstance {
public:
    enum class Start {
        First,          // this process holds the store; activate() is called at each later start
        AlreadyRunning, // another desk holds it; it was asked to come forward where it listens
        Unlocked        // no lock could be made (StoreLock::Unavailable): the desk runs without it
    };

    explicit DeskInstance(const QString &storePath);
    ~DeskInstance();
    DeskInstance(const DeskInstance &) = delete;
    DeskInstance &operator=(const DeskInstance &) = delete;

    Start start();
    // Called on the application's thread when a later start on this store asks for the window.
    std::function<void()> activate;

    const StoreLock &lock() const { return *lock_; }
    QString channelName() const { return channel_; }

private:
    QString storePath_;
    QString channel_;
    std::unique_ptr<StoreLock> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace desk
