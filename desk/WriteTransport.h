#pragma once

#include "server/QueryRequest.h"
#include "server/ServerConnection.h"

#include <QString>

namespace desk {

// The statement requests the write queue makes of one server. Each call blocks and throws like
// ServerConnection (ServerUnreachable: never sent; ServerLoginRefused; ServerTimeout; ServerError).
class WriteTransport {
public:
    virtual ~WriteTransport() = default;
    virtual Json select(const QueryRequest &request) = 0;
    virtual Json insert(const QueryRequest &request) = 0;
    virtual Json update(const QueryRequest &request) = 0;
    // How long a write whose reply never came may still reach the server.
    virtual qint64 lateMs() const = 0;
};

// The window's connection to the server at `base`.
class ConnectionTransport final : public WriteTransport {
public:
    ConnectionTransport(ServerConnection &connection, QString base) : connection_(connection), base_(std::move(base)) {}
    Json select(const QueryRequest &request) override { return connection_.select2(base_, request); }
    Json insert(const QueryRequest &request) override { return connection_.insert2(base_, request); }
    Json update(const QueryRequest &request) override { return connection_.update2(base_, request); }
    qint64 lateMs() const override { return qint64(connection_.limits().stallSeconds) * 1000; }
    const QString &base() const { return base_; }

private:
    ServerConnection &connection_;
    QString base_;
};

} // namespace desk
