#pragma once

namespace desk {

// The toolkit's own texts in Chinese, as the form's are: the buttons of message boxes ("是", "否",
// "确定"), the file and print dialogs, the calendar's day and month names, and dates in Chinese
// order. Loads Qt's Simplified Chinese translation from Qt's translations folder (Debian's
// qttranslations5-l10n), else from "translations" beside the program, and makes zh_CN the default
// locale. The form's texts have no Chinese translation of their own, so they show as written.
// Call once the application object exists. False (and a line on standard error) when Qt's
// translation is not found: its boxes then stay English, the desk works the same.
bool useChineseInterface();

} // namespace desk
