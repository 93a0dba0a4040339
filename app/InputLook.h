#pragma once

class QWidget;

namespace desk {

// Gives every line edit (also those inside spin boxes and date editors) and every radio button
// of the window the common look, replacing the form's own sheets.
void set_lineedit_focus_style(QWidget *window);

} // namespace desk
