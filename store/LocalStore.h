#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace desk {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The settings row as read, column by column; a column whose value cannot be read as text
// (a real number or a BLOB, which the desk never writes) holds nothing.
class SettingsRow {
public:
    SettingsRow() = default;
    explicit SettingsRow(std::vector<std::optional<QString>> columns) : columns_(std::move(columns)) {}

    int size() const { return static_cast<int>(columns_.size()); }
    // The text at `position`; throws StoreError when the row is shorter or the value is no text,
    // so a load that reads the row position by position stops at the first it cannot use.
    QString text(int position) const;
    // Every column, a column without text as empty.
    QStringList texts() const;

private:
    std::vector<std::optional<QString>> columns_;
};

// The desk's local SQLite file: the one settings row `xinxi` and the template copy `zhiwens`.
// Every access opens the file, runs one statement (or one batch), commits if it wrote and closes
// again; nothing stays open between accesses. Failures throw StoreError.
class LocalStore {
public:
    // Relative to the working directory, as the program is always started from its run folder.
    static constexpr const char *DefaultPath = "lib/dagldb_c.db";
    static constexpr const char *DefaultAddress = "http://192.168.1.10:30303";
    static constexpr const char *DefaultNoDbSummary = "非库摘要";

    explicit LocalStore(QString path = QString::fromLatin1(DefaultPath));

    const QString &path() const { return path_; }

    // Creates the folder, the file, both tables and the one settings row with the layout's
    // defaults when the file does not exist yet. An existing file is never touched.
    // Returns true when it created the file.
    bool createIfMissing() const;

    // "SELECT * FROM xinxi ": the first row, every column as text. A text, an integer (in decimal)
    // and NULL (empty) read as text; a real number or a BLOB is no value of the settings row and
    // reads as nothing. Throws when there is no file, no table or no row.
    SettingsRow settingsRow() const;
    // "SELECT zhancun FROM xinxi "
    QString rememberedName() const;

    // The fixed updates of the settings row; each is committed before it returns.
    void saveAddress(const QString &address) const;
    void saveRememberedName(const QString &name) const;
    void saveNineCharacters(bool on) const;
    void saveLendFirstDirectly(bool on) const;
    void saveSpeech(bool on) const;
    void saveNonLibraryLending(bool on) const;

    // The template copy, in the order the file returns it.
    std::vector<std::pair<QString, QByteArray>> templates() const;
    // Replaces every template in one transaction.
    void replaceTemplates(const std::vector<std::pair<QString, QByteArray>> &templates) const;

private:
    void update(const char *statement, const QString &value) const;

    QString path_;
};

} // namespace desk
