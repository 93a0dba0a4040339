// The pure pieces of the fingerprint desk and the USB permission set-up, against a temporary rules
// path and a recording command runner: nothing here touches /etc or runs udevadm, usermod or pkexec.
#include "FakeSystem.h"

#include "fingerprint/TemplateLibrary.h"
#include "fingerprint/USBPermissionManager.h"

#include <nlohmann/json.hpp>

#include <QtTest>

using namespace desk;
using desk::test::ConsoleCapture;
using desk::test::RecordingRunner;
using desk::test::ScriptSandbox;

namespace {

// Written out in full so that a change to the shipped text shows up. The indentation from the
// second rule on and the spaces after the last newline belong to the text, because the comparisons
// are exact.
const QString RulesText = QStringLiteral(
    "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"0453\", ATTRS{idProduct}==\"9005\", GROUP=\"users\", MODE=\"0660\", "
    "TAG+=\"uaccess\"\n"
    "            SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"2009\", ATTRS{idProduct}==\"7638\", GROUP=\"users\", "
    "MODE=\"0660\", TAG+=\"uaccess\"\n"
    "            SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"2109\", ATTRS{idProduct}==\"7638\", GROUP=\"users\", "
    "MODE=\"0660\", TAG+=\"uaccess\"\n"
    "            SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5720\", GROUP=\"users\", "
    "MODE=\"0660\", TAG+=\"uaccess\"\n"
    "            SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"2012\", ATTRS{idProduct}==\"2011\", GROUP=\"users\", "
    "MODE=\"0660\", TAG+=\"uaccess\"\n"
    "            SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5721\", GROUP=\"users\", "
    "MODE=\"0660\", TAG+=\"uaccess\"\n"
    "            SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"2B41\", ATTRS{idProduct}==\"0301\", GROUP=\"users\", "
    "MODE=\"0660\", TAG+=\"uaccess\"\n"
    "            SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"2B41\", ATTRS{idProduct}==\"0101\", GROUP=\"users\", "
    "MODE=\"0660\", TAG+=\"uaccess\"\n"
    "            ");

QByteArray bytes(const char *text) {
    return QByteArray(text);
}

// The ordered JSON type encodes keys in the order they were added. The decoding tests check row
// order, so a sorting type would spoil them.
QByteArray msgpack(const nlohmann::ordered_json &value) {
    const std::vector<std::uint8_t> packed = nlohmann::ordered_json::to_msgpack(value);
    return QByteArray(reinterpret_cast<const char *>(packed.data()), int(packed.size()));
}

// Marks the value as binary so that it is encoded as MessagePack bin; a plain string would be
// encoded as text, which the decoder refuses. The terminating zero is not included.
nlohmann::ordered_json bin(const char *text) {
    return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(text, text + std::strlen(text)));
}

// A manager on a temporary rules path with a recording runner; root and login name as given.
struct Setup {
    // Creates the folders but not the rules file, so a fresh Setup counts as unconfigured. A test
    // that needs other conditions changes `system` before it builds the manager.
    explicit Setup(bool root = true, std::optional<QString> login = QStringLiteral("alice")) {
        runner = std::make_shared<RecordingRunner>();
        system.rulesPath = dir.path() + QStringLiteral("/rules.d/90-myusb.rules");
        QDir(dir.path()).mkdir(QStringLiteral("rules.d"));
        QDir(dir.path()).mkdir(QStringLiteral("scripts"));
        system.runner = runner;
        system.effectiveUserIsRoot = [root] { return root; };
        system.loginName = [login] { return login; };
        system.scriptFolder = dir.path() + QStringLiteral("/scripts");
    }
    QString rulesFile() const {
        QFile file(system.rulesPath);
        // The marker tells a missing file from an empty one, which would read as an empty string.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<none>");
    }
    // Lists what remains in the script folder: nothing once the set-up has ended, one file while a
    // script still runs.
    QStringList leftoverScripts() const { return QDir(system.scriptFolder).entryList(QDir::Files); }

    QTemporaryDir dir;
    std::shared_ptr<RecordingRunner> runner;
    USBPermissionManager::System system;
};

} // namespace

