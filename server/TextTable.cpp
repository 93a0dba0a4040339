#include "server/TextTable.h"

#include "app/CellText.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iostream>
#include <string_view>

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

namespace {

// The body whole, of any shape: the table reader above, or the JSON decoder for what it refuses.
TextTable decodeWhole(const char *begin, const char *end) {
    // The JSON parser takes a NUL byte for the end of the text, while the depth check reads on:
    // such a body (never valid JSON) takes the decoder's road, so both roads judge it alike.
    TableReader reader;
    if (!std::memchr(begin, 0, std::size_t(end - begin)) && Json::sax_parse(begin, end, &reader))
        return std::move(reader.table);
    // An unusual shape, or no JSON at all: the JSON decoder gives the table or the error.
    return textTable(parseReplyBody(begin, std::size_t(end - begin)));
}

bool blank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

void appendUtf8(QByteArray &out, char32_t code) {
    char bytes[4];
    int size = 0;
    if (code < 0x80) {
        bytes[size++] = char(code);
    } else if (code < 0x800) {
        bytes[size++] = char(0xc0 | (code >> 6));
        bytes[size++] = char(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        bytes[size++] = char(0xe0 | (code >> 12));
        bytes[size++] = char(0x80 | ((code >> 6) & 0x3f));
        bytes[size++] = char(0x80 | (code & 0x3f));
    } else {
        bytes[size++] = char(0xf0 | (code >> 18));
        bytes[size++] = char(0x80 | ((code >> 12) & 0x3f));
        bytes[size++] = char(0x80 | ((code >> 6) & 0x3f));
        bytes[size++] = char(0x80 | (code & 0x3f));
    }
    out.append(bytes, size);
}

} // namespace

// Reads the usual shape, an array of arrays of plain values, row by row as far as the bytes go,
// giving the texts the table reader above gives. It is strict: whatever it does not know for
// certain to be that shape in valid JSON (an escape it cannot decode, bytes that are not UTF-8, a
// byte order mark, a nested value, a number of unusual form, anything after the end) it calls
// unusual, and the whole body then goes the way of decodeWhole, which also gives the errors.
class TextTableReader::Rows {
public:
    enum class Step { More, Unusual };
    TextTable table;

    Rows() { texts_.reserve(256); }

    // Reads whole rows from `at` on and moves `at` past them. More: the bytes from `at` on are
    // the start of what comes next (or nothing); Unusual: the body is not for this reader.
    Step read(const char *&at, const char *const end) {
        for (;;) {
            while (at != end && blank(*at))
                ++at;
            if (at == end)
                return Step::More;
            switch (stage_) {
            case Stage::Start:
                if (*at != '[')
                    return Step::Unusual;
                ++at;
                stage_ = Stage::First;
                break;
            case Stage::First:
                if (*at == ']') {
                    ++at;
                    stage_ = Stage::End;
                    break;
                }
                [[fallthrough]];
            case Stage::Element: {
                const Result row = readRow(at, end, stage_ == Stage::First);
                if (row != Result::Read)
                    return row == Result::More ? Step::More : Step::Unusual;
                stage_ = Stage::Next;
                break;
            }
            case Stage::Next:
                if (*at == ',')
                    stage_ = Stage::Element;
                else if (*at == ']')
                    stage_ = Stage::End;
                else
                    return Step::Unusual;
                ++at;
                break;
            case Stage::End:
                return Step::Unusual; // only blanks may follow
            }
        }
    }

    // Whether the bytes so far are a whole table (blanks may still follow).
    bool complete() const { return stage_ == Stage::End; }

private:
    enum class Stage { Start, First, Element, Next, End };
    enum class Result { Read, More, Unusual };
    using Span = TextTable::Span;

