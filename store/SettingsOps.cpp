// The desk options and the server address kept in the local store.
#include "app/MainWindow.h"

#include <iostream>

void MainWindow::selXinxi() {
    // The reader connection reads the template copy, so a first start makes the store before it.
    try {
        store.createIfMissing();
    } catch (const std::exception &) {
    }
    LoadZhiwens();
    // Any failure leaves what was set so far and the layout's defaults for the rest, silently.
    try {
        // Positions are read one by one: a row that is too short, or holds a value of another
        // type, stops the load at that position.
        const desk::SettingsRow row = store.settingsRow();
        txtIpPort->setText(row.text(1));
        ipport = txtIpPort->text();
        cbItem9str->setChecked(row.text(3) != QLatin1String("0"));
        cbShoutiaoJiechu->setChecked(row.text(4) != QLatin1String("0"));
        cbSoundR->setChecked(row.text(5) != QLatin1String("0"));
        cbNoDbJiechu->setChecked(row.text(6) == QLatin1String("1"));
        txtNoDbJiechu->setText(row.text(7));
    } catch (const std::exception &) {
    }
}

namespace {

bool isChecked(int state) {
    return state == Qt::Checked;
}

// An option that cannot be saved keeps its new state; the error goes to the console.
template <typename Save> void saveOption(bool initializing, Save save) {
    if (!initializing)
        return;
    try {
        save();
    } catch (const std::exception &error) {
        std::cerr << "cannot save the option: " << error.what() << std::endl;
    }
}

} // namespace

void MainWindow::cbItem9str_stateChanged(int state) {
    saveOption(initializing, [&] { store.saveNineCharacters(isChecked(state)); });
}

void MainWindow::cbShoutiaoJiechu_stateChanged(int state) {
    saveOption(initializing, [&] { store.saveLendFirstDirectly(isChecked(state)); });
}

void MainWindow::cbSoundR_stateChanged(int state) {
    saveOption(initializing, [&] { store.saveSpeech(isChecked(state)); });
}

void MainWindow::cbNoDbJiechu_stateChanged(int state) {
    saveOption(initializing, [&] { store.saveNonLibraryLending(isChecked(state)); });
}

void MainWindow::btAddZhancun_Click() {
    try {
        const QString name = store.rememberedName();
        tbCUsername->setText(name);
        tbCPassword->clear();
        tbCPassword->setFocus(Qt::OtherFocusReason);
    } catch (const std::exception &error) {
        std::cerr << "cannot read the remembered name: " << error.what() << std::endl;
    }
}