// Qt Test runs each slot as a test and feeds it the rows of the slot with the same name plus
// _data. The class has no fields, so no state passes from one test to the next and each can run
// alone.
class FingerprintCoreTest : public QObject {
    Q_OBJECT

private slots:
    void udev_rules_text() {
        QCOMPARE(udevRulesText(), RulesText);
        Setup setup;
        USBPermissionManager manager(setup.system);
        QCOMPARE(manager.udev_rules_content, RulesText);
        QCOMPARE(manager.udev_rules_path, setup.system.rulesPath);
        QCOMPARE(QString::fromLatin1(USBPermissionManager::RulesPath),
                 QStringLiteral("/etc/udev/rules.d/90-myusb.rules"));
        // Only the path of the real system is read; no manager is built on it, so the machine's
        // own rules stay untouched.
        QCOMPARE(USBPermissionManager::realSystem().rulesPath, QStringLiteral("/etc/udev/rules.d/90-myusb.rules"));
        // The package installs the same text at the same path, so a packaged desk never asks.
        QFile packaged(qEnvironmentVariable("DESK_SOURCE_DIR") + QStringLiteral("/packaging/90-myusb.rules"));
        QVERIFY(packaged.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(packaged.readAll()), RulesText);
        // The seat's rules name exactly the same readers.
        QFile seat(qEnvironmentVariable("DESK_SOURCE_DIR") + QStringLiteral("/packaging/70-lendingdesk-uaccess.rules"));
        QVERIFY(seat.open(QIODevice::ReadOnly));
        const QRegularExpression device(
            QStringLiteral("ATTRS\\{idVendor\\}==\"(\\w+)\", ATTRS\\{idProduct\\}==\"(\\w+)\""));
        // Reduces a rules text to its vendor and product pairs in file order, the first being
        // "0453:9005". Comparing these lists ignores group, mode and layout but notices a missing,
        // added or reordered reader.
        const auto devices = [&](const QString &text) {
            QStringList found;
            for (auto match = device.globalMatch(text); match.hasNext();) {
                const auto m = match.next();
                found << m.captured(1) + QLatin1Char(':') + m.captured(2);
            }
            return found;
        };
        const QString seatRules = QString::fromUtf8(seat.readAll());
        QCOMPARE(devices(seatRules), devices(RulesText));
        // Guards the comparison above: if the pattern matched nothing, two empty lists would be
        // equal and the check would pass without comparing a reader.
        QCOMPARE(devices(RulesText).size(), 8);
        QCOMPARE(seatRules.count(QStringLiteral("TAG+=\"uaccess\"")), 8);
    }

    void library_fill_rules() {
        TemplateLibrary library;
        fillLibrary(library, {{"5", bytes("first")},
                              {"6", QByteArray("")},
                              {"7", QByteArray()},
                              {"5", bytes("later")},
                              {"8", bytes("eight")}});
        // Ids 6 and 7 are left out because an empty and a null template are both skipped. Id 5
        // came twice: it keeps its first place, ahead of 8, and takes the later bytes.
        const std::vector<TemplateLibrary::Entry> expected{{"5", bytes("later")}, {"8", bytes("eight")}};
        QCOMPARE(library.entries(), expected);
        // Filling again adds nothing new: known ids keep their places.
        fillLibrary(library, {{"8", bytes("new eight")}, {"9", bytes("nine")}, {"5", bytes("new five")}});
        // The second fill arrives as 8, 9, 5, yet the result is 5, 8, 9: the two known ids are
        // updated where they stand and only 9 is appended.
        const std::vector<TemplateLibrary::Entry> again{
            {"5", bytes("new five")}, {"8", bytes("new eight")}, {"9", bytes("nine")}};
        QCOMPARE(library.entries(), again);
        library.clear();
        QVERIFY(library.empty());
    }

