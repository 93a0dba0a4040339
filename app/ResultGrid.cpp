#include "app/ResultGrid.h"

#include "app/CellText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <climits>
#include <iostream>
#include <map>
#include <string_view>
#include <unordered_map>

namespace desk {

namespace {

const char *const ActionColumn = "选择";

const char *const ActionButtonStyle =
    "QPushButton{color: rgb( 255, 0,0);border-style:solid;border-width:1px;border-radius:5px;"
    "border-color: rgb(89, 173, 229);}"
    "QPushButton:hover{background:qconicalgradient(cx:0, cy:0, angle:135, stop:0 rgba(255, 255, 0, 80), "
    "stop:0.375 rgba(255, 255, 0, 80), stop:0.423533 rgba(251, 255, 0, 145), stop:0.45 rgba(247, 255, 0, 208), "
    "stop:0.477581 rgba(255, 244, 71, 130), stop:0.518717 rgba(255, 218, 71, 130), stop:0.55 rgba(255, 255, 0, "
    "255), stop:0.57754 rgba(255, 203, 0, 130), stop:0.625 rgba(255, 255, 0, 80), stop:1 rgba(255, 255, 0, 80));}";

// The previous model goes once the view has let go of it; deleteLater keeps a button that is
// still delivering its click (and refills its own grid) safe. setModel() leaves the previous
// selection models (the view's, and one each header made) behind as children: they go too, or
// every refill of a grid keeps three more objects for the window's life.
void replaceModel(QTableView *view, QAbstractItemModel *model) {
    QAbstractItemModel *old = view->model();
    // An empty grid cleared again: setModel() would still reset the view and both headers.
    if (!old && !model)
        return;
    view->setModel(model);
    const QAbstractItemView *owners[] = {view, view->horizontalHeader(), view->verticalHeader()};
    for (const QAbstractItemView *owner : owners)
        for (QItemSelectionModel *selection :
             owner->findChildren<QItemSelectionModel *>(QString(), Qt::FindDirectChildrenOnly))
            if (selection != owner->selectionModel())
                selection->deleteLater();
    if (old && old != model)
        old->deleteLater();
}

} // namespace

// ---- ResultModel ----------------------------------------------------------------------------

ResultModel::ResultModel(const ResultTable &table, bool actionColumn, QObject *parent)
    : ResultModel(textTable(table), actionColumn, parent) {}

ResultModel::ResultModel(TextTable table, bool actionColumn, QObject *parent)
    : QAbstractTableModel(parent), table_(std::move(table)) {
    rows_ = table_.rows;
    dataColumns_ = table_.columns();
    columns_ = table_.header;
    if (actionColumn && !columns_.contains(QString::fromUtf8(ActionColumn))) {
        offset_ = 1;
        columns_.prepend(QString::fromUtf8(ActionColumn));
    }
}

int ResultModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : rows_;
}

int ResultModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : columns_.size();
}

const char *ResultModel::utf8(int row, int column, int *size) const {
    const int dataColumn = column - offset_;
    if (dataColumn < 0 || dataColumn >= dataColumns_ || edited_.contains(key(row, column)))
        return nullptr;
    const TextTable::Span &cell = table_.span(row, dataColumn);
    if (cell.start == TextTable::missing)
        return nullptr;
    *size = int(cell.size);
    return table_.rowTexts[std::size_t(row)].constData() + cell.start;
}

QString ResultModel::text(int row, int column) const {
    const auto edit = edited_.constFind(key(row, column));
    if (edit != edited_.constEnd())
        return *edit;
    int size = 0;
    const char *bytes = utf8(row, column, &size);
    return bytes ? QString::fromUtf8(bytes, size) : QString();
}

QVariant ResultModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columns_.size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const auto edit = edited_.constFind(key(index.row(), index.column()));
    if (edit != edited_.constEnd())
        return *edit;
    int size = 0;
    const char *bytes = utf8(index.row(), index.column(), &size);
    // A cell the row does not reach holds nothing at all, like a grid cell without an item.
    return bytes ? QVariant(QString::fromUtf8(bytes, size)) : QVariant();
}

