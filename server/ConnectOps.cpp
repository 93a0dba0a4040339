// Connecting to a server and loading its vocabulary.
#include "app/MainWindow.h"
#include "app/WindowFit.h"

#include "records/OverduePage.h"
#include "server/ConnectionConfig.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QPixmap>

#include <iostream>

void MainWindow::btoutwebip_Click() {
    resetDeskTabs(); // nothing judged or found on one server may be acted on at another
    cmbSelItem->clear();
    cbRDepartJl->clear();
    // The old boxes leave the panel at once and are deleted once control is back in the event loop.
    for (QCheckBox *box : PnlCBZhaiyao->findChildren<QCheckBox *>()) {
        lyCBZhaiyao->removeWidget(box);
        box->hide();
        box->deleteLater();
    }
    summaryChoice.clear();
    ipport = txtIpPort->text().trimmed();
    if (!desk::is_valid_url(ipport)) {
        seams.dialogs->critical(this, QStringLiteral("错误"), QStringLiteral("网址格式不正确。"));
        return;
    }

    // Until this connection tells which server answers, no write has a server to go to.
    const QString previousServer = serverKey;
    serverKey.clear();
    vocabulary = {};
    try {
        const desk::Json config = sessn->xinxi(ipport);
        // The server as the connection reached it, not as the address was spelled. An operator
        // logged in at one server is not logged in at another.
        serverKey = sessn->peer();
        if (!lbDenglu->text().isEmpty() && serverKey != previousServer)
            userexit();
        const QString datype = desk::configText(config, "datype");
        groupBox_4->setTitle(datype);
        const QString unitName = desk::configText(config, "danwei");
        lbdanwName->setText(unitName);
        lbdatype->setText(datype + QStringLiteral("_借还客户端"));

        const QByteArray logo = desk::configLogo(config);
        if (!logo.isEmpty()) {
            showLogo->resize(314, 259);
            QPixmap picture;
            if (picture.loadFromData(logo))
                showLogo->setPixmap(desk::scaledForLabel(picture, showLogo->size(), showLogo));
            else
                showLogo->clear();
        }

        // One after the other: a bad item field leaves the reader field's labels already set.
        const QString userField = desk::configText(config, "userSCZD");
        for (QLabel *label : {tbUserSCZD, tbUserSCZDgh, tbUserSCZDjl})
            label->setText(userField);
        const QString itemField = desk::configText(config, "itemSCZD");
        for (QLabel *label : {tbItemSCZD, tbItemSCZDgh, tbItemSCZDjl})
            label->setText(itemField);

        vocabulary.systemName = datype;
        vocabulary.unitName = unitName;
        vocabulary.readerCodeField = userField;
        vocabulary.itemCodeField = itemField;

        限借次数 = desk::configLimit(config, "cishu");
        限借天数 = desk::configLimit(config, "tianshu");

        for (QLabel *label : {lbWebState, tbDlState}) {
            label->setText(QStringLiteral("初始化成功"));
            label->setStyleSheet(QStringLiteral("color: green; "));
        }
        store.saveAddress(ipport);
        txtIpPort->setEnabled(false);

        const desk::Json searchFields = sessn->select2(
            ipport, desk::query("SELECT 字段名 FROM itemlbs  where Web检索='检索' order by 检索顺序", desk::Json::array()));
        cmbSelItem->clear();
        if (desk::hasRows(searchFields))
            cmbSelItem->addItems(desk::firstColumn(searchFields));

        const desk::Json departments = sessn->select2(
            ipport, desk::query("select distinct 部门 from jieyue order by 部门 desc", desk::Json::array()));
        cbRDepartJl->clear();
        if (desk::hasRows(departments))
            cbRDepartJl->addItems(desk::distinctFirstColumn(departments));

        const desk::Json summaryFields = sessn->select2(
            ipport, desk::query("SELECT 字段名 FROM itemlbs where 是否记录='记录' ", desk::Json::array()));
        if (desk::hasRows(summaryFields)) {
            vocabulary.summaryFields = desk::firstColumn(summaryFields);
            showSummaryBoxes(vocabulary.summaryFields);
        }

        const desk::Json identifier = sessn->selecttop2(
            ipport, desk::query("SELECT 字段名 FROM itemlbs where 特定类型='标识' ", desk::Json::array()));
        const auto identifierField = desk::firstValue(identifier);
        if (identifierField) {
            lbITEMBIAOSHI_3->setText(*identifierField);
            vocabulary.identifierField = *identifierField;
        }
        overduePage->setServer({desk::configText(config, "danwei"),
                                {userField, itemField, identifierField.value_or(QString())},
                                限借天数});

        showJournalNotice();
        showOfflineBanner(); // offline scans kept for another address of this server
        handFocus(tbCUsername);
    } catch (const std::exception &error) {
        // Not connected: the operator's login belongs to a server the desk no longer reaches.
        serverKey.clear();
        vocabulary = {};
        overduePage->setServer({});
        if (!lbDenglu->text().isEmpty())
            userexit();
        txtIpPort->setEnabled(true);
        seams.dialogs->critical(this, QStringLiteral("请检查网址是否正确，或服务是否开启？"),
                                QStringLiteral("网址连接失败:") + desk::shownReason("connect", error));
        for (QLabel *label : {lbWebState, tbDlState}) {
            label->setText(QStringLiteral("请检查网址或服务"));
            label->setStyleSheet(QStringLiteral("color: red; "));
        }
        groupBox_4->setTitle(QString());
        lbdanwName->clear();
        showLogo->clear();
        lbdatype->setText(QStringLiteral("Tavirel_借还客户端"));
    }
}

void MainWindow::showSummaryBoxes(const QStringList &names) {
    for (QCheckBox *box : PnlCBZhaiyao->findChildren<QCheckBox *>()) {
        lyCBZhaiyao->removeWidget(box);
        box->hide();
        box->deleteLater();
    }
    summaryChoice.clear();
    if (names.isEmpty())
        return;
    cbZhaiyao->setChecked(true);
    for (int i = 0; i < names.size(); ++i) {
        auto *box = new QCheckBox(names[i], PnlCBZhaiyao);
        box->setChecked(true);
        // The choice kept as a value for the upload and the conflict list, which read no box.
        connect(box, &QCheckBox::toggled, this,
                [this, key = summaryChoice.add(names[i])](bool on) { summaryChoice.choose(key, on); });
        box->setFocusPolicy(Qt::TabFocus); // a click leaves the focus in the scan field
        box->setStyleSheet(QStringLiteral(
            "QCheckBox{color: black;}QCheckBox:checked{color: blue;background-color: rgb(255, 230, 255);}"));
        lyCBZhaiyao->addWidget(box, 0, i + 1);
    }
}
