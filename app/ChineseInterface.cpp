/*
 * Makes Chinese the default locale, then looks for Qt's own translation in two folders and
 * installs the first that loads. The locale change stays even when no translation is found.
 */
#include "app/ChineseInterface.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <iostream>

namespace desk {

bool useChineseInterface() {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Widgets made from now on take it: the date editors' calendars, the dialogs.
    QLocale::setDefault(chinese);

    // Set only on success: a later call returns at once after a hit, but searches again after a
    // miss.
    static QTranslator *installed = nullptr;
    if (installed)
        return true;
    auto *translator = new QTranslator(QCoreApplication::instance());
    for (const QString &folder :
         {QLibraryInfo::location(QLibraryInfo::TranslationsPath),
          QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"))}) {
        // Tries qtbase_zh_CN.qm first, then shorter names such as qtbase_zh.qm.
        if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            installed = translator;
            return true;
        }
    }
    std::cerr << "Qt's Chinese translation (qtbase_zh_CN.qm) was not found in "
              << QLibraryInfo::location(QLibraryInfo::TranslationsPath).toStdString()
              << "; the toolkit's own buttons and dialogs stay English" << std::endl;
    delete translator;
    return false;
}

} // namespace desk