bool ResultModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= columns_.size() ||
        (role != Qt::DisplayRole && role != Qt::EditRole))
        return false;
    edited_.insert(key(index.row(), index.column()), value.toString());
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::EditRole) && section >= 0 &&
        section < columns_.size())
        return columns_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

bool ResultModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant &value, int role) {
    if (orientation != Qt::Horizontal || (role != Qt::DisplayRole && role != Qt::EditRole) || section < 0 ||
        section >= columns_.size())
        return false;
    columns_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags ResultModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsDragEnabled |
           Qt::ItemIsDropEnabled;
}

// ---- row heights ----------------------------------------------------------------------------

namespace {

// Up to this many rows the view measures every row itself.
constexpr int MeasuredByTheView = 256;

// Adds up the advances of single characters, unrounded (in 1/64 pixel, as the text layout adds them):
// the laid-out text is as wide, or narrower where kerning pulls letters together. Rounding each
// advance instead could make a text look wider than its column when it fits, or narrower when it
// does not. Tells whether a text breaks into lines and whether it needs glyphs beyond Latin-1, which
// may come from a fallback font with another line height.
class TextMeasure {
public:
    explicit TextMeasure(const QFont &font) : metrics_(font), advances_(0x10000, -1) {}

    struct Result {
        qint64 width = 0; // in 1/64 pixel
        bool lineBreak = false;
        bool wide = false;
        bool any = false;
        bool unbreakable = true; // ASCII letters and digits only: no line can break inside
    };

