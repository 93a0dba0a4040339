/*
 * Builds a demo database and its photo files, in a small variant with hand-picked cases and a
 * large one for volume. All people, items, lending records and template names are first generated
 * in memory from a fixed seed, with times relative to one `now`; only then are photos and tables
 * written. Ids must be given before the records are made, and open loans before returned ones,
 * because returned loans are placed in time before an item's open loan. The database is filled
 * under a temporary name and renamed once complete.
 */
#include "DemoData.h"

#include "FingerModel.h"
#include "Passwords.h"
#include "Pictures.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>

namespace fs = std::filesystem;

namespace deskserver {
namespace {

// In seconds. Loan ages are counted in these fixed steps, while the overdue edge in smallRecords
// goes by calendar days.
constexpr std::time_t Day = 24 * 60 * 60;
// The loan period in days the demo server configures (tianshu).
constexpr int LoanDays = 7;

// Lending records read their columns by position, so jieyue keeps exactly this order. Flags are
// texts ("1"/"0"), 权限 an integer; the photo column holds paths below the static folder.
constexpr const char *Schema = R"(
CREATE TABLE users (
    id INTEGER PRIMARY KEY, 姓名 TEXT, 编号 TEXT, 部门 TEXT, 用户名 TEXT, 性别 TEXT, 类别 TEXT,
    查阅次数 INTEGER, 有效 TEXT, 图片 TEXT, 序号 INTEGER, 权限 INTEGER, password_hash TEXT);
CREATE TABLE item (
    id INTEGER PRIMARY KEY, 条码 TEXT, 名称 TEXT, 类别 TEXT, 型号 TEXT, 存放位置 TEXT, 资产编号 TEXT, 有效 TEXT);
CREATE TABLE itemlbs (
    id INTEGER PRIMARY KEY, 字段名 TEXT, Web检索 TEXT, 检索顺序 INTEGER, 是否记录 TEXT, 特定类型 TEXT);
CREATE TABLE jieyue (
    id INTEGER PRIMARY KEY AUTOINCREMENT, 项目标识 TEXT, 项目速查字段 TEXT, 项目摘要 TEXT, 用户速查字段 TEXT,
    用户名 TEXT, 姓名 TEXT, 部门 TEXT, 状态 TEXT, 借出管理员 TEXT, 借出时间 TEXT, 归还管理员 TEXT, 归还时间 TEXT);
CREATE TABLE settings (name TEXT PRIMARY KEY, value);
CREATE TABLE fingerprints (user_id INTEGER NOT NULL UNIQUE, template BLOB NOT NULL);
)";

// Lookups the desk makes on every lend and return.
constexpr const char *Indexes = R"(
CREATE INDEX users_code ON users (编号);
CREATE INDEX users_login ON users (用户名);
CREATE INDEX item_code ON item (条码);
CREATE INDEX jieyue_name ON jieyue (姓名, 状态);
CREATE INDEX jieyue_reader ON jieyue (用户速查字段, 状态);
CREATE INDEX jieyue_item ON jieyue (项目速查字段, 状态);
)";

// The seed fixes the whole sequence, so the order of draws is part of the data: an extra draw
// anywhere changes everything generated after it.
class Random : public fingermodel::SplitMix64 {
public:
    using SplitMix64::SplitMix64;
    std::int64_t between(std::int64_t low, std::int64_t high) // both included
    {
        // The modulo picks one of high - low + 1 values: between(0, 5) takes next() % 6, giving 0
        // to 5. `high` must not be below `low`.
        return low + std::int64_t(next() % std::uint64_t(high - low + 1));
    }
    // The list must not be empty, as the size is the divisor. The result refers into the list.
    template <typename T> const T &pick(const std::vector<T> &values) { return values[next() % values.size()]; }
};

// Permission 1 marks a reader; the operators have other values. `photo` goes into the database and
// `photoFile` onto the disk, and the two differ for a path stored with backslashes.
struct Person {
    std::int64_t id = 0;
    std::string name;
    std::string code;
    std::string department;
    std::string login;
    std::string sex;
    std::string category;
    std::string valid = "1";
    std::string photo;     // the stored path; empty for no photo
    std::string photoFile; // the file below the static folder
    int views = 0;
    int permission = 1;
    std::string passwordHash;
    bool fingerprint = false;
};

// `code` may occur twice, whereas `asset` is unique and identifies the item in lending records.
struct Item {
    std::int64_t id = 0;
    std::string code; // 10 characters, the quick-lookup field
    std::string name;
    std::string category;
    std::string model;
    std::string place;
    std::string asset; // the identifier field
    std::string valid = "1";
};

// `lent` repeats the lending time as a number for sorting and is not stored. In `values`, 0 to 2
// describe the item, 3 to 6 the reader, 7 is the state, 8 and 9 tell who lent and when, 10 and 11
// who took it back and when. The last two stay empty texts while a loan is open.
struct Record {
    std::time_t lent = 0;
    std::string values[12]; // the columns after id, in table order
};

