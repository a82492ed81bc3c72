/*
 * Holds the table of report kinds and turns a checked request into a Doc. checkFields validates
 * the '|' fields against a kind's entry and derives the key used in the PDF file name. buildReport
 * runs the SQL constants through Db and loads the register rows, one label row or a whole
 * prescription. It then hands them to one builder per kind. Each builder sets the page size and
 * appends closures that capture copies of their data and draw in millimetres, so a preview can
 * repaint them at any time.
 */
#include "FrptReports.h"

#include "FrptDb.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSizeF>
#include <Qt>

namespace frpt {

namespace {

// ------------------------------------------------------------------ statements
// Plain SQLite text on the hospital's tables and views; the design view shows
// exactly these.
const char *const kSqlHospital = "select VALUE0 from XT_XTCS00 where NAME00 = 'XT_YYMC00'";

// One row per serial ?1. The left join keeps prescriptions with no YF_CFDL00 row; their queue
// columns then read as empty, and BYJJK0 falls back to the serial itself.
const char *const kSqlPrescription =
    "select c.CFLSH0, c.BRID00, c.BRXM00, c.XB0000, c.BRNL00, c.GHH000, c.KDKS00, c.KDYS00, c.ZZDMC0,\n"
    "  c.CFZJE0, c.CFDGS0, c.YPDLBH, c.ZYTS00, c.ZYDJS0, c.DJSFZT, c.DYCS00, c.JZRQ00, c.JZSJ00, c.FBMC00, c.CHECK0,\n"
    "  (select l.PYLBMC from BM_PYLB00 l where l.PYLBBH = c.PYLBBH) PYLBMC,\n"
    "  (select d.BMMC00 from BM_BMBM00 d where d.BMBH00 = c.YFBMBH) YFBMMC,\n"
    "  (select y.ZWXM00 from BM_YGBM00 y where y.YGBH00 = c.PFR000) PFRXM0,\n"
    "  (select y.ZWXM00 from BM_YGBM00 y where y.YGBH00 = c.FHR001) FHRXM0,\n"
    "  (select y.ZWXM00 from BM_YGBM00 y where y.YGBH00 = c.FYR000) FYRXM0,\n"
    "  (select t.MC0000 from BM_TYZD00 t where t.ZDMC00 = '处方格式' and t.BH0000 = c.CFDGS0) CFGSMC,\n"
    "  q.FYDLXH, q.PHRQ00, coalesce(q.BYJJK0, c.CFLSH0) BYJJK0,\n"
    "  (select k.CKMC00 from BM_CKBM00 k where k.CKBH00 = q.PYCKBH) PYCKMC,\n"
    "  (select k.CKMC00 from BM_CKBM00 k where k.CKBH00 = q.FYCKBH) FYCKMC\n"
    "from YF_MZCF00 c left join YF_CFDL00 q on q.CFLSH0 = c.CFLSH0\n"
    "where c.CFLSH0 = ?1";

// Ordered by CFID00, so line numbers follow the same order across pages and repaints. SFGW00 reads
// '0' when YF_MZCFMX has no match.
const char *const kSqlLines =
    "select v.CFID00, v.YPMC00, v.YPGG00, v.YPZSL0, v.CFDW00, v.YPYFMC, v.PCMC00, v.CSL000, v.JLDW00,\n"
    "  v.YYSJ00, v.YYSJDW, v.YFSMMC, v.BZ0000, coalesce(m.SFGW00, '0') SFGW00, m.JJSL00\n"
    "from VW_PY_BRCFMX_DSQL v left join YF_MZCFMX m on m.CFID00 = v.CFID00\n"
    "where v.CFLSH0 = ?1 order by v.CFID00";

// Bound with the window number after its leading zeros are dropped; see windowName.
const char *const kSqlWindowName = "select CKMC00 from BM_CKBM00 where CKBH00 = ?1";

// sum() over no rows gives NULL, which reads as empty text and prints as ¥0.00.
const char *const kSqlDecoctionFee =
    "select sum(JE0000) from YJ_YW0000 where YZCFID = ?1 and FJDJBZ = '7' and MZZYBZ = '0'";

// The decoction register's query for a period and fee state (?5 the state
// name, empty for all).
const char *const kSqlRegister =
    "select A.FYRQSJ, A.BRXM00, A.XB0000, A.ZYTS00, A.FYDLXH,\n"
    "  (select m.YPYFMC from YF_MZCFMX m where m.CFLSH0 = A.CFLSH0 order by m.CFID00 limit 1) YPYFMC,\n"
    "  B.JPRQSJ, B.JYRQSJ, B.EJRQSJ, B.JYCZY1, B.SYRQSJ, B.SYCZY1, A.DJSFMC, A.TFZT00, A.ZYDJS0\n"
    "from VW_PY_CFCX00 A left join VW_YF_JYXXB0 B on B.CFLSH0 = A.CFLSH0 and B.MZZYBZ = '0'\n"
    "where A.FYRQ00 >= ?1 and A.FYRQ00 <= ?3\n"
    "  and A.FYRQ00 || A.FYSJ00 >= ?1 || ?2 and A.FYRQ00 || A.FYSJ00 <= ?3 || ?4\n"
    "  and (?5 = '' or A.DJSFMC = ?5)\n"
    "  and A.YPDLBH = '2'\n"
    "  and (A.ZYDJS0 <> 0 or exists (select 1 from YJ_YW0000 y where y.ZYGHID = A.GHID00 and y.MZZYBZ = '0'\n"
    "       and y.YZCFID = A.CFLSH0 and y.FJDJBZ = '7'))\n"
    "  and coalesce(A.BCCFH0, 0) = 0\n"
    "order by A.JZRQ00, A.JZSJ00";

// Keyed by label id ?1. The inner join drops a label that has no VW_YF_JYXXB0 row, so it counts as
// not found.
const char *const kSqlDecoctionLabel =
    "select b.BQID00, j.JYDH00, j.MZZYMC, j.CFLSH0, j.BRXM00, j.BQMC00, j.CH0000, j.ZYDJS0, j.ZYSFJJ,\n"
    "  j.YYRQ00, j.YPYFMC, j.YPYFSM, j.BZJHM0, j.FYDLXH\n"
    "from YF_ZYDJBQ b join VW_YF_JYXXB0 j on j.JYDH00 = b.JYDH00\n"
    "where b.BQID00 = ?1";

// ---------------------------------------------------------------- the kinds
const KindSpec kKinds[] = {
    {Library::Mzpy, 0, "配药单", "A5", 4, "模式|处方流水号|发药窗口号|Y(取药码)",
     "医院、药房、配药与发药窗口、排队号、姓名、性别、年龄、挂号、科室、医生、诊断、类别、"
     "药品明细（★高警示、规格、总量、用法、频次、单次剂量、备注）、金额、打印时间；第4项为Y时取药码"},
    {Library::Mzpy, 1, "处方", "A5", 2, "模式|处方流水号[||Y(取药码)]",
     "处方格式名称、姓名、日期、诊断、Rp明细（草药每行四味带克数、共N剂、用法）、医师、金额、"
     "调配/核对/发药人、打印次数、再次打印时\"补打\"；第4项为Y时取药码"},
    {Library::Mzpy, 2, "药签", "70×50 mm 每行一张", 3, "模式|处方流水号|发药窗口号",
     "姓名、排队号、窗口（第3项）、药品、规格、数量、用法、频次、单次剂量、备注"},
    {Library::Mzpy, 3, "处方袋标签", "80×60 mm", 2, "模式|处方流水号",
     "姓名、排队号、窗口、类别；药品及用法，草药为剂数、代煎、用法"},
    {Library::Mzpy, 4, "药签", "70×50 mm 每行一张", 2, "模式|处方流水号",
     "姓名、排队号、发药窗口、药品、规格、数量、用法、频次、单次剂量、备注"},
    {Library::Mzpy, 5, "代煎登记表", "A4 横向", 6, "模式|开始日期|开始时间|结束日期|结束时间|状态(空/0/1/2)",
     "期间内已发药中药代煎处方：发药时间、姓名、性别、剂数、取药凭证号、用药方法、浸泡/头煎/二煎时间、"
     "煎药与送药人员及时间、代煎费、处方状态；合计"},
    {Library::Mzpy, 7, "代煎单", "A5", 2, "模式|处方流水号",
     "姓名、代煎剂数、每剂及总量、用法、代煎费状态与金额、处方流水号条码（Code 128）"},
    {Library::Mzpy, 8, "包药机核对单", "A5", 2, "模式|处方流水号",
     "排队号、姓名、包药机处方号、\"需人工核对\"/\"免核对\"、带勾选框的明细、核对人"},
    {Library::Mzpy, 9, "中药煎服标签", "70×50 mm", 2, "模式|处方流水号", "姓名、剂数、煎法与服法、日期"},
    {Library::Mzpy, 11, "二维码标签", "50×50 mm", 4, "模式|处方流水号|配药类别|来源(1配药打印/2工作站)",
     "处方流水号二维码、类别、姓名、排队号、来源"},
    {Library::Yf, 13, "代煎标签", "70×50 mm", 5, "模式|标签号|0|住院标志|打印机",
     "姓名、病区、床号、剂数、急诊、用法、包装机编码、标签号条码（Code 128）"},
};

// ------------------------------------------------------------------ helpers
bool allDigits(const QString &s)
{
    // Empty text is not digits. Only ASCII 0 to 9 count, so a sign, a space or a full-width digit
    // fails.
    if (s.isEmpty())
        return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// 15.0 -> "15", 0.25 -> "0.25"
QString num(const QString &s)
{
    // Text that is not a number comes back unchanged, so empty stays empty. Numbers are rounded to
    // two decimals, then lose trailing zeros and the dot: 100 becomes "100.00" and then "100", and
    // 2.5 becomes "2.50" and then "2.5".
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok)
        return s;
    return QString::number(v, 'f', 2).remove(QRegularExpression(QStringLiteral("\\.?0+$")));
}

QString money(const QString &s)
{
    // Empty or unparsable text reads as 0 and prints as ¥0.00; "12.5" prints as ¥12.50.
    return QStringLiteral("¥%1").arg(s.toDouble(), 0, 'f', 2);
}

QString ymd(const QString &s)
{
    // Only an 8-character value is split as yyyy-MM-dd; anything else prints as it is.
    return s.size() == 8 ? s.left(4) + QLatin1Char('-') + s.mid(4, 2) + QLatin1Char('-') + s.mid(6, 2) : s;
}

QString joinNonEmpty(const QStringList &parts, const QString &sep = QStringLiteral("  "))
{
    // Trims each part and drops blank ones, so a missing field leaves no doubled separator: {"a",
    // " ", "b"} joins as "a  b".
    QStringList kept;
    for (const QString &p : parts)
        if (!p.trimmed().isEmpty())
            kept << p.trimmed();
    return kept.join(sep);
}

QString feeState(const QString &code)
{
    // Any code other than 1 or 2, empty included, reads as not charged.
    return code == QLatin1String("1") ? QStringLiteral("已收费") : code == QLatin1String("2") ? QStringLiteral("已退费")
                                                                                              : QStringLiteral("未收费");
}

const int kLeft = Qt::AlignLeft | Qt::AlignVCenter;
const int kCenter = Qt::AlignCenter;
const int kRight = Qt::AlignRight | Qt::AlignVCenter;
const int kWrap = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// What a prescription document reads.
struct Prescription {
    // head is the one kSqlPrescription row and lines are the kSqlLines rows. herbal is set when
    // YPDLBH is "2", and it switches the layout in several builders.
    Row head;
    QVector<Row> lines;
    QString hospital;
    bool herbal = false;
    // lpad(CKMC00 of the issuing window, 2, '0') + PHRQ00 + lpad(FYDLXH, 4, '0'); empty without a queue entry
    QString pickupCode;
    int firstLine = 0, page = 1, pageCount = 1;  // the part of the lines one page shows
};

// A long prescription goes on as many pages as its lines need, each with the
// full heading: a line is never dropped for want of room.
QVector<Prescription> pagesOf(const Prescription &rx, int perPage)
{
    // Copies the whole prescription for each page and keeps only that page's slice of lines. At
    // least one page is made even when there are no lines. With 20 lines at 8 per page, the pages
    // start at 0, 8 and 16 and hold 8, 8 and 4 lines.
    QVector<Prescription> pages;
    for (int from = 0; from < std::max(1, int(rx.lines.size())); from += perPage) {
        Prescription part = rx;
        part.lines = rx.lines.mid(from, perPage);
        part.firstLine = from;
        part.page = pages.size() + 1;
        pages << part;
    }
    // The page count is known only after the loop, so a second pass fills it in.
    for (Prescription &part : pages)
        part.pageCount = pages.size();
    return pages;
}

void pageMark(Canvas &c, const Prescription &rx, double x, double y, double w)
{
    // Documents with a single page get no page mark.
    if (rx.pageCount > 1)
        c.text(x, y, w, 5, QStringLiteral("第%1页/共%2页").arg(rx.page).arg(rx.pageCount), 8, Qt::AlignRight | Qt::AlignVCenter);
}

bool loadPrescription(Db &db, const QString &serial, Prescription *rx, QString *error)
{
    bool found = false;
    rx->head = db.first(kSqlPrescription, {serial}, &found);
    // found is false both for a missing row and for a failed query. An empty db.error() means the
    // prescription does not exist.
    if (!found) {
        *error = db.error().isEmpty() ? QStringLiteral("处方%1不存在").arg(serial) : db.error();
        return false;
    }
    if (!db.select(kSqlLines, {serial}, &rx->lines)) {
        *error = db.error();
        return false;
    }
    rx->hospital = db.value(kSqlHospital, {});
    rx->herbal = rx->head.value(QStringLiteral("YPDLBH")) == QLatin1String("2");
    const QString queueNo = rx->head.value(QStringLiteral("FYDLXH"));
    const QString day = rx->head.value(QStringLiteral("PHRQ00"));
    // A pick-up code needs both a queue number and a day. The window name is padded or cut to 2
    // characters and the queue number to 4. So window "3", day D and queue 17 give "03" + D +
    // "0017", and queue 12345 keeps "1234".
    if (!queueNo.isEmpty() && !day.isEmpty())
        rx->pickupCode = rx->head.value(QStringLiteral("FYCKMC")).rightJustified(2, QLatin1Char('0'), true) + day
                         + queueNo.rightJustified(4, QLatin1Char('0'), true);
    return true;
}

QString field(const Row &row, const char *name)
{
    return row.value(QString::fromLatin1(name));
}

void heading(Canvas &c, double width, const QString &hospital, const QString &title, double top = 6)
{
    // Puts the hospital in the first 8 mm band and the title in the next, both centred across the
    // given width: 148 mm for A5 portrait, 297 mm for A4 landscape.
    c.text(0, top, width, 8, hospital, 13, kCenter, true);
    c.text(0, top + 8, width, 8, title, 13, kCenter, true);
}

// The pick-up block of kinds 0 and 1: the code the issuing window scans.
void pickupBlock(Canvas &c, const QString &code, double y)
{
    // Nothing is drawn without a code. The 90 mm barcode starts at 29 mm, so it is centred on the
    // 148 mm page.
    if (code.isEmpty())
        return;
    c.code128(29, y, 90, 13, code.toLatin1());
    c.text(10, y + 14, 128, 6, QStringLiteral("取药码 %1").arg(code), 10, kCenter);
}

QString doseText(const Row &l)
{
    // The single dose with its unit: CSL000 "0.50" with unit g gives "0.5g".
    return num(field(l, "CSL000")) + field(l, "JLDW00");
}

QString quantityText(const Row &l)
{
    return num(field(l, "YPZSL0")) + field(l, "CFDW00");
}

QString noteText(const Row &l)
{
    return joinNonEmpty({field(l, "YFSMMC"), field(l, "BZ0000")}, QStringLiteral("，"));
}

QString windowName(Db &db, const QString &number)
{
    // Digit-only numbers are looked up as an integer, so "03" binds "3". Non-digits, or no
    // matching row, fall back to the number text itself.
    const QString name = allDigits(number) ? db.value(kSqlWindowName, {QString::number(number.toLongLong())}) : QString();
    return name.isEmpty() ? number : name;
}

// ------------------------------------------------------------------ kind 1
void buildPrescription(const Prescription &rx, bool withPickup, Doc *doc)
{
    doc->pageSize = QPageSize(QPageSize::A5);
    // printerFor uses this code to choose between the two prescription printers.
    doc->formatCode = field(rx.head, "CFDGS0");
    // Herbal prescriptions fit 40 items per page in four columns. Others fit 8 lines of 12 mm: 60
    // + 8 × 12 = 156, just above the rule at 158.
    for (const Prescription &part : pagesOf(rx, rx.herbal ? 40 : 8))
    doc->pages.append([rx = part, withPickup](Canvas &c) {
        const Row &h = rx.head;
        heading(c, 148, rx.hospital, QStringLiteral("处 方 笺"));
        const QString format = field(h, "CFGSMC").isEmpty() ? QStringLiteral("普通处方") : field(h, "CFGSMC");
        c.box(108, 14, 30, 8);
        c.text(108, 14, 30, 8, format, 9, kCenter, true);
        // A print count above zero marks the page as a reprint.
        if (field(h, "DYCS00").toInt() > 0)
            c.text(10, 14, 30, 8, QStringLiteral("补打"), 14, kLeft, true);
        c.line(10, 24, 138, 24);
        c.text(10, 25, 42, 6, QStringLiteral("姓名: %1").arg(field(h, "BRXM00")), 10, kLeft, true);
        c.text(52, 25, 24, 6, QStringLiteral("性别: %1").arg(field(h, "XB0000")), 10);
        c.text(76, 25, 28, 6, QStringLiteral("年龄: %1").arg(field(h, "BRNL00")), 10);
        c.text(104, 25, 34, 6, QStringLiteral("费别: %1").arg(field(h, "FBMC00")), 10);
        c.text(10, 31, 42, 6, QStringLiteral("科别: %1").arg(field(h, "KDKS00")), 10);
        c.text(52, 31, 48, 6, QStringLiteral("门诊号: %1").arg(field(h, "GHH000")), 10);
        c.text(100, 31, 38, 6, QStringLiteral("日期: %1").arg(ymd(field(h, "JZRQ00"))), 10);
        c.text(10, 37, 128, 6, QStringLiteral("临床诊断: %1").arg(field(h, "ZZDMC0")), 10);
        c.text(10, 43, 128, 6, QStringLiteral("处方号: %1").arg(field(h, "CFLSH0")), 10);
        c.line(10, 50, 138, 50);
        c.text(10, 51, 20, 8, QStringLiteral("Rp"), 16, kLeft, true);
        double y = 60;
        if (rx.herbal) {
            int i = 0;
            for (const Row &l : rx.lines) {
                // Item i sits in column i % 4 and row i / 4, in a cell 31 mm by 7 mm.
                c.text(14 + (i % 4) * 31, y + (i / 4) * 7, 31, 7,
                       QStringLiteral("%1 %2").arg(field(l, "YPMC00"), doseText(l)), 11);
                ++i;
            }
            // Rounds up to whole rows: 10 items take 3 rows, so y moves by 21 + 3 mm.
            y += ((i + 3) / 4) * 7 + 3;
            // The usage, method and frequency of the first line stand for the whole herbal
            // prescription.
            const Row first = rx.lines.isEmpty() ? Row() : rx.lines.first();
            c.text(14, y, 124, 7, QStringLiteral("共%1剂").arg(field(h, "ZYTS00")), 11, kLeft, true);
            c.text(14, y + 7, 124, 7,
                   QStringLiteral("用法: %1").arg(joinNonEmpty({field(first, "YFSMMC"), field(first, "YPYFMC"), field(first, "PCMC00")})),
                   11);
        } else {
            // Numbering starts from the page's first line, so page 2 of an 8-per-page list begins
            // at 9.
            int i = rx.firstLine;
            for (const Row &l : rx.lines) {
                ++i;
                c.text(14, y, 96, 6, QStringLiteral("%1. %2  %3").arg(i).arg(field(l, "YPMC00"), field(l, "YPGG00")), 10.5);
                c.text(110, y, 28, 6, QStringLiteral("×%1").arg(quantityText(l)), 10.5, kRight);
                c.text(20, y + 6, 118, 5,
                       QStringLiteral("用法: %1").arg(joinNonEmpty({field(l, "YPYFMC"), field(l, "PCMC00"),
                                                                   QStringLiteral("每次%1").arg(doseText(l)), noteText(l)})),
                       9);
                y += 12;
            }
        }
        c.line(10, 158, 138, 158);
        c.text(10, 159, 64, 6, QStringLiteral("医师: %1").arg(field(h, "KDYS00")), 10);
        c.text(74, 159, 64, 6, QStringLiteral("金额: %1").arg(money(field(h, "CFZJE0"))), 10);
        c.text(10, 165, 42, 6, QStringLiteral("调配: %1").arg(field(h, "PFRXM0")), 10);
        c.text(52, 165, 42, 6, QStringLiteral("核对: %1").arg(field(h, "FHRXM0")), 10);
        c.text(94, 165, 44, 6, QStringLiteral("发药: %1").arg(field(h, "FYRXM0")), 10);
        c.text(10, 171, 64, 6, QStringLiteral("打印次数: %1").arg(field(h, "DYCS00").toInt()), 9);
        pageMark(c, rx, 74, 171, 64);
        if (withPickup)
            pickupBlock(c, rx.pickupCode, 180);
    });
}

// ------------------------------------------------------------------ kind 0
void buildDispensingList(const Prescription &rx, const QString &issuingWindow, bool withPickup, Doc *doc)
{
    doc->pageSize = QPageSize(QPageSize::A5);
    // The print time is fixed when the document is built, so every page and every preview repaint
    // shows the same time.
    const QString printed = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Nine lines per page. Even with a note under each, 62 + 9 × 10.5 = 156.5, which stays above
    // the amount at 166.
    for (const Prescription &part : pagesOf(rx, 9))
    doc->pages.append([rx = part, issuingWindow, withPickup, printed](Canvas &c) {
        const Row &h = rx.head;
        heading(c, 148, rx.hospital, QStringLiteral("配 药 单"));
        c.box(108, 22, 30, 18);
        c.text(108, 22, 30, 18, field(h, "FYDLXH"), 28, kCenter, true);
        c.text(10, 23, 96, 6, QStringLiteral("药房: %1").arg(field(h, "YFBMMC")), 10);
        c.text(10, 29, 96, 6,
               QStringLiteral("配药窗口: %1    发药窗口: %2").arg(field(h, "PYCKMC"), issuingWindow), 10);
        c.text(10, 35, 96, 6,
               QStringLiteral("姓名: %1   性别: %2   年龄: %3").arg(field(h, "BRXM00"), field(h, "XB0000"), field(h, "BRNL00")),
               10, kLeft, true);
        c.text(10, 41, 128, 6,
               QStringLiteral("门诊号: %1   科室: %2   医生: %3").arg(field(h, "GHH000"), field(h, "KDKS00"), field(h, "KDYS00")),
               10);
        c.text(10, 47, 90, 6, QStringLiteral("诊断: %1").arg(field(h, "ZZDMC0")), 10);
        c.text(100, 47, 38, 6, QStringLiteral("类别: %1").arg(field(h, "PYLBMC")), 10);
        c.line(10, 54, 138, 54);
        // Seven edges bound six columns. Each cell is as wide as the gap to the next edge, less
        // 0.5 mm.
        const double cols[] = {10, 56, 80, 94, 108, 124, 138};
        const char *const titles[] = {"药品", "规格", "总量", "用法", "频次", "单次"};
        for (int i = 0; i < 6; ++i)
            c.text(cols[i], 55, cols[i + 1] - cols[i], 5, QString::fromUtf8(titles[i]), 8.5, kLeft, true);
        c.line(10, 61, 138, 61);
        double y = 62;
        for (const Row &l : rx.lines) {
            const QString high = field(l, "SFGW00") == QLatin1String("1") ? QStringLiteral("★") : QString();
            const QString cells[] = {high + field(l, "YPMC00"), field(l, "YPGG00"), quantityText(l),
                                     field(l, "YPYFMC"), field(l, "PCMC00"), doseText(l)};
            for (int i = 0; i < 6; ++i)
                c.text(cols[i], y, cols[i + 1] - cols[i] - 0.5, 5, cells[i], 8.5);
            const QString note = noteText(l);
            // A note adds a 4.5 mm line under its drug and pushes the next row down.
            if (!note.isEmpty()) {
                c.text(14, y + 5, 124, 4.5, QStringLiteral("备注: %1").arg(note), 7.5);
                y += 4.5;
            }
            y += 6;
        }
        c.line(10, y + 1, 138, y + 1);
        c.text(10, 166, 64, 6, QStringLiteral("金额: %1").arg(money(field(h, "CFZJE0"))), 10);
        c.text(74, 166, 64, 6, QStringLiteral("打印时间: %1").arg(printed), 8, kRight);
        pageMark(c, rx, 74, 172, 64);
        if (withPickup)
            pickupBlock(c, rx.pickupCode, 180);
    });
}

// ------------------------------------------------------------------ kinds 2, 4
void buildDrugLabels(const Prescription &rx, const QString &window, Doc *doc)
{
    // ExactMatch keeps the 70 × 50 mm size instead of letting Qt snap to a nearby standard size.
    doc->pageSize = QPageSize(QSizeF(70, 50), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    // One label page per line, and each closure holds its own copy of the line. A prescription
    // with no lines yields no pages, which buildReport turns into an error.
    for (const Row &l : rx.lines) {
        doc->pages.append([rx, window, l](Canvas &c) {
            const Row &h = rx.head;
            c.text(3, 2, 42, 7, field(h, "BRXM00"), 11, kLeft, true);
            c.text(45, 2, 22, 7, QStringLiteral("NO.%1").arg(field(h, "FYDLXH")), 11, kRight, true);
            c.text(3, 9, 64, 4.5, QStringLiteral("窗口: %1").arg(window), 8);
            c.line(3, 14, 67, 14);
            const QString high = field(l, "SFGW00") == QLatin1String("1") ? QStringLiteral("★") : QString();
            c.text(3, 15, 64, 7, high + field(l, "YPMC00"), 11, kLeft, true);
            c.text(3, 22, 40, 5, QStringLiteral("规格: %1").arg(field(l, "YPGG00")), 8);
            c.text(43, 22, 24, 5, QStringLiteral("数量: %1").arg(quantityText(l)), 8, kRight);
            c.text(3, 28, 64, 6, QStringLiteral("%1  %2").arg(field(l, "YPYFMC"), field(l, "PCMC00")), 11, kLeft, true);
            c.text(3, 34, 64, 6, QStringLiteral("每次 %1").arg(doseText(l)), 10);
            c.text(3, 40, 64, 5, QStringLiteral("备注: %1").arg(noteText(l)), 7.5);
            c.text(3, 45, 64, 4, rx.hospital, 6, kRight);
        });
    }
}

// ------------------------------------------------------------------ kind 3
void buildBagLabel(const Prescription &rx, Doc *doc)
{
    doc->pageSize = QPageSize(QSizeF(80, 60), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    // Always a single page, even when the prescription has no lines.
    doc->pages.append([rx](Canvas &c) {
        const Row &h = rx.head;
        c.text(0, 2, 80, 5, rx.hospital, 8, kCenter, true);
        c.text(4, 8, 46, 8, field(h, "BRXM00"), 13, kLeft, true);
        c.text(50, 8, 26, 8, QStringLiteral("NO.%1").arg(field(h, "FYDLXH")), 14, kRight, true);
        c.text(4, 16, 72, 5, QStringLiteral("窗口: %1    类别: %2").arg(field(h, "FYCKMC"), field(h, "PYLBMC")), 8.5);
        c.line(4, 22, 76, 22);
        if (rx.herbal) {
            const Row first = rx.lines.isEmpty() ? Row() : rx.lines.first();
            // A positive ZYDJS0 prints the number of decocted doses; otherwise the label says
            // self-decoction.
            const int decoct = field(h, "ZYDJS0").toInt();
            c.text(4, 24, 72, 7, QStringLiteral("共%1剂").arg(field(h, "ZYTS00")), 12, kLeft, true);
            c.text(4, 31, 72, 7, decoct > 0 ? QStringLiteral("代煎 %1剂").arg(decoct) : QStringLiteral("自煎"), 12, kLeft, true);
            c.text(4, 38, 72, 12,
                   QStringLiteral("用法: %1").arg(joinNonEmpty({field(first, "YFSMMC"), field(first, "YPYFMC"), field(first, "PCMC00")})),
                   10, kWrap);
        } else {
            double y = 23;
            int shown = 0;
            for (const Row &l : rx.lines) {
                // Four lines or fewer all show. With five or more, three show and the fourth slot
                // gives the total count. Four 9 mm rows from 23 end at 58.5, inside the 60 mm
                // label.
                if (++shown > 3 && rx.lines.size() > 4) {
                    c.text(4, y, 72, 4.5, QStringLiteral("……共%1种药品").arg(rx.lines.size()), 8, kLeft, true);
                    break;
                }
                c.text(4, y, 72, 4.5, QStringLiteral("%1 %2 ×%3").arg(field(l, "YPMC00"), field(l, "YPGG00"), quantityText(l)), 8, kLeft, true);
                c.text(8, y + 4.5, 68, 4,
                       joinNonEmpty({field(l, "YPYFMC"), field(l, "PCMC00"), QStringLiteral("每次%1").arg(doseText(l))}), 7.5);
                y += 9;
            }
        }
    });
}

// ------------------------------------------------------------------ kind 7
void buildDecoctionForm(const Prescription &rx, const QString &fee, Doc *doc)
{
    // fee is the summed JE0000 text, so money() prints ¥0.00 when the sum is empty.
    doc->pageSize = QPageSize(QPageSize::A5);
    // 15 lines of 6 mm from 50 end at 140. The usage and fee lines then end at 154, above the
    // barcode at 170.
    for (const Prescription &part : pagesOf(rx, 15))
    doc->pages.append([rx = part, fee](Canvas &c) {
        const Row &h = rx.head;
        heading(c, 148, rx.hospital, QStringLiteral("中药代煎单"));
        c.text(10, 24, 128, 6,
               QStringLiteral("姓名: %1   性别: %2   年龄: %3").arg(field(h, "BRXM00"), field(h, "XB0000"), field(h, "BRNL00")),
               10, kLeft, true);
        c.text(10, 30, 128, 6, QStringLiteral("科室: %1   医生: %2   取药号: %3").arg(field(h, "KDKS00"), field(h, "KDYS00"), field(h, "FYDLXH")), 10);
        c.text(10, 36, 128, 6,
               QStringLiteral("代煎剂数: %1剂（处方共%2剂）").arg(field(h, "ZYDJS0").toInt()).arg(field(h, "ZYTS00")), 11, kLeft, true);
        c.line(10, 43, 138, 43);
        c.text(10, 44, 60, 5, QStringLiteral("药名"), 9, kLeft, true);
        c.text(70, 44, 30, 5, QStringLiteral("每剂"), 9, kLeft, true);
        c.text(100, 44, 38, 5, QStringLiteral("总量"), 9, kLeft, true);
        double y = 50;
        for (const Row &l : rx.lines) {
            c.text(10, y, 60, 5.5, field(l, "YPMC00"), 10);
            c.text(70, y, 30, 5.5, doseText(l), 10);
            // The total quantity comes from JJSL00 of YF_MZCFMX, so it is empty when that row is
            // missing.
            c.text(100, y, 38, 5.5, num(field(l, "JJSL00")) + field(l, "JLDW00"), 10);
            y += 6;
        }
        const Row first = rx.lines.isEmpty() ? Row() : rx.lines.first();
        c.line(10, y + 1, 138, y + 1);
        c.text(10, y + 2, 128, 6,
               QStringLiteral("用法: %1").arg(joinNonEmpty({field(first, "YFSMMC"), field(first, "YPYFMC"), field(first, "PCMC00")})), 10);
        c.text(10, y + 8, 128, 6,
               QStringLiteral("代煎费: %1  %2").arg(feeState(field(h, "DJSFZT")), money(fee)), 10, kLeft, true);
        // Every page repeats the serial's barcode and number.
        c.code128(24, 170, 100, 14, field(h, "CFLSH0").toLatin1());
        c.text(10, 185, 128, 6, field(h, "CFLSH0"), 10, kCenter);
        pageMark(c, rx, 74, 192, 64);
    });
}

// ------------------------------------------------------------------ kind 8
void buildPackingCheck(const Prescription &rx, Doc *doc)
{
    doc->pageSize = QPageSize(QPageSize::A5);
    // 17 lines of 7 mm from 47 end at 166, above the signature line at 180.
    for (const Prescription &part : pagesOf(rx, 17))
    doc->pages.append([rx = part](Canvas &c) {
        const Row &h = rx.head;
        heading(c, 148, rx.hospital, QStringLiteral("包药机核对单"));
        c.box(108, 22, 30, 16);
        c.text(108, 22, 30, 16, field(h, "FYDLXH"), 24, kCenter, true);
        c.text(10, 23, 96, 6, QStringLiteral("姓名: %1   性别: %2   年龄: %3").arg(field(h, "BRXM00"), field(h, "XB0000"), field(h, "BRNL00")), 10, kLeft, true);
        c.text(10, 29, 96, 6, QStringLiteral("包药机处方号: %1").arg(field(h, "BYJJK0")), 10);
        // Manual checking is asked for only when CHECK0 is "Y" after trimming.
        const QString check = field(h, "CHECK0").trimmed() == QLatin1String("Y") ? QStringLiteral("需人工核对") : QStringLiteral("免核对");
        c.text(10, 35, 96, 8, check, 14, kLeft, true);
        c.line(10, 45, 138, 45);
        double y = 47;
        for (const Row &l : rx.lines) {
            // A 4 mm tick box in front of each line.
            c.box(11, y + 1, 4, 4);
            c.text(18, y, 70, 6, field(l, "YPMC00"), 10);
            c.text(88, y, 30, 6, field(l, "YPGG00"), 9);
            c.text(118, y, 20, 6, quantityText(l), 10, kRight);
            y += 7;
        }
        c.line(10, y + 1, 138, y + 1);
        c.text(10, 180, 64, 6, QStringLiteral("核对人: ____________"), 10);
        c.text(74, 180, 64, 6, QStringLiteral("核对时间: ____________"), 10);
        pageMark(c, rx, 74, 187, 64);
    });
}

// ------------------------------------------------------------------ kind 9
void buildHerbalUseLabel(const Prescription &rx, Doc *doc)
{
    doc->pageSize = QPageSize(QSizeF(70, 50), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    doc->pages.append([rx](Canvas &c) {
        const Row &h = rx.head;
        const Row first = rx.lines.isEmpty() ? Row() : rx.lines.first();
        c.text(3, 2, 42, 7, field(h, "BRXM00"), 12, kLeft, true);
        c.text(45, 2, 22, 7, QStringLiteral("NO.%1").arg(field(h, "FYDLXH")), 11, kRight, true);
        c.text(3, 9, 64, 5, QStringLiteral("中药煎服说明"), 9, kLeft, true);
        c.line(3, 14.5, 67, 14.5);
        c.text(3, 15, 64, 6, QStringLiteral("共%1剂").arg(field(h, "ZYTS00")), 11, kLeft, true);
        c.text(3, 21, 64, 6, QStringLiteral("煎法: %1").arg(field(first, "YFSMMC").isEmpty() ? QStringLiteral("水煎服") : field(first, "YFSMMC")), 10);
        // "每日一剂" is always the last item of the usage, even when the other two are empty.
        c.text(3, 27, 64, 10, QStringLiteral("服法: %1").arg(joinNonEmpty({field(first, "YPYFMC"), field(first, "PCMC00"), QStringLiteral("每日一剂")})), 10, kWrap);
        c.text(3, 38, 64, 5, QStringLiteral("日期: %1").arg(ymd(field(h, "JZRQ00"))), 8);
        c.text(3, 44, 64, 4, rx.hospital, 6, kRight);
    });
}

// ------------------------------------------------------------------ kind 11
void buildQrLabel(const Prescription &rx, const QString &category, const QString &source, Doc *doc)
{
    doc->pageSize = QPageSize(QSizeF(50, 50), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    // Sources 1 and 2 get names; any other value prints as given.
    const QString sourceName = source == QLatin1String("1") ? QStringLiteral("配药打印")
                               : source == QLatin1String("2") ? QStringLiteral("工作站")
                                                              : source;
    doc->pages.append([rx, category, sourceName](Canvas &c) {
        const Row &h = rx.head;
        // A 24 mm square starting at 13 mm is centred on the 50 mm label. It encodes the serial
        // from the prescription row.
        c.qr(13, 2, 24, field(h, "CFLSH0").toLatin1());
        c.text(2, 27, 46, 6, category, 11, kCenter, true);
        c.text(2, 33, 30, 6, field(h, "BRXM00"), 10, kLeft, true);
        c.text(32, 33, 16, 6, QStringLiteral("NO.%1").arg(field(h, "FYDLXH")), 10, kRight, true);
        c.text(2, 39, 46, 5, sourceName, 8, kCenter);
        c.text(2, 44, 46, 4, field(h, "CFLSH0"), 7, kCenter);
    });
}

// ------------------------------------------------------------------ kind 5
void buildRegister(const QString &hospital, const QStringList &period, const QVector<Row> &rows, Doc *doc)
{
    doc->pageSize = QPageSize(QPageSize::A4);
    doc->orientation = QPageLayout::Landscape;
    struct Col { const char *title, *name; double width; };
    static const Col cols[] = {{"发药时间", "FYRQSJ", 30}, {"姓名", "BRXM00", 18}, {"性别", "XB0000", 10},
                               {"剂数", "ZYTS00", 10},     {"取药凭证号", "FYDLXH", 18}, {"用药方法", "YPYFMC", 18},
                               {"浸泡时间", "JPRQSJ", 28}, {"头煎机煎时间", "JYRQSJ", 28}, {"二煎时间", "EJRQSJ", 28},
                               {"煎药人员", "JYCZY1", 16}, {"送药时间", "SYRQSJ", 28}, {"送药人员", "SYCZY1", 16},
                               {"代煎费", "DJSFMC", 14},   {"处方", "TFZT00", 11}};
    // 24 rows of 6 mm from 38 end at 182, within the 210 mm height of the landscape page.
    const int perPage = 24;
    // Rounds up and keeps at least one page: 0 rows give 1 page, and 50 rows give 3 pages of 24,
    // 24 and 2.
    const int pages = std::max(1, int((rows.size() + perPage - 1) / perPage));
    // Doses are summed over all rows before paging, so the total on the last page covers every
    // page.
    int doses = 0;
    for (const Row &r : rows)
        doses += field(r, "ZYTS00").toInt();
    for (int page = 0; page < pages; ++page) {
        const QVector<Row> chunk = rows.mid(page * perPage, perPage);
        const bool last = page == pages - 1;
        // Each page captures only its own chunk, plus the page count and the totals it may print.
        doc->pages.append([hospital, period, chunk, last, page, pages, doses, total = rows.size()](Canvas &c) {
            heading(c, 297, hospital, QStringLiteral("门诊中药代煎登记表"), 8);
            c.text(15, 25, 200, 6, QStringLiteral("发药时间: %1 %2 至 %3 %4    状态: %5")
                                      .arg(ymd(period.value(0)), period.value(1), ymd(period.value(2)), period.value(3), period.value(4)),
                   9);
            c.text(215, 25, 67, 6, QStringLiteral("第%1页/共%2页").arg(page + 1).arg(pages), 9, kRight);
            double x = 15, y = 32;
            c.line(15, y, 282, y);
            for (const Col &col : cols) {
                c.text(x, y, col.width, 6, QString::fromUtf8(col.title), 8, kLeft, true);
                x += col.width;
            }
            y += 6;
            c.line(15, y, 282, y);
            for (const Row &r : chunk) {
                x = 15;
                for (const Col &col : cols) {
                    // Cells are read by column name straight from the row. Each width loses 0.5 mm
                    // so that neighbouring texts keep a gap.
                    c.text(x, y, col.width - 0.5, 6, r.value(QString::fromLatin1(col.name)), 7.5);
                    x += col.width;
                }
                y += 6;
            }
            c.line(15, y, 282, y);
            if (last)
                c.text(15, y + 1, 267, 6, QStringLiteral("合计: %1张处方  %2剂").arg(total).arg(doses), 9, kLeft, true);
        });
    }
}

// ------------------------------------------------------------------ kind 13
void buildDecoctionLabel(const QString &hospital, const Row &r, Doc *doc)
{
    doc->pageSize = QPageSize(QSizeF(70, 50), QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
    doc->pages.append([hospital, r](Canvas &c) {
        c.text(3, 1.5, 46, 6.5, field(r, "BRXM00"), 12, kLeft, true);
        c.text(49, 1.5, 18, 6.5, field(r, "MZZYMC"), 9, kRight, true);
        c.text(3, 8, 64, 4.5,
               QStringLiteral("病区: %1   床号: %2").arg(field(r, "BQMC00").isEmpty() ? QStringLiteral("门诊") : field(r, "BQMC00"), field(r, "CH0000")),
               8);
        c.text(3, 12.5, 64, 4.5, QStringLiteral("剂数: %1   急诊: %2").arg(field(r, "ZYDJS0"), field(r, "ZYSFJJ")), 8, kLeft, true);
        c.text(3, 17, 64, 8, QStringLiteral("用法: %1").arg(joinNonEmpty({field(r, "YPYFMC"), field(r, "YPYFSM")})), 8, kWrap);
        c.text(3, 25, 64, 4.5, QStringLiteral("包装机: %1").arg(field(r, "BZJHM0")), 8);
        // Barcode of the label id, with the id printed beneath it.
        c.code128(8, 30, 54, 11, field(r, "BQID00").toLatin1());
        c.text(3, 41.5, 64, 4, field(r, "BQID00"), 7, kCenter);
        c.text(3, 45.5, 64, 4, hospital, 6, kRight);
    });
}

bool validTime(const QString &s)
{
    // Checks only the shape hh:mm:ss, two digits per part.
    const QRegularExpression re(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    return re.match(s).hasMatch();
}

}  // namespace

const KindSpec *findKind(Library library, int kind)
{
    // A linear search by library and kind. Kind 13 exists only for Library::Yf and every other
    // kind only for Library::Mzpy, so asking the other library for a kind gives null.
    for (const KindSpec &spec : kKinds)
        if (spec.library == library && spec.kind == kind)
            return &spec;
    return nullptr;
}

bool checkFields(const KindSpec &spec, const QStringList &fields, QString *key, QString *error)
{
    // Every entry needs at least two fields, so fields.at(1) below always exists once this passes.
    // Kind 5 needs six, so at(5) exists too.
    if (fields.size() < spec.minFields) {
        *error = QStringLiteral("参数不全: 报表%1需要%2项（%3）").arg(spec.kind).arg(spec.minFields).arg(QString::fromUtf8(spec.params));
        return false;
    }
    if (spec.kind == 5) {
        // Both dates must be 8 digits, and both times hh:mm:ss.
        if (!(fields.at(1).size() == 8 && allDigits(fields.at(1)) && validTime(fields.at(2)) && fields.at(3).size() == 8
              && allDigits(fields.at(3)) && validTime(fields.at(4)))) {
            *error = QStringLiteral("期间不正确: %1").arg(fields.mid(1, 4).join(QLatin1Char('|')));
            return false;
        }
        // Field 5 must be empty, 0, 1 or 2. The key then joins the dates and times without colons:
        // D1 08:00:00 to D2 17:30:00 gives "D1080000-D2173000".
        const QString state = fields.at(5);
        if (!state.isEmpty() && state != QLatin1String("0") && state != QLatin1String("1") && state != QLatin1String("2")) {
            *error = QStringLiteral("代煎费状态不正确: %1").arg(state);
            return false;
        }
        *key = fields.at(1) + QString(fields.at(2)).remove(QLatin1Char(':')) + QLatin1Char('-') + fields.at(3)
               + QString(fields.at(4)).remove(QLatin1Char(':'));
        return true;
    }
    // Every other kind needs a digit-only number in field 1, which becomes the key.
    if (!allDigits(fields.at(1))) {
        *error = spec.kind == 13 ? QStringLiteral("标签号不正确: \"%1\"").arg(fields.at(1))
                                 : QStringLiteral("处方流水号不正确: \"%1\"").arg(fields.at(1));
        return false;
    }
    // Only kind 2 insists on a non-blank window number in field 2.
    if (spec.kind == 2 && fields.at(2).trimmed().isEmpty()) {
        *error = QStringLiteral("参数不全: 缺少发药窗口号");
        return false;
    }
    *key = fields.at(1);
    return true;
}

bool buildReport(Db &db, const KindSpec &spec, const QStringList &fields, Doc *doc, QString *error)
{
    doc->name = QString::fromUtf8(spec.name);
    if (spec.kind == 5) {
        static const char *const states[] = {"未收", "收费", "退费"};
        const QString code = fields.at(5);
        // code.toInt() indexes states[], which relies on checkFields having allowed only empty, 0,
        // 1 or 2.
        const QString stateName = code.isEmpty() ? QString() : QString::fromUtf8(states[code.toInt()]);
        QVector<Row> rows;
        // The state name, not the code, is bound as ?5. Code 1 binds 收费, and empty binds empty
        // text, which selects all states.
        if (!db.select(kSqlRegister, {fields.at(1), fields.at(2), fields.at(3), fields.at(4), stateName}, &rows)) {
            *error = db.error();
            return false;
        }
        // The period line shows 全部 when no state was given.
        buildRegister(db.value(kSqlHospital, {}),
                      {fields.at(1), fields.at(2), fields.at(3), fields.at(4), stateName.isEmpty() ? QStringLiteral("全部") : stateName},
                      rows, doc);
        return true;
    }
    if (spec.kind == 13) {
        bool found = false;
        const Row r = db.first(kSqlDecoctionLabel, {fields.at(1)}, &found);
        if (!found) {
            *error = db.error().isEmpty() ? QStringLiteral("代煎标签%1不存在").arg(fields.at(1)) : db.error();
            return false;
        }
        buildDecoctionLabel(db.value(kSqlHospital, {}), r, doc);
        return true;
    }
    Prescription rx;
    if (!loadPrescription(db, fields.at(1), &rx, error))
        return false;
    // Y in field 3 asks kinds 0 and 1 for the pick-up block; the other kinds ignore it.
    const bool pickup = fields.value(3) == QLatin1String("Y");
    switch (spec.kind) {
    case 0:
        buildDispensingList(rx, windowName(db, fields.at(2)), pickup, doc);
        break;
    case 1:
        buildPrescription(rx, pickup, doc);
        break;
    case 2:
        buildDrugLabels(rx, windowName(db, fields.at(2)), doc);
        break;
    case 3:
        buildBagLabel(rx, doc);
        break;
    case 4:
        // Kind 4 takes its window from the prescription's FYCKMC instead of a request field.
        buildDrugLabels(rx, field(rx.head, "FYCKMC"), doc);
        break;
    case 7:
        buildDecoctionForm(rx, db.value(kSqlDecoctionFee, {fields.at(1)}), doc);
        break;
    case 8:
        buildPackingCheck(rx, doc);
        break;
    case 9:
        buildHerbalUseLabel(rx, doc);
        break;
    case 11:
        buildQrLabel(rx, fields.at(2), fields.at(3), doc);
        break;
    default:
        *error = QStringLiteral("未知报表类型%1").arg(spec.kind);
        return false;
    }
    // Only the drug-label kinds 2 and 4 can end with no pages, when the prescription has no lines.
    if (doc->pages.isEmpty()) {
        *error = QStringLiteral("处方%1没有药品明细").arg(fields.at(1));
        return false;
    }
    return true;
}

QString designText(const KindSpec &spec)
{
    // Lists the statements in the order the kind runs them, with the hospital lookup last for
    // every kind. They are joined by a semicolon and a blank line.
    QStringList sql;
    switch (spec.kind) {
    case 5:
        sql << QString::fromUtf8(kSqlRegister);
        break;
    case 13:
        sql << QString::fromUtf8(kSqlDecoctionLabel);
        break;
    default:
        sql << QString::fromUtf8(kSqlPrescription) << QString::fromUtf8(kSqlLines);
        if (spec.kind == 0 || spec.kind == 2)
            sql << QString::fromUtf8(kSqlWindowName);
        if (spec.kind == 7)
            sql << QString::fromUtf8(kSqlDecoctionFee);
        break;
    }
    sql << QString::fromUtf8(kSqlHospital);
    return QStringLiteral("报表 %1: %2（%3）\n\n参数: %4\n\n内容: %5\n\nSQL:\n%6\n")
        .arg(spec.kind)
        .arg(QString::fromUtf8(spec.name), QString::fromUtf8(spec.page), QString::fromUtf8(spec.params),
             QString::fromUtf8(spec.fields), sql.join(QStringLiteral(";\n\n")));
}

}  // namespace frpt
