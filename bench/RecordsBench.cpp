// The records tab on the large demo (2,000 readers, 10,000 items, 100,000 lending records) in the
// real window: the "无字段" query from the button to the grid shown, with the memory it adds; the
// xlsx export of that grid, side by side with openpyxl writing the same rows and values; and both
// rankings; and the 5,000 fingerprint templates, reloaded from the server and loaded from the local
// table. The reference server runs as its own process, so the figures are the desk's alone.
// Usage: bench_records
#include "BenchSupport.h"

#include "app/MainWindow.h"
#include "app/ResultGrid.h"
#include "fingerprint/TemplateLibrary.h"
#include "records/XlsxExport.h"
#include "server/ServerConnection.h"
#include "store/LocalStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr int NameWidth = 34;

// Times a step that ends with the grid on screen: the step, then one paint of the grid.
template <typename Step>
bench::Measured measure(const char *name, QTableView *grid, Step step, const char *goal) {
    return bench::measure(name, NameWidth, step, goal, grid ? grid->viewport() : nullptr);
}

// The grid's header and cells as JSON with the values the export writes: numbers where the
// export writes numbers, null for empty cells.
bool writeRows(const QAbstractItemModel *model, const QString &path) {
    desk::Json rows = desk::Json::array();
    desk::Json header = desk::Json::array();
    for (int c = 0; c < model->columnCount(); ++c)
        header.push_back(model->headerData(c, Qt::Horizontal).toString().toStdString());
    rows.push_back(std::move(header));
    for (int r = 0; r < model->rowCount(); ++r) {
        desk::Json row = desk::Json::array();
        for (int c = 0; c < model->columnCount(); ++c) {
            const QString text = model->index(r, c).data().toString();
            if (const auto number = desk::cellNumber(text))
                row.push_back(*number);
            else if (text.isEmpty())
                row.push_back(nullptr);
            else
                row.push_back(text.toStdString());
        }
        rows.push_back(std::move(row));
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::fromStdString(rows.dump()));
    return true;
}