struct Demo {
    std::vector<Person> people;
    std::vector<Item> items;
    std::vector<Record> records;
    std::vector<std::pair<std::int64_t, std::string>> templates; // user id, finger name
};

// Local time at fixed width with the largest unit first, so comparing two such texts as strings
// also compares the moments.
std::string timeText(std::time_t moment) {
    std::tm parts{};
    localtime_r(&moment, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

// 7 at width 3 gives "007". A number already wider is kept whole; the max() prevents a negative
// difference from turning into a huge length.
std::string zeroPadded(std::int64_t number, int width) {
    std::string text = std::to_string(number);
    return std::string(std::size_t(std::max(0, width - int(text.size()))), '0') + text;
}

// Uses the person's code, which must be set before. The backslash form affects only the stored
// path, so the file is still created in photos/.
void setPhoto(Person &person, bool windowsStyle = false) {
    person.photoFile = "photos/" + person.code + ".png";
    person.photo = windowsStyle ? "photos\\" + person.code + ".png" : person.photoFile;
}

Person makeOperator(const char *name, const char *sex, const char *code, const char *department, const char *login,
                    int permission, const std::string &password, int iterations) {
    Person person;
    person.name = name;
    person.sex = sex;
    person.code = code;
    person.department = department;
    person.login = login;
    person.category = "教师";
    person.permission = permission;
    // The hash is taken over the digest the desk sends, not over the plain password, so a login
    // can be checked without the server seeing the password.
    person.passwordHash = hashPassword(desksPasswordDigest(password), iterations);
    person.fingerprint = true;
    setPhoto(person);
    return person;
}

// Permissions 2 and 3 keep both out of every place that selects readers by permission 1.
std::vector<Person> operators(const std::string &password, int iterations) {
    return {makeOperator("陈静", "女", "T9001", "信息中心", "admin", 2, password, iterations),
            makeOperator("刘洋", "男", "T9002", "图书室", "desk", 3, password, iterations)};
}

// About forty readers with the cases the desk has to handle: invalid readers, two students of the
// same name, a photo path written with backslashes, a reader without photo.
std::vector<Person> smallReaders(Random &random) {
    static const std::pair<const char *, const char *> students[] = {
        {"李娜", "女"}, {"王明", "男"}, {"张伟", "男"}, {"陈晨", "女"}, {"杨帆", "男"}, {"赵磊", "男"},
        {"黄婷", "女"}, {"吴敏", "女"}, {"徐静", "女"}, {"孙浩", "男"}, {"马丽", "女"}, {"朱强", "男"},
        {"胡军", "男"}, {"郭涛", "男"}, {"何欣", "女"}, {"高峰", "男"}, {"林雪", "女"}, {"罗刚", "男"},
        {"郑爽", "女"}, {"梁宇", "男"}, {"谢芳", "女"}, {"宋佳", "女"}, {"唐亮", "男"}, {"许诺", "女"},
        {"韩梅", "女"}, {"冯博", "男"}, {"曹阳", "男"}, {"彭鹏", "男"}, {"王明", "男"}, {"董悦", "女"}};
    static const char *classes[] = {"高一(1)班", "高一(2)班", "高二(1)班", "高二(2)班", "高三(1)班"};
    static const std::tuple<const char *, const char *, const char *> teachers[] = {
        {"张秀英", "女", "语文组"}, {"李建国", "男", "数学组"}, {"王芳", "女", "英语组"},   {"刘志强", "男", "物理组"},
        {"陈红", "女", "化学组"},   {"杨光", "男", "信息中心"}, {"赵丽华", "女", "生物组"}, {"孙伟", "男", "体育组"},
        {"周敏", "女", "历史组"},   {"吴刚", "男", "地理组"}};
    // S2023026 is listed although the reader is marked invalid below, so the demo includes a
    // template whose owner is no longer valid.
    static const std::set<std::string> withFinger = {"S2023001", "S2023002", "S2023003", "S2023004", "S2023005",
                                                     "S2023006", "S2023026", "T1001",    "T1002",    "T1006"};

    std::vector<Person> readers;
    for (std::size_t i = 0; i < std::size(students); ++i) {
        Person person;
        person.name = students[i].first;
        person.sex = students[i].second;
        person.code = "S2023" + zeroPadded(std::int64_t(i) + 1, 3);
        person.login = "s2023" + zeroPadded(std::int64_t(i) + 1, 3);
        // Thirty students over five classes make six per class. The two of the same name, at
        // positions 1 and 28, land in different classes.
        person.department = classes[i % std::size(classes)];
        person.category = "学生";
        setPhoto(person);
        readers.push_back(person);
    }
    for (std::size_t i = 0; i < std::size(teachers); ++i) {
        Person person;
        person.name = std::get<0>(teachers[i]);
        person.sex = std::get<1>(teachers[i]);
        person.department = std::get<2>(teachers[i]);
        // Gives T1001 to T1010; the particular codes tested in this function and in smallRecords
        // depend on the order of this table.
        person.code = "T" + std::to_string(1001 + i);
        person.login = "t" + std::to_string(1001 + i);
        person.category = "教师";
        setPhoto(person, person.code == "T1003");
        readers.push_back(person);
    }
    for (Person &person : readers) {
        person.views = int(random.between(0, 60));
        person.fingerprint = withFinger.count(person.code) > 0;
        if (person.code == "S2023026" || person.code == "S2023030" || person.code == "T1010")
            person.valid = "0"; // left the school
        // Clearing both fields makes the stored value NULL and lets writePhotos skip the reader.
        if (person.code == "T1008")
            person.photo.clear(), person.photoFile.clear();
    }
    return readers;
}

// Derives almost everything from the running number `k`; only the view count is drawn. The last
// tenth are teachers, so with 2000 readers these start at k = 1800.
std::vector<Person> largeReaders(Random &random, int count) {
    static const std::vector<std::string> surnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                                      "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗",
                                                      "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹",
                                                      "彭", "曾", "肖", "田", "董", "袁", "潘", "于", "蒋", "蔡"};
    static const std::vector<std::string> givens = {
        "伟", "芳", "娜", "敏",   "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰",   "涛",   "明",   "超",  "秀兰",
        "霞", "平", "刚", "桂英", "华", "飞", "鑫", "波", "斌", "宇", "浩", "凯", "婷",   "晨",   "欣",   "悦",  "帆",
        "博", "阳", "鹏", "雪",   "琳", "倩", "佳", "璐", "晶", "颖", "昊", "然", "思远", "子涵", "雨萱", "梓轩"};
    static const std::vector<std::string> subjects = {"语文组", "数学组", "英语组", "物理组", "化学组",
                                                      "生物组", "历史组", "地理组", "体育组", "信息中心"};
    static const char *grades[] = {"高一", "高二", "高三"};
    const int teachers = count / 10;
    std::vector<Person> readers;
    for (int k = 0; k < count; ++k) {
        Person person;
        // The surname changes with every reader and the given name after each 40, the number of
        // surnames. With 50 given names this makes 2000 different full names; k = 41 takes the
        // second entry of both lists.
        person.name = surnames[std::size_t(k) % surnames.size()] + givens[std::size_t(k / 40) % givens.size()];
        person.sex = (k * 7) % 3 == 0 ? "女" : "男";
        if (k < count - teachers) {
            person.code = "S" + zeroPadded(200000 + k, 6);
            person.login = "s" + zeroPadded(200000 + k, 6);
            // The grade follows k % 3 and the class number moves on every three readers, from 1 to
            // 12. For k = 40 that is the second grade and 1 + 13 % 12 = 2, so "高二(2)班".
            person.department = std::string(grades[k % 3]) + "(" + std::to_string(1 + (k / 3) % 12) + ")班";
            person.category = "学生";
        } else {
            person.code = "T" + zeroPadded(1000 + k, 5);
            person.login = "t" + zeroPadded(1000 + k, 5);
            person.department = subjects[std::size_t(k) % subjects.size()];
            person.category = "教师";
        }
        person.views = int(random.between(0, 200));
        // Every fiftieth reader is invalid, and below, one in each hundred has no photo: 40 and 20
        // of 2000.
        if (k % 50 == 49)
            person.valid = "0";
        if (k % 100 != 7)
            setPhoto(person);
        person.fingerprint = true;
        readers.push_back(person);
    }
    return readers;
}

// Books and equipment with 10-character codes; two valid items share one code and one item is invalid.
std::vector<Item> makeItems(int count) {
    struct Kind {
        const char *name;
        const char *category;
        const char *model;
        const char *place;
    };
    static const Kind kinds[] = {
        {"高等数学", "图书", "第7版", "图书室A区1架"}, {"数码相机", "器材", "DC-200", "器材室"},
        {"大学物理", "图书", "第4版", "图书室A区2架"}, {"英汉词典", "图书", "第5版", "图书室B区1架"},
        {"笔记本电脑", "器材", "NB-14", "器材室"},     {"中国通史", "图书", "第2版", "图书室B区2架"},
        {"线性代数", "图书", "第6版", "图书室A区1架"}, {"图形计算器", "器材", "GC-83", "器材室"},
        {"数据结构", "图书", "第3版", "图书室A区3架"}, {"古诗词鉴赏", "图书", "第1版", "图书室C区1架"},
        {"投影仪", "器材", "PJ-10", "多媒体室"},       {"世界地理", "图书", "第2版", "图书室C区2架"},
        {"化学实验手册", "图书", "第3版", "实验室"},   {"平板电脑", "器材", "TB-10", "器材室"},
        {"显微镜", "器材", "XSW-640", "实验室"},       {"程序设计入门", "图书", "第2版", "图书室A区3架"},
        {"篮球", "体育器材", "7号", "体育器材室"},     {"录音笔", "器材", "VR-16", "器材室"},
        {"足球", "体育器材", "5号", "体育器材室"},     {"万用表", "器材", "DT-9205", "实验室"}};
    std::vector<Item> items;
    for (int i = 0; i < count; ++i) {
        // 7 and the 20 kinds share no factor, so any 20 consecutive items cover every kind once
        // while neighbours differ.
        const Kind &kind = kinds[std::size_t(i * 7) % std::size(kinds)];
        Item item;
        // "2024" and six digits make the 10 characters of the lookup code, for counts up to
        // 999999.
        item.code = "2024" + zeroPadded(i + 1, 6);
        item.name = kind.name;
        item.category = kind.category;
        item.model = kind.model;
        item.place = kind.place;
        item.asset = "ZC-" + zeroPadded(i + 1, 6);
        items.push_back(item);
    }
    // The guard covers the highest index used, 200. After the copy, 2024000150 belongs to two
    // items and 2024000151 to none, while their asset numbers stay distinct.
    if (count > 200) {
        items[150].code = items[149].code; // two copies registered under one code
        items[200].valid = "0";            // written off
    }
    return items;
}

// Builds lending records between readers, items and operators, keeping an item lent at most once.
class Lending {
public:
    // The generator is shared by reference, so draws made here and by the caller form one
    // sequence. The operators are copied and must not be empty, since each record picks one.
    Lending(Random &random, std::time_t now, const std::vector<Person> &operators)
        : random_(random), now_(now), operators_(operators) {}

    // Open loans: recent ones (within five days) or overdue ones (from 9 to 40 days back).
    void lendOpen(const Person &reader, const Item &item, bool overdue) {
        // With the extra hours below, a recent loan is at most 5 days and 6 hours old and an
        // overdue one at least 9 days, so both stay clear of the 7-day loan period whatever the
        // time of day.
        const std::int64_t days = overdue ? random_.between(9, 40) : random_.between(0, 5);
        const std::time_t lent = now_ - days * Day - random_.between(60, 6 * 3600);
        // Keyed by the item's address, so the items must stay where they are while this object is
        // in use. The caller has to pass an item without an open loan, as a second one would
        // replace the first here.
        openSince_[&item] = lent;
        records_.push_back(record(reader, item, lent));
    }

    // A returned loan, lent and returned before the item's current loan, if any.
    void lendReturned(const Person &reader, const Item &item) {
        const auto open = openSince_.find(&item);
        // Leaves an hour between the return and the open loan. This works only if the item's open
        // loan was entered first.
        const std::time_t latest = open != openSince_.end() ? open->second - 3600 : now_ - 60;
        const std::time_t lent = latest - random_.between(Day, 120 * Day);
        Record result = record(reader, item, lent);
        // `lent` lies at least a day before `latest`, so the upper bound is never below 3600. For
        // an item lent 2 days before `latest` the return falls 1 to 48 hours later; after 14 days
        // the cap takes over.
        closeRecord(result, lent + random_.between(3600, std::min<std::int64_t>(14 * Day, latest - lent)));
        records_.push_back(result);
    }

    // A lend of something not in the item table: the desk writes the typed code and text.
    void lendOther(const Person &reader, const std::string &code, const std::string &text, bool returned) {
        // Lent at least 24 hours ago and returned within 12, so the return never lies in the
        // future.
        const std::time_t lent = now_ - random_.between(Day, 4 * Day);
        Record result = record(reader, lent);
        // Stands in the identifier column where a table item would have its asset number.
        result.values[0] = "非库项目";
        result.values[1] = code;
        result.values[2] = text;
        if (returned)
            closeRecord(result, lent + random_.between(3600, Day / 2));
        records_.push_back(result);
    }

    // An open loan made at a given moment (the edges of the overdue cut-off).
    void lendOpenAt(const Person &reader, const Item &item, std::time_t lent) {
        // Draws no time, but record() still draws an operator. The moment must be entered here as
        // well, so that later calls know the item is out.
        openSince_[&item] = lent;
        records_.push_back(record(reader, item, lent));
    }

    bool isOpen(const Item &item) const { return openSince_.count(&item) > 0; }

    // Whether any record so far names the item (by its asset number, which is unique).
    bool everLent(const Item &item) const {
        return std::any_of(records_.begin(), records_.end(),
                           [&](const Record &r) { return r.values[0] == item.asset; });
    }

    // In lending order, so that ids grow with the lending time.
    std::vector<Record> takeRecords() {
        // A stable sort leaves loans of the same second in the order they were made, so the same
        // input always gives the same ids.
        std::stable_sort(records_.begin(), records_.end(),
                         [](const Record &a, const Record &b) { return a.lent < b.lent; });
        // Empties the collection, so this has to be the last call.
        return std::move(records_);
    }

private:
    // Fills the part that every lend shares and marks it open with "1". The item's three values
    // are left to the caller.
    Record record(const Person &reader, std::time_t lent) {
        Record result;
        result.lent = lent;
        result.values[3] = reader.code;
        result.values[4] = reader.login;
        result.values[5] = reader.name;
        result.values[6] = reader.department;
        result.values[7] = "1";
        result.values[8] = random_.pick(operators_).login;
        result.values[9] = timeText(lent);
        return result;
    }

    Record record(const Person &reader, const Item &item, std::time_t lent) {
        Record result = record(reader, lent);
        result.values[0] = item.asset;
        result.values[1] = item.code;
        // The order has to match the fields marked "记录" in the itemlbs rows: name, category,
        // model.
        result.values[2] = item.name + "◇" + item.category + "◇" + item.model; // the summary fields, in order
        return result;
    }

    // Turns an open record into a returned one. The operator is drawn again, so lending and return
    // may name different people.
    void closeRecord(Record &result, std::time_t returned) {
        result.values[7] = "0";
        result.values[10] = random_.pick(operators_).login;
        result.values[11] = timeText(returned);
    }

    Random &random_;
    std::time_t now_;
    std::vector<Person> operators_;
    std::map<const Item *, std::time_t> openSince_;
    std::vector<Record> records_;
};

// The code must belong to somebody in `people`, because the search result is dereferenced
// unchecked. The reference points into that vector.
const Person &byCode(const std::vector<Person> &people, const std::string &code) {
    return *std::find_if(people.begin(), people.end(), [&](const Person &p) { return p.code == code; });
}

// Available items for open loans, in a shuffled order.
std::vector<const Item *> lendableItems(Random &random, const std::vector<Item> &items) {
    // Holds pointers into `items`, which must outlive the pool and not be resized.
    std::vector<const Item *> pool;
    for (const Item &item : items)
        if (item.valid == "1")
            pool.push_back(&item);
    // A Fisher-Yates shuffle: each round swaps a random entry among the first i into place i - 1,
    // so later rounds leave it alone.
    for (std::size_t i = pool.size(); i > 1; --i)
        std::swap(pool[i - 1], pool[std::size_t(random.next() % i)]);
    return pool;
}

// Open loans that give the lending desk each verdict: a student at the limit of three, overdue
// students (one of the two 王明, S2023002; his namesake S2023029 in another class holds no loan, so
// the desk shows that a namesake's loans are not his), overdue teachers; most readers may borrow. Then a few hundred returned loans and three lends of things outside the item table.
std::vector<Record> smallRecords(Random &random, std::time_t now, const std::vector<Person> &people,
                                 const std::vector<Person> &staff, const std::vector<Item> &items) {
    Lending lending(random, now, staff);
    std::vector<const Item *> pool = lendableItems(random, items);
    // Taking items off the pool ensures that none is lent openly twice. The loans below use 12 +
    // 15 + 5 = 32 of the 299 valid items, so the pool does not run dry.
    auto nextItem = [&pool]() -> const Item & {
        const Item *item = pool.back();
        pool.pop_back();
        return *item;
    };
    // Each entry gives the number of open loans and whether they are overdue. T1002 holds four
    // without being overdue, one more than the configured `cishu` of 3, and S2023026 is an invalid
    // reader who still has something out.
    const std::vector<std::pair<const char *, std::pair<int, bool>>> plan = {
        {"S2023001", {3, false}}, {"S2023003", {1, true}}, {"S2023002", {1, true}},
        {"T1001", {2, true}},     {"T1002", {4, false}},   {"S2023026", {1, true}}};
    std::map<std::string, int> openCount;
    for (const auto &[code, loans] : plan) {
        for (int i = 0; i < loans.first; ++i)
            lending.lendOpen(byCode(people, code), nextItem(), loans.second);
        // The presence of the key, not the number, keeps these readers out of `valid` and `free`
        // below.
        openCount[code] = 99; // no further loans for these
    }
    std::vector<const Person *> valid;
    std::vector<const Person *> teachers;
    for (const Person &person : people) {
        if (person.valid != "1" || person.permission != 1 || openCount.count(person.code))
            continue;
        valid.push_back(&person);
        if (person.category == "教师")
            teachers.push_back(&person);
    }
    // Counts only loans really made, so a rejected draw is repeated. It comes to an end because
    // teachers are accepted without a limit.
    for (int added = 0; added < 15;) {
        const Person &reader = *random.pick(valid);
        // Looking up a student adds a zero entry to `openCount`. For those who get past both
        // checks it is raised at once; the namesake keeps the zero and is excluded from `free` by
        // name instead.
        if (reader.category == "学生" && openCount[reader.code] >= 2)
            continue; // keeps every other student below the limit
        if (reader.code == "S2023029")
            continue; // the namesake without a loan
        ++openCount[reader.code];
        lending.lendOpen(reader, nextItem(), false);
        ++added;
    }
    // Not counted in `openCount`, which does not matter later because `free` takes students only.
    for (int i = 0; i < 5; ++i)
        lending.lendOpen(*random.pick(teachers), nextItem(), true);

    const Person &other = byCode(people, "T1006");
    // Two of these are returned and the third stays open, so both states exist for things without
    // an item row.
    lending.lendOther(other, "FK2024001", "激光笔（自带）", true);
    lending.lendOther(other, "FK2024002", "延长线插座", true);
    lending.lendOther(other, "FK2024003", "活动用扩音器", false);

    // Unlike `valid`, this includes invalid readers, and the items below include the written-off
    // one, since both may have a lending history.
    std::vector<const Person *> readers;
    for (const Person &person : people)
        if (person.permission == 1)
            readers.push_back(&person);
    // Follows all loans from the pool, so lendReturned knows which items are out and places their
    // history earlier.
    for (int i = 0; i < 280; ++i)
        lending.lendReturned(*random.pick(readers), items[random.next() % items.size()]);

    // The overdue list's edges, made last so that every record above stays as it was: one loan at
    // the first second of the cut-off day (not overdue: "借出时间 < day" is false for it) and one at
    // the last second of the day before (overdue), each to a student of another class who had no
    // open loan, with items no record named yet.
    std::tm day{};
    localtime_r(&now, &day);
    // May go to zero or below; mktime brings it back into the calendar. On 3 March of an ordinary
    // year the day becomes -4, which is 24 February.
    day.tm_mday -= LoanDays;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    // Lets mktime work out whether daylight saving applied on that day; keeping today's flag could
    // shift midnight by an hour.
    day.tm_isdst = -1;
    const std::time_t cutOff = std::mktime(&day);
    // Gets at most one student per class, so the first two are from different classes.
    std::vector<const Person *> free;
    // From the end of the list: the first students are the ones the desk's examples name.
    for (auto it = people.rbegin(); it != people.rend(); ++it)
        if (const Person &person = *it; person.valid == "1" && person.category == "学生" &&
                                        person.name != "王明" && openCount.count(person.code) == 0 &&
            std::none_of(free.begin(), free.end(), [&](const Person *p) { return p->department == person.department; }))
            free.push_back(&person);
    // Items from the end of the table: the first codes are the ones the desk's examples name.
    std::vector<const Item *> unused;
    for (auto it = pool.rbegin(); it != pool.rend() && unused.size() < 2; ++it)
        if ((*it)->id > std::int64_t(items.size()) - 50 && !lending.everLent(**it))
            unused.push_back(*it);
    // If no such students or items are found, the two edge loans are left out and the rest of the
    // demo stands.
    if (free.size() >= 2 && unused.size() == 2) {
        lending.lendOpenAt(*free[0], *unused[0], cutOff);
        // One second before midnight, so 23:59:59 of the previous day.
        lending.lendOpenAt(*free[1], *unused[1], cutOff - 1);
    }
    return lending.takeRecords();
}

std::vector<Record> largeRecords(Random &random, std::time_t now, const std::vector<Person> &people,
                                 const std::vector<Person> &staff, const std::vector<Item> &items, int count) {
    Lending lending(random, now, staff);
    std::vector<const Item *> pool = lendableItems(random, items);
    std::vector<const Person *> readers;
    for (const Person &person : people)
        if (person.permission == 1 && person.valid == "1")
            readers.push_back(&person);
    // Three in a hundred loans stay open, capped by the items available because each can be out
    // only once. For 100000 records that is 3000 open ones, of which every third is overdue.
    const int open = std::min<int>(int(pool.size()), count * 3 / 100);
    for (int i = 0; i < open; ++i)
        lending.lendOpen(*random.pick(readers), *pool[std::size_t(i)], i % 3 == 0);
    // Any item may come up here, also one that is out; its returned loan is then dated before the
    // open one.
    for (int i = open; i < count; ++i)
        lending.lendReturned(*random.pick(readers), items[random.next() % items.size()]);
    return lending.takeRecords();
}

// The seeds are fixed per size, so repeated runs differ in their times only through `now` as far
// as the records are concerned.
Demo buildDemo(const DemoOptions &options, std::time_t now) {
    Random random(options.size == DemoSize::Small ? 20240901 : 20240902);
    Demo demo;
    const std::vector<Person> staff = operators(options.password, options.passwordIterations);
    // The operators go first and get ids 1 and 2; readers follow from 3. The vector must not grow
    // once records are being built, since those steps hold pointers into it.
    demo.people = staff;
    const std::vector<Person> readers =
        options.size == DemoSize::Small ? smallReaders(random) : largeReaders(random, 2000);
    demo.people.insert(demo.people.end(), readers.begin(), readers.end());
    for (std::size_t i = 0; i < demo.people.size(); ++i)
        demo.people[i].id = std::int64_t(i) + 1;

    demo.items = makeItems(options.size == DemoSize::Small ? 300 : 10000);
    // Needed before the records, because smallRecords picks its edge items by id.
    for (std::size_t i = 0; i < demo.items.size(); ++i)
        demo.items[i].id = std::int64_t(i) + 1;

    demo.records = options.size == DemoSize::Small ? smallRecords(random, now, demo.people, staff, demo.items)
                                                   : largeRecords(random, now, demo.people, staff, demo.items, 100000);

    // Readers' templates come first, so the map's order is not the order of the ids.
    for (const Person &person : demo.people)
        if (person.fingerprint && person.permission == 1)
            demo.templates.emplace_back(person.id, person.code);
    for (const Person &person : demo.people)
        if (person.fingerprint && person.permission != 1)
            demo.templates.emplace_back(person.id, person.code);
    // The 2002 people all have a template here, so 2998 are added with ids from 1000001, far above
    // any real user id.
    if (options.size == DemoSize::Large) {
        // Templates of people no longer in the users table, up to 5,000.
        for (std::int64_t k = 1; demo.templates.size() < 5000; ++k)
            demo.templates.emplace_back(1000000 + k, "former-" + std::to_string(k));
    }
    return demo;
}

// ---- writing ----------------------------------------------------------------------

struct Closer {
    // One deleter serves both handle types, the overload being chosen by the pointer.
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
    void operator()(sqlite3_stmt *statement) const { sqlite3_finalize(statement); }
};

// Borrows the connection; the caller keeps it open for longer than the writer and closes it.
class Writer {
public:
    explicit Writer(sqlite3 *db) : db_(db) {}

    void exec(const char *sql) {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // Copied because SQLite's message must be freed before the exception leaves.
            const std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            throw std::runtime_error("demo database: " + text);
        }
    }

    // Prepares `sql` and calls `fill` once per row with a binder; each call inserts one row.
    template <typename Rows, typename Fill> void insert(const char *sql, const Rows &rows, Fill fill) {
        // One prepared statement serves the whole list, so the SQL is parsed once per table.
        sqlite3_stmt *raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK)
            fail();
        std::unique_ptr<sqlite3_stmt, Closer> statement(raw);
        for (const auto &row : rows) {
            Binder binder{statement.get()};
            fill(binder, row);
            if (sqlite3_step(statement.get()) != SQLITE_DONE)
                fail();
            // A stepped statement must be reset before it can be bound again. Clearing the
            // bindings makes a value that `fill` leaves out NULL instead of the previous row's.
            sqlite3_reset(statement.get());
            sqlite3_clear_bindings(statement.get());
        }
    }

    // Each call fills the next placeholder, starting at 1, so the order of calls has to match the
    // column order. Values are copied, which allows `fill` to bind temporaries.
    struct Binder {
        sqlite3_stmt *statement;
        int next = 1;
        Binder &text(const std::string &value) {
            sqlite3_bind_text(statement, next++, value.data(), int(value.size()), SQLITE_TRANSIENT);
            return *this;
        }
        Binder &textOrNull(const std::string &value) { return value.empty() ? null() : text(value); }
        Binder &integer(std::int64_t value) {
            sqlite3_bind_int64(statement, next++, value);
            return *this;
        }
        Binder &blob(const std::uint8_t *data, std::size_t size) {
            sqlite3_bind_blob(statement, next++, data, int(size), SQLITE_TRANSIENT);
            return *this;
        }
        Binder &null() {
            sqlite3_bind_null(statement, next++);
            return *this;
        }
    };