    void add(Result &result, char32_t code) {
        result.any = true;
        if (code == '\n' || code == 0x2028 || code == 0x2029)
            result.lineBreak = true;
        if (code > 0xff)
            result.wide = true;
        if (!((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')))
            result.unbreakable = false;
        if (code < 0x10000) {
            qint32 &advance = advances_[code];
            if (advance < 0)
                advance = qRound(metrics_.horizontalAdvance(QChar(char16_t(code))) * 64);
            result.width += advance;
        } else {
            result.width += qRound(metrics_.horizontalAdvance(QString::fromUcs4(&code, 1)) * 64);
        }
    }

    Result measure(const char *bytes, int size) {
        Result result;
        const auto *text = reinterpret_cast<const unsigned char *>(bytes);
        for (int i = 0; i < size;) {
            const unsigned char lead = text[i];
            char32_t code = lead;
            int length = 1;
            if (lead >= 0xf0)
                length = 4, code = lead & 0x07;
            else if (lead >= 0xe0)
                length = 3, code = lead & 0x0f;
            else if (lead >= 0xc0)
                length = 2, code = lead & 0x1f;
            if (length > 1) {
                if (i + length > size)
                    length = size - i;
                for (int k = 1; k < length; ++k)
                    code = (code << 6) | (text[i + k] & 0x3f);
            }
            add(result, code);
            i += length;
        }
        return result;
    }

    Result measure(const QString &text) {
        Result result;
        for (const uint code : text.toUcs4())
            add(result, char32_t(code));
        return result;
    }

private:
    QFontMetricsF metrics_;
    std::vector<qint32> advances_;
};

// How often the texts of a column were met before: remembering what was worked out for a text
// pays only where texts repeat.
struct RepeatCount {
    int lookups = 0;
    int repeats = 0;
    bool worthIt() const { return lookups < 1000 || repeats * 4 >= lookups; }
    void count(bool repeated) {
        ++lookups;
        repeats += repeated ? 1 : 0;
    }
};

// Whether word wrap may break the text into lines somewhere inside it: where the line-break rules
// allow it, and also after white space with more text behind it, where the text layout breaks even
// when the rules do not (between two numbers: "2026-08-22 14:43:29"). Saying yes too often only
// costs a measurement of the cell.
bool mayWrap(const QString &text) {
    for (int i = 0; i + 1 < text.size(); ++i)
        if (text.at(i).isSpace() && text.at(i).decompositionTag() != QChar::NoBreak)
            return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (int at = finder.toNextBoundary(); at > 0; at = finder.toNextBoundary())
        if (at < text.size())
            return true;
    return false;
}

// Line breaking sees a character only through its line-break class and whether it is white space,
// and in ASCII all letters share one class and all digits another: an ASCII text may wrap where the
// same text with every letter made 'a' and every digit '0' may. Sets `key` to that shape; false for
// a text beyond ASCII.
bool asciiBreakKey(const char *bytes, int size, std::string &key) {
    key.assign(bytes, std::size_t(size));
    for (char &ch : key) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80)
            return false;
        if (byte >= '0' && byte <= '9')
            ch = '0';
        else if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'))
            ch = 'a';
    }
    return true;
}

// The options the view measures its cells with (QTableView's own are not reachable from outside).
QStyleOptionViewItem cellOption(QTableView *view) {
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.state &= ~QStyle::State_MouseOver;
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    option.decorationPosition = QStyleOptionViewItem::Left;
    option.decorationAlignment = Qt::AlignCenter;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = view->textElideMode();
    option.showDecorationSelected = true;
    option.features = view->wordWrap() ? QStyleOptionViewItem::WrapText : QStyleOptionViewItem::None;
    option.locale = view->locale();
    option.locale.setNumberOptions(QLocale::OmitGroupSeparator);
    option.widget = view;
    return option;
}

int rowHint(QTableView *view, int row) {
    QHeaderView *header = view->verticalHeader();
    // QTableView hides the measure that every item view offers.
    const int hint =
        std::max(static_cast<QAbstractItemView *>(view)->sizeHintForRow(row), header->sectionSizeHint(row));
    return std::clamp(hint, header->minimumSectionSize(), header->maximumSectionSize());
}

} // namespace

void resizeRowsToContents(QTableView *view) {
    QAbstractItemModel *model = view->model();
    if (!model)
        return;
    const int rows = model->rowCount();
    if (rows <= MeasuredByTheView) {
        view->resizeRowsToContents();
        return;
    }
    const int columns = model->columnCount();
    const auto *results = dynamic_cast<const ResultModel *>(model);

    // A text wraps when it has a line break or, with word wrap on, when it is wider than the room
    // its column leaves for text.
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 1;
    std::vector<int> room(std::size_t(columns), -1); // -1: a hidden column does not count
    for (int c = 0; c < columns; ++c)
        if (!view->isColumnHidden(c))
            room[std::size_t(c)] = view->wordWrap() ? view->columnWidth(c) - margin : INT_MAX;

    // Rows that fit on one line share the height of their kind: without text, Latin-1 only, or
    // with other scripts. Rows that can wrap are measured one by one.
    enum Kind { Empty, Latin, Wide };
    std::vector<unsigned char> kinds(static_cast<std::size_t>(rows));
    std::vector<std::pair<int, int>> wrapping; // (row, column) of every cell that can wrap, row by row
    TextMeasure measure(view->font());
    // Texts repeat down a long grid (names, classes, codes): each stored text is asked once whether
    // a line may break inside it. A column whose texts hardly repeat (times) is not worth the
    // lookups and stops being remembered.
    std::vector<RepeatCount> breakRepeats(static_cast<std::size_t>(columns));
    std::unordered_map<std::string_view, bool> breakable;
    // ASCII texts by their shape: times, codes and numbers that never repeat share a few shapes.
    std::unordered_map<std::string, bool> asciiBreakable;
    std::string key;
    for (int r = 0; r < rows; ++r) {
        TextMeasure::Result row;
        for (int c = 0; c < columns; ++c) {
            if (room[std::size_t(c)] < 0)
                continue;
            int size = 0;
            const char *bytes = results ? results->utf8(r, c, &size) : nullptr;
            const auto text = [&] {
                return bytes ? QString::fromUtf8(bytes, size) : model->index(r, c).data().toString();
            };
            const auto canBreak = [&] {
                if (bytes && asciiBreakKey(bytes, size, key)) {
                    const auto [known, added] = asciiBreakable.try_emplace(key, false);
                    if (added)
                        known->second = mayWrap(text());
                    return known->second;
                }
                RepeatCount &repeats = breakRepeats[std::size_t(c)];
                if (!bytes || !repeats.worthIt())
                    return mayWrap(text());
                const auto [known, added] = breakable.try_emplace(std::string_view(bytes, std::size_t(size)), false);
                repeats.count(!added);
                if (added)
                    known->second = mayWrap(text());
                return known->second;
            };
            const TextMeasure::Result cell = bytes ? measure.measure(bytes, size) : measure.measure(text());
            // A text too wide for its column wraps only where a line may break: long numbers and
            // codes stay on one line (cut short), as in the view.
            if (cell.lineBreak || (cell.width > qint64(room[std::size_t(c)]) * 64 && !cell.unbreakable && canBreak()))
                wrapping.emplace_back(r, c);
            else {
                row.any = row.any || cell.any;
                row.wide = row.wide || cell.wide;
            }
        }
        kinds[std::size_t(r)] = !row.any ? Empty : row.wide ? Wide : Latin;
    }

    // The height of a kind is the largest the view gives the first few rows of that kind where no
    // cell wraps.
    constexpr int Samples = 16;
    int heights[3] = {-1, -1, -1};
    int sampled[3] = {0, 0, 0};
    auto next = wrapping.cbegin();
    for (int r = 0; r < rows && sampled[Empty] + sampled[Latin] + sampled[Wide] < 3 * Samples; ++r) {
        const bool wraps = next != wrapping.cend() && next->first == r;
        while (next != wrapping.cend() && next->first == r)
            ++next;
        const int kind = kinds[std::size_t(r)];
        if (wraps || sampled[kind] == Samples)
            continue;
        ++sampled[kind];
        heights[kind] = std::max(heights[kind], rowHint(view, r));
    }

    std::vector<int> sizes(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r)
        sizes[std::size_t(r)] = heights[kinds[std::size_t(r)]];
    // A row with a cell that wraps: the taller of its kind and its wrapping cells, each measured
    // at its column's width as the view measures it.
    QStyleOptionViewItem option = cellOption(view);
    QHeaderView *header = view->verticalHeader();
    const int minimum = header->minimumSectionSize(), maximum = header->maximumSectionSize();
    const int gridLine = view->showGrid() ? 1 : 0;
    // A stored text measures the same in every row of its column (at the same row height, and
    // with the column's delegate): the delegate lays each one out once.
    struct CellKey {
        int column, height;
        std::string_view text;
        bool operator==(const CellKey &other) const {
            return column == other.column && height == other.height && text == other.text;
        }
    };
    struct CellKeyHash {
        std::size_t operator()(const CellKey &key) const {
            return std::hash<std::string_view>()(key.text) ^ (std::size_t(key.column) * 0x9e3779b97f4a7c15u) ^
                   std::size_t(key.height);
        }
    };
    std::unordered_map<CellKey, int, CellKeyHash> measured;
    std::vector<RepeatCount> measureRepeats(static_cast<std::size_t>(columns));
    for (const auto &cellAt : wrapping) {
        // Named copies, not structured bindings: a lambda below uses them, and C++17 lets no lambda
        // capture a structured binding (clang refuses it).
        const int r = cellAt.first;
        const int c = cellAt.second;
        int &size = sizes[std::size_t(r)];
        if (size < 0) { // no row of this kind was measured
            size = rowHint(view, r);
            continue;
        }
        const int height = std::max(1, view->rowHeight(r));
        const auto cellHeight = [&] {
            const QModelIndex index = model->index(r, c);
            option.rect = QRect(0, 0, view->columnWidth(c) - gridLine, height);
            return view->itemDelegate(index)->sizeHint(option, index).height() + gridLine;
        };
        int textSize = 0;
        RepeatCount &repeats = measureRepeats[std::size_t(c)];
        const char *bytes = results && repeats.worthIt() && !view->itemDelegateForRow(r)
                                ? results->utf8(r, c, &textSize)
                                : nullptr;
        int cell;
        if (bytes) {
            const auto [known, added] =
                measured.try_emplace(CellKey{c, height, std::string_view(bytes, std::size_t(textSize))}, 0);
            repeats.count(!added);
            if (added)
                known->second = cellHeight();
            cell = known->second;
        } else {
            cell = cellHeight();
        }
        size = std::max(size, std::clamp(cell, minimum, maximum));
    }

    // Without updates each resize is cheap; the view lays its rows out again once afterwards.
    // Each resize bounds the size by the header's minimum, which a header without one set works out
    // from its font and style every time (a third of the resizing). The same minimum is set for the
    // loop; a header whose minimum came from its font is given that back, so it follows the font.
    const bool updates = header->updatesEnabled();
    header->setUpdatesEnabled(false);
    const bool minimumFromFont =
        minimum == std::max(QApplication::globalStrut().height(),
                            header->fontMetrics().height() +
                                2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header));
    header->setMinimumSectionSize(minimum);
    for (int r = 0; r < rows; ++r)
        header->resizeSection(r, sizes[std::size_t(r)]);
    if (minimumFromFont)
        header->setMinimumSectionSize(-1);
    header->setUpdatesEnabled(updates);
    view->viewport()->update();
}