    void template_map_decoding() {
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        map["12"] = bin("twelve");
        map["3"] = bin("three");
        map["用户"] = bin("");
        const TemplateRows rows = decodeTemplateMap(msgpack(map));
        // Rows follow the order in the message, so "12" comes before "3". The decoder keeps an
        // entry with an empty template; dropping it is left to fillLibrary.
        const TemplateRows expected{{"12", bytes("twelve")}, {"3", bytes("three")}, {"用户", QByteArray()}};
        QCOMPARE(rows, expected);
        // The single byte 0x80 is a complete map without entries, so it is a valid answer with no
        // templates and not an error.
        QCOMPARE(decodeTemplateMap(QByteArray(1, '\x80')).size(), std::size_t(0));

        // A repeated id keeps its first place and takes the later template, as the map does.
        // {"7": "old", "8": "x", "7": "new"}
        const QByteArray repeated = QByteArray::fromHex("83a137c4036f6c64a138c40178a137c4036e6577");
        // The header byte 83 announces three entries, but two rows result. The third entry
        // replaces "old" with "new" in the first row instead of adding one.
        const TemplateRows expectedRepeated{{"7", bytes("new")}, {"8", bytes("x")}};
        QCOMPARE(decodeTemplateMap(repeated), expectedRepeated);
    }

    // User ids sent as integers of every MessagePack width read as their decimal text, and the
    // integer 7 and the text "7" are the same user.
    void template_map_integer_keys() {
        const QByteArray body = QByteArray::fromHex("87"
                                                    "07c40161"                   // 7: "a"
                                                    "cd012cc40162"               // 300 (uint16): "b"
                                                    "a6e794a8e688b7c40163"       // "用户": "c"
                                                    "fbc40164"                   // -5 (negative fixint): "d"
                                                    "cf0000000100000000c40165"   // 4294967296 (uint64): "e"
                                                    "a137c40166"                 // "7": "f"
                                                    "d1ff38c40167");             // -200 (int16): "g"
        // Seven entries give six rows, since the integer 7 and the text "7" fall together: the row
        // stays first, where the integer stood, and ends with "f" from the later entry. The int16
        // bytes ff38 are 65336, and less 65536 that is -200.
        const TemplateRows expected{{"7", bytes("f")},          {"300", bytes("b")}, {"用户", bytes("c")},
                                    {"-5", bytes("d")},         {"4294967296", bytes("e")},
                                    {"-200", bytes("g")}};
        QCOMPARE(decodeTemplateMap(body), expected);
        // The same bits read as unsigned would give 4294967295, so this checks that the signed
        // type byte d2 is respected.
        QCOMPARE(decodeTemplateMap(QByteArray::fromHex("81d2ffffffffc40178")),
                 TemplateRows({{"-1", bytes("x")}}));
        // The largest unsigned 64-bit value does not fit a signed one; read as signed it would
        // come out as -1.
        QCOMPARE(decodeTemplateMap(QByteArray::fromHex("81cfffffffffffffffffc40178")),
                 TemplateRows({{"18446744073709551615", bytes("x")}}));
    }

    // Each row is a body that must be refused as a whole; none may yield a partial list of
    // templates.
    void template_map_errors_data() {
        QTest::addColumn<QByteArray>("body");
        nlohmann::ordered_json text = nlohmann::ordered_json::object();
        text["1"] = "not bytes";
        QTest::newRow("value not bin") << msgpack(text);
        QTest::newRow("not a map") << msgpack(nlohmann::ordered_json::array({bin("x")}));
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        map["1"] = bin("template");
        // Five bytes are the map header, the two-byte key, the bin marker and its length 8, so the
        // body ends just before the template's first byte.
        QTest::newRow("cut short") << msgpack(map).left(5);
        // The first character, 0x3c, is by itself a valid MessagePack integer, 60, so the refusal
        // has to come from the missing map.
        QTest::newRow("not MessagePack") << QByteArray("<html>error</html>");
        // Unlike the one-byte empty map, no bytes at all is an error.
        QTest::newRow("empty body") << QByteArray();
        // The first 80 is a complete map; the byte left over after it makes the body invalid.
        QTest::newRow("two maps") << QByteArray::fromHex("8080");
        // Nested arrays 200,000 deep as a template: refused at once, the decoder never recurses into them.
        QTest::newRow("nested deeply") << QByteArray::fromHex("81a131") + QByteArray(200000, '\x91') +
                                              QByteArray(1, '\xc0');
        QTest::newRow("nested map") << QByteArray::fromHex("81a13181a132c40178");
        // The key is the 32-bit float 1.0. Even a whole number is refused as a user id when it is
        // sent as a real.
        QTest::newRow("real number as user id") << QByteArray::fromHex("81ca3f800000c40178");
        QTest::newRow("nil as user id") << QByteArray::fromHex("81c0c40178");
        // The marker cd promises a two-byte integer, but only one byte follows.
        QTest::newRow("integer key cut short") << QByteArray::fromHex("81cd01");
        // The header claims 4294967295 entries while the body holds one, so the count cannot be
        // relied on before the entries are read.
        QTest::newRow("more entries than bytes") << QByteArray::fromHex("dfffffffff07c40161");
    }
    void template_map_errors() {
        QFETCH(QByteArray, body);
        // Accepts whatever derives from std::exception, so the decoder is free in its choice of
        // type and message.
        QVERIFY_EXCEPTION_THROWN(decodeTemplateMap(body), std::exception);
    }