// openpyxl writing the grid's rows and values; prints its time beside the desk's. False when the
// rows cannot be handed over.
bool compareWithOpenpyxl(const MainWindow &w, const QTemporaryDir &out, double deskSeconds) {
    const QString rowsFile = out.filePath("rows.json");
    if (!writeRows(w.dataGridJilu->model(), rowsFile)) {
        std::cerr << "bench_records: cannot write the rows for openpyxl\n";
        return false;
    }
    QProcess python;
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(BENCH_DIR "/openpyxl_write.py"), rowsFile, out.filePath("openpyxl.xlsx")});
    if (!python.waitForFinished(600000) || python.exitCode() != 0) {
        std::cerr << "bench_records: openpyxl did not write the workbook (is python3-openpyxl installed?)\n";
        return true;
    }
    const double pythonSeconds = QString::fromUtf8(python.readAllStandardOutput()).trimmed().toDouble();
    std::printf("openpyxl writing the same rows         %7.3f s   the desk is %.1f times faster   goal >= 5 times\n",
                pythonSeconds, pythonSeconds / deskSeconds);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);

    const std::unique_ptr<bench::ServerProcess> server = bench::largeDemo("bench_records");
    if (!server)
        return 1;
    bench::LoggedInDesk desk;
    if (!desk.open(server->address())) {
        std::cerr << "bench_records: could not log in\n";
        return 1;
    }
    MainWindow &w = *desk.window;
    desk::test::FakeSeams &fakes = desk.fakes;
    w.tabs->setCurrentIndex(7);
    bench::settle();
    std::printf("desk logged in on the records tab: rss %.0f MiB\n", bench::memoryMiB().first);

    // The query's parts on their own: the request with its decoding, then the grid.
    desk::Json table;
    measure(
        "  part: fetch and decode (/select2)", nullptr,
        [&] {
            table = w.sessn->select2(w.ipport, desk::query("select * from jieyue", desk::Json::array()));
            return QStringLiteral("%1 rows").arg(table.size() - 1);
        },
        "");
    measure(
        "  part: grid fill and set-up", w.dataGridJilu,
        [&] {
            desk::showResultTable(w.dataGridJilu, table, &w);
            return QStringLiteral("%1 rows").arg(w.dataGridJilu->model()->rowCount());
        },
        "");
    table = desk::Json();
    desk::clearGrid(w.dataGridJilu);

    // Warm once, then the figure.
    w.btNoZDSel->click();
    desk::clearGrid(w.dataGridJilu);
    measure(
        "query 无字段 (button to grid shown)", w.dataGridJilu,
        [&] {
            w.btNoZDSel->click();
            return w.lbJiluTishi->text();
        },
        "goal <= 1.0 s, <= 250 MB added");

    QTemporaryDir out;
    const QString target = out.filePath("records.xlsx");
    // The export's parts on their own: the workbook built from the grid's stored texts, then
    // copied to its place.
    {
        const auto *model = static_cast<const desk::ResultModel *>(w.dataGridJilu->model());
        QStringList header;
        for (int c = 0; c < model->columnCount(); ++c)
            header << model->headerData(c, Qt::Horizontal).toString();
        std::unique_ptr<desk::XlsxWorkbook> workbook;
        measure(
            "  part: workbook built", nullptr,
            [&] {
                workbook = std::make_unique<desk::XlsxWorkbook>(
                    header, model->rowCount(), desk::XlsxWorkbook::Utf8CellReader([model](int row, int column) {
                        int size = 0;
                        const char *bytes = model->utf8(row, column, &size);
                        return bytes ? std::string_view(bytes, std::size_t(size)) : std::string_view();
                    }));
                return QStringLiteral("%1 rows").arg(model->rowCount());
            },
            "");
        measure(
            "  part: workbook saved in place", nullptr,
            [&] {
                workbook->saveAs(out.filePath("parts.xlsx"));
                return QStringLiteral("%1 MB").arg(QFileInfo(out.filePath("parts.xlsx")).size() / 1e6, 0, 'f', 1);
            },
            "");
    }
    fakes.dialogs->answers.push_back(true);
    fakes.dialogs->saveNames.push_back(target);
    const bench::Measured exported = measure(
        "export of the query (xlsx)", nullptr,
        [&] {
            w.btDaochuJl->click();
            return fakes.dialogs->shown.back().text +
                   QStringLiteral(" (%1 MB)").arg(QFileInfo(target).size() / 1e6, 0, 'f', 1);
        },
        "goal <= 1.5 s");

    // openpyxl writing the same rows and values, in the same run; BENCH_SKIP_OPENPYXL=1 leaves
    // it out when profiling the desk alone.
    if (!qEnvironmentVariableIsSet("BENCH_SKIP_OPENPYXL") && !compareWithOpenpyxl(w, out, exported.seconds))
        return 1;

    measure(
        "  part: item ranking fetch", nullptr,
        [&] {
            table = w.sessn->select2(w.ipport, desk::query("select 项目速查字段 FROM jieyue ", desk::Json::array()));
            return QStringLiteral("%1 rows").arg(table.size() - 1);
        },
        "");
    table = desk::Json();
    measure(
        "item ranking (全部)", w.dataGridJilu,
        [&] {
            w.btReduJl->click();
            return w.lbJiluTishi->text();
        },
        "goal <= 0.3 s");
    measure(
        "reader ranking (全部)", w.dataGridJilu,
        [&] {
            w.btReduJl_2->click();
            return w.lbJiluTishi->text();
        },
        "goal <= 0.3 s");

    // 5,000 fingerprint templates: reloaded from the server (the request, then the decoding and
    // the one transaction that replaces the local copy), then loaded from the local table.
    QByteArray body;
    measure(
        "  part: template request (/loadzhiweis)", nullptr,
        [&] {
            body = w.sessn->loadzhiweis(w.ipport).body;
            return QStringLiteral("%1 bytes").arg(body.size());
        },
        "");
    desk::LocalStore store(desk.run.storePath());
    measure(
        "template reload (decode, one transaction)", nullptr,
        [&] {
            const desk::TemplateRows rows = desk::decodeTemplateMap(body);
            store.replaceTemplates(rows);
            return QStringLiteral("%1 templates").arg(rows.size());
        },
        "goal <= 0.3 s");
    desk::TemplateLibrary library;
    measure(
        "template load from the local table", nullptr,
        [&] {
            desk::fillLibrary(library, store.templates());
            return QStringLiteral("%1 templates").arg(library.size());
        },
        "goal <= 0.05 s");

    return 0;
}
