/*
 * Brings up one reader connection in the constructor, where each step needs the one before: load
 * the engine, open the device, link it. Only a successful link sets device_opened, which callers
 * test instead of catching exceptions. Outcomes gather in strs because no slot can be connected
 * during construction; initialize() sends them afterwards in one piece.
 */
#include "fingerprint/LRUFinger.h"

#include "fingerprint/USBPermissionManager.h"

#include <QSysInfo>
#include <QThread>

#include <iostream>
#include <utility>

namespace desk {

QString LRUFinger::currentPlatform() {
    return QSysInfo::kernelType().toLower();
}

LRUFinger::LRUFinger(UsbPermissionFactory usbPermissions, QString platformName)
    : platform(std::move(platformName)), usbPermissions_(std::move(usbPermissions)) {
    try {
        // Any name other than "linux" takes the Windows library.
        if (platform == QLatin1String("linux"))
            initialize_fingerprint_device();
        else
            fp_dll = std::make_unique<FingerprintEngine>(QString::fromLatin1(fpengine::WindowsLibrary));

        // The Linux road keeps its load error instead of throwing; raising it here sends both
        // platforms through the same catch below.
        if (!fp_dll)
            throw EngineError(loadError_.toStdString());
        // A training room's simulated reader would otherwise look exactly like a real one, and
        // hide that the school's engine library is missing.
        if (fp_dll->simulated())
            note(QStringLiteral("模拟指纹仪:仅供培训演示，不是真实的指纹设备"));
        if (fp_dll->OpenDevice(0, 0, 0) == 1) {
            note(QStringLiteral("指纹设备打开成功"));
            if (fp_dll->LinkDevice(0) == 1) {
                note(QStringLiteral("指纹链接成功"));
                device_opened = true;
            } else {
                device_opened = false;
                note(QStringLiteral("指纹链接失败"));
            }
        } else {
            device_opened = false;
            note(QStringLiteral("指纹设备打开失败"));
        }
    } catch (const std::exception &error) {
        device_opened = false;
        note(QStringLiteral("初始化指纹设备失败:") + QString::fromStdString(error.what()));
    }
}

LRUFinger::~LRUFinger() = default;

void LRUFinger::initialize_fingerprint_device() {
    loadError_ = QStringLiteral("the fingerprint engine library is not loaded");
    try {
        if (usbPermissions_) {
            const std::unique_ptr<USBPermissionManager> permissions = usbPermissions_();
            // A refused set-up is only logged and loading still goes ahead, but an exception from
            // it skips loading and leaves the default loadError_ text.
            if (!permissions->auto_setup_permissions())
                std::cout << "⚠️  USB权限设置失败，可能需要手动设置" << std::endl;
        }
        try {
            fp_dll = std::make_unique<FingerprintEngine>(QString::fromLatin1(fpengine::LinuxLibrary));
        } catch (const EngineError &error) {
            loadError_ = QString::fromStdString(error.what());
            std::cout << "❌ 设备初始化失败:" << error.what() << std::endl;
        }
    } catch (const std::exception &error) {
        note(QStringLiteral("linux-USB错误:") + QString::fromStdString(error.what()));
    }
}

void LRUFinger::initialize() {
    // Blocks the calling thread, so the window does not repaint during this half second.
    QThread::msleep(500);
    emit fingerStr(strs);
}

void LRUFinger::note(const QString &line) {
    strs += line + QLatin1Char('\n');
}

} // namespace desk
