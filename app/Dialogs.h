#pragma once

#include <QString>

#include <functional>

class QPrinter;

class QWidget;

namespace desk {

// Modal boxes and the save dialog. The window asks through this seam so tests can answer.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void critical(QWidget *parent, const QString &title, const QString &text) = 0;
    // Yes and No, default No. True for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void about(QWidget *parent, const QString &title, const QString &text) = 0;
    // The chosen file name, or empty when cancelled.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &proposed,
                                 const QString &filter) = 0;
    // The print dialog for `printer` (a printer, or a PDF file); true when the operator chose to print.
    virtual bool choosePrinter(QWidget *parent, QPrinter &printer) = 0;
    // The print preview of what `paint` draws on `printer`; the operator may print from it.
    virtual void preview(QWidget *parent, QPrinter &printer, const std::function<void(QPrinter *)> &paint) = 0;
};

// QMessageBox and QFileDialog.
class WidgetDialogs : public Dialogs {
public:
    void critical(QWidget *parent, const QString &title, const QString &text) override;
    bool question(QWidget *parent, const QString &title, const QString &text) override;
    void about(QWidget *parent, const QString &title, const QString &text) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &proposed,
                         const QString &filter) override;
    bool choosePrinter(QWidget *parent, QPrinter &printer) override;
    void preview(QWidget *parent, QPrinter &printer, const std::function<void(QPrinter *)> &paint) override;
};

} // namespace desk
