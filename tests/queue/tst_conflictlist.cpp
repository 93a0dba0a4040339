// The conflict list without a window: who may act on it, that an action waits for every write of its
// server still open, that a lend written anyway takes its refused return back into the queue
// whichever way its write ends, and the vocabulary the actions and the upload name.
#include "QueueDesk.h"

#include "desk/ConflictList.h"
#include "desk/WriteVocabulary.h"

#include <QtTest>

using namespace desk;
using namespace desk::test;

using Kind = ConflictList::Outcome::Kind;

class ConflictListTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString storePath() const { return dir.filePath(QStringLiteral("desk.db")); }
    qint64 wall = QDateTime(QDate(2026, 12, 18), QTime(9, 0)).toMSecsSinceEpoch();
    qint64 mono = 1000;

    ConflictList::Desk online(QueueTransport &transport, const QString &operatorName = QStringLiteral("值班员")) const {
        return {operatorName, ServerKey, ServerKey, &transport, vocabulary(), QDateTime::fromMSecsSinceEpoch(wall)};
    }
    static int openRecords(TableServer &server, const QString &code) {
        return server.count("select count(*) from jieyue where 状态='1' and 项目速查字段=?",
                            Json::array({code.toStdString()}));
    }
    static QString note(QueueDesk &desk, qint64 id) {
        for (const JournalEntry &entry : desk.store.journal())
            if (entry.id == id)
                return entry.note;
        return QString();
    }
    // An offline lend of an item the server does not know and its return: both conflicts at upload.
    std::pair<qint64, qint64> lendAndReturnOfAnUnknownItem(QueueDesk &desk, QueueTransport &transport,
                                                           const Reader &reader, const QString &item) {
        const qint64 lend = desk.offline(QStringLiteral("lend"), item, reader);
        wall += 60000;
        const qint64 back = desk.offline(QStringLiteral("return"), item, reader);
        [&] { QCOMPARE(desk.queue.upload(transport, ServerKey, vocabulary()).conflicts, 2); }();
        return {lend, back};
    }