    void root_setup_script() {
        // The arguments carry what a shell would alter: a dollar sign, double and single quotes, a
        // space in the path and trailing blanks.
        const QString script = rootSetupScript(QStringLiteral("A=\"$HOME\" it's\n  "), QStringLiteral("/x/my rules"),
                                               QStringLiteral("o'neil"));
        // Inside single quotes the shell expands nothing, so $HOME stays as written. Only a single
        // quote needs care: the quoting is closed, an escaped quote added and the quoting opened
        // again, which turns it's into it'\''s.
        QCOMPARE(script, QStringLiteral("#!/bin/bash\n"
                                        "set -e\n"
                                        "printf '%s' 'A=\"$HOME\" it'\\''s\n  ' > '/x/my rules'\n"
                                        "udevadm control --reload\n"
                                        "udevadm trigger\n"
                                        "usermod -a -G users 'o'\\''neil'\n"
                                        "echo 'USB权限设置完成'\n"));
    }

    void configured_rules_file_is_enough_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("root");
        // The file's existence decides, not its content or the user's rights: an empty file and
        // foreign rules are both accepted, and the second row shows that no root is needed.
        QTest::newRow("empty file, root") << QByteArray() << true;
        QTest::newRow("other rules, not root") << QByteArray("# mine\n") << false;
    }
    void configured_rules_file_is_enough() {
        QFETCH(QByteArray, content);
        QFETCH(bool, root);
        Setup setup(root);
        QFile file(setup.system.rulesPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed so that the content is on disk before the manager looks and before the last check
        // reads it back.
        file.close();

        ConsoleCapture console;
        USBPermissionManager manager(setup.system);
        QVERIFY(manager.auto_setup_permissions());
        QCOMPARE(console.lines(), QStringList{QStringLiteral("✅ USB权限规则已配置")});
        // A configured desk must neither run a command nor ask for rights, and the next check
        // shows that it leaves the operator's own rules alone.
        QVERIFY(setup.runner->calls.empty());
        QCOMPARE(setup.rulesFile().toUtf8(), content);
    }

    // `failing` is either a full command line, which the runner then fails, or one of the words
    // "write" and "login", which spoil the set-up itself. `commands` ends with the failing
    // command, because the set-up stops there.
    void root_road_data() {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<bool>("result");
        const QString start = QStringLiteral("🔧 检测到USB权限未设置，开始自动配置...");
        const QStringList all{QStringLiteral("udevadm control --reload"), QStringLiteral("udevadm trigger"),
                              QStringLiteral("usermod -a -G users alice")};
        QString created = QStringLiteral("✅ udev规则文件已创建:{rules}");
        QTest::newRow("all succeed") << QString() << all
                                     << QStringList{start, created, QStringLiteral("✅ udev规则已重新加载"),
                                                    QStringLiteral("✅ 用户alice已添加到users组"),
                                                    QStringLiteral("🎉 USB权限设置完成！请重新插拔设备或重启电脑")}
                                     << true;
        // No command may run when the file was not written, since reloading would have nothing new
        // to load.
        QTest::newRow("rules file cannot be written")
            << QStringLiteral("write") << QStringList()
            << QStringList{start, QStringLiteral("❌ 创建规则文件失败:{write error}")} << false;
        QTest::newRow("reload fails") << QStringLiteral("udevadm control --reload") << QStringList(all.mid(0, 1))
                                      << QStringList{start, created,
                                                     QStringLiteral("❌ 重新加载udev规则失败:udevadm control --reload "
                                                                    "exited with status 1")}
                                      << false;
        // Two commands are listed although the second never started: the runner records a call
        // before it decides the answer.
        QTest::newRow("trigger cannot start")
            << QStringLiteral("udevadm trigger") << QStringList(all.mid(0, 2))
            << QStringList{start, created, QStringLiteral("❌ 重新加载udev规则失败:No such file or directory")} << false;
        QTest::newRow("usermod fails") << QStringLiteral("usermod -a -G users alice") << all
                                       << QStringList{start, created, QStringLiteral("✅ udev规则已重新加载"),
                                                      QStringLiteral("❌ 添加用户到组失败:usermod -a -G users alice "
                                                                     "exited with status 1")}
                                       << false;
        // Both udevadm commands have run by then, because the login name is needed only for
        // usermod.
        QTest::newRow("no login name") << QStringLiteral("login") << QStringList(all.mid(0, 2))
                                       << QStringList{start, created, QStringLiteral("✅ udev规则已重新加载"),
                                                      QStringLiteral("❌ 添加用户到组失败:cannot determine the login "
                                                                     "name")}
                                       << false;
    }
    void root_road() {
        QFETCH(QString, failing);
        QFETCH(QStringList, commands);
        QFETCH(QStringList, console);
        QFETCH(bool, result);
        Setup setup(true, failing == QLatin1String("login") ? std::nullopt : std::optional<QString>("alice"));
        // This folder is never created, so opening the rules file fails. The path must change
        // before the manager is built.
        if (failing == QLatin1String("write"))
            setup.system.rulesPath = setup.dir.path() + QStringLiteral("/missing/90-myusb.rules");
        setup.runner->answer = [failing](const RecordingRunner::Call &call) {
            // The words "write" and "login" equal no command line, so in those rows all commands
            // succeed and the failure comes from elsewhere.
            if (call.line() != failing)
                return RecordingRunner::succeeded();
            // Trigger stands for a command that cannot start: the result is not marked as started
            // and carries an error text. The other failing commands start and exit with status 1,
            // so both kinds of message are covered.
            if (call.program == QLatin1String("udevadm") && call.arguments == QStringList{"trigger"}) {
                CommandResult notStarted;
                notStarted.errorText = QStringLiteral("No such file or directory");
                return notStarted;
            }
            return RecordingRunner::succeeded(1);
        };

        ConsoleCapture capture;
        USBPermissionManager manager(setup.system);
        QCOMPARE(manager.auto_setup_permissions(), result);

        QCOMPARE(setup.runner->lines(), commands);
        for (const auto &call : setup.runner->calls)
            QVERIFY2(!call.capture, "the output of udevadm and usermod goes to the console");
        QStringList lines = capture.lines();
        for (QString &line : lines)
            line.replace(setup.system.rulesPath, QStringLiteral("{rules}"));
        // The system's wording of a write error can differ, so only the prefix and a non-empty
        // remainder are checked before the line is replaced by the marker from the data row.
        if (failing == QLatin1String("write")) {
            QVERIFY(lines.last().startsWith(QStringLiteral("❌ 创建规则文件失败:")));
            QVERIFY(lines.last().size() > QStringLiteral("❌ 创建规则文件失败:").size());
            lines.last() = QStringLiteral("❌ 创建规则文件失败:{write error}");
        } else {
            // A later failure does not undo the file: the rules stay in place even when reload,
            // trigger or usermod fails.
            QCOMPARE(setup.rulesFile(), RulesText);
        }
        QCOMPARE(lines, console);
    }

    // pkexec itself is replaced by a sandbox that runs the script with stand-ins for the commands.
    void authorised_road_data() {
        // Here `failing` is a bare command name, because the sandbox makes all calls of that
        // command fail. With "udevadm" the script therefore already stops at the reload.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("lastLine");
        QTest::addColumn<bool>("result");
        const QStringList all{QStringLiteral("udevadm control --reload"), QStringLiteral("udevadm trigger"),
                              QStringLiteral("usermod -a -G users alice")};
        QTest::newRow("authorised") << QString() << all << QStringLiteral("✅ 自动设置成功") << true;
        // The script stops at a failing command, so its status is the failure, not echo's success.
        QTest::newRow("udevadm fails in the script") << QStringLiteral("udevadm") << QStringList(all.mid(0, 1))
                                                     << QStringLiteral("❌ 自动设置失败:udevadm failed") << false;
        // All three commands are expected since the sandbox logs a call before it fails it.
        QTest::newRow("usermod fails in the script")
            << QStringLiteral("usermod") << all << QStringLiteral("❌ 自动设置失败:usermod failed") << false;
    }
    void authorised_road() {
        QFETCH(QString, failing);
        QFETCH(QStringList, commands);
        QFETCH(QString, lastLine);
        QFETCH(bool, result);
        Setup setup(false);
        ScriptSandbox sandbox;
        if (!failing.isEmpty())
            sandbox.fail(failing);
        CommandResult scriptResult;
        // Keeps the sandbox's result as well as returning it, so the script's own output can be
        // checked after the set-up has finished.
        setup.runner->answer = [&](const RecordingRunner::Call &call) { return scriptResult = sandbox.run(call); };

        ConsoleCapture console;
        USBPermissionManager manager(setup.system);
        QCOMPARE(manager.auto_setup_permissions(), result);

        // One call in all: without root the desk runs no udevadm or usermod itself but leaves them
        // to the script.
        QCOMPARE(setup.runner->calls.size(), std::size_t(1));
        const RecordingRunner::Call &call = setup.runner->calls.front();
        QCOMPARE(call.program, QStringLiteral("pkexec"));
        QVERIFY(call.capture);
        QVERIFY(call.arguments.first().startsWith(setup.system.scriptFolder + QLatin1Char('/')));
        // Qt reports the owner's rights a second time as those of the current user, so both sets
        // are expected. No group or other right may appear, as the script is going to run as root.
        QCOMPARE(call.scriptPermissions, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                             QFile::WriteUser | QFile::ExeUser);
        // The runner read this text during the call, which is necessary because the file is gone
        // by the time of the check below.
        QCOMPARE(call.script, rootSetupScript(RulesText, setup.system.rulesPath, QStringLiteral("alice")));
        QVERIFY(setup.leftoverScripts().isEmpty());

        // The rules text reached the file unchanged, and the commands ran in order.
        QCOMPARE(setup.rulesFile(), RulesText);
        QCOMPARE(sandbox.log(), commands);
        // Only a script that reaches its last line prints this; after a failed command the echo is
        // not run.
        if (result)
            QCOMPARE(scriptResult.standardOutput, QStringLiteral("USB权限设置完成\n"));
        QCOMPARE(console.lines(), (QStringList{QStringLiteral("🔧 检测到USB权限未设置，开始自动配置..."),
                                               QStringLiteral("❌ 需要root权限，正在请求权限..."), lastLine}));
    }

    void authorised_road_failures_data() {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("finished");
        QTest::addColumn<bool>("login");
        QTest::addColumn<QString>("line");
        // Two prefixes are told apart in these rows: one for a pkexec that ran and returned a
        // failure, the other for a request that could not be made or completed.
        QTest::newRow("dismissed") << true << true << true << QStringLiteral("❌ 自动设置失败:Request dismissed");
        QTest::newRow("no answer within the limit")
            << true << false << true
            << QStringLiteral("❌ 请求权限失败:pkexec did not finish within 30 s and was ended");
        QTest::newRow("pkexec missing") << false << false << true
                                        << QStringLiteral("❌ 请求权限失败:execve: No such file or directory");
        // The runner's answer is not used in this row, because the set-up gives up before it calls
        // pkexec.
        QTest::newRow("no login name") << true << true << false
                                       << QStringLiteral("❌ 请求权限失败:cannot determine the login name");
    }
    void authorised_road_failures() {
        QFETCH(bool, started);
        QFETCH(bool, finished);
        QFETCH(bool, login);
        QFETCH(QString, line);
        Setup setup(false, login ? std::optional<QString>("alice") : std::nullopt);
        setup.runner->answer = [&](const RecordingRunner::Call &) {
            // Starts from a finished run with status 126 and is then adjusted by the flags, so the
            // "dismissed" row uses it unchanged.
            CommandResult result = RecordingRunner::succeeded(126, QStringLiteral("Request dismissed"));
            result.started = started;
            result.finished = finished;
            if (!started)
                result.errorText = QStringLiteral("execve: No such file or directory");
            else if (!finished) {
                result.ended = true;
                result.errorText = QStringLiteral("pkexec did not finish within 30 s and was ended");
            }
            return result;
        };
        ConsoleCapture console;
        USBPermissionManager manager(setup.system);
        QVERIFY(!manager.auto_setup_permissions());
        QCOMPARE(console.lines().last(), line);
        // The script contains the login name, so without one there is nothing to hand to pkexec
        // and no call is made.
        QCOMPARE(setup.runner->calls.size(), std::size_t(login ? 1 : 0));
        QVERIFY(setup.leftoverScripts().isEmpty());
        // The runner executes nothing here, so a rules file could only come from the desk writing
        // it without authorisation.
        QCOMPARE(setup.rulesFile(), QStringLiteral("<none>"));
    }

    // The limit passed after the operator authorised: the script runs on as root, out of the desk's
    // reach. Nothing has failed, nothing was ended; its own outcome is reported when it ends, and its
    // file stays until then.
    void authorised_script_beyond_the_limit_data() {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("then succeeds") << 0 << QStringLiteral("✅ 自动设置成功");
        QTest::newRow("then fails") << 1 << QStringLiteral("❌ 自动设置失败:usermod failed");
    }
    void authorised_script_beyond_the_limit() {
        QFETCH(int, exitCode);
        QFETCH(QString, lastLine);
        Setup setup(false);
        setup.runner->answer = [](const RecordingRunner::Call &) {
            CommandResult result;
            result.started = true;
            // This flag makes the recording runner keep the late callback, which the test later
            // calls in place of the ending process.
            result.outOfReach = true;
            result.errorText = QStringLiteral("pkexec was still running after 30 s");
            return result;
        };
        ConsoleCapture console;
        {
            USBPermissionManager manager(setup.system);
            // Returns true although the outcome is still open. The manager then leaves scope on
            // purpose, so the late report has to work without it.
            QVERIFY(manager.auto_setup_permissions());
        }
        const QStringList waiting{QStringLiteral("🔧 检测到USB权限未设置，开始自动配置..."),
                                  QStringLiteral("❌ 需要root权限，正在请求权限..."),
                                  QStringLiteral("⏳ 已获授权，设置脚本仍在运行，结束后报告结果")};
        QCOMPARE(console.lines(), waiting);
        // The shell may still be reading the file, so removing it now could cut the running script
        // short.
        QCOMPARE(setup.leftoverScripts().size(), 1);

        QVERIFY(setup.runner->late);
        setup.runner->late(
            RecordingRunner::succeeded(exitCode, exitCode ? QStringLiteral("usermod failed") : QString()));
        // The earlier lines stay and exactly one is added, so the outcome is reported once.
        QCOMPARE(console.lines(), waiting + QStringList{lastLine});
        // Dropped before the folder is checked, since whatever the callback owns lives as long as
        // it does.
        setup.runner->late = nullptr; // the process is gone
        QVERIFY(setup.leftoverScripts().isEmpty());
    }

    // The real runner: no shell between the desk and the command, and a time limit that ends it.
    void process_runner() {
        // The limit is 300 milliseconds: ample for the short commands and far below the 30 seconds
        // that the last one sleeps.
        ProcessRunner runner(300);
        // A shell would have split this at the semicolon and expanded $HOME; coming back literally
        // shows that it was passed as one plain argument.
        CommandResult echo = runner.run(QStringLiteral("/bin/echo"), {QStringLiteral("a; echo $HOME")}, true);
        QVERIFY(echo.started && echo.finished);
        QCOMPARE(echo.exitCode, 0);
        QCOMPARE(echo.standardOutput, QStringLiteral("a; echo $HOME\n"));

        CommandResult status =
            runner.run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo no >&2; exit 3")}, true);
        // A non-zero status still counts as a finished run, so callers have to look at the exit
        // code as well as the flags.
        QCOMPARE(status.exitCode, 3);
        QCOMPARE(status.standardError, QStringLiteral("no\n"));

        CommandResult missing = runner.run(QStringLiteral("/nonexistent/udevadm"), {}, true);
        QVERIFY(!missing.started);
        QVERIFY(!missing.errorText.isEmpty());

        QTemporaryDir dir;
        const QString pidFile = dir.path() + QStringLiteral("/pid");
        // The shell writes its process id and then becomes the sleep through exec, so the id in
        // the file is that of the process the runner has to end.
        CommandResult slow =
            runner.run(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 30").arg(pidFile)}, true);
        QVERIFY(slow.started);
        QVERIFY(!slow.finished);
        QVERIFY(slow.ended && !slow.outOfReach);
        QVERIFY(slow.errorText.contains(QStringLiteral("did not finish")));
        // Ended and reaped, not left running.
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QString process = QString::fromLatin1(pid.readAll()).trimmed();
        QVERIFY(!process.isEmpty());
        // A process that was killed but not yet waited for keeps its /proc entry, so a missing
        // entry proves both steps.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + process));
    }

    // A process the desk may not signal at the limit (root's, after pkexec's authorisation; here a
    // real process and an ender that is refused): the run returns at the limit with the process
    // still running, claims no ending, and delivers the process's own outcome when it ends.
    void process_runner_beyond_reach() {
        QTemporaryDir dir;
        const QString pidFile = dir.path() + QStringLiteral("/pid");
        std::vector<qint64> asked;
        // Replaces the way a process is ended: it notes the id it was asked to end and returns
        // false to say that it was refused.
        ProcessRunner runner(1000, [&asked](qint64 pid) {
            asked.push_back(pid);
            return false;
        });
        std::optional<CommandResult> outcome;
        // The shell sleeps three seconds against a limit of one, and it writes its output only
        // afterwards. That output can therefore reach the test only through the late callback.
        const CommandResult result = runner.run(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; sleep 3; echo done; echo warn >&2").arg(pidFile)},
            true, [&outcome](const CommandResult &late) { outcome = late; });
        QVERIFY(result.started && !result.finished);
        QVERIFY(result.outOfReach && !result.ended);
        QVERIFY(!result.errorText.contains(QStringLiteral("was ended")));
        QFile pid(pidFile);
        QVERIFY(pid.open(QIODevice::ReadOnly));
        const QString process = QString::fromLatin1(pid.readAll()).trimmed();
        // The ender was asked exactly once, and for the process that was started, not for a helper
        // or a second attempt.
        QCOMPARE(asked, std::vector<qint64>{process.toLongLong()});
        QVERIFY(QFileInfo::exists(QStringLiteral("/proc/") + process)); // not waited for
        // The callback has not run yet: the outcome may not be delivered while the process is
        // still going.
        QVERIFY(!outcome);

        // Waiting this way keeps the event loop turning, which lets the runner notice the end of
        // the process. The 20 seconds are only an upper bound for a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
        QVERIFY(outcome->started && outcome->finished);
        QCOMPARE(outcome->exitCode, 0);
        // Written after run had returned, so both streams must still be collected once the limit
        // has passed.
        QCOMPARE(outcome->standardOutput, QStringLiteral("done\n"));
        QCOMPARE(outcome->standardError, QStringLiteral("warn\n"));
        QTRY_VERIFY(!QFileInfo::exists(QStringLiteral("/proc/") + process)); // reaped
    }
};

// Starts a core application without a GUI, so the tests need no display but still have the event
// loop that the late outcome depends on.
QTEST_GUILESS_MAIN(FingerprintCoreTest)
#include "tst_fingerprintcore.moc"
