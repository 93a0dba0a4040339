#include "app/DeskInstance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <iostream>

namespace desk {

namespace {

const QByteArray ActivateRequest = QByteArrayLiteral("activate\n");

} // namespace

DeskInstance::DeskInstance(const QString &storePath)
    : storePath_(storePath), channel_(QStringLiteral("lendingdesk-") + StoreLock::storeKey(storePath)) {}

DeskInstance::~DeskInstance() = default;

DeskInstance::Start DeskInstance::start() {
    lock_ = std::make_unique<StoreLock>(storePath_);
    switch (lock_->state()) {
    case StoreLock::State::Taken: {
        // The running desk may still be building its window and not listen yet; then it simply
        // does not come forward.
        QLocalSocket socket;
        socket.connectToServer(channel_);
        if (socket.waitForConnected(1000)) {
            socket.write(ActivateRequest);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        return Start::AlreadyRunning;
    }
    case StoreLock::State::Unavailable:
        return Start::Unlocked;
    case StoreLock::State::Held:
        break;
    }
    server_ = std::make_unique<QLocalServer>();
    // Only this user's processes may ask; and the lock proves that a channel of this name left
    // by a desk that died is nobody's, so it is removed before listening.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(channel_);
    if (!server_->listen(channel_)) {
        // The desk still runs alone on its store; a later start just cannot bring it forward.
        std::cerr << "lendingdesk: cannot listen on " << channel_.toStdString() << ": "
                  << server_->errorString().toStdString() << std::endl;
        return Start::First;
    }
    QLocalServer *server = server_.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [this, server] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            auto read = [this, socket] {
                // One short request; anything else on the channel is ignored.
                if (socket->bytesAvailable() < ActivateRequest.size())
                    return;
                const bool asked = socket->read(ActivateRequest.size()) == ActivateRequest;
                socket->disconnectFromServer();
                if (asked && activate)
                    activate();
            };
            QObject::connect(socket, &QLocalSocket::readyRead, socket, read);
            read();
        }
    });
    return Start::First;
}

} // namespace desk
