#include "server/ErrorReason.h"

#include "server/ServerConnection.h"
#include "store/LocalStore.h"

#include <iostream>

namespace desk {

QString plainReason(const std::exception &error) {
    if (dynamic_cast<const ServerUnreachable *>(&error))
        return QStringLiteral("无法连接服务器");
    if (dynamic_cast<const ServerTimeout *>(&error))
        return QStringLiteral("服务器未及时应答");
    if (dynamic_cast<const ServerLoginRefused *>(&error))
        return QStringLiteral("服务器已不认此次登录");
    if (const auto *reply = dynamic_cast<const ServerReplyError *>(&error)) {
        // 2xx with a body that is no reply is the server's fault too, but not an error it reported.
        if (reply->status() != 0 && (reply->status() < 200 || reply->status() >= 300))
            return QStringLiteral("服务器返回错误：HTTP %1").arg(reply->status());
        return QStringLiteral("服务器的应答无法读取");
    }
    // A connection closed or reset part-way, a reply that never came on an open connection.
    if (dynamic_cast<const ServerError *>(&error))
        return QStringLiteral("与服务器的通信中断");
    if (dynamic_cast<const StoreError *>(&error))
        return QStringLiteral("本机数据文件无法读写");
    // A reply of the wrong shape, found where it is read.
    if (dynamic_cast<const Json::exception *>(&error))
        return QStringLiteral("服务器的应答无法读取");
    return QStringLiteral("出现意外错误");
}

QString shownReason(const char *context, const std::exception &error) {
    std::cerr << context << ": " << error.what() << std::endl;
    return plainReason(error);
}

} // namespace desk