    // One element of the outer array, which must be an array of plain values; the header when it
    // is the first. Nothing is kept unless the whole row is there.
    Result readRow(const char *&at, const char *const end, bool header) {
        const char *p = at;
        if (*p != '[')
            return Result::Unusual;
        ++p;
        texts_.truncate(0); // keeps the reserved room
        spans_.clear();
        const std::size_t columns = header ? std::size_t(-1) : std::size_t(table.columns());
        bool first = true;
        for (;;) {
            while (p != end && blank(*p))
                ++p;
            if (p == end)
                return Result::More;
            if (*p == ']' && first) {
                ++p;
                break;
            }
            first = false;
            const int start = texts_.size();
            const bool kept = spans_.size() < columns;
            const Result value = readValue(p, end, kept ? &texts_ : nullptr);
            if (value != Result::Read)
                return value;
            if (kept)
                spans_.push_back(Span{quint32(start), quint32(texts_.size() - start)});
            while (p != end && blank(*p))
                ++p;
            if (p == end)
                return Result::More;
            if (*p == ']') {
                ++p;
                break;
            }
            if (*p != ',')
                return Result::Unusual;
            ++p;
        }
        at = p;
        if (header) {
            for (const Span &span : spans_)
                table.header << QString::fromUtf8(texts_.constData() + span.start, int(span.size));
        } else {
            ++table.rows;
            table.rowTexts.emplace_back(texts_.constData(), texts_.size());
            table.spans.insert(table.spans.end(), spans_.begin(), spans_.end());
            table.spans.resize(table.spans.size() + (columns - spans_.size()), Span{TextTable::missing, 0});
        }
        return Result::Read;
    }

    // A plain value's cell text appended to `out` (when given); `p` moves past it.
    static Result readValue(const char *&p, const char *const end, QByteArray *out) {
        switch (*p) {
        case '"':
            return readString(p, end, out);
        case 't':
            return readWord(p, end, "true", out, "True");
        case 'f':
            return readWord(p, end, "false", out, "False");
        case 'n':
            return readWord(p, end, "null", out, "");
        default:
            return readNumber(p, end, out);
        }
    }

    static Result readWord(const char *&p, const char *const end, std::string_view word, QByteArray *out,
                           const char *text) {
        const std::size_t available = std::min(word.size(), std::size_t(end - p));
        if (std::string_view(p, available) != word.substr(0, available))
            return Result::Unusual;
        if (available < word.size())
            return Result::More;
        p += word.size();
        if (out)
            out->append(text);
        return Result::Read;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)? and then a byte that ends it.
    static Result readNumber(const char *&p, const char *const end, QByteArray *out) {
        const char *q = p;
        const auto digits = [&] {
            const char *start = q;
            while (q != end && *q >= '0' && *q <= '9')
                ++q;
            return int(q - start);
        };
        if (q != end && *q == '-')
            ++q;
        if (q == end)
            return Result::More;
        const char *integerStart = q;
        const int integerDigits = digits();
        if (integerDigits == 0)
            return Result::Unusual;
        if (*integerStart == '0' && integerDigits > 1)
            return Result::Unusual;
        bool whole = true;
        if (q != end && *q == '.') {
            ++q;
            whole = false;
            if (digits() == 0)
                return q == end ? Result::More : Result::Unusual;
        }
        if (q != end && (*q == 'e' || *q == 'E')) {
            ++q;
            whole = false;
            if (q != end && (*q == '+' || *q == '-'))
                ++q;
            if (digits() == 0)
                return q == end ? Result::More : Result::Unusual;
        }
        if (q == end)
            return Result::More; // more digits may follow
        if (!blank(*q) && *q != ',' && *q != ']')
            return Result::Unusual;
        if (whole && integerDigits <= 18) {
            if (out) {
                std::int64_t value = 0;
                for (const char *d = integerStart; d != q; ++d)
                    value = value * 10 + (*d - '0');
                appendInteger(*out, *p == '-' ? -value : value);
            }
        } else {
            // Long integers and fractions are rare: the JSON parser reads them, as for the table
            // reader, so the value is the same; and it refuses one too large for a double (1e400)
            // even in a cell that is not kept.
            try {
                const Json value = Json::parse(p, q);
                if (out)
                    appendCellText(*out, value);
            } catch (const std::exception &) {
                return Result::Unusual;
            }
        }
        p = q;
        return Result::Read;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The four hex digits of a u escape at `p` (after the u); -1 when they are no hex digits.
    static long hex4(const char *p) {
        long code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex(p[i]);
            if (digit < 0)
                return -1;
            code = code * 16 + digit;
        }
        return code;
    }