// ---- the grid -------------------------------------------------------------------------------

namespace {

void setUpGridLook(QTableView *view) {
    view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked);
    view->verticalHeader()->setDefaultSectionSize(20);
    view->setAlternatingRowColors(true);
    view->horizontalHeader()->setStretchLastSection(true);
}

void sizeGrid(QTableView *view) {
    view->resizeColumnsToContents();
    resizeRowsToContents(view);
}

} // namespace

void setUpGrid(QTableView *view) {
    setUpGridLook(view);
    sizeGrid(view);
}

ResultModel *showResultTable(QTableView *view, const ResultTable &table, QWidget *owner, const GridAction *action) {
    return showResultTable(view, textTable(table), owner, action);
}

ResultModel *showResultTable(QTableView *view, TextTable table, QWidget *owner, const GridAction *action) {
    auto *model = new ResultModel(std::move(table), action != nullptr, owner);
    replaceModel(view, model);
    setUpGridLook(view);
    // The grid is sized once, with its buttons in place (they set the action column's width).
    if (model->actionColumns() == 1) {
        for (int r = 0; r < model->rowCount(); ++r) {
            auto *button = new QPushButton(action->caption);
            button->setStyleSheet(QString::fromUtf8(ActionButtonStyle));
            QObject::connect(button, &QPushButton::clicked, owner, [onClick = action->onClick, r] { onClick(r); });
            view->setIndexWidget(model->index(r, 0), button);
        }
    }
    sizeGrid(view);
    return model;
}

