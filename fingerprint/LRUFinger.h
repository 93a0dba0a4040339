#pragma once

#include "fingerprint/FingerprintEngine.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace desk {

class USBPermissionManager;
// Makes the Linux USB permission set-up for one connection; empty: no set-up at all.
using UsbPermissionFactory = std::function<std::unique_ptr<USBPermissionManager>()>;

// One connection to the fingerprint reader. Construction prepares USB access (Linux), loads the
// engine library of the platform, opens and links the reader and notes each outcome as a line of
// `strs`; it never fails outward. initialize() hands the lines to the window through fingerStr.
class LRUFinger : public QObject {
    Q_OBJECT

public:
    explicit LRUFinger(UsbPermissionFactory usbPermissions, QString platformName = currentPlatform());
    ~LRUFinger() override;

    // Lower-case name of the operating system; "linux" takes the Linux road.
    static QString currentPlatform();

    // Waits 0.5 s, then emits fingerStr with the status text.
    void initialize();
    // Linux: USB permissions, then the engine library.
    void initialize_fingerprint_device();

    QString platform;
    std::unique_ptr<FingerprintEngine> fp_dll; // absent until loaded
    bool device_opened = false;
    QString strs;

signals:
    void fingerStr(const QString &text);

private:
    void note(const QString &line);

    UsbPermissionFactory usbPermissions_;
    QString loadError_; // why no library is loaded
};

} // namespace desk