    // The length of the UTF-8 sequence at `p` when it is a valid one (RFC 3629: no overlong forms,
    // no surrogates, nothing above U+10FFFF); 0 when it is not, -1 when it may go on past `end`.
    static int sequence(const unsigned char *p, const unsigned char *end) {
        const unsigned char lead = *p;
        int length;
        unsigned char low = 0x80, high = 0xbf; // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else
            return 0;
        for (int i = 1; i < length; ++i) {
            if (p + i == end)
                return -1;
            const unsigned char next = p[i];
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
                return 0;
        }
        return length;
    }

    static Result readString(const char *&p, const char *const end, QByteArray *out) {
        const int start = out ? out->size() : 0;
        const char *q = p + 1;
        for (;;) {
            const char *run = q;
            while (q != end && static_cast<unsigned char>(*q) >= 0x20 && *q != '"' && *q != '\\' &&
                   static_cast<unsigned char>(*q) < 0x80)
                ++q;
            if (out && q != run)
                out->append(run, int(q - run));
            if (q == end)
                return Result::More;
            const auto byte = static_cast<unsigned char>(*q);
            if (byte == '"')
                break;
            if (byte < 0x20)
                return Result::Unusual;
            if (byte >= 0x80) {
                const int length = sequence(reinterpret_cast<const unsigned char *>(q),
                                            reinterpret_cast<const unsigned char *>(end));
                if (length <= 0)
                    return length < 0 ? Result::More : Result::Unusual;
                if (out)
                    out->append(q, length);
                q += length;
                continue;
            }
            // An escape.
            if (end - q < 2)
                return Result::More;
            const char kind = q[1];
            const char *simple = "\"\\/bfnrt";
            const char *meaning = "\"\\/\b\f\n\r\t";
            if (const char *found = kind ? std::strchr(simple, kind) : nullptr) {
                if (out)
                    out->append(meaning[found - simple]);
                q += 2;
                continue;
            }
            if (kind != 'u')
                return Result::Unusual;
            if (end - q < 6)
                return Result::More;
            long code = hex4(q + 2);
            if (code < 0 || (code >= 0xdc00 && code <= 0xdfff))
                return Result::Unusual;
            q += 6;
            if (code >= 0xd800 && code <= 0xdbff) {
                if (end - q < 6)
                    return Result::More;
                const long low = q[0] == '\\' && q[1] == 'u' ? hex4(q + 2) : -1;
                if (low < 0xdc00 || low > 0xdfff)
                    return Result::Unusual;
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                q += 6;
            }
            if (out)
                appendUtf8(*out, char32_t(code));
        }
        p = q + 1;
        if (out) {
            const std::string_view text(out->constData() + start, std::size_t(out->size() - start));
            if (text == "None" || text == "NaN")
                out->truncate(start);
        }
        return Result::Read;
    }

    Stage stage_ = Stage::Start;
    QByteArray texts_;        // the row being read
    std::vector<Span> spans_; // its cells so far
};

TextTable decodeTextTable(const char *begin, const char *end) {
    TextTableReader::Rows rows;
    const char *at = begin;
    if (rows.read(at, end) == TextTableReader::Rows::Step::More && at == end && rows.complete())
        return std::move(rows.table);
    return decodeWhole(begin, end);
}

TextTableReader::TextTableReader() : rows_(std::make_unique<Rows>()) {}

TextTableReader::~TextTableReader() = default;

void TextTableReader::add(const char *data, std::size_t size) {
    if (size == 0)
        return;
    pieces_.emplace_back(data, int(size));
    size_ += size;
    if (!rows_)
        return;
    Rows::Step step;
    if (pending_.isEmpty()) {
        const char *at = data;
        step = rows_->read(at, data + size);
        if (step == Rows::Step::More)
            pending_.append(at, int(data + size - at));
    } else {
        pending_.append(data, int(size));
        const char *at = pending_.constData();
        step = rows_->read(at, pending_.constData() + pending_.size());
        pending_.remove(0, int(at - pending_.constData()));
    }
    if (step == Rows::Step::Unusual) {
        rows_.reset();
        pending_.clear();
    }
}

TextTable TextTableReader::finish() {
    if (rows_ && pending_.isEmpty() && rows_->complete()) {
        pieces_.clear();
        return std::move(rows_->table);
    }
    rows_.reset();
    QByteArray body;
    body.reserve(int(size_));
    for (const QByteArray &piece : pieces_)
        body.append(piece);
    pieces_.clear();
    return decodeWhole(body.constBegin(), body.constEnd());
}

} // namespace desk