void showModel(QTableView *view, QAbstractItemModel *model) {
    replaceModel(view, model);
    setUpGrid(view);
}

void clearGrid(QTableView *view) {
    replaceModel(view, nullptr);
}

void append_scroll(QTextEdit *area, const QString &line) {
    // A log is only ever appended to: an undo history of every line would grow all day.
    if (area->isUndoRedoEnabled())
        area->setUndoRedoEnabled(false);
    // A line is plain text: values from the server never turn into markup in the log.
    QTextCursor cursor(area->document());
    cursor.movePosition(QTextCursor::End);
    if (!area->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line);
    QScrollBar *bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
    // A log may sit in a scroll area of its own that is lower than the log (the lending log's box is
    // squeezed below its panel's height): the newest line is scrolled into that area's view too.
    for (QWidget *up = area->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
        if (auto *outer = qobject_cast<QScrollArea *>(up)) {
            if (outer->widget() && outer->widget()->isAncestorOf(area)) {
                const QTextDocument *document = area->document();
                const QRectF block = document->documentLayout()->blockBoundingRect(document->lastBlock());
                const int half = int(block.height() / 2) + 1;
                const QPoint middle =
                    area->viewport()->mapTo(outer->widget(), QPoint(0, int(block.center().y()) - bar->value()));
                outer->ensureVisible(middle.x(), middle.y(), 0, half);
            }
            break;
        }
    }
}

} // namespace desk