private:
    [[noreturn]] void fail() { throw std::runtime_error(std::string("demo database: ") + sqlite3_errmsg(db_)); }
    sqlite3 *db_;
};

void writeDatabase(const std::string &path, const Demo &demo) {
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes ownership before the result is checked, so the handle is closed on failure too.
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot create " + path + ": " + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    Writer writer(db.get());
    // Journal and flushes are off for speed; a crash could ruin the file, but it still has its
    // temporary name then. The journal mode cannot change inside a transaction, so BEGIN comes
    // last.
    writer.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN");
    writer.exec(Schema);

    writer.insert("INSERT INTO users VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", demo.people,
                  [](Writer::Binder &bind, const Person &p) {
                      // The id is bound twice, as the key and again as 序号. Readers have no
                      // password hash, so textOrNull stores NULL for them.
                      bind.integer(p.id).text(p.name).text(p.code).text(p.department).text(p.login).text(p.sex);
                      bind.text(p.category).integer(p.views).text(p.valid).textOrNull(p.photo).integer(p.id);
                      bind.integer(p.permission).textOrNull(p.passwordHash);
                  });
    writer.insert("INSERT INTO item VALUES (?,?,?,?,?,?,?,?)", demo.items, [](Writer::Binder &bind, const Item &i) {
        bind.integer(i.id).text(i.code).text(i.name).text(i.category).text(i.model).text(i.place).text(i.asset);
        bind.text(i.valid);
    });

    // Search fields, summary fields (in this order) and the identifier field of the item table.
    struct Field {
        const char *name, *search;
        int order;
        const char *summary, *role;
    };
    const std::vector<Field> fields = {{"条码", "检索", 1, "", ""},     {"名称", "检索", 2, "记录", ""},
                                       {"类别", "", 0, "记录", ""},     {"型号", "", 0, "记录", ""},
                                       {"存放位置", "检索", 4, "", ""}, {"资产编号", "检索", 3, "", "标识"},
                                       {"有效", "", 0, "", ""}};
    writer.insert("INSERT INTO itemlbs (字段名,Web检索,检索顺序,是否记录,特定类型) VALUES (?,?,?,?,?)", fields,
                  [](Writer::Binder &bind, const Field &f) {
                      bind.text(f.name).text(f.search);
                      // Order 0 means the field is not searched and is stored as NULL. The others
                      // are numbered by search position, which differs from the column order.
                      f.order ? bind.integer(f.order) : bind.null();
                      bind.text(f.summary).text(f.role);
                  });

    writer.insert("INSERT INTO jieyue (项目标识,项目速查字段,项目摘要,用户速查字段,用户名,姓名,部门,状态,借出管理员,"
                  "借出时间,归还管理员,归还时间) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
                  demo.records, [](Writer::Binder &bind, const Record &r) {
                      // The id is left out of the column list, so SQLite numbers the rows as they
                      // come, in lending order.
                      for (const std::string &value : r.values)
                          bind.text(value);
                  });

    // The configuration the desk reads at every connection: texts, the logo, and the limits as numbers.
    const std::vector<std::uint8_t> logo = encodePng(drawLogo());
    // A row holds a text, a nonzero number, or neither, which stands for the logo. A setting of 0
    // therefore cannot be expressed as a number here.
    struct Setting {
        const char *name;
        const char *text;
        std::int64_t number;
    };
    const std::vector<Setting> settings = {
        {"datype", "物品借还管理系统", 0}, {"danwei", "示例中学", 0}, {"blob", nullptr, 0},   {"userSCZD", "编号", 0},
        {"itemSCZD", "条码", 0},           {"cishu", nullptr, 3},     {"tianshu", nullptr, LoanDays}};
    writer.insert("INSERT INTO settings VALUES (?,?)", settings, [&logo](Writer::Binder &bind, const Setting &s) {
        bind.text(s.name);
        if (s.text)
            bind.text(s.text);
        else if (s.number)
            bind.integer(s.number);
        else
            bind.blob(logo.data(), logo.size());
    });

    writer.insert("INSERT INTO fingerprints VALUES (?,?)", demo.templates,
                  [](Writer::Binder &bind, const std::pair<std::int64_t, std::string> &entry) {
                      // The template is computed from the finger name while writing, so the demo
                      // in memory holds only names.
                      const fingermodel::ReferenceTemplate reference = fingermodel::referenceTemplate(entry.second);
                      bind.integer(entry.first).blob(reference.data(), reference.size());
                  });

    // Built after the rows, which is cheaper than updating six indexes with each insert.
    writer.exec(Indexes);
    writer.exec("COMMIT");
}