private slots:
    // Nothing is discarded or exported without an operator logged in; what is done names who did it,
    // and is done once.
    void actionsNeedAnOperatorAndNameThem() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        ConflictList list(desk.queue);
        const auto [lend, back] =
            lendAndReturnOfAnUnknownItem(desk, transport, readers(server).front(), QStringLiteral("未登记-9"));
        const QString xlsx = dir.filePath(QStringLiteral("conflicts.xlsx"));

        ConflictList::Desk nobody = online(transport, QString());
        const auto asked = list.ask(back, ConflictList::Action::Discard, nobody);
        QVERIFY(std::holds_alternative<ConflictList::Outcome>(asked));
        QCOMPARE(std::get<ConflictList::Outcome>(asked).kind, Kind::Refused);
        QCOMPARE(std::get<ConflictList::Outcome>(asked).reason, QStringLiteral("请先登录，再处理冲突。"));
        QCOMPARE(list.resolve(back, ConflictList::Action::Discard, nobody).kind, Kind::Refused);
        QCOMPARE(desk.state(back), JournalConflict);
        QCOMPARE(list.exportable(QString()).reason, QStringLiteral("请先登录，再输出冲突记录。"));
        QCOMPARE(list.exportTo(xlsx, QString()).kind, Kind::Refused);
        QVERIFY(!QFile::exists(xlsx));

        QCOMPARE(list.exportTo(xlsx, QStringLiteral("值班员")).kind, Kind::Done);
        QVERIFY(QFileInfo(xlsx).size() > 0);
        QCOMPARE(int(list.rows().size()), 2);

        QVERIFY(std::holds_alternative<ConflictList::Question>(
            list.ask(back, ConflictList::Action::Discard, online(transport))));
        QCOMPARE(list.resolve(back, ConflictList::Action::Discard, online(transport)).kind, Kind::Done);
        QCOMPARE(desk.state(back), JournalVoid);
        QVERIFY2(note(desk, back).contains(QStringLiteral("已作废（操作员 值班员")), qPrintable(note(desk, back)));
        QCOMPARE(list.resolve(back, ConflictList::Action::Discard, online(transport)).kind, Kind::Unchanged);
        QCOMPARE(int(list.rows().size()), 1);
    }

    // A write of the action's server whose outcome is open holds every action that writes (it says
    // why) until the server answers about it; so do offline scans still waiting for their upload.
    void anActionWaitsForEveryOpenWriteOfItsServer() {
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        ConflictList list(desk.queue);
        const std::vector<Reader> people = readers(server);
        const QString unknownItem = QStringLiteral("未登记-7");
        const qint64 lend = desk.offline(QStringLiteral("lend"), unknownItem, people.front());
        QCOMPARE(desk.queue.upload(transport, ServerKey, vocabulary()).conflicts, 1);

        ConflictList::Desk away = online(transport);
        away.server.clear();
        away.transport = nullptr;
        QCOMPARE(list.resolve(lend, ConflictList::Action::WriteAnyway, away).reason,
                 QStringLiteral("请先联机并登录，再处理冲突。"));

        // An online lend that went silent: it may still arrive.
        transport.plan = [](bool write, const QueryRequest &) { return write ? Fault::GatewayDown : Fault::None; };
        QCOMPARE(desk.lend(transport, itemCodes(server, 1).front(), people.at(1)).outcome, WriteOutcome::Unknown);
        transport.plan = nullptr;
        for (auto action : {ConflictList::Action::WriteAnyway, ConflictList::Action::CloseOtherThenLend}) {
            const auto asked = list.ask(lend, action, online(transport));
            QVERIFY(std::holds_alternative<ConflictList::Outcome>(asked));
            QCOMPARE(std::get<ConflictList::Outcome>(asked).reason,
                     QStringLiteral("有记录待服务器确认，确认前不处理冲突，请稍后再试。"));
            QCOMPARE(list.resolve(lend, action, online(transport)).kind, Kind::Refused);
        }
        QCOMPARE(openRecords(server, unknownItem), 0);
        QCOMPARE(desk.state(lend), JournalConflict);

        // An offline scan waiting for its upload goes first too.
        mono += transport.late;
        desk.offline(QStringLiteral("lend"), itemCodes(server, 1).front(), people.at(2));
        QCOMPARE(list.resolve(lend, ConflictList::Action::WriteAnyway, online(transport)).reason,
                 QStringLiteral("尚有离线借还记录未上传，上传后再处理冲突。"));
        QCOMPARE(desk.queue.upload(transport, ServerKey, vocabulary()).written, 1);

        QCOMPARE(list.resolve(lend, ConflictList::Action::WriteAnyway, online(transport)).kind, Kind::Done);
        QCOMPARE(openRecords(server, unknownItem), 1);
        QCOMPARE(desk.state(lend), JournalWritten);
        QVERIFY2(note(desk, lend).contains(QStringLiteral("照写（操作员 值班员")), qPrintable(note(desk, lend)));
    }

    // A conflicted lend written anyway puts its item's refused return back in the queue: at once when
    // the server says written, and when the write went silent, once the server shows it written.
    void aLendWrittenAnywayRequeuesItsReturn_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("written at once") << false;
        QTest::newRow("silent, found written later") << true;
    }
    void aLendWrittenAnywayRequeuesItsReturn() {
        QFETCH(bool, silent);
        TableServer server;
        QueueTransport transport(server);
        QueueDesk desk(storePath(), wall, mono);
        ConflictList list(desk.queue);
        const QString item = QStringLiteral("未登记-3");
        const auto [lend, back] = lendAndReturnOfAnUnknownItem(desk, transport, readers(server).front(), item);

        if (silent)
            transport.plan = [](bool write, const QueryRequest &) { return write ? Fault::Silent : Fault::None; };
        const ConflictList::Outcome done = list.resolve(lend, ConflictList::Action::WriteAnyway, online(transport));
        transport.plan = nullptr;
        if (!silent) {
            QCOMPARE(done.kind, Kind::Done);
            QCOMPARE(done.requeued, 1);
            QCOMPARE(done.lendLog.size(), 1);
        } else {
            QCOMPARE(done.kind, Kind::Failed);
            QCOMPARE(desk.state(lend), JournalUnknown);
            QCOMPARE(desk.state(back), JournalConflict);
            transport.deliverHeld([] { return true; });
            mono += transport.late;
        }
        const WriteQueue::Upload upload = desk.queue.upload(transport, ServerKey, vocabulary());
        QCOMPARE(upload.written, 1);
        QCOMPARE(upload.conflicts, 0);
        QCOMPARE(desk.state(lend), JournalWritten);
        QCOMPARE(desk.state(back), JournalWritten);
        QCOMPARE(openRecords(server, item), 0);
        QCOMPARE(server.count("select count(*) from jieyue where 项目速查字段=?", Json::array({item.toStdString()})),
                 1);
        // Whoever settled it, the note still names the operator who decided it.
        QVERIFY2(note(desk, lend).contains(QStringLiteral("操作员 值班员")), qPrintable(note(desk, lend)));
    }

    // The summary columns are the boxes as the operator left them, in the server's order; a box of an
    // earlier connection that toggles before it is gone changes nothing.
    void theVocabularyIsMadeOfValues() {
        SummaryChoice choice;
        const int oldBox = choice.add(QStringLiteral("名称"));
        choice.clear();
        const int name = choice.add(QStringLiteral("名称"));
        const int author = choice.add(QStringLiteral("作者"));
        choice.add(QStringLiteral("分类"));
        choice.choose(author, false);
        choice.choose(oldBox, false);
        QCOMPARE(choice.chosen(), QStringList({QStringLiteral("名称"), QStringLiteral("分类")}));
        choice.choose(name, false);
        choice.choose(author, true);
        QCOMPARE(choice.chosen(), QStringList({QStringLiteral("作者"), QStringLiteral("分类")}));

        ServerVocabulary words;
        words.itemCodeField = QStringLiteral("条码");
        words.identifierField = QStringLiteral("资产编号");
        words.readerCodeField = QStringLiteral("编号");
        const WriteQueue::Vocabulary v = writeVocabulary(words, choice.chosen(), 4);
        QCOMPARE(v.itemColumns.code, QStringLiteral("条码"));
        QCOMPARE(v.itemSearchColumn, QStringLiteral("条码"));
        QCOMPARE(v.itemColumns.identifier, QStringLiteral("资产编号"));
        QCOMPARE(v.itemColumns.summaries, choice.chosen());
        QCOMPARE(v.readerCodeColumn, QStringLiteral("编号"));
        QCOMPARE(v.limitCount, 4);
    }
};

QTEST_GUILESS_MAIN(ConflictListTest)
#include "tst_conflictlist.moc"
