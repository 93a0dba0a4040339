#include "server/TextTable.h"

#include "app/CellText.h"

#include <charconv>
#include <cstring>
#include <iostream>

namespace desk {

namespace {

template <typename Integer> void appendInteger(QByteArray &out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, int(end - digits));
}

void appendString(QByteArray &out, const std::string &text) {
    if (text != "None" && text != "NaN")
        out.append(text.data(), static_cast<int>(text.size()));
}

// Appends the cell text of one value in UTF-8, the same text cellText() gives.
void appendCellText(QByteArray &out, const Json &value) {
    if (value.is_string())
        appendString(out, value.get_ref<const std::string &>());
    else if (value.is_number_unsigned())
        appendInteger(out, value.get<std::uint64_t>());
    else if (value.is_number_integer())
        appendInteger(out, value.get<std::int64_t>());
    else if (!value.is_null())
        out.append(cellText(value).toUtf8());
}

// Builds a TextTable while the parser reads the body. It takes only the usual shape: an array of
// arrays of plain values. Anything else (a cell holding an array or object, a row that is no
// array, a reply that is no table) stops it, and the caller decodes the body as JSON instead.
class TableReader : public nlohmann::json_sax<Json> {
public:
    TextTable table;

    bool null() override { return cell([](QByteArray &) {}); }
    bool boolean(bool value) override {
        return cell([value](QByteArray &out) { out.append(value ? "True" : "False"); });
    }
    bool number_integer(number_integer_t value) override {
        return cell([value](QByteArray &out) { appendInteger(out, std::int64_t(value)); });
    }
    bool number_unsigned(number_unsigned_t value) override {
        return cell([value](QByteArray &out) { appendInteger(out, std::uint64_t(value)); });
    }
    bool number_float(number_float_t value, const string_t &) override {
        return cell([value](QByteArray &out) { out.append(cellText(Json(value)).toUtf8()); });
    }
    bool string(string_t &value) override {
        return cell([&value](QByteArray &out) { appendString(out, value); });
    }
    bool binary(binary_t &) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t &) override { return false; }
    bool end_object() override { return false; }

    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 2) {
            column_ = 0;
            if (inHeader_) {
                header_.clear();
                headerSpans_.clear();
            } else {
                ++table.rows;
                table.rowTexts.emplace_back();
                table.spans.resize(table.spans.size() + std::size_t(table.columns()), Span{TextTable::missing, 0});
            }
        }
        return depth_ <= 2;
    }

    bool end_array() override {
        if (depth_ == 2) {
            if (inHeader_) {
                for (const Span &span : headerSpans_)
                    table.header << QString::fromUtf8(header_.constData() + span.start, int(span.size));
                inHeader_ = false;
            } else {
                table.rowTexts.back().squeeze();
            }
        }
        --depth_;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    using Span = TextTable::Span;

    // A plain value: a cell of the header or of a data row; anywhere else the shape is unusual.
    template <typename Append> bool cell(Append append) {
        if (depth_ != 2)
            return false;
        if (inHeader_) {
            const int start = header_.size();
            append(header_);
            headerSpans_.push_back(Span{quint32(start), quint32(header_.size() - start)});
        } else if (column_ < table.columns()) {
            QByteArray &texts = table.rowTexts.back();
            const int start = texts.size();
            append(texts);
            table.spans[std::size_t(table.rows - 1) * std::size_t(table.columns()) + std::size_t(column_)] =
                Span{quint32(start), quint32(texts.size() - start)};
        }
        ++column_;
        return true;
    }

    int depth_ = 0;
    int column_ = 0;
    bool inHeader_ = true;
    QByteArray header_;
    std::vector<Span> headerSpans_;
};

} // namespace

TextTable textTable(const Json &table) {
    TextTable texts;
    if (!table.is_array() || table.empty())
        return texts;
    if (table[0].is_array())
        for (const Json &name : table[0])
            texts.header << cellText(name);
    const int columns = texts.columns();
    texts.rows = static_cast<int>(table.size()) - 1;
    texts.rowTexts.resize(std::size_t(texts.rows));
    texts.spans.assign(std::size_t(texts.rows) * std::size_t(columns), TextTable::Span{TextTable::missing, 0});
    for (int r = 0; r < texts.rows; ++r) {
        const Json &row = table[std::size_t(r) + 1];
        if (!row.is_array())
            continue;
        QByteArray &out = texts.rowTexts[std::size_t(r)];
        const int cells = std::min(columns, static_cast<int>(row.size()));
        for (int c = 0; c < cells; ++c) {
            try {
                const int start = out.size();
                appendCellText(out, row[std::size_t(c)]);
                texts.spans[std::size_t(r) * std::size_t(columns) + std::size_t(c)] =
                    TextTable::Span{quint32(start), quint32(out.size() - start)};
            } catch (const std::exception &error) {
                std::cerr << "cell " << r + 1 << "," << c << ": " << error.what() << std::endl;
            }
        }
        out.squeeze();
    }
    return texts;
}

TextTable decodeTextTable(const char *begin, const char *end) {
    // The JSON parser takes a NUL byte for the end of the text, while the depth check reads on:
    // such a body (never valid JSON) takes the decoder's road, so both roads judge it alike.
    TableReader reader;
    if (!std::memchr(begin, 0, std::size_t(end - begin)) && Json::sax_parse(begin, end, &reader))
        return std::move(reader.table);
    // An unusual shape, or no JSON at all: the JSON decoder gives the table or the error.
    return textTable(parseReplyBody(begin, std::size_t(end - begin)));
}

} // namespace desk