void writePhotos(const fs::path &staticDir, const Demo &demo) {
    for (const Person &person : demo.people) {
        if (person.photoFile.empty())
            continue;
        const fs::path file = staticDir / fs::path(person.photoFile);
        fs::create_directories(file.parent_path());
        // The portrait depends on the id alone, so a person keeps the same picture when the demo
        // is made again.
        const std::vector<std::uint8_t> png = encodePng(drawPortrait(std::uint32_t(person.id)));
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));
        if (!out)
            throw std::runtime_error("cannot write " + file.string());
    }
}

} // namespace

DemoSummary createDemo(const std::string &databasePath, const std::string &staticDir, const DemoOptions &options) {
    if (fs::exists(databasePath))
        throw std::runtime_error(databasePath + " exists already");
    // A preset time makes the dates repeatable; 0 means the current time.
    const std::time_t now = options.now ? options.now : std::time(nullptr);
    const Demo demo = buildDemo(options, now);

    fs::create_directories(staticDir);
    writePhotos(staticDir, demo);
    // Built under another name first, so that a failure never leaves a half-filled database.
    const std::string partial = databasePath + ".part";
    // A leftover from an interrupted run would be opened as it is, and creating the tables in it
    // would fail.
    fs::remove(partial);
    try {
        writeDatabase(partial, demo);
        // writeDatabase has closed its connection by now, so the finished file gets its real name
        // in one step.
        fs::rename(partial, databasePath);
    } catch (...) {
        // The overload with an error code does not throw, so a failed clean-up cannot replace the
        // original error.
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw;
    }

    DemoSummary summary;
    for (const Person &person : demo.people) {
        if (person.permission == 1)
            ++summary.readers;
        else
            summary.operators.push_back({person.login, person.name, person.permission});
    }
    summary.items = int(demo.items.size());
    summary.records = int(demo.records.size());
    // For the large demo this includes the templates without a user, so it exceeds the number of
    // people.
    summary.templates = int(demo.templates.size());
    return summary;
}

} // namespace deskserver
