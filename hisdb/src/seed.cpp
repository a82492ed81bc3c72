// Seeding: reference data shared by the demo hospital and the test fixture,
// and the two data sets themselves. One transaction, cached prepared
// statements.
#include "hisdb/seed.h"

#include "hisdb/hisdb.h"
#include "routine_support.h"
#include "seed_inserter.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <cmath>
#include <random>

namespace hisdb {
namespace {

// A default-constructed QVariant, passed in the value lists below wherever a column is to get no
// value.
const QVariant Null;

// Every table a seed fills; a seed starts by emptying them.
const std::vector<const char *> kSeededTables = {
    "BM_BMBM00", "BM_BRXXB0", "BM_CKBM00", "BM_CKDY00", "BM_JKFHZ0", "BM_PC0000", "BM_YPYF00", "BM_SRF000",
    "BM_SRFMX0", "BM_SZZSXX", "BM_TYZD00", "BM_YBSXZD", "BM_YD0000", "BM_YGBM00", "BM_ZJ0000", "BM_PYLB00",
    "IC_KLDM00", "IC_YHXX00", "IC_YYID00", "SF_BRZHXX", "JK_WZTJK0", "RCACCEPT", "SF_BRXXB0", "SF_FYMX00",
    "XT_BGSZJY", "XT_BGSZMX", "XT_DBMS00", "XT_GLMB00", "XT_GLMBMX", "XT_XTCS00", "XT_YYXT00", "XT_ZDZDDZ",
    "XT_BRGMJL", "YF_MZCF00", "YF_MZCFMX", "YF_CFDL00", "YF_GXMZCF", "YF_JYXXB0", "YF_ZYDJBQ", "YF_KJJL00",
    "YF_MZLZCF", "YF_PYCKRY", "YF_RCMZPYZT", "YF_ZKFYCK", "YJ_YW0000", "YS_BRZDXX", "YS_CFXXB0", "YS_CFMXB0",
    "YS_MZBLWS", "YS_BRTZXX", "YF_MZZSM0",
};

// Formats a date as the eight-digit yyyyMMdd text that the tables' date columns (SRRQ00, PHRQ00,
// GHRQ00, ...) hold and compare as strings.
QString ymd(const QDate &d) { return d.toString(QStringLiteral("yyyyMMdd")); }
// A demo serial number: 12 digits, yyMMdd and a counter of 6. The scan box
// keeps a scanned text's last 12 characters, so longer serials could never
// be scanned. Counters from 900000 on are kept for the few prescriptions
// made apart from the day's queue.
QString demoSerial(const QDate &d, int counter)
{
    // The counter is zero-padded to six digits, so counter 42 gives the six date digits followed
    // by "000042". Counters up to 999999 keep the serial at 12 characters; a seventh digit would
    // make it 13.
    return d.toString(QStringLiteral("yyMMdd")) + QStringLiteral("%1").arg(counter, 6, 10, QLatin1Char('0'));
}
constexpr int kMaxDemoQueue = 899999;

// ---------------------------------------------------------------- drugs
struct Drug {
    // One seeded drug: its id becomes YPNM00 in BM_YD0000 and in every prescription line that
    // points at it. Lines keep a pointer to the Drug, so the vector that holds the drugs must not
    // move while prescriptions are being built.
    int id;
    QString name, spec, doseUnit, packUnit;
    double price;        // per pack unit
    QString kind;        // YPDLBH: '1' western, '2' herbal, '3' patent
    QString usage, freq; // default usage and frequency
    double dose;         // per time
    int perPack;         // doses in one pack
    QString maker;
    // "1" marks a high-alert drug. insertDrug and insertRx then write SFGW00 "1" and grade GWDJ00
    // "A", and the prescription's CXBZ00 gets "*".
    QString highAlert = QStringLiteral("0");
    // All three are empty when the drug needs no skin test. A non-empty skinClass sets the
    // prescription's SFPS00 to "1" and fills the PS columns of its lines.
    QString skinClass, skinItem, skinName;
    // Written to BM_YD0000.PYSM00 only when non-empty; otherwise that column stays null.
    QString pinyin;
};

// One row of the western or patent tables; westernDrug turns it into a Drug. dose counts dose
// units per time, and perPack counts dose units per pack. westernLine uses both to work out how
// many packs a line needs.
struct WesternBase {
    const char *name, *spec, *doseUnit, *packUnit, *usage, *freq;
    double price, dose;
    int perPack;
};

const WesternBase kWestern[] = {
    {"阿司匹林肠溶片", "100mg*30片", "片", "盒", "口服", "每日一次", 15.8, 1, 30},
    {"硝苯地平缓释片", "20mg*30片", "片", "盒", "口服", "每日两次", 28.5, 1, 30},
    {"阿莫西林胶囊", "0.25g*24粒", "粒", "盒", "口服", "每日三次", 12.6, 2, 24},
    {"注射用头孢呋辛钠", "0.75g", "支", "支", "静脉滴注", "每日两次", 18.9, 1, 1},
    {"氯化钾注射液", "10ml:1g", "支", "支", "静脉滴注", "每日一次", 2.5, 1, 1},
    {"胰岛素注射液", "3ml:300单位", "单位", "支", "皮下注射", "每日三次", 68.0, 8, 300},
    {"二甲双胍片", "0.5g*20片", "片", "盒", "口服", "每日三次", 9.8, 1, 20},
    {"奥美拉唑肠溶胶囊", "20mg*14粒", "粒", "盒", "口服", "每日一次", 22.4, 1, 14},
    {"布洛芬缓释胶囊", "0.3g*20粒", "粒", "盒", "口服", "每日两次", 16.2, 1, 20},
    {"氨溴索口服溶液", "100ml:0.6g", "ml", "瓶", "口服", "每日三次", 19.5, 10, 100},
    {"氯雷他定片", "10mg*6片", "片", "盒", "口服", "每日一次", 18.0, 1, 6},
    {"阿托伐他汀钙片", "20mg*7片", "片", "盒", "口服", "每晚一次", 45.6, 1, 7},
    {"苯磺酸氨氯地平片", "5mg*28片", "片", "盒", "口服", "每日一次", 33.2, 1, 28},
    {"盐酸左氧氟沙星片", "0.5g*4片", "片", "盒", "口服", "每日一次", 26.7, 1, 4},
    {"头孢克肟分散片", "0.1g*6片", "片", "盒", "口服", "每日两次", 31.5, 1, 6},
    {"蒙脱石散", "3g*10袋", "袋", "盒", "冲服", "每日三次", 14.3, 1, 10},
    {"葡萄糖注射液", "250ml:12.5g", "瓶", "瓶", "静脉滴注", "每日一次", 4.6, 1, 1},
    {"氯化钠注射液", "250ml:2.25g", "瓶", "瓶", "静脉滴注", "每日一次", 3.9, 1, 1},
    {"维生素C片", "0.1g*100片", "片", "瓶", "口服", "每日三次", 6.5, 1, 100},
    {"甲硝唑片", "0.2g*21片", "片", "盒", "口服", "每日三次", 5.2, 2, 21},
    {"氢氯噻嗪片", "25mg*100片", "片", "瓶", "口服", "每日一次", 8.4, 1, 100},
    {"美托洛尔缓释片", "47.5mg*7片", "片", "盒", "口服", "每日一次", 24.8, 1, 7},
    {"缬沙坦胶囊", "80mg*7粒", "粒", "盒", "口服", "每日一次", 29.9, 1, 7},
    {"孟鲁司特钠片", "10mg*5片", "片", "盒", "口服", "每晚一次", 38.6, 1, 5},
    {"沙丁胺醇气雾剂", "100μg*200揿", "揿", "支", "吸入", "必要时", 27.0, 2, 200},
    {"地塞米松磷酸钠注射液", "1ml:5mg", "支", "支", "肌肉注射", "每日一次", 1.2, 1, 1},
    {"硝酸甘油片", "0.5mg*100片", "片", "瓶", "舌下含服", "必要时", 12.0, 1, 100},
    {"华法林钠片", "2.5mg*60片", "片", "瓶", "口服", "每日一次", 19.6, 1, 60},
    {"对乙酰氨基酚片", "0.5g*12片", "片", "盒", "口服", "必要时", 7.8, 1, 12},
    {"多潘立酮片", "10mg*30片", "片", "盒", "口服", "每日三次", 17.4, 1, 30},
    {"枸橼酸莫沙必利片", "5mg*24片", "片", "盒", "口服", "每日三次", 32.1, 1, 24},
    {"雷贝拉唑钠肠溶片", "10mg*14片", "片", "盒", "口服", "每日一次", 41.3, 1, 14},
    {"盐酸西替利嗪片", "10mg*12片", "片", "盒", "口服", "每日一次", 21.6, 1, 12},
    {"复方甘草片", "100片", "片", "瓶", "口服", "每日三次", 9.0, 2, 100},
    {"阿奇霉素片", "0.25g*6片", "片", "盒", "口服", "每日一次", 24.3, 2, 6},
    {"克拉霉素缓释片", "0.5g*6片", "片", "盒", "口服", "每日一次", 36.8, 1, 6},
    {"吲达帕胺片", "2.5mg*30片", "片", "盒", "口服", "每日一次", 14.9, 1, 30},
    {"格列美脲片", "2mg*10片", "片", "盒", "口服", "每日一次", 27.5, 1, 10},
    {"阿卡波糖片", "50mg*30片", "片", "盒", "口服", "每日三次", 52.7, 1, 30},
    {"坦索罗辛缓释胶囊", "0.2mg*10粒", "粒", "盒", "口服", "每晚一次", 48.2, 1, 10},
    {"非那雄胺片", "5mg*10片", "片", "盒", "口服", "每日一次", 39.4, 1, 10},
    {"甲钴胺片", "0.5mg*20片", "片", "盒", "口服", "每日三次", 26.0, 1, 20},
    {"叶酸片", "0.4mg*31片", "片", "盒", "口服", "每日一次", 11.2, 1, 31},
    {"碳酸钙D3片", "600mg*30片", "片", "瓶", "口服", "每日一次", 28.0, 1, 30},
    {"艾司唑仑片", "1mg*20片", "片", "盒", "口服", "每晚一次", 6.8, 1, 20},
    {"盐酸曲马多缓释片", "0.1g*10片", "片", "盒", "口服", "每日两次", 18.5, 1, 10},
    {"硫酸吗啡缓释片", "30mg*10片", "片", "盒", "口服", "每日两次", 35.0, 1, 10},
    {"肝素钠注射液", "2ml:12500单位", "支", "支", "皮下注射", "每日两次", 15.0, 1, 1},
    {"胺碘酮片", "0.2g*10片", "片", "盒", "口服", "每日一次", 22.0, 1, 10},
    {"地高辛片", "0.25mg*30片", "片", "瓶", "口服", "每日一次", 4.3, 1, 30},
};

// A loose herb: its price per gram and the grams of one dose. herbDrug uses these as the drug's
// price and default dose.
struct HerbBase {
    const char *name;
    double pricePerGram;
    int grams;
};

// Eighty herbs. The demo steps through them seven at a time, and 7 shares no factor with 80, so a
// herbal prescription of at most six herbs never repeats one. The fixture uses only the first six.
const HerbBase kHerbs[] = {
    {"黄芪", 0.12, 15}, {"党参", 0.18, 12}, {"当归", 0.25, 10}, {"白术", 0.14, 12}, {"茯苓", 0.08, 15},
    {"甘草", 0.06, 6}, {"川芎", 0.16, 10}, {"白芍", 0.12, 12}, {"熟地黄", 0.10, 15}, {"枸杞子", 0.22, 10},
    {"陈皮", 0.05, 9}, {"半夏", 0.20, 9}, {"桔梗", 0.09, 9}, {"柴胡", 0.24, 10}, {"黄芩", 0.15, 10},
    {"金银花", 0.30, 15}, {"连翘", 0.18, 12}, {"板蓝根", 0.07, 15}, {"丹参", 0.10, 15}, {"红花", 0.55, 6},
    {"桃仁", 0.20, 10}, {"赤芍", 0.13, 12}, {"山药", 0.09, 20}, {"山茱萸", 0.35, 10}, {"泽泻", 0.08, 10},
    {"牡丹皮", 0.17, 10}, {"麦冬", 0.28, 12}, {"五味子", 0.32, 6}, {"酸枣仁", 0.60, 15}, {"远志", 0.40, 6},
    {"石菖蒲", 0.15, 9}, {"葛根", 0.06, 20}, {"菊花", 0.20, 10}, {"薄荷", 0.08, 6}, {"防风", 0.30, 10},
    {"荆芥", 0.10, 9}, {"羌活", 0.45, 9}, {"独活", 0.18, 10}, {"杜仲", 0.16, 12}, {"续断", 0.14, 12},
    {"牛膝", 0.12, 12}, {"桑寄生", 0.07, 15}, {"鸡血藤", 0.06, 20}, {"延胡索", 0.38, 10}, {"香附", 0.09, 10},
    {"木香", 0.20, 6}, {"砂仁", 0.90, 6}, {"厚朴", 0.11, 10}, {"枳壳", 0.07, 10}, {"苍术", 0.14, 10},
    {"藿香", 0.06, 10}, {"佩兰", 0.07, 10}, {"薏苡仁", 0.05, 30}, {"白扁豆", 0.06, 15}, {"大枣", 0.05, 15},
    {"生姜", 0.03, 9}, {"桂枝", 0.06, 9}, {"麻黄", 0.12, 6}, {"杏仁", 0.16, 10}, {"石膏", 0.02, 30},
    {"知母", 0.10, 10}, {"黄连", 0.85, 6}, {"黄柏", 0.12, 10}, {"栀子", 0.11, 10}, {"龙胆", 0.30, 6},
    {"车前子", 0.09, 15}, {"益母草", 0.04, 15}, {"女贞子", 0.08, 12}, {"墨旱莲", 0.07, 12}, {"何首乌", 0.15, 12},
    {"玄参", 0.10, 12}, {"生地黄", 0.09, 15}, {"天麻", 1.80, 10}, {"钩藤", 0.20, 12}, {"珍珠母", 0.03, 30},
    {"龙骨", 0.05, 30}, {"牡蛎", 0.03, 30}, {"浙贝母", 0.50, 10}, {"川贝母", 6.00, 6}, {"瓜蒌", 0.09, 15},
};

// Patent medicines share the western row layout and become drugs of kind "3". The fixture uses the
// first two as drugs 5013 and 5014.
const WesternBase kPatent[] = {
    {"复方丹参滴丸", "27mg*180丸", "丸", "瓶", "口服", "每日三次", 28.9, 10, 180},
    {"连花清瘟胶囊", "0.35g*24粒", "粒", "盒", "口服", "每日三次", 14.8, 4, 24},
    {"藿香正气水", "10ml*10支", "支", "盒", "口服", "每日两次", 12.5, 1, 10},
    {"六味地黄丸", "200丸", "丸", "瓶", "口服", "每日两次", 18.0, 8, 200},
    {"银黄颗粒", "4g*10袋", "袋", "盒", "冲服", "每日两次", 16.6, 1, 10},
    {"板蓝根颗粒", "10g*20袋", "袋", "包", "冲服", "每日三次", 13.0, 1, 20},
    {"速效救心丸", "40mg*60粒", "粒", "瓶", "舌下含服", "必要时", 26.4, 4, 60},
    {"逍遥丸", "200丸", "丸", "瓶", "口服", "每日两次", 15.2, 8, 200},
    {"复方甘草口服溶液", "100ml", "ml", "瓶", "口服", "每日三次", 8.6, 10, 100},
    {"通心络胶囊", "0.26g*30粒", "粒", "盒", "口服", "每日三次", 42.0, 3, 30},
    {"血塞通软胶囊", "0.33g*24粒", "粒", "盒", "口服", "每日两次", 36.5, 2, 24},
    {"脑心通胶囊", "0.4g*48粒", "粒", "盒", "口服", "每日三次", 45.3, 3, 48},
};

// westernDrug picks a maker by index modulo the eight entries. A western base seeded again with a
// shifted index therefore gets a different maker.
const char *const kMakers[] = {"华北制药股份有限公司", "石药集团欧意药业有限公司", "扬子江药业集团有限公司",
                               "齐鲁制药有限公司", "上海信谊药厂有限公司", "广州白云山制药股份有限公司",
                               "哈药集团制药总厂", "浙江海正药业股份有限公司"};

// ---------------------------------------------------------------- people
struct Person {
    // A patient, reduced to what the seed writes. Only the fixture's and demo's names and sexes
    // are filled; the pinyin and wubi members are left empty.
    int id;
    QString name, sex, pinyin, wubi;
};

// Parallel to kSurnamePy, entry for entry (36 each). makeName reads both with the same index, so
// the two arrays must keep the same length and order.
const char *const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "周", "吴", "徐", "孙", "马", "朱",
                                 "胡", "郭", "何", "林", "罗", "高", "郑", "梁", "谢", "宋", "唐", "韩", "冯", "邓",
                                 "曹", "彭", "曾", "萧", "田", "董", "潘", "袁"};
const char *const kSurnamePy[] = {"W", "L", "Z", "L", "C", "Y", "H", "Z", "Z", "W", "X", "S", "M", "Z",
                                  "H", "G", "H", "L", "L", "G", "Z", "L", "X", "S", "T", "H", "F", "D",
                                  "C", "P", "Z", "X", "T", "D", "P", "Y"};
// Parallel to kGivenPy (38 entries each); a two-character given name has two initials there, such
// as 秀英 and "XY".
const char *const kGiven[] = {"伟", "芳", "娜", "秀英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰",
                              "娟", "涛", "明", "超", "秀兰", "霞", "平", "刚", "桂英", "建华", "文", "华", "建国",
                              "红", "志强", "玉兰", "海燕", "国庆", "晓梅", "志远", "春梅", "德明", "淑珍", "子涵"};
const char *const kGivenPy[] = {"W", "F", "N", "XY", "M", "J", "L", "Q", "L", "J", "Y", "Y", "Y", "J",
                                "J", "T", "M", "C", "XL", "X", "P", "G", "GY", "JH", "W", "H", "JG",
                                "H", "ZQ", "YL", "HY", "GQ", "XM", "ZY", "CM", "DM", "SZ", "ZH"};

// ---------------------------------------------------------------- prescriptions
struct Line {
    // One prescription line. For western drugs total counts packs; for herbs it counts grams per
    // dose, and insertRx multiplies it by the prescription's doses.
    const Drug *drug;
    double dose;      // per time (dose units)
    double total;     // packs (western) or grams (herbal, per dose)
    int days;
};

// Everything insertRx needs for one prescription and, when queued, its dispensing-queue entry. The
// queue states follow the views: "0" waiting to print, "1" and "4" waiting to dispense, "2"
// dispensed and waiting to issue, "3" issued.
struct Rx {
    QString serial;
    int patient = 0;
    QString patientName, sex, birth;
    int age = 40;
    int registration = 0;
    QString registrationNo;
    int pharmacy = 0;             // YFBMBH
    int clinicDept = 0;
    QString clinicDeptName;
    int doctor = 0;
    QString doctorName;
    QString diagnosis;
    QDate day;                    // charge and queue date
    QString enterTime, chargeTime;
    QString category = QStringLiteral("1");  // PYLBBH
    // Herbal doses written to ZYTS00. insertRx multiplies herb grams and amounts by this, treating
    // anything below 1 as 1.
    int doses = 0;                // herbal doses (ZYTS00)
    QVector<Line> lines;
    // A refund prescription: insertRx negates every line amount, so CFZJE0 comes out negative and
    // CXBZ00 gets "-".
    bool refund = false;
    QString refundOf;             // BCCFH0
    QString kind = QStringLiteral("1");      // CFDGS0
    QString feeClass = QStringLiteral("1");  // FBBH00
    QString shared = QStringLiteral("0");    // WGCFBZ
    // queue entry
    bool queued = true;
    int dispensingWindow = 0, issuingWindow = 0, queueNo = 0;
    QString state = QStringLiteral("1");
    QString returned = QStringLiteral("0");
    // An empty printTime leaves the queue row's print date and time null, and sets DYCS00 and
    // CFBDCS to 0 even when the state is past "0".
    QString printTime = QStringLiteral("08:00:00");  // empty: no print date
    QString dispensedTime, issuedTime;
    int dispenser = 0, checker = 0, issuer = 0;
    // The call order JHXH00; insertRx writes it only for dispensed or issued entries, and a zero
    // becomes null.
    int callOrder = 0;
    QString cardIssue = QStringLiteral("0");
    int decoctDoses = 0;
    // Written to DJSFZT, which the query view shows as "1" charged, "2" refunded, anything else
    // uncharged.
    QString decoctFee = QStringLiteral("0");
};

// The decoction room's progress on a record handed over at `handover`:
// soaking +15 min, first and second boiling +40 min, delivery +45 min, each
// only when it lies before the seed clock.
void decoctionProgress(Inserter &ins, int record, const QDateTime &handover, const QDateTime &clock)
{
    // Handover plus 15 minutes is soaking, plus 40 both boilings, plus 45 delivery. With handover
    // 09:00 and clock 09:50 all three are filled; with clock 09:30 only soaking is, and the other
    // columns stay null.
    static const char *const cooks[] = {"周煎", "吴煎", "郑煎"};
    static const char *const carriers[] = {"王送", "冯送"};
    const auto at = [&](int minutes) {
        const QDateTime t = handover.addSecs(minutes * 60);
        return t < clock ? QVariant(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))) : QVariant();
    };
    // at() returns null for a moment that is not before the clock. A null boil also leaves the
    // cook empty, and a null delivery leaves the carrier empty.
    const QVariant soak = at(15), boil = at(40), deliver = at(45);
    // The statement is built as text: each present time is wrapped in single quotes, each absent
    // one becomes the word null. The cook is picked by record % 3 and the carrier by record % 2;
    // the final arg fills %6 with the record id.
    ins.exec(QStringLiteral("update YF_JYXXB0 set JPRQSJ = %1, JYRQSJ = %2, EJRQSJ = %2, JYCZY1 = %3, SYRQSJ = %4, "
                            "SYCZY1 = %5 where JYDH00 = %6")
                 .arg(soak.isNull() ? QStringLiteral("null") : QLatin1Char('\'') + soak.toString() + QLatin1Char('\''),
                      boil.isNull() ? QStringLiteral("null") : QLatin1Char('\'') + boil.toString() + QLatin1Char('\''),
                      boil.isNull() ? QStringLiteral("null")
                                    : QLatin1Char('\'') + QString::fromUtf8(cooks[record % 3]) + QLatin1Char('\''),
                      deliver.isNull() ? QStringLiteral("null") : QLatin1Char('\'') + deliver.toString() + QLatin1Char('\''),
                      deliver.isNull() ? QStringLiteral("null")
                                       : QLatin1Char('\'') + QString::fromUtf8(carriers[record % 2]) + QLatin1Char('\''))
                 .arg(record));
}

// Today's issued herbal decoction prescriptions picked during the demo's day loop. After the loop,
// the first two each get a negative prescription naming them.
struct RefundedHerbal {
    QString serial;
    int patient;
    QString name;
    QDate day;
};

// Staff ids of 0 mean "nobody"; this turns them into null instead of writing 0 into PFR000,
// FHR001, FYR000 or JHXH00.
QVariant intOrNull(int v) { return v ? QVariant(v) : QVariant(); }

// Rounds to cents, half away from zero, e.g. 0.12 × 15 × 4 = 7.2 stays 7.2 and 15.8 × 2.7 becomes
// 42.66.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Writes the lines (YF_MZCFMX and YS_CFMXB0), then the prescription (YF_MZCF00 and YS_CFXXB0),
// then the queue entry if queued. The total and the skin and high-alert flags come from the lines,
// so the lines go first. lineIdBase carries the line counter across calls when ids are not taken
// from the serial.
void insertRx(Inserter &ins, const Rx &rx, int &lineIdBase, bool lineIdsFromSerial)
{
    // Categories 2, 4, 5 and 6 are the herbal ones: in BM_PYLB00 they are 中草药, 全成分, 全成分 and 代煎.
    const bool herbal = rx.category == QLatin1String("2") || rx.category == QLatin1String("4")
                        || rx.category == QLatin1String("5") || rx.category == QLatin1String("6");
    double total = 0;
    bool skin = false, high = false;
    // The drug class starts as herbal or western. A patent line in a non-herbal prescription turns
    // it to "3", and it stays "3" for the rest of the lines.
    QString ypdl = herbal ? QStringLiteral("2") : QStringLiteral("1");
    int k = 0;
    for (const Line &l : rx.lines) {
        ++k;
        const Drug &d = *l.drug;
        const int cfid = lineIdsFromSerial ? rx.serial.right(2).toInt() * 10 + k : ++lineIdBase;
        double amount;
        QVariant jjsl, zsl;
        if (herbal) {
            // Herbal amount is price per gram × grams per dose × doses, e.g. 0.12 × 15 g × 4 doses
            // = 7.20, and both quantity columns get the 60 g total.
            amount = round2(d.price * l.total * std::max(1, rx.doses));
            jjsl = l.total * std::max(1, rx.doses);
            zsl = l.total * std::max(1, rx.doses);
        } else {
            // Western amount is pack price × packs, e.g. two boxes at 12.6 give 25.20.
            amount = round2(d.price * l.total);
            jjsl = l.total;
            zsl = l.total;
        }
        // Negated per line so that the summed total, and with it CFZJE0 and YPJE00, is negative.
        // VW_PY_CFCX00 shows 退费 for the prescription named by BCCFH0 only when CFZJE0 < 0.
        if (rx.refund)
            amount = -amount;
        total += amount;
        if (!d.skinClass.isEmpty())
            skin = true;
        if (d.highAlert == QLatin1String("1"))
            high = true;
        if (d.kind == QLatin1String("3") && !herbal)
            ypdl = QStringLiteral("3");
        // Every patient whose id is a multiple of 7 reads positive on any skin test; all others
        // negative. Lines without a skin test get null result columns.
        const bool skinPositive = !d.skinClass.isEmpty() && (rx.patient % 7 == 0);
        // Herbal lines are written as 煎服, 每日两次 and grams, with grams per dose in CSL000 and the
        // dose count in YYSJ00. Western lines take the drug's usage, frequency and units, with the
        // dose per time and the days. ZB0000 is the line's position, starting at 1.
        ins.row("YF_MZCFMX",
                "CFID00,CFLSH0,YPNM00,YPMC00,YPGG00,YPYFMC,PCMC00,CSL000,JLDW00,JJSL00,YPZSL0,CFDW00,YYSJ00,YYSJDW,"
                "YFSMMC,BZ0000,ZB0000,CXBZ00,SFZBY0,PSMC00,PSJG00,PSLBID,TYMBH0,SCCJZW,DJ0000,JE0000,SFGW00,GWDJ00,ZDXX00",
                {cfid, rx.serial, d.id, d.name, d.spec, herbal ? QStringLiteral("煎服") : d.usage,
                 herbal ? QStringLiteral("每日两次") : d.freq, herbal ? QVariant(l.total) : QVariant(l.dose),
                 herbal ? QStringLiteral("g") : d.doseUnit, jjsl, zsl, herbal ? QStringLiteral("g") : d.packUnit,
                 herbal ? QVariant(rx.doses) : QVariant(l.days), QStringLiteral("天"),
                 herbal ? QStringLiteral("水煎服") : QString(), Null, k, QStringLiteral("Z"), QStringLiteral("N"),
                 d.skinName.isEmpty() ? Null : QVariant(d.skinName),
                 d.skinClass.isEmpty() ? Null : QVariant(skinPositive ? QStringLiteral("阳性(+)") : QStringLiteral("阴性(-)")),
                 d.skinClass.isEmpty() ? Null : QVariant(d.skinClass), d.skinItem.isEmpty() ? Null : QVariant(d.skinItem),
                 d.maker, d.price, amount, d.highAlert, d.highAlert == QLatin1String("1") ? QVariant(QStringLiteral("A")) : Null,
                 rx.diagnosis});
        // The doctor-side copy of the line, with the same CFID00, so both tables pair line for
        // line.
        ins.row("YS_CFMXB0", "CFID00,CFLSH0,YPNM00", {cfid, rx.serial, d.id});
    }
    // Summing already-rounded doubles can still drift by a fraction of a cent, so the total is
    // rounded once more.
    total = round2(total);
    const QString day = ymd(rx.day);
    // The flags follow the queue state: issued only for "3"; dispensed for "2" or "3"; printed for
    // any state but "0" when a print time is set. An unqueued prescription is none of these, so
    // its staff and dates stay null.
    const bool issued = rx.queued && rx.state == QLatin1String("3");
    const bool dispensed = rx.queued && (rx.state == QLatin1String("2") || issued);
    const bool printed = rx.queued && rx.state != QLatin1String("0") && !rx.printTime.isEmpty();
    // CFZT00 is "2" once issued, otherwise "1". The issue date and time, and FYR000, are filled
    // only when issued; PFR000 and FHR001 only when dispensed. YYCWDJ is "6" for every patient id
    // divisible by 13. The decoction dose count and fee state go to ZYDJS0 and DJSFZT.
    ins.row("YF_MZCF00",
            "CFLSH0,GHID00,GHH000,BRID00,BRXM00,XB0000,BRNL00,NL0000,CSRQ00,BRLB00,FBBH00,FBMC00,YBMC00,PHBZ00,YFBMBH,"
            "KSBH00,KDKS00,YSGZH0,KDYS00,ZZDMC0,CFZT00,SRRQ00,SRSJ00,JZRQ00,JZSJ00,FYRQ00,FYSJ00,CFZJE0,YPDLBH,YPCZFL,"
            "PYLBBH,ZYTS00,ZYDJS0,DJSFZT,BCCFH0,CFDGS0,CFDGS1,CFSRBZ,WGCFBZ,SFKSLY,THBZ00,THYY00,PFR000,FHR001,FYR000,"
            "DYCS00,CFBDCS,CXBZ00,SFPS00,SFGW00,YYCWDJ,CHECK0,FLAG00",
            {rx.serial, rx.registration, rx.registrationNo, rx.patient, rx.patientName, rx.sex,
             QStringLiteral("%1岁").arg(rx.age), rx.age, rx.birth,
             rx.feeClass == QLatin1String("3") ? QStringLiteral("医保") : QStringLiteral("普通"), rx.feeClass.toInt(),
             rx.feeClass == QLatin1String("3") ? QStringLiteral("城镇职工医保") : QStringLiteral("自费"),
             rx.feeClass == QLatin1String("3") ? QVariant(QStringLiteral("职工医保")) : Null, 1, rx.pharmacy,
             rx.clinicDept, rx.clinicDeptName, rx.doctor, rx.doctorName, rx.diagnosis,
             issued ? QStringLiteral("2") : QStringLiteral("1"), day, rx.enterTime, day, rx.chargeTime,
             issued ? QVariant(day) : Null, issued ? QVariant(rx.issuedTime) : Null, total, ypdl,
             herbal ? QStringLiteral("2") : QStringLiteral("1"), rx.category, rx.doses, rx.decoctDoses, rx.decoctFee,
             rx.refundOf.isEmpty() ? Null : QVariant(rx.refundOf), rx.kind, QStringLiteral("1"), QStringLiteral("1"),
             rx.shared, rx.queued ? QStringLiteral("Y") : QStringLiteral("N"), rx.returned,
             rx.returned == QLatin1String("1") ? QVariant(QStringLiteral("医生开错处方")) : Null,
             dispensed ? intOrNull(rx.dispenser) : Null, dispensed ? intOrNull(rx.checker) : Null,
             issued ? intOrNull(rx.issuer) : Null, printed ? 1 : 0, printed ? 1 : 0,
             rx.refund ? QVariant(QStringLiteral("-")) : (high ? QVariant(QStringLiteral("*")) : Null),
             skin ? QStringLiteral("1") : QStringLiteral("0"), high ? QStringLiteral("1") : QStringLiteral("0"),
             (rx.patient % 13 == 0) ? QVariant(QStringLiteral("6")) : QVariant(QStringLiteral("1")), QStringLiteral("0"),
             QStringLiteral("0")});
    // The doctor's copy of the prescription, keyed by the same serial and carrying the returned
    // flag.
    ins.row("YS_CFXXB0", "CFLSH0,GHID00,BRID00,YSGZH0,SRRQ00,THBZ00",
            {rx.serial, rx.registration, rx.patient, rx.doctor, day, rx.returned});
    // An unqueued prescription ends here, with SFKSLY already set to "N".
    if (!rx.queued)
        return;
    // The queue row: print, dispensing and issue date and time each appear only with their flag,
    // all on the prescription's own day. YPJE00 repeats the rounded total, so refund entries carry
    // a negative amount.
    ins.row("YF_CFDL00",
            "CFLSH0,YFBMBH,BRID00,BRXM00,GHH000,PYCKBH,FYCKBH,FYDLXH,PHRQ00,ZT0000,THBZ00,DYRQ00,DYSJ00,PYRQ00,PYSJ00,"
            "FYRQ00,FYSJ00,JHXH00,DKFYBZ,CFDGS0,YPJE00,PYLBBH,WBJKBZ",
            {rx.serial, rx.pharmacy, rx.patient, rx.patientName, rx.registrationNo, rx.dispensingWindow,
             rx.issuingWindow, rx.queueNo, day, rx.state, rx.returned, printed ? QVariant(day) : Null,
             printed ? QVariant(rx.printTime) : Null, dispensed ? QVariant(day) : Null,
             dispensed ? QVariant(rx.dispensedTime) : Null, issued ? QVariant(day) : Null,
             issued ? QVariant(rx.issuedTime) : Null, dispensed ? intOrNull(rx.callOrder) : Null, rx.cardIssue, rx.kind,
             total, rx.category, QStringLiteral("0")});
}

// ---------------------------------------------------------------- reference data
void seedDictionary(Inserter &ins)
{
    // A BM_TYZD00 row: category ZDMC00, code BH0000, value MC0000 (null when nullptr), flag
    // LBBZ00, display order XSXH00 and remark BZ0000.
    struct Entry {
        const char *category, *code, *value;
        const char *flag;
        int order;
        const char *remark;
    };
    // The 窗口类型, 药品大类 and 处方格式 categories are the ones that VW_BM_CKBM00, VW_BM_PYCKLX,
    // VW_BM_YPDLBH and VW_BM_CFDGS0 turn into names. Their codes must match the window rows and
    // the prescriptions' CFDGS0.
    static const Entry entries[] = {
        {"门诊审方退回原因", "01", "用药不适宜", "0", 1, nullptr},
        {"门诊审方退回原因", "02", "剂量超出常规", "0", 2, nullptr},
        {"门诊审方退回原因", "03", "重复用药", "0", 3, nullptr},
        {"门诊审方退回原因", "04", "其他（停用）", "1", 4, nullptr},
        {"退回原因", "01", "患者要求退药", "0", 1, nullptr},
        {"退回原因", "02", "医生开错处方", "0", 2, nullptr},
        {"退回原因", "03", "药品缺货", "0", 3, nullptr},
        {"电子病历与电子申请单配置", "MZDZBL_CJ", "0", "0", 1, nullptr},
        {"电子病历与电子申请单配置", "MZDZBL_URL", "http://127.0.0.1:8090/emr/index.html", "0", 2, nullptr},
        {"集成平台关联配置", "R_TDY_YID", " ", "0", 1, nullptr},
        {"取药队列字典", "DSFBYJK_MZ", "0", "0", 1, nullptr},
        {"取药队列字典", "DSFBYJK_ZY", "0", "0", 2, nullptr},
        {"取药队列字典", "OutParaSpace", "1024000", "0", 3, nullptr},
        {"取药队列字典", "DSFBYJK_YFBMBH", nullptr, "0", 4, nullptr},
        {"取药队列字典", "DSFBYJK_CJBM00", nullptr, "0", 5, nullptr},
        {"取药队列字典", "DSBBYJK_SFXSCWXX", "0", "0", 6, nullptr},
        {"CA认证接口配置", "CA_QY", "0", "0", 1, nullptr},
        {"CA认证接口配置", "CA_YFQY", "0", "0", 2, nullptr},
        {"CA认证接口配置", "CA_PYCKQY", "0", "0", 3, nullptr},
        {"CA认证接口配置", "CA_QYPYYMS", "0", "0", 4, nullptr},
        {"CA认证接口配置", "CA_CJBM", "YWX", "0", 5, nullptr},
        {"CA认证接口配置", "CA_clientId", "demo-client", "0", 6, nullptr},
        {"CA认证接口配置", "CA_clientSecret", "demo-secret", "0", 7, nullptr},
        {"CA认证接口配置", "CA_URL", nullptr, "0", 8, "CA服务地址,如 http://127.0.0.1:端口/ca"},
        {"网证通CA接口配置", "URL", nullptr, "0", 1, "网证通CA服务地址,如 http://127.0.0.1:端口/wzt"},
        {"网证通CA接口配置", "TIMEOUT_MS", "5000", "0", 2, nullptr},
        {"医保追溯码配置", "YBZSMSFQY", "0", "0", 1, nullptr},
        {"医保追溯码配置", "YF_SFZZSM", "0", "0", 2, nullptr},
        {"共享药房参数设置", "service_address", "http://127.0.0.1:8091/share", "0", 1, nullptr},
        {"门诊配药_接收预配药_打印药签顺序", "0", "0", "0", 1, nullptr},
        {"事前审方-事前审方系统", "SFQYSFXT", "0", "0", 1, "是否启用审方系统"},
        {"排队叫号通用接口参数配置", "PDJHJK_SFQY", "0", "0", 1, nullptr},
        {"排队叫号通用接口参数配置", "PDJHJK_YFBMBH", "0", "0", 2, nullptr},
        {"排队叫号通用接口参数配置", "PDJHJK_CJBM", nullptr, "0", 3, nullptr},
        {"发药信息推送接口配置", "QY", "0", "0", 1, nullptr},
        {"药品核销接口配置", "SFQY", "N", "0", 1, nullptr},
        {"药品核销接口配置", "ServerAdder", nullptr, "0", 2, nullptr},
        {"电子虚拟健康卡", "Open_MZ", "N", "0", 1, nullptr},
        {"电子虚拟健康卡", "EWMCTTCMS", "1", "0", 2, nullptr},
        {"电子虚拟健康卡", "DZJKKSYFS", "0", "0", 3, nullptr},
        {"电子虚拟健康卡", "DKTCHYJXZSYXT", nullptr, "0", 4, nullptr},
        {"电子虚拟健康卡", "Face_Open", "0", "0", 5, nullptr},
        {"电子虚拟健康卡", "MultiChannel_Mode", "0", "0", 6, nullptr},
        {"窗口类型", "1", "普通窗口", "0", 1, nullptr},
        {"窗口类型", "2", "急诊窗口", "0", 2, nullptr},
        {"窗口类型", "3", "专家窗口", "0", 3, nullptr},
        {"药品大类", "1", "西药", "0", 1, nullptr},
        {"药品大类", "2", "中草药", "0", 2, nullptr},
        {"药品大类", "3", "中成药", "0", 3, nullptr},
        {"处方格式", "0", "麻醉精一处方", "0", 1, nullptr},
        {"处方格式", "1", "普通处方", "0", 2, nullptr},
        {"处方格式", "2", "儿科处方", "0", 3, nullptr},
        {"处方格式", "3", "急诊处方", "0", 4, nullptr},
        {"处方格式", "4", "精二处方", "0", 5, nullptr},
        {"处方格式", "9", "其他处方", "0", 6, nullptr},
    };
    for (const Entry &e : entries)
        ins.row("BM_TYZD00", "ZDMC00,BH0000,MC0000,LBBZ00,XSXH00,BZ0000",
                {QString::fromUtf8(e.category), QString::fromUtf8(e.code),
                 e.value ? QVariant(QString::fromUtf8(e.value)) : Null, QString::fromUtf8(e.flag), e.order,
                 e.remark ? QVariant(QString::fromUtf8(e.remark)) : Null});

    // The dispensing categories: insertRx and the demo use these codes as Rx::category (PYLBBH),
    // and the queue views look up PYLBMC here.
    const char *const pylb[][2] = {{"1", "西药"}, {"2", "中草药"}, {"3", "中成药"},
                                   {"4", "全成分"}, {"5", "全成分"}, {"6", "代煎"}};
    for (const auto &p : pylb)
        ins.row("BM_PYLB00", "PYLBBH,PYLBMC", {QString::fromUtf8(p[0]), QString::fromUtf8(p[1])});

    // PY_DJFDJ0 holds the same 5 per dose that the decoction fee rows charge. IC_SFDM holds the
    // card issuer code that every seeded card row carries in SFDM00.
    const char *const xtcs[][3] = {{"XT_SRFSLXSCT", "Y", "代码选择列表第一列加粗"},
                                   {"IC_SFDM", "8000000001", "旧卡入库发卡单位代码"},
                                   {"IC_YBYYJKLM", "FNWND360", "医保程序窗口类名"},
                                   {"IC_BBH", "1", "读卡库最低版本"},
                                   {"PY_DJFDJ0", "5", "代煎费每剂单价"},
                                   {"XT_YYMC00", "示范人民医院", "医院名称（报表抬头）"}};
    for (const auto &x : xtcs)
        ins.row("XT_XTCS00", "NAME00,VALUE0,BZ0000",
                {QString::fromUtf8(x[0]), QString::fromUtf8(x[1]), QString::fromUtf8(x[2])});
    ins.row("XT_DBMS00", "DBBB00,SJKYH0", {QStringLiteral("5.0.1"), QStringLiteral("HIS")});
    ins.row("XT_YYXT00", "XTDM00,XTMC00,XTBB00", {QStringLiteral("R"), QStringLiteral("门诊配药"), QStringLiteral("5.0.1")});

    // Card types: hospital cards (class "0") and insurance cards (class "1")
    // with the prefix their numbers carry in the registry. CK and JMCK are in
    // use but never read; ALL, YY-ALL and YB-ALL stand for groups of types.
    const char *const cards[][5] = {{"SLE4442", "院内IC卡", "0", "", "1"}, {"YB-SBK", "社会保障卡", "1", "YB", "2"},
                                    {"YB-CPUK", "医保CPU卡", "1", "CPUK", "3"}, {"YB-SFZH", "身份证", "1", "SF", "4"},
                                    {"YB-FZYB", "省直医保卡", "1", "FZ", "5"}, {"YB-MTYB", "门特医保卡", "1", "MT", "6"},
                                    {"YB-LYYB", "离休医保卡", "1", "LY", "7"}, {"YB-NPYB", "农保卡", "1", "NP", "8"},
                                    {"CK", "磁卡", "0", "", "11"}, {"JMCK", "加密磁卡", "0", "", "12"},
                                    {"ALL", "全部", "0", "", "9"}, {"YY-ALL", "全部院内卡", "0", "", "9"},
                                    {"YB-ALL", "全部医保卡", "1", "", "9"}};
    // An empty prefix is stored as null. The last column is read as an integer, so the three group
    // types share the value 9.
    for (const auto &c : cards)
        ins.row("IC_KLDM00", "KLDH00,KLMC00,KLLB00,KHQZBH,SYBZ00",
                {QString::fromUtf8(c[0]), QString::fromUtf8(c[1]), QString::fromUtf8(c[2]),
                 *c[3] ? QVariant(QString::fromUtf8(c[3])) : Null, QString::fromUtf8(c[4]).toInt()});
    ins.row("IC_YYID00", "YYID00", {QStringLiteral("1001")});
    ins.row("IC_YYID00", "YYID00", {QStringLiteral("001001")});

    // MTCS00 is the number of times a day. westernLine works out its own times per day from the
    // Chinese frequency name rather than from this table.
    const char *const freq[][3] = {{"qd", "每日一次", "1"}, {"bid", "每日两次", "2"}, {"tid", "每日三次", "3"},
                                   {"qn", "每晚一次", "1"}, {"prn", "必要时", "1"}};
    for (const auto &f : freq)
        ins.row("BM_PC0000", "PCID00,PCMC00,MTCS00", {QString::fromUtf8(f[0]), QString::fromUtf8(f[1]), QString::fromUtf8(f[2]).toInt()});
    const char *const usage[][2] = {{"01", "口服"}, {"02", "静脉滴注"}, {"03", "肌肉注射"}, {"04", "皮下注射"},
                                    {"05", "煎服"}, {"06", "冲服"}, {"07", "吸入"}, {"08", "舌下含服"}};
    for (const auto &u : usage)
        ins.row("BM_YPYF00", "YFID00,YPYFMC", {QString::fromUtf8(u[0]), QString::fromUtf8(u[1])});

    // Lookup 1 lists active staff (CZBZ00 = '1') under the name 员工. The XT_ZDZDDZ rows below
    // attach PFR000 and FHR001 to it by that name.
    ins.row("BM_SRF000", "SRFID0,ZDBMC0,SRZDB0,SRBM00,SRMC00,SRPYM0,SRWBM0,GLTJ00",
            {1, QStringLiteral("员工"), QStringLiteral("BM_YGBM00"), QStringLiteral("YGBH00"), QStringLiteral("ZWXM00"),
             QStringLiteral("PYSM00"), QStringLiteral("WBSM00"), QStringLiteral("CZBZ00 = '1'")});
    const char *const srfmx[][4] = {{"YGBH00", "员工编码", "80", "是"}, {"ZWXM00", "姓名", "100", "是"},
                                    {"PYSM00", "拼音首码", "80", "是"}, {"WBSM00", "五笔首码", "80", "否"}};
    // Numbers the lookup's columns 1, 2, 3, 4 in table order.
    int xh = 0;
    for (const auto &m : srfmx)
        ins.row("BM_SRFMX0", "SRFID0,ZDM000,XXBT00,XXKD00,SFKJ00,XH0000",
                {1, QString::fromUtf8(m[0]), QString::fromUtf8(m[1]), QString::fromUtf8(m[2]).toInt(), QString::fromUtf8(m[3]), ++xh});
    ins.row("XT_ZDZDDZ", "ZDM000,ZDBMC0,SFYX00,SYXT00", {QStringLiteral("PFR000"), QStringLiteral("员工"), QStringLiteral("1"), Null});
    ins.row("XT_ZDZDDZ", "ZDM000,ZDBMC0,SFYX00,SYXT00", {QStringLiteral("FHR001"), QStringLiteral("员工"), QStringLiteral("1"), QStringLiteral("2,3,6")});
    // lookups for the columns the workstation's lists show (the grid filter's value box)
    struct Lookup {
        int id;
        const char *name, *table, *code, *title, *pinyin, *wubi, *condition;
        const char *columns[3][3];
        QStringList fields;
    };
    // Lookup 2 serves the three staff-name columns of the queue views; lookup 3 reads
    // VW_PY_KDKS00, the clinical departments (BMXZ00 '1'), for KDKS00.
    const Lookup lookups[] = {
        {2, "员工姓名", "BM_YGBM00", "YGBH00", "ZWXM00", "PYSM00", "WBSM00", "CZBZ00 = '1'",
         {{"ZWXM00", "姓名", "100"}, {"YGBH00", "员工编码", "80"}, {"PYSM00", "拼音首码", "80"}},
         {QStringLiteral("PFRXM0"), QStringLiteral("FHRXM0"), QStringLiteral("FYRXM0")}},
        {3, "开单科室", "VW_PY_KDKS00", "BMBH00", "BMMC00", "PYSM00", "WBSM00", nullptr,
         {{"BMMC00", "科室名称", "120"}, {"BMBH00", "科室编号", "80"}, {"PYSM00", "拼音", "80"}},
         {QStringLiteral("KDKS00")}},
    };
    // For each lookup: its head row, then its three columns numbered from 1 and all marked 是, then
    // one field mapping per list field.
    for (const Lookup &l : lookups) {
        ins.row("BM_SRF000", "SRFID0,ZDBMC0,SRZDB0,SRBM00,SRMC00,SRPYM0,SRWBM0,GLTJ00",
                {l.id, QString::fromUtf8(l.name), QString::fromUtf8(l.table), QString::fromUtf8(l.code),
                 QString::fromUtf8(l.title), QString::fromUtf8(l.pinyin), QString::fromUtf8(l.wubi),
                 l.condition ? QVariant(QString::fromUtf8(l.condition)) : Null});
        int n = 0;
        for (const auto &c : l.columns)
            ins.row("BM_SRFMX0", "SRFID0,ZDM000,XXBT00,XXKD00,SFKJ00,XH0000",
                    {l.id, QString::fromUtf8(c[0]), QString::fromUtf8(c[1]), QString::fromUtf8(c[2]).toInt(),
                     QStringLiteral("是"), ++n});
        for (const QString &f : l.fields)
            ins.row("XT_ZDZDDZ", "ZDM000,ZDBMC0,SFYX00,SYXT00", {f, QString::fromUtf8(l.name), QStringLiteral("1"), Null});
    }

    // Two MultiChannel_Mode choices under interface -1, with values 11 and 14 and display orders 1
    // and 2.
    ins.row("BM_YBSXZD", "JKBM00,SXBM00,SFYX00,XSXH00,SXSM00,VALUE0,JKDZBM",
            {-1, QStringLiteral("MultiChannel_Mode"), QStringLiteral("1"), 1, QStringLiteral("普通门诊"), QStringLiteral("11"), QStringLiteral("普通门诊")});
    ins.row("BM_YBSXZD", "JKBM00,SXBM00,SFYX00,XSXH00,SXSM00,VALUE0,JKDZBM",
            {-1, QStringLiteral("MultiChannel_Mode"), QStringLiteral("1"), 2, QStringLiteral("门诊慢特病"), QStringLiteral("14"), QStringLiteral("门诊慢特病")});
}

// Nature "2" puts both pharmacies among the departments whose staff appear in the pharmacy views
// (BMXZ00 '2', '3', '6'). Nature "1" makes each clinic a prescribing department in VW_PY_KDKS00.
void seedDepartments(Inserter &ins, const QVector<std::pair<int, QString>> &clinics)
{
    ins.row("BM_BMBM00", "BMBH00,BMMC00,BMXZ00,YYID00,YFLB00,PYSM00,WBSM00",
            {101, QStringLiteral("门诊西药房"), QStringLiteral("2"), 1001, QStringLiteral("2"), QStringLiteral("mzxyf"), QStringLiteral("uysy")});
    ins.row("BM_BMBM00", "BMBH00,BMMC00,BMXZ00,YYID00,YFLB00,PYSM00,WBSM00",
            {102, QStringLiteral("门诊中药房"), QStringLiteral("2"), 1001, QStringLiteral("1"), QStringLiteral("mzzyf"), QStringLiteral("ukay")});
    // A clinic name missing here gets a null PYSM00; every name the fixture and demo pass is
    // present.
    static const char *const pinyin[][2] = {{"内科", "nk"}, {"外科", "wk"}, {"儿科", "ek"}, {"妇产科", "fck"}, {"中医科", "zyk"},
                                            {"眼科", "yk"}, {"耳鼻喉科", "ebhk"}, {"皮肤科", "pfk"}, {"口腔科", "kqk"},
                                            {"心血管内科", "xxgnk"}, {"呼吸内科", "hxnk"}, {"消化内科", "xhnk"}};
    for (const auto &c : clinics) {
        QVariant code;
        for (const auto &p : pinyin)
            if (c.second == QString::fromUtf8(p[0]))
                code = QString::fromLatin1(p[1]);
        ins.row("BM_BMBM00", "BMBH00,BMMC00,BMXZ00,YYID00,YFLB00,PYSM00,WBSM00",
                {c.first, c.second, QStringLiteral("1"), 1001, Null, code, Null});
    }
}

// The window's name is its number padded to two digits (3 gives "03"). ZT0000 "2" is shown as
// 停止工作. CFDGS0 lists all six prescription formats of the dictionary. types feeds CKLXID and
// classes feeds YPDLBH, such as "1,3" for 西药 and 中成药.
void seedWindow(Inserter &ins, int no, int dept, const char *flag, const QString &types, const QString &classes)
{
    const QString name = QStringLiteral("%1").arg(no, 2, 10, QLatin1Char('0'));
    ins.row("BM_CKBM00", "CKBH00,BMBH00,CKMC00,FLAG00,ZT0000,CKLXID,YPDLBH,CFDGS0,ZKCKBZ,CKXXDZ,MRXSP0,DQXSP0,JZCKBZ,CJR000,PYSM00",
            {no, dept, name, QString::fromLatin1(flag), QStringLiteral("2"), types, classes, QStringLiteral("0,1,2,3,4,9"),
             QStringLiteral("0"), QStringLiteral("门诊楼一层%1号窗口").arg(no), QStringLiteral("1"), QStringLiteral("1"),
             QStringLiteral("N"), 1001, name});
}

// Pinyin and wubi are stored in lower case. The id number is "3201021980" followed by id % 10000
// and id % 100, each padded to four digits: id 1001 gives "…19801001" then "0001".
void seedStaff(Inserter &ins, int id, const QString &name, const QString &sex, int dept, const QString &card,
               const QString &pinyin, const QString &wubi, const char *active, const char *role, const char *title)
{
    ins.row("BM_YGBM00", "YGBH00,ZWXM00,XKH000,BMBH00,CZBZ00,PYSM00,WBSM00,ZYJSZC,SFZBH0,XB0000,YGLB00",
            {id, name, card, dept, QString::fromLatin1(active), pinyin.toLower(), wubi.toLower(), QString::fromUtf8(title),
             QStringLiteral("3201021980%1%2").arg(id % 10000, 4, 10, QLatin1Char('0')).arg(id % 100, 4, 10, QLatin1Char('0')),
             sex, QString::fromUtf8(role)});
}

// A pharmacist's binding to his account at the platform CA service: open
// id "openid-" + staff id, under his own name.
void seedCaBinding(Inserter &ins, int id, const QString &name, const QDate &today)
{
    // Id 1001 gives open id "openid-1001" and phone 13900001001. The binding runs from 30 days
    // before the seed day to 340 days after it.
    const QString openId = QStringLiteral("openid-%1").arg(id);
    ins.row("BM_SZZSXX", "YGBH00,YGXM00,XLH000,HXZ000,OPENID,BFG000,BFZ000,SJH000,SXRQ00,JZRQ00",
            {id, name, openId, openId, openId, name, QStringLiteral("Beijing SM2 CA"), QStringLiteral("139%1").arg(id, 8, 10, QLatin1Char('0')),
             ymd(today.addDays(-30)), ymd(today.addDays(340))});
}

// Besides the registry row, each patient gets a hospital card "C" + id (internal "N" + id, state
// 1, SLE4442) and always an SF_BRZHXX row. Without an account that row holds flag "0" and balance
// 0; with one, flag "1" and the given balance.
void seedPatient(Inserter &ins, const Person &p, const QString &birth, bool account, double balance)
{
    const QString id = QString::number(p.id);
    ins.row("BM_BRXXB0", "BRID00,BRXM00,XB0000,CSRQ00,BRZJBH,BRBLH0,YBID00,LXDH00,JTDZ00",
            {p.id, p.name, p.sex, birth, QStringLiteral("320102%1%2").arg(birth, QStringLiteral("%1").arg(p.id % 10000, 4, 10, QLatin1Char('0'))),
             QStringLiteral("BL%1").arg(id), QStringLiteral("YB%1").arg(id),
             QStringLiteral("139%1").arg(p.id % 100000000, 8, 10, QLatin1Char('0')), QStringLiteral("南京市玄武区")});
    ins.row("IC_YHXX00", "ICKH00,ICKNBH,YGBH00,BRID00,KMH000,ZT0000,KLDH00,SFDM00",
            {QStringLiteral("C") + id, QStringLiteral("N") + id, Null, p.id, QStringLiteral("M") + id, 1,
             QStringLiteral("SLE4442"), QStringLiteral("8000000001")});
    ins.row("SF_BRZHXX", "BRID00,YBSBK0,ZHYE00", {p.id, account ? QStringLiteral("1") : QStringLiteral("0"), account ? balance : 0.0});
}

// Makers rotate through kMakers by the given index. Skin tests and high-alert flags are decided by
// the drug's Chinese name, so a renamed entry in kWestern loses its flag.
Drug westernDrug(int id, const WesternBase &w, const QString &kind, int maker)
{
    Drug d;
    d.id = id;
    d.name = QString::fromUtf8(w.name);
    d.spec = QString::fromUtf8(w.spec);
    d.doseUnit = QString::fromUtf8(w.doseUnit);
    d.packUnit = QString::fromUtf8(w.packUnit);
    d.price = w.price;
    d.kind = kind;
    d.usage = QString::fromUtf8(w.usage);
    d.freq = QString::fromUtf8(w.freq);
    d.dose = w.dose;
    d.perPack = w.perPack;
    d.maker = QString::fromUtf8(kMakers[maker % (sizeof kMakers / sizeof *kMakers)]);
    // The amoxicillin capsule needs a penicillin skin test (class 1); every name starting with the
    // injectable cephalosporin prefix needs a cephalosporin test (class 2).
    if (d.name == QStringLiteral("阿莫西林胶囊")) {
        d.skinClass = QStringLiteral("1");
        d.skinItem = QStringLiteral("PS01");
        d.skinName = QStringLiteral("青霉素皮试");
    } else if (d.name.startsWith(QStringLiteral("注射用头孢"))) {
        d.skinClass = QStringLiteral("2");
        d.skinItem = QStringLiteral("PS02");
        d.skinName = QStringLiteral("头孢菌素皮试");
    }
    // These seven drugs are high-alert, wherever they appear in the tables.
    if (d.name == QStringLiteral("氯化钾注射液") || d.name == QStringLiteral("胰岛素注射液") || d.name == QStringLiteral("肝素钠注射液")
        || d.name == QStringLiteral("华法林钠片") || d.name == QStringLiteral("硫酸吗啡缓释片") || d.name == QStringLiteral("胺碘酮片")
        || d.name == QStringLiteral("地高辛片"))
        d.highAlert = QStringLiteral("1");
    return d;
}

// Herbs are priced and dispensed by the gram. The default dose becomes the grams of one dose, and
// one gram counts as one pack.
Drug herbDrug(int id, const HerbBase &h)
{
    Drug d;
    d.id = id;
    d.name = QString::fromUtf8(h.name);
    d.spec = QStringLiteral("饮片 1g");
    d.doseUnit = QStringLiteral("g");
    d.packUnit = QStringLiteral("g");
    d.price = h.pricePerGram;
    d.kind = QStringLiteral("2");
    d.usage = QStringLiteral("煎服");
    d.freq = QStringLiteral("每日两次");
    d.dose = h.grams;
    d.perPack = 1;
    d.maker = QStringLiteral("安徽亳州中药饮片厂");
    return d;
}

void insertDrug(Inserter &ins, const Drug &d)
{
    // trace codes start with the drug's 7-digit code: "86" and the drug id
    // (herbs come loose, without trace codes)
    const QVariant traceCode = d.kind == QLatin1String("2") ? Null : QVariant(QStringLiteral("86%1").arg(d.id, 5, 10, QLatin1Char('0')));
    // The approval number is "国药准字H" followed by 20000000 + id. Herbs get YPCZFL "2", all others
    // "1". WBSM00 stays null.
    ins.row("BM_YD0000", "YPNM00,YPMC00,YPGG00,PZWH00,SCCJZW,JLDW00,BZDW00,DJ0000,YPDLBH,YPCZFL,SFGW00,GWDJ00,PSLBID,TYMBH0,PSMC00,PYSM00,WBSM00,ZSMBSM",
            {d.id, d.name, d.spec, QStringLiteral("国药准字H%1").arg(20000000 + d.id), d.maker, d.doseUnit, d.packUnit,
             d.price, d.kind, d.kind == QLatin1String("2") ? QStringLiteral("2") : QStringLiteral("1"), d.highAlert,
             d.highAlert == QLatin1String("1") ? QVariant(QStringLiteral("A")) : Null,
             d.skinClass.isEmpty() ? Null : QVariant(d.skinClass), d.skinItem.isEmpty() ? Null : QVariant(d.skinItem),
             d.skinName.isEmpty() ? Null : QVariant(d.skinName), d.pinyin.isEmpty() ? Null : QVariant(d.pinyin), Null,
             traceCode});
}

// Packs are rounded up from the units the days need. Amoxicillin at 2 capsules, three times a day
// for 7 days, needs 42 capsules; 42 / 24 = 1.75 gives 2 boxes. Any line needs at least one pack.
Line westernLine(const Drug &d, int days)
{
    Line l;
    l.drug = &d;
    l.dose = d.dose;
    l.days = days;
    // Only 每日三次 and 每日两次 count more than once a day; 每晚一次, 必要时 and every other name count as one.
    int times = d.freq == QStringLiteral("每日三次") ? 3 : d.freq == QStringLiteral("每日两次") ? 2 : 1;
    const double units = d.dose * times * days;
    l.total = std::max(1.0, std::ceil(units / std::max(1, d.perPack)));
    return l;
}

// The total is the grams of one dose, and days is 1. insertRx multiplies by the prescription's
// dose count.
Line herbLine(const Drug &d)
{
    Line l;
    l.drug = &d;
    l.dose = d.dose;
    l.total = d.dose;
    l.days = 1;
    return l;
}

// The birth date lies age years and salt % 300 days before the day. The patient is therefore
// exactly age years old on that day; salt 37 moves the birthday 37 days back.
QString birthFor(int age, int salt, const QDate &today)
{
    return today.addYears(-age).addDays(-(salt % 300)).toString(QStringLiteral("yyyyMMdd"));
}

// Parses nowText() as yyyy-MM-dd HH:mm:ss; text that does not parse falls back to the system's
// current date.
QDate clockDate()
{
    const QDateTime now = QDateTime::fromString(nowText(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return now.isValid() ? now.date() : QDate::currentDate();
}

}  // namespace

// ==================================================================== fixture
void seedCard(Inserter &ins, const QString &card, const QString &internal, int patient, const QString &kmh, int state,
              const char *type)
{
    // SFDM00 is always the issuer code stored as IC_SFDM in XT_XTCS00; the employee column stays
    // null.
    ins.row("IC_YHXX00", "ICKH00,ICKNBH,YGBH00,BRID00,KMH000,ZT0000,KLDH00,SFDM00",
            {card, internal, Null, patient, kmh, state, QString::fromLatin1(type), QStringLiteral("8000000001")});
}

// The card found through the insurance number must be a patient's first
// registry row (the search takes the first row), so it goes in before the
// hospital cards.
void seedFixtureCardsFirst(Inserter &ins)
{
    // The social-security-prefixed number is stored as both card and internal number for patient
    // 100007.
    seedCard(ins, QStringLiteral("SB00320102198501010017"), QStringLiteral("SB00320102198501010017"), 100007,
             QStringLiteral("M100007"), 1, "YB-SFZH");
}

// Cards of every road a read can take (documented in seed.h).
void seedFixtureCards(Inserter &ins)
{
    // Hospital cards "S" + id for patients 100006 to 100009, in card states 0, 2, 3 and 4.
    const char *const states[][2] = {{"100006", "0"}, {"100007", "2"}, {"100008", "3"}, {"100009", "4"}};
    for (const auto &s : states)
        seedCard(ins, QStringLiteral("S") + QLatin1String(s[0]), QStringLiteral("S") + QLatin1String(s[0]),
                 QString::fromLatin1(s[0]).toInt(), QStringLiteral("MS") + QLatin1String(s[0]), QString::fromLatin1(s[1]).toInt(),
                 "SLE4442");
    // One insurance card of each type for patients 100001 to 100005. Patient 100007 gets a second
    // id-number card after its first one, and patient 100010 a numeric hospital card.
    seedCard(ins, QStringLiteral("YB123456789"), QStringLiteral("YB123456789"), 100001, QStringLiteral("M100001"), 1, "YB-SBK");
    seedCard(ins, QStringLiteral("MTYB0001"), QStringLiteral("MTYB0001"), 100002, QStringLiteral("M100002"), 1, "YB-MTYB");
    seedCard(ins, QStringLiteral("CPUK310100000000000000770000"), QStringLiteral("CPUK310100000000000000770000"), 100003,
             QStringLiteral("M100003"), 1, "YB-CPUK");
    seedCard(ins, QStringLiteral("FZ320102198001010021"), QStringLiteral("FZ320102198001010021"), 100004,
             QStringLiteral("M100004"), 1, "YB-FZYB");
    seedCard(ins, QStringLiteral("SF320102198001010024"), QStringLiteral("SF320102198001010024"), 100005,
             QStringLiteral("M100005"), 1, "YB-SFZH");
    seedCard(ins, QStringLiteral("SF320102198501010017"), QStringLiteral("SF320102198501010017"), 100007,
             QStringLiteral("M100007"), 1, "YB-SFZH");
    seedCard(ins, QStringLiteral("9001001000010"), QStringLiteral("9001001000010"), 100010, QStringLiteral("M100010"), 1,
             "SLE4442");
}

// begin() empties kSeededTables; when it fails, its error is handed out and nothing is seeded.
// Everything is dated from the clock day: today's rows and five rows of yesterday.
bool seedFixtureWith(Inserter &ins, QString *error)
{
    if (!ins.begin(kSeededTables)) {
        if (error)
            *error = ins.error();
        return false;
    }
    const QDate today = clockDate();
    const QDate yesterday = today.addDays(-1);
    seedDictionary(ins);
    // Four clinics, 201 to 204. The prescription rows below index their names and doctors as 0 to
    // 3.
    seedDepartments(ins, {{201, QStringLiteral("内科")}, {202, QStringLiteral("外科")}, {203, QStringLiteral("儿科")}, {204, QStringLiteral("中医科")}});

    // Windows 1 and 2 dispense and 3 and 4 issue for the western pharmacy; 5 dispenses and 6
    // issues for the herbal one. Window 2 has types "12" and window 4 has "13".
    seedWindow(ins, 1, 101, "2", QStringLiteral("1"), QStringLiteral("1,3"));
    seedWindow(ins, 2, 101, "2", QStringLiteral("12"), QStringLiteral("1,3"));
    seedWindow(ins, 3, 101, "3", QStringLiteral("1"), QStringLiteral("1,3"));
    seedWindow(ins, 4, 101, "3", QStringLiteral("13"), QStringLiteral("1,3"));
    seedWindow(ins, 5, 102, "2", QStringLiteral("1"), QStringLiteral("2"));
    seedWindow(ins, 6, 102, "3", QStringLiteral("1"), QStringLiteral("2"));
    // Each pair names a dispensing window and an issuing window it passes prescriptions to.
    const int links[][2] = {{1, 3}, {1, 4}, {2, 3}, {2, 4}, {5, 6}};
    for (const auto &l : links)
        ins.row("BM_CKDY00", "SCKBH0,DCKBH0,SFYX00,CJR000", {l[0], l[1], QStringLiteral("1"), 1001});
    // Prescriptions of department 203 (儿科) go to issuing window 4.
    ins.row("YF_ZKFYCK", "BMBH00,FYCKBH", {203, 4});

    // Staff row: id, name, sex, department, card, pinyin, wubi, active flag, role and title. Staff
    // member 1004 is inactive.
    struct S { int id; const char *name, *sex; int dept; const char *card, *py, *wb, *active, *role, *title; };
    static const S staff[] = {
        {1001, "张明", "男", 101, "K1001", "ZM", "XJ", "1", "药师", "主管药师"},
        {1002, "李华", "女", 101, "K1002", "LH", "SW", "1", "药师", "药师"},
        {1003, "王芳", "女", 101, "K1003", "WF", "GA", "1", "药师", "药师"},
        {1004, "赵强", "男", 101, "K1004", "ZQ", "FK", "0", "药师", "药士"},
        {1011, "陈静", "女", 102, "K1011", "CJ", "BG", "1", "药师", "主管中药师"},
        {1012, "刘洋", "男", 102, "K1012", "LY", "YI", "1", "药师", "中药师"},
        {2001, "周建国", "男", 201, "D2001", "ZJG", "MVL", "1", "医生", "1"},
        {2002, "吴敏", "女", 202, "D2002", "WM", "KT", "1", "医生", "2"},
        {2003, "郑丽", "女", 203, "D2003", "ZL", "UG", "1", "医生", "2"},
        {2004, "孙志远", "男", 204, "D2004", "SZY", "BFF", "1", "医生", "1"},
    };
    for (const S &s : staff)
        seedStaff(ins, s.id, QString::fromUtf8(s.name), QString::fromUtf8(s.sex), s.dept, QString::fromLatin1(s.card),
                  QString::fromLatin1(s.py), QString::fromLatin1(s.wb), s.active, s.role, s.title);
    // Window, staff id, RYZT00 and HDZT00. Only 1001, 1003 and 1011 have both set, so VW_PY_CKHDRY
    // lists exactly those three as checkers.
    const int pyckry[][4] = {{1, 1001, 1, 1}, {1, 1002, 1, 0}, {2, 1003, 1, 1}, {2, 1004, 0, 0}, {5, 1011, 1, 1}, {5, 1012, 1, 0}};
    for (const auto &r : pyckry)
        ins.row("YF_PYCKRY", "PYCKBH,YGBH00,RYZT00,HDZT00", {r[0], r[1], QString::number(r[2]), QString::number(r[3])});
    // Only the six pharmacists get CA bindings; doctors have none.
    for (const S &s : staff)
        if (qstrcmp(s.role, "药师") == 0)
            seedCaBinding(ins, s.id, QString::fromUtf8(s.name), today);

    // patients
    static const char *const names[] = {"王建国", "李秀英", "张伟", "刘芳", "陈杰", "杨丽", "黄强", "赵敏", "周勇", "吴静"};
    static const int ages[] = {68, 45, 33, 52, 6, 71, 40, 29, 58, 37};
    // Account balances of patients 1 to 5; patients 6 to 10 have no account.
    static const double balances[] = {500, 500, 19.99, 20, 100};
    QVector<Person> patients;
    // Written before any hospital card, so patient 100007's first registry row is the one found
    // through the insurance number.
    seedFixtureCardsFirst(ins);
    // Patient n is id 100000 + n, male when n is odd. It has a registration 300000 + n today and
    // 310000 + n yesterday, with department 201 + n % 4 and doctor 2001 + n % 4; registration
    // 300009 alone has source "2".
    for (int n = 1; n <= 10; ++n) {
        Person p{100000 + n, QString::fromUtf8(names[n - 1]), (n % 2) ? QStringLiteral("男") : QStringLiteral("女"), {}, {}};
        patients.append(p);
        seedPatient(ins, p, birthFor(ages[n - 1], n * 37, today), n <= 5, n <= 5 ? balances[n - 1] : 0.0);
        ins.row("SF_BRXXB0", "GHID00,GHH000,BRID00,SJLY00,LBBH00,GHRQ00,GHKS00,YSGZH0",
                {300000 + n, QString::number(300000 + n), p.id, n == 9 ? QStringLiteral("2") : QStringLiteral("1"), n % 3 ? 1 : 2,
                 ymd(today), 200 + 1 + (n % 4), 2001 + (n % 4)});
        ins.row("SF_BRXXB0", "GHID00,GHH000,BRID00,SJLY00,LBBH00,GHRQ00,GHKS00,YSGZH0",
                {310000 + n, QString::number(310000 + n), p.id, QStringLiteral("1"), 1, ymd(yesterday), 201 + (n % 4), 2001 + (n % 4)});
        // Only today's registrations get a diagnosis.
        ins.row("YS_BRZDXX", "GHID00,SFXYZD,ZDMC00,ICD900", {300000 + n, QStringLiteral("1"), QStringLiteral("上呼吸道感染"), QStringLiteral("J06.900")});
        // Vital signs for patients 1 to 5: for n = 3 that is 36.7, 73, 123/83, 163, 58, measured
        // at 08:03.
        if (n <= 5)
            ins.row("YS_BRTZXX", "GHID00,TW0000,MB0000,XY0000,SG0000,TZ0000,CLRQSJ",
                    {300000 + n, QStringLiteral("36.%1").arg(4 + n), QString::number(70 + n), QStringLiteral("12%1/8%2").arg(n).arg(n),
                     QString::number(160 + n), QString::number(55 + n), QStringLiteral("%1 08:0%2:00").arg(today.toString(Qt::ISODate)).arg(n)});
    }
    seedFixtureCards(ins);
    // A drug allergy (class 0, penicillin) for 100005 and a food allergy (class 1) for 100002.
    ins.row("XT_BRGMJL", "BRID00,GMLB00,GMYW00,GMFY00,SFYX00,JLRQ00", {100005, QStringLiteral("0"), QStringLiteral("青霉素"), QStringLiteral("皮疹"), QStringLiteral("1"), ymd(today.addYears(-2))});
    ins.row("XT_BRGMJL", "BRID00,GMLB00,GMYW00,GMFY00,SFYX00,JLRQ00", {100002, QStringLiteral("1"), QStringLiteral("海鲜"), QStringLiteral("荨麻疹"), QStringLiteral("1"), ymd(today.addYears(-1))});
    ins.row("YS_MZBLWS", "GHH000,GHID00,ZS0000,GMS000,JLRQ00", {QStringLiteral("300005"), 300005, QStringLiteral("咳嗽三天"), QStringLiteral("青霉素过敏"), ymd(today)});
    ins.row("YS_MZBLWS", "GHH000,GHID00,ZS0000,GMS000,JLRQ00", {QStringLiteral("300001"), 300001, QStringLiteral("头晕一周"), Null, ymd(today)});

    // drugs: 14 western (the first entries of the table), 6 herbs
    static QVector<Drug> drugs;  // lines point into it while seeding
    // Static so that the lines' pointers stay valid until insertRx has run. Cleared because it
    // outlives a previous seed in the same process. All appends happen here, before any line takes
    // a pointer.
    drugs.clear();
    const int westernPick[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    int id = 5000;
    for (int i : westernPick)
        drugs.append(westernDrug(++id, kWestern[i], QStringLiteral("1"), i));
    // Slots 12 and 13 become the first two patent medicines, keeping ids 5013 and 5014. Herbs
    // follow at slots 14 to 19 with ids 5015 to 5020.
    drugs[12] = westernDrug(5013, kPatent[0], QStringLiteral("3"), 3);
    drugs[13] = westernDrug(5014, kPatent[1], QStringLiteral("3"), 4);
    for (int i = 0; i < 6; ++i)
        drugs.append(herbDrug(++id, kHerbs[i]));
    for (const Drug &d : drugs)
        insertDrug(ins, d);

    // prescriptions
    struct F {
        // Row fields: serial suffix, patient 1 to 10, pharmacy, dispensing and issuing window,
        // queue number, state and category. A zero dispensing window means unqueued.
        int nn, patient, pharmacy, pyWin, fyWin, queueNo;
        const char *state, *category;
    };
    // Rows sharing patient and queue number form one queue group (1 and 2, 5 and 6, 22 and 23).
    // Rows 31 to 35 are yesterday's. Rows 36 and 37 are unqueued.
    static const F rows[] = {
        {1, 1, 101, 1, 3, 1, "0", "1"},   {2, 1, 101, 1, 3, 1, "0", "1"},   {3, 2, 101, 1, 3, 2, "0", "1"},
        {4, 3, 101, 2, 4, 1, "0", "1"},   {5, 4, 101, 1, 3, 3, "1", "1"},   {6, 4, 101, 1, 3, 3, "1", "3"},
        {7, 5, 101, 1, 3, 4, "1", "1"},   {8, 6, 101, 1, 3, 5, "1", "1"},   {9, 7, 101, 2, 4, 2, "1", "1"},
        {10, 8, 101, 2, 4, 3, "1", "1"},  {11, 9, 101, 1, 3, 6, "4", "1"},  {12, 10, 101, 2, 4, 4, "4", "1"},
        {13, 2, 101, 1, 3, 7, "4", "1"},  {14, 1, 101, 1, 3, 8, "2", "1"},  {15, 3, 101, 1, 3, 9, "2", "1"},
        {16, 5, 101, 2, 4, 5, "2", "1"},  {17, 6, 101, 2, 4, 6, "2", "1"},  {18, 7, 101, 1, 3, 10, "2", "1"},
        {19, 8, 101, 1, 3, 11, "3", "1"}, {20, 9, 101, 2, 4, 7, "3", "1"},  {21, 10, 101, 1, 3, 12, "3", "1"},
        {22, 4, 101, 1, 3, 13, "2", "1"}, {23, 4, 101, 1, 3, 13, "2", "3"}, {24, 2, 102, 5, 6, 1, "0", "2"},
        {25, 3, 102, 5, 6, 2, "1", "2"},  {26, 5, 102, 5, 6, 3, "1", "6"},  {27, 6, 102, 5, 6, 4, "4", "4"},
        {28, 7, 102, 5, 6, 5, "2", "6"},  {29, 8, 102, 5, 6, 6, "3", "5"},  {30, 1, 102, 5, 6, 7, "2", "2"},
        {31, 1, 101, 1, 3, 1, "3", "1"},  {32, 2, 101, 1, 3, 2, "3", "1"},  {33, 3, 101, 1, 3, 3, "3", "1"},
        {34, 4, 101, 1, 3, 4, "3", "1"},  {35, 10, 101, 1, 3, 5, "2", "1"}, {36, 9, 101, 0, 0, 0, "", "1"},
        {37, 10, 101, 0, 0, 0, "", "1"},
    };
    static const char *const clinicNames[] = {"内科", "外科", "儿科", "中医科"};
    static const char *const doctorNames[] = {"周建国", "吴敏", "郑丽", "孙志远"};
    // Call orders are counted per issuing window in row order. On window 3, row 14 gets 1, row 15
    // gets 2 and row 18 gets 3.
    int dispensedOrder3 = 0, dispensedOrder4 = 0, dispensedOrder6 = 0;
    int lineBase = 0;
    for (const F &f : rows) {
        Rx rx;
        // Serial "10000000000000" plus the two-digit row number, e.g. row 7 gives
        // "1000000000000007".
        rx.serial = QStringLiteral("10000000000000%1").arg(f.nn, 2, 10, QLatin1Char('0'));
        const Person &p = patients[f.patient - 1];
        rx.patient = p.id;
        rx.patientName = p.name;
        rx.sex = p.sex;
        rx.age = ages[f.patient - 1];
        rx.birth = birthFor(rx.age, f.patient * 37, today);
        const bool yesterdayRow = f.nn >= 31 && f.nn <= 35;
        rx.day = yesterdayRow ? yesterday : today;
        rx.registration = (yesterdayRow ? 310000 : 300000) + f.patient;
        rx.registrationNo = QString::number(rx.registration);
        rx.pharmacy = f.pharmacy;
        // Herbal rows go to 中医科; patient 5 goes to 儿科; the others alternate between 内科 and 外科 by
        // patient parity. The index picks department 201 + index and doctor 2001 + index.
        const int clinic = f.pharmacy == 102 ? 3 : (f.patient == 5 ? 2 : f.patient % 2);
        rx.clinicDept = 201 + clinic;
        rx.clinicDeptName = QString::fromUtf8(clinicNames[clinic]);
        rx.doctor = 2001 + clinic;
        rx.doctorName = QString::fromUtf8(doctorNames[clinic]);
        rx.diagnosis = f.pharmacy == 102 ? QStringLiteral("脾胃虚弱") : QStringLiteral("上呼吸道感染");
        // Entry at 07:(10 + nn):00 and charge at 07:(20 + nn):30; row 37 reaches 07:57:30, still
        // within the hour.
        rx.enterTime = QStringLiteral("07:%1:00").arg(10 + f.nn, 2, 10, QLatin1Char('0'));
        rx.chargeTime = QStringLiteral("07:%1:30").arg(20 + f.nn, 2, 10, QLatin1Char('0'));
        rx.category = QString::fromLatin1(f.category);
        rx.queued = f.pyWin != 0;
        rx.dispensingWindow = f.pyWin;
        rx.issuingWindow = f.fyWin;
        rx.queueNo = f.queueNo;
        rx.state = QString::fromLatin1(f.state);
        rx.dispensedTime = QStringLiteral("09:%1:00").arg(f.nn, 2, 10, QLatin1Char('0'));
        rx.issuedTime = QStringLiteral("10:%1:00").arg(f.nn, 2, 10, QLatin1Char('0'));
        rx.dispenser = f.pharmacy == 102 ? 1011 : 1001;
        rx.checker = f.pharmacy == 102 ? 1012 : 1002;
        rx.issuer = f.pharmacy == 102 ? 1012 : 1002;
        if (rx.state == QLatin1String("2") || rx.state == QLatin1String("3")) {
            int &order = f.fyWin == 3 ? dispensedOrder3 : f.fyWin == 4 ? dispensedOrder4 : dispensedOrder6;
            rx.callOrder = ++order;
        }
        // Row 9 is waiting to dispense without any print date; rows 11 to 13 and 27 (state "4")
        // print at set times.
        if (f.nn == 9)
            rx.printTime.clear();
        if (f.nn == 11)
            rx.printTime = QStringLiteral("14:00:00");
        if (f.nn == 12)
            rx.printTime = QStringLiteral("15:30:00");
        if (f.nn == 13)
            rx.printTime = QStringLiteral("09:00:00");
        if (f.nn == 27)
            rx.printTime = QStringLiteral("16:00:00");
        if (f.nn == 17)
            rx.returned = QStringLiteral("1");
        // Row 18 refunds row 34, yesterday's issued prescription.
        if (f.nn == 18) {
            rx.refund = true;
            rx.refundOf = QStringLiteral("1000000000000034");
        }
        if (f.nn == 20)
            rx.cardIssue = QStringLiteral("1");
        if (f.nn == 21)
            rx.shared = QStringLiteral("3");
        if (f.nn == 37)
            rx.shared = QStringLiteral("2");
        // lines
        if (f.pharmacy == 102) {
            // Rows 25, 26 and 28 have 7, 5 and 3 doses; the other herbal rows 4.
            rx.doses = f.nn == 25 ? 7 : f.nn == 26 ? 5 : f.nn == 28 ? 3 : 4;
            // Row 24 has 4 + 0 herbs starting at slot 14 + 24 % 6 = 14, so slots 14 to 17.
            const int herbs = 4 + f.nn % 3;
            for (int k = 0; k < herbs; ++k)
                rx.lines.append(herbLine(drugs[14 + (k + f.nn) % 6]));
            // Row 28 (category 6) has all three doses decocted and the fee charged. The YJ_YW0000,
            // SF_FYMX00 and YF_JYXXB0 rows after the loop belong to it.
            if (f.nn == 28) {
                rx.decoctDoses = 3;
                rx.decoctFee = QStringLiteral("1");
            }
        } else if (f.nn == 7) {
            // Row 7 carries the amoxicillin skin-test line and row 8 the potassium chloride
            // high-alert line. These two are the only fixture rows with such flags.
            rx.lines.append(westernLine(drugs[2], 5));
            rx.lines.append(westernLine(drugs[9], 5));
        } else if (f.nn == 8) {
            rx.lines.append(westernLine(drugs[4], 3));
            rx.lines.append(westernLine(drugs[0], 7));
        } else if (rx.category == QLatin1String("3")) {
            rx.lines.append(westernLine(drugs[12], 5));
            if (f.nn % 2)
                rx.lines.append(westernLine(drugs[13], 5));
        } else {
            // Plain western drugs only. Row 4 takes 1 + 4 % 3 = 2 lines: positions 4 and 7, that
            // is slots 8 and 11.
            static const int safe[] = {0, 1, 6, 7, 8, 9, 10, 11};
            const int count = 1 + f.nn % 3;
            for (int k = 0; k < count; ++k)
                rx.lines.append(westernLine(drugs[safe[(f.nn + k * 3) % 8]], 7));
        }
        // Line ids come from the serial, so they stay the same whatever rows come before.
        insertRx(ins, rx, lineBase, true);
    }
    ins.row("YF_GXMZCF", "CFLSH0,BASEPSCRIPTID,DrHospitalCode", {QStringLiteral("1000000000000021"), QStringLiteral("GX202400021"), QStringLiteral("1001")});
    ins.row("YF_MZLZCF", "CFLSH0,CFZTBZ", {QStringLiteral("1000000000000037"), QStringLiteral("0")});
    ins.row("YF_RCMZPYZT", "CFLSH0,SJCS00", {QStringLiteral("1000000000000009"), 2});
    // the charged decoction fee of prescription 28
    ins.row("YJ_YW0000", "YJDJH0,BRID00,YZCFID,FJDJBZ,ZYGHID,MZZYBZ,XMMC00,SL0000,JE0000,KDRQ00",
            {4000001, 100007, QStringLiteral("1000000000000028"), QStringLiteral("7"), 300007, QStringLiteral("0"),
             QStringLiteral("中药代煎费"), 3, 15.0, ymd(today)});
    // The decoction fee is in the charge rows with settlement number 0, 3 doses at 5.0 each.
    ins.row("SF_FYMX00", "FYID00,JZDH00,YJDJH0,BRID00,CFLSH0,XMMC00,SL0000,DJ0000,JE0000,SFRQ00,CZY000",
            {4000001, 0, 4000001, 100007, QStringLiteral("1000000000000028"), QStringLiteral("中药代煎费"), 3, 5.0, 15.0, ymd(today), 1011});
    // The decoction record of row 28 has no progress times; only the demo runs decoctionProgress.
    ins.row("YF_JYXXB0", "JYDH00,CFLSH0,MZZYBZ,BRXM00,BQMC00,CH0000,LYRQ00,LYSJ00,ZYDJS0,ZYSFJJ,YYRQ00,YPYFMC,YPYFSM,BZJHM0,DYCS00",
            {1, QStringLiteral("1000000000000028"), QStringLiteral("0"), QStringLiteral("黄强"), Null, Null, ymd(today),
             QStringLiteral("09:40:00"), 3, QStringLiteral("否"), ymd(today), QStringLiteral("煎服"), QStringLiteral("每日两次，饭后温服"),
             QStringLiteral("BZJ003"), 0});
    ins.row("BM_JKFHZ0", "DDLSH0,CARDLX,BRID00,ICKH00,XM0000,ZJHM00",
            {QStringLiteral("EC2024000001"), QStringLiteral("A2"), 100003, QStringLiteral("C100003"), QStringLiteral("张伟"), Null});
    // finish() ends the single transaction and reports its error through error.
    return ins.finish(error);
}

// Both engines share seedFixtureWith; only the Inserter's connection differs.
bool seedFixture(sqlite3 *db, QString *error)
{
    Inserter ins(db);
    return seedFixtureWith(ins, error);
}

bool seedFixture(pg_conn *conn, QString *error)
{
    Inserter ins(conn);
    return seedFixtureWith(ins, error);
}

// ==================================================================== demo
// Three patients the README's demonstration relies on, found by their
// cards: YKT0000001 holds a one-card account of 500.00 and has today's
// issued herbal decoction prescription whose fee is not charged yet (its
// only one in the herbal pharmacy, so it is the query list's one row there;
// its other charges settled, so the fee is exactly what the account pays);
// YB0000000002 is an insurance card (YB-SBK, read as "0000000002");
// STOP000003 is a suspended card.
// (A day too small to hold such a prescription goes without YKT0000001.)
bool seedDemoCards(Inserter &ins, const QString &today)
{
    // Looks for today's issued decoction queue entry in the herbal pharmacy with an uncharged fee
    // and doses, for a patient with no other herbal queue entry; the lowest queue serial wins. An
    // empty result means none.
    const QString patient = ins.value(
        QStringLiteral("select c.BRID00 from YF_CFDL00 q join YF_MZCF00 c on c.CFLSH0 = q.CFLSH0 where q.PHRQ00 = '%1' "
                       "and q.ZT0000 = '3' and q.YFBMBH = 102 and q.PYLBBH = '6' and coalesce(c.DJSFZT, '0') = '0' "
                       "and coalesce(c.ZYTS00, 0) > 0 and (select count(*) from YF_CFDL00 x where x.BRID00 = q.BRID00 and x.YFBMBH = 102) = 1 "
                       "order by q.FYDLXH limit 1")
            .arg(today));
    // These two cards go to fixed patients 100002 and 100003, whether or not a YKT patient is
    // found.
    seedCard(ins, QStringLiteral("YB0000000002"), QStringLiteral("YB0000000002"), 100002, QStringLiteral("M100002"), 1, "YB-SBK");
    seedCard(ins, QStringLiteral("STOP000003"), QStringLiteral("STOP000003"), 100003, QStringLiteral("M100003"), 2, "SLE4442");
    // Beside them, counted (not drawn, so the rest of the hospital stays as
    // it was): an insurance card for every 25th patient ("YB" + 10 digits,
    // read as the digits), a second card suspended or void for every 50th
    // ("B" + id), and an electronic card order of the phone's card (A2) for
    // every 40th ("EC" + yyMMdd + 6 digits of the id, the hospital card).
    // (The same SQL on both engines: the last n digits by length, not by a
    // negative start.)
    ins.exec(QStringLiteral(
                 "insert into IC_YHXX00(ICKH00,ICKNBH,YGBH00,BRID00,KMH000,ZT0000,KLDH00,SFDM00) "
                 " select 'YB' || substr('0000000000' || BRID00, length('0000000000' || BRID00) - 9),"
                 " 'YB' || substr('0000000000' || BRID00, length('0000000000' || BRID00) - 9), null, BRID00,"
                 " 'M' || BRID00, 1, 'YB-SBK', '8000000001' from BM_BRXXB0 where BRID00 % 25 = 7;"
                 "insert into IC_YHXX00(ICKH00,ICKNBH,YGBH00,BRID00,KMH000,ZT0000,KLDH00,SFDM00) "
                 " select 'B' || BRID00, 'B' || BRID00, null, BRID00, 'MB' || BRID00, case when BRID00 % 100 = 13 then 2 else 3 end,"
                 " 'SLE4442', '8000000001' from BM_BRXXB0 where BRID00 % 50 = 13;"
                 "insert into BM_JKFHZ0(DDLSH0,CARDLX,BRID00,ICKH00,XM0000,ZJHM00,CJRQSJ) "
                 " select 'EC%1' || substr('000000' || BRID00, length('000000' || BRID00) - 5), 'A2', BRID00, 'C' || BRID00,"
                 " BRXM00, BRZJBH, '%2' from BM_BRXXB0 where BRID00 % 40 = 3;")
                 .arg(QDate::fromString(today, QStringLiteral("yyyyMMdd")).toString(QStringLiteral("yyMMdd")),
                      QDate::fromString(today, QStringLiteral("yyyyMMdd")).toString(Qt::ISODate) + QStringLiteral(" 08:00:00")));
    // The counted cards above stay in place even when the day offers no such patient.
    if (patient.isEmpty())
        return ins.ok();  // a day too small to hold such a prescription
    // The account is replaced by a fresh one of 500. Every charge row of this patient still
    // lacking a settlement number gets 7999999, so the query finds none left open.
    ins.exec(QStringLiteral("delete from SF_BRZHXX where BRID00 = %1;"
                            "insert into SF_BRZHXX(BRID00, YBSBK0, ZHYE00) values (%1, '1', 500);"
                            "update SF_FYMX00 set JZDH00 = 7999999 where BRID00 = %1 and coalesce(JZDH00, 0) = 0;")
                 .arg(patient.toLongLong()));
    // The card number is also its internal number; its state 1 is the normal state that the
    // hospital cards elsewhere in this file carry.
    seedCard(ins, QStringLiteral("YKT0000001"), QStringLiteral("YKT0000001"), patient.toInt(), QStringLiteral("MYKT0000001"), 1,
             "SLE4442");
    return ins.ok();
}

// The whole demo comes from one random stream. Each draw shifts everything after it, so rows added
// without drawing (the shared and counted cards) keep the rest of the data as it was for a given
// seed.
bool seedDemoWith(Inserter &ins, const SeedOptions &options, QString *error)
{
    if (!ins.begin(kSeededTables)) {
        if (error)
            *error = ins.error();
        return false;
    }
    // options.today, when valid, replaces the clock's date. The decoction clock below still takes
    // its time of day from nowText().
    const QDate today = options.today.isValid() ? options.today : clockDate();
    // the decoction room's progress stops at the clock's time of day
    const QDateTime seedClock(today, QDateTime::fromString(nowText(), QStringLiteral("yyyy-MM-dd HH:mm:ss")).time());
    QVector<RefundedHerbal> refundedHerbal;
    std::mt19937 rng(options.randomSeed);
    // pick(n) returns 0 to n-1; n below 1 is treated as 1 and always gives 0. chance(p) is true
    // for p of every 100 draws.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(std::max(1, n))); };
    auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100u) < percent; };

    seedDictionary(ins);
    int sharedCount = 0;
    static const char *const clinicNames[] = {"内科", "外科", "儿科", "妇产科", "中医科", "眼科", "耳鼻喉科",
                                              "皮肤科", "口腔科", "心血管内科", "呼吸内科", "消化内科"};
    QVector<std::pair<int, QString>> clinics;
    for (int i = 0; i < 12; ++i)
        clinics.append({201 + i, QString::fromUtf8(clinicNames[i])});
    seedDepartments(ins, clinics);

    // windows: western pharmacy 1-4 dispensing, 5-8 issuing; herbal 9-10 dispensing, 11-12 issuing
    for (int w = 1; w <= 4; ++w)
        seedWindow(ins, w, 101, "2", QStringLiteral("1"), QStringLiteral("1,3"));
    for (int w = 5; w <= 8; ++w)
        seedWindow(ins, w, 101, "3", w == 8 ? QStringLiteral("2") : QStringLiteral("1"), QStringLiteral("1,3"));
    for (int w = 9; w <= 10; ++w)
        seedWindow(ins, w, 102, "2", QStringLiteral("1"), QStringLiteral("2"));
    for (int w = 11; w <= 12; ++w)
        seedWindow(ins, w, 102, "3", QStringLiteral("1"), QStringLiteral("2"));
    for (int s = 1; s <= 4; ++s)
        for (int d = 5; d <= 8; ++d)
            ins.row("BM_CKDY00", "SCKBH0,DCKBH0,SFYX00,CJR000", {s, d, QStringLiteral("1"), 1001});
    for (int s = 9; s <= 10; ++s)
        for (int d = 11; d <= 12; ++d)
            ins.row("BM_CKDY00", "SCKBH0,DCKBH0,SFYX00,CJR000", {s, d, QStringLiteral("1"), 1001});
    // 儿科 (203) prescriptions issue at window 8, the one of type 2.
    ins.row("YF_ZKFYCK", "BMBH00,FYCKBH", {203, 8});

    const int nSurnames = sizeof kSurnames / sizeof *kSurnames;
    const int nGiven = sizeof kGiven / sizeof *kGiven;
    // Indexes a and b choose both the characters and their initials: 0 and 3 give 王秀英 with "WXY".
    auto makeName = [&](int a, int b, QString *py) {
        if (py)
            *py = QString::fromLatin1(kSurnamePy[a]) + QString::fromLatin1(kGivenPy[b]);
        return QString::fromUtf8(kSurnames[a]) + QString::fromUtf8(kGiven[b]);
    };
    // pharmacists: 16 western (1001..), 6 herbal (1101..). 1001 is the demo
    // host's operator (shell/HostConfig.cpp): the workstation finds him by
    // name and card among the pharmacy staff, so his name is fixed.
    const QString operatorName = QStringLiteral("张明");
    QVector<int> westernStaff, herbalStaff;
    QVector<QPair<int, QString>> pharmacists;
    // Staff 0 to 15 are western (1001 to 1016) and 16 to 21 herbal (1101 to 1106). Every third of
    // them (i % 3 == 0) is a checker. Windows are spread round-robin: western over 1 to 4, herbal
    // over 9 and 10.
    for (int i = 0; i < 22; ++i) {
        const bool herbal = i >= 16;
        const int id = herbal ? 1101 + (i - 16) : 1001 + i;
        QString py;
        QString name = makeName(pick(nSurnames), pick(nGiven), &py);  // drawn anyway: the rest stays as it was
        if (id == 1001) {
            name = operatorName;
            py = QStringLiteral("ZM");
        }
        seedStaff(ins, id, name, chance(55) ? QStringLiteral("女") : QStringLiteral("男"), herbal ? 102 : 101,
                  QStringLiteral("K%1").arg(id), py, py, "1", "药师", herbal ? "中药师" : "药师");
        (herbal ? herbalStaff : westernStaff).append(id);
        pharmacists.append({id, name});
        const int window = herbal ? 9 + (i - 16) % 2 : 1 + i % 4;
        ins.row("YF_PYCKRY", "PYCKBH,YGBH00,RYZT00,HDZT00", {window, id, QStringLiteral("1"), (i % 3 == 0) ? QStringLiteral("1") : QStringLiteral("0")});
    }
    // doctors: 3 per clinic
    struct Doc { int id, dept; QString name; };
    QVector<Doc> doctors;
    for (int c = 0; c < 12; ++c)
        for (int k = 0; k < 3; ++k) {
            const int id = 2001 + c * 3 + k;
            QString py;
            const QString name = makeName(pick(nSurnames), pick(nGiven), &py);
            seedStaff(ins, id, name, chance(50) ? QStringLiteral("女") : QStringLiteral("男"), 201 + c, QStringLiteral("D%1").arg(id),
                      py, py, "1", "医生", k == 0 ? "1" : "2");
            doctors.append({id, 201 + c, name});
        }
    for (const auto &p : pharmacists)
        seedCaBinding(ins, p.first, p.second, today);

    // drugs
    static QVector<Drug> drugs;
    drugs.clear();
    int drugId = 5000;
    const int nWestern = sizeof kWestern / sizeof *kWestern;
    // Each western base gives two drugs from different makers. A box of fewer than 60 also gets a
    // triple pack: 阿司匹林 "100mg*30片" at 15.8 becomes "100mg*90片" at 42.66.
    for (int i = 0; i < nWestern; ++i) {
        drugs.append(westernDrug(++drugId, kWestern[i], QStringLiteral("1"), i));
        // a second maker, and for tablets and capsules a large pack
        Drug d2 = westernDrug(++drugId, kWestern[i], QStringLiteral("1"), i + 3);
        drugs.append(d2);
        if (d2.packUnit == QStringLiteral("盒") && d2.perPack < 60) {
            Drug d3 = westernDrug(++drugId, kWestern[i], QStringLiteral("1"), i + 5);
            d3.spec = d3.spec.section(QLatin1Char('*'), 0, 0) + QStringLiteral("*%1%2").arg(d3.perPack * 3).arg(d3.doseUnit);
            d3.perPack *= 3;
            d3.price = round2(d3.price * 2.7);
            drugs.append(d3);
        }
    }
    // Indexes below firstPatent are western, up to firstHerb patent, and from there herbs. The
    // demo's lines pick drugs by these bounds.
    const int firstPatent = drugs.size();
    for (const WesternBase &p : kPatent) {
        ++drugId;
        drugs.append(westernDrug(drugId, p, QStringLiteral("3"), drugId));
    }
    const int firstHerb = drugs.size();
    for (const HerbBase &h : kHerbs)
        drugs.append(herbDrug(++drugId, h));
    const int nDrugs = drugs.size();
    for (const Drug &d : drugs)
        insertDrug(ins, d);
    // Skin-test drugs are sorted out first and high-alert ones next. Plain lines then never carry
    // a flag.
    QVector<int> plainWestern, skinWestern, highWestern;
    for (int i = 0; i < firstPatent; ++i) {
        if (!drugs[i].skinClass.isEmpty())
            skinWestern.append(i);
        else if (drugs[i].highAlert == QLatin1String("1"))
            highWestern.append(i);
        else
            plainWestern.append(i);
    }

    // patients
    const int nPatients = 2000;
    struct Pat { Person p; int age; QString birth; };
    QVector<Pat> patients;
    patients.reserve(nPatients);
    for (int i = 0; i < nPatients; ++i) {
        Person p{100001 + i, makeName(pick(nSurnames), pick(nGiven), nullptr), chance(50) ? QStringLiteral("男") : QStringLiteral("女"), {}, {}};
        // About 12 in 100 patients are children of 1 to 12; the others are 18 to 87.
        const int age = chance(12) ? 1 + pick(12) : 18 + pick(70);
        const QString birth = birthFor(age, i * 13, today);
        // About 40 in 100 patients get an account, with a balance from 0.00 to 999.99.
        seedPatient(ins, p, birth, chance(40), round2(pick(100000) / 100.0));
        patients.append({p, age, birth});
        if (chance(5))
            ins.row("XT_BRGMJL", "BRID00,GMLB00,GMYW00,GMFY00,SFYX00,JLRQ00",
                    {p.id, QStringLiteral("0"), chance(50) ? QStringLiteral("青霉素") : QStringLiteral("头孢类"), QStringLiteral("皮疹"),
                     QStringLiteral("1"), ymd(today.addYears(-1))});
    }

    static const char *const diagnoses[] = {"上呼吸道感染", "高血压病", "2型糖尿病", "急性胃肠炎", "支气管炎",
                                            "慢性胃炎", "冠心病", "过敏性鼻炎", "腰肌劳损", "失眠"};
    static const char *const herbDiagnoses[] = {"脾胃虚弱", "气血两虚", "肝郁气滞", "风热感冒", "湿热内蕴"};
    // Also numbers the decoction fee rows (4000000 + lineBase), which stay unique because every
    // prescription adds at least one line.
    int lineBase = 0;
    QStringList issuedYesterday;
    // registrations per patient and day are created on first use
    QHash<qint64, int> registrationOf;
    int nextRegistration = 300000;

    // Days run from the oldest to today, so yesterday's issued prescriptions are known when
    // today's refunds are drawn.
    for (int dayOffset = options.daysOfHistory; dayOffset >= 0; --dayOffset) {
        const QDate day = today.addDays(-dayOffset);
        const bool isToday = dayOffset == 0;
        // Today gets the full count, each earlier day a quarter of it but at least one: 400 a day
        // gives 100 on past days.
        const int count = std::min(kMaxDemoQueue, isToday ? options.prescriptionsPerDay : std::max(1, options.prescriptionsPerDay / 4));
        // Queue numbers and call orders are counted per issuing window, indexed by its number 1 to
        // 12.
        int queueNo[13] = {0};
        int callOrder[13] = {0};
        int lastPatient = -1, lastWindow = 0, lastPy = 0, lastQueue = 0;
        for (int i = 0; i < count; ++i) {
            Rx rx;
            rx.serial = demoSerial(day, i + 1);
            // one in five follows the previous patient into the same queue group
            const bool sameGroup = lastPatient >= 0 && chance(20);
            const int pi = sameGroup ? lastPatient : pick(nPatients);
            const Pat &pat = patients[pi];
            rx.patient = pat.p.id;
            rx.patientName = pat.p.name;
            rx.sex = pat.p.sex;
            rx.age = pat.age;
            rx.birth = pat.birth;
            // A patient's first prescription of a day creates the registration with its own
            // randomly drawn doctor; later prescriptions that day reuse it.
            const qint64 regKey = qint64(rx.patient) * 100 + dayOffset;
            if (!registrationOf.contains(regKey)) {
                const int gh = ++nextRegistration;
                registrationOf.insert(regKey, gh);
                const Doc &doc = doctors[pick(doctors.size())];
                ins.row("SF_BRXXB0", "GHID00,GHH000,BRID00,SJLY00,LBBH00,GHRQ00,GHKS00,YSGZH0",
                        {gh, QString::number(gh), rx.patient, chance(10) ? QStringLiteral("2") : QStringLiteral("1"), 1 + pick(9), ymd(day), doc.dept, doc.id});
                ins.row("YS_BRZDXX", "GHID00,SFXYZD,ZDMC00,ICD900",
                        {gh, QStringLiteral("1"), QString::fromUtf8(diagnoses[pick(10)]), QStringLiteral("R69.X00")});
                if (chance(30))
                    ins.row("YS_BRTZXX", "GHID00,TW0000,MB0000,XY0000,SG0000,TZ0000,CLRQSJ",
                            {gh, QStringLiteral("36.%1").arg(pick(10)), QString::number(60 + pick(40)),
                             QStringLiteral("%1/%2").arg(100 + pick(60)).arg(60 + pick(30)), QString::number(150 + pick(40)),
                             QString::number(45 + pick(45)), day.toString(Qt::ISODate) + QStringLiteral(" 08:00:00")});
                if (chance(8))
                    ins.row("YS_MZBLWS", "GHH000,GHID00,ZS0000,GMS000,JLRQ00",
                            {QString::number(gh), gh, QStringLiteral("复诊"), QStringLiteral("青霉素过敏"), ymd(day)});
            }
            rx.day = day;
            rx.registration = registrationOf.value(regKey);
            rx.registrationNo = QString::number(rx.registration);
            // A follower inherits the pharmacy from the previous issuing window (11 and up is
            // herbal). Others are herbal 15 times in 100.
            const bool herbal = sameGroup ? (lastWindow >= 11) : chance(15);
            rx.pharmacy = herbal ? 102 : 101;
            const Doc &doc = doctors[herbal ? 12 + pick(3) : pick(doctors.size())];
            rx.clinicDept = doc.dept;
            rx.clinicDeptName = QString::fromUtf8(clinicNames[doc.dept - 201]);
            rx.doctor = doc.id;
            rx.doctorName = doc.name;
            rx.diagnosis = herbal ? QString::fromUtf8(herbDiagnoses[pick(5)]) : QString::fromUtf8(diagnoses[pick(10)]);
            // Entry minutes spread evenly from 450 (07:30): with 100 prescriptions, number 50 gets
            // 450 + 285 = 735, which is 12:15.
            const int minute = 450 + (i * 570) / std::max(1, count);  // 07:30 .. 17:00 over the day
            rx.enterTime = QTime(minute / 60, minute % 60, pick(60)).toString(QStringLiteral("HH:mm:ss"));
            rx.chargeTime = QTime(minute / 60, minute % 60, 0).addSecs(120 + pick(600)).toString(QStringLiteral("HH:mm:ss"));
            // A follower shares the previous windows and queue number, forming one queue group.
            // Others take the next number of their issuing window.
            if (sameGroup) {
                rx.issuingWindow = lastWindow;
                rx.dispensingWindow = lastPy;
                rx.queueNo = lastQueue;
            } else {
                rx.issuingWindow = herbal ? 11 + pick(2) : 5 + pick(4);
                rx.dispensingWindow = herbal ? 9 + pick(2) : 1 + pick(4);
                rx.queueNo = ++queueNo[rx.issuingWindow];
            }
            lastPatient = pi;
            lastWindow = rx.issuingWindow;
            lastPy = rx.dispensingWindow;
            lastQueue = rx.queueNo;
            // state
            const int r = pick(100);
            if (!isToday)
                rx.state = r < 96 ? QStringLiteral("3") : QStringLiteral("2");
            else
                rx.state = r < 8 ? QStringLiteral("0") : r < 33 ? QStringLiteral("1") : r < 38 ? QStringLiteral("4")
                         : r < 58 ? QStringLiteral("2") : QStringLiteral("3");
            // State "4" prints at a random time from 08:00 to 17:59. One in ten of state "1" has
            // no print date. The rest print 10 minutes after entry, dispense 15 to 25 minutes
            // after it and issue 30 to 50 minutes after it.
            if (rx.state == QLatin1String("4"))
                rx.printTime = QTime(8 + pick(10), pick(60), 0).toString(QStringLiteral("HH:mm:ss"));
            else if (rx.state == QLatin1String("1") && chance(10))
                rx.printTime.clear();
            else
                rx.printTime = QTime(minute / 60, minute % 60, 0).addSecs(600).toString(QStringLiteral("HH:mm:ss"));
            rx.dispensedTime = QTime(minute / 60, minute % 60, 0).addSecs(900 + pick(600)).toString(QStringLiteral("HH:mm:ss"));
            rx.issuedTime = QTime(minute / 60, minute % 60, 0).addSecs(1800 + pick(1200)).toString(QStringLiteral("HH:mm:ss"));
            const QVector<int> &staff = herbal ? herbalStaff : westernStaff;
            rx.dispenser = staff[pick(staff.size())];
            rx.checker = staff[pick(staff.size())];
            rx.issuer = staff[pick(staff.size())];
            if (rx.state == QLatin1String("2") || rx.state == QLatin1String("3"))
                rx.callOrder = ++callOrder[rx.issuingWindow];
            if (rx.state == QLatin1String("2") && chance(2))
                rx.returned = QStringLiteral("1");
            if (rx.state == QLatin1String("3") && chance(10))
                rx.cardIssue = QStringLiteral("1");
            // Drawn in order: 2 in 100 format "0", then 10 in 100 of the rest format "3". Children
            // under 14 get "2", everyone else "1". The second draw happens only when the first
            // fails.
            rx.kind = chance(2) ? QStringLiteral("0") : chance(10) ? QStringLiteral("3") : pat.age < 14 ? QStringLiteral("2") : QStringLiteral("1");
            rx.feeClass = chance(45) ? QStringLiteral("3") : QStringLiteral("1");
            // lines
            if (herbal) {
                // Herbal categories split 60 "2", 15 "4", 5 "5" and 20 "6". Doses run from 3 to 14
                // and herbs from 4 to 6.
                const int c = pick(100);
                rx.category = c < 60 ? QStringLiteral("2") : c < 75 ? QStringLiteral("4") : c < 80 ? QStringLiteral("5") : QStringLiteral("6");
                rx.doses = 3 + pick(12);
                const int herbs = 4 + pick(3);
                const int start = pick(nDrugs - firstHerb);
                for (int k = 0; k < herbs; ++k)
                    rx.lines.append(herbLine(drugs[firstHerb + (start + k * 7) % (nDrugs - firstHerb)]));
                // About 70 in 100 category-6 prescriptions have every dose decocted with the fee
                // charged.
                if (rx.category == QLatin1String("6") && chance(70)) {
                    rx.decoctDoses = rx.doses;
                    rx.decoctFee = QStringLiteral("1");
                }
            } else {
                const bool patent = chance(12);
                rx.category = patent ? QStringLiteral("3") : QStringLiteral("1");
                const int n = 1 + pick(3);
                for (int k = 0; k < n; ++k) {
                    int idx;
                    // Patent prescriptions draw only patent medicines. Otherwise only the first
                    // line may draw a skin-test drug (5 in 100) or a high-alert one (4 in 100);
                    // other lines are plain.
                    if (patent)
                        idx = firstPatent + pick(firstHerb - firstPatent);
                    else if (k == 0 && chance(5))
                        idx = skinWestern[pick(skinWestern.size())];
                    else if (k == 0 && chance(4))
                        idx = highWestern[pick(highWestern.size())];
                    else
                        idx = plainWestern[pick(plainWestern.size())];
                    rx.lines.append(westernLine(drugs[idx], 3 + pick(12)));
                }
            }
            // refunds: a negative prescription for one issued the day before
            if (isToday && !issuedYesterday.isEmpty() && chance(1)) {
                rx.refund = true;
                rx.refundOf = issuedYesterday[pick(issuedYesterday.size())];
            }
            // about one prescription in fifty came from the shared pharmacy
            // (counted, not drawn, so the rest of the day stays as it was)
            const bool shared = ++sharedCount % 50 == 0;
            if (shared)
                rx.shared = QStringLiteral("3");
            insertRx(ins, rx, lineBase, false);
            if (shared)
                ins.row("YF_GXMZCF", "CFLSH0,BASEPSCRIPTID,DrHospitalCode",
                        {rx.serial, QStringLiteral("GX") + rx.serial, QStringLiteral("H3301001")});
            // Collected while seeding day offset 1, before today's loop reads the list.
            if (dayOffset == 1 && rx.state == QLatin1String("3") && !herbal)
                issuedYesterday.append(rx.serial);
            // A charged decoction gets a medical-technology row and a fee row. Today's fee row is
            // unsettled (0); earlier ones are settled under 7000000 + yj % 100000.
            if (rx.decoctFee == QLatin1String("1")) {
                const int yj = 4000000 + lineBase;
                ins.row("YJ_YW0000", "YJDJH0,BRID00,YZCFID,FJDJBZ,ZYGHID,MZZYBZ,XMMC00,SL0000,JE0000,KDRQ00",
                        {yj, rx.patient, rx.serial, QStringLiteral("7"), rx.registration, QStringLiteral("0"),
                         QStringLiteral("中药代煎费"), rx.decoctDoses, rx.decoctDoses * 5.0, ymd(day)});
                ins.row("SF_FYMX00", "FYID00,JZDH00,YJDJH0,BRID00,CFLSH0,XMMC00,SL0000,DJ0000,JE0000,SFRQ00,CZY000",
                        {yj, isToday ? 0 : 7000000 + yj % 100000, yj, rx.patient, rx.serial, QStringLiteral("中药代煎费"),
                         rx.decoctDoses, 5.0, rx.decoctDoses * 5.0, ymd(day), rx.dispenser});
                // Only dispensed or issued decoctions have a record, handed over at the dispensing
                // time. Today's record has not been printed (DYCS00 0); earlier ones have been
                // printed once.
                if (rx.state == QLatin1String("2") || rx.state == QLatin1String("3")) {
                    ins.row("YF_JYXXB0", "JYDH00,CFLSH0,MZZYBZ,BRXM00,LYRQ00,LYSJ00,ZYDJS0,ZYSFJJ,YYRQ00,YPYFMC,YPYFSM,BZJHM0,DYCS00,BQMC00",
                            {yj, rx.serial, QStringLiteral("0"), rx.patientName, ymd(day), rx.dispensedTime, rx.decoctDoses,
                             QStringLiteral("否"), ymd(day), QStringLiteral("煎服"), QStringLiteral("每日两次，饭后温服"),
                             QStringLiteral("BZJ%1").arg(1 + pick(16), 3, 10, QLatin1Char('0')), isToday ? 0 : 1,
                             rx.clinicDeptName});
                    decoctionProgress(ins, yj, QDateTime(day, QTime::fromString(rx.dispensedTime, QStringLiteral("HH:mm:ss"))),
                                      seedClock);
                    if (rx.state == QLatin1String("3") && isToday && yj % 9 == 0)
                        refundedHerbal.append({rx.serial, rx.patient, rx.patientName, day});
                }
                // a few decoction fees refunded after their charge
                if (yj % 11 == 0)
                    ins.exec(QStringLiteral("update YF_MZCF00 set DJSFZT = '2' where CFLSH0 = '%1'").arg(rx.serial));
            }
        }
    }
    // two refunded herbal prescriptions: a negative prescription naming each
    for (int i = 0; i < std::min<int>(2, refundedHerbal.size()); ++i) {
        const RefundedHerbal &r = refundedHerbal[i];
        ins.row("YF_MZCF00", "CFLSH0,BRID00,BRXM00,YFBMBH,JZRQ00,JZSJ00,CFZT00,YPDLBH,CFZJE0,BCCFH0",
                {demoSerial(r.day, 980001 + i), r.patient, r.name, 102,
                 ymd(r.day), QStringLiteral("16:00:00"), QStringLiteral("2"), QStringLiteral("2"), -30.0, r.serial});
    }
    // the first waiting group of dispensing window 1 belongs to a patient
    // with a charged herbal prescription not issued yet: dispensing it gives
    // the unissued-prescription notice
    ins.exec(QStringLiteral("insert into YF_MZCF00(CFLSH0,BRID00,BRXM00,YFBMBH,JZRQ00,JZSJ00,CFZT00,YPDLBH,CFZJE0) "
                            "select '%2', BRID00, BRXM00, 102, '%1', '08:05:00', '1', '2', 45.5 from YF_CFDL00 "
                            "where PYCKBH = 1 and ZT0000 = '1' and PHRQ00 = '%1' order by FYDLXH, DLXH00 limit 1")
                 .arg(ymd(today), demoSerial(today, 980009)));
    // inpatient decoction records of each day, on every packing machine
    for (int d = 0; d <= options.daysOfHistory; ++d) {
        const QDate day = today.addDays(-d);
        static const char *const wards[] = {"中医科病区", "内科一病区", "外科二病区"};
        static const char *const names[] = {"住院甲", "住院乙", "住院丙", "住院丁", "住院戊", "住院己"};
        for (int k = 0; k < 6; ++k) {
            const int record = 5000000 + d * 100 + k;
            const QTime handover(8 + k, 20, 0);
            ins.row("YF_JYXXB0", "JYDH00,CFLSH0,MZZYBZ,BRXM00,BQMC00,CH0000,LYRQ00,LYSJ00,ZYDJS0,ZYSFJJ,YYRQ00,YPYFMC,YPYFSM,BZJHM0,DYCS00",
                    {record, QStringLiteral("ZY%1").arg(record), QStringLiteral("1"), QString::fromUtf8(names[k]),
                     QString::fromUtf8(wards[k % 3]), QStringLiteral("%1床").arg(10 + k), ymd(day),
                     handover.toString(QStringLiteral("HH:mm:ss")), 5 + k, k == 2 ? QStringLiteral("是") : QStringLiteral("否"),
                     ymd(day), QStringLiteral("煎服"), QStringLiteral("每日一剂，分两次温服"),
                     QStringLiteral("BZJ%1").arg(1 + (d * 6 + k * 5) % 16, 3, 10, QLatin1Char('0')), d == 0 ? 0 : 1});
            decoctionProgress(ins, record, QDateTime(day, handover), seedClock);
        }
    }

    // a handful of paid prescriptions today that have no queue entry yet (network prescriptions)
    for (int i = 0; i < 5; ++i) {
        Rx rx;
        rx.serial = demoSerial(today, 900001 + i);
        const Pat &pat = patients[pick(nPatients)];
        rx.patient = pat.p.id;
        rx.patientName = pat.p.name;
        rx.sex = pat.p.sex;
        rx.age = pat.age;
        rx.birth = pat.birth;
        rx.registration = ++nextRegistration;
        rx.registrationNo = QString::number(rx.registration);
        ins.row("SF_BRXXB0", "GHID00,GHH000,BRID00,SJLY00,LBBH00,GHRQ00,GHKS00,YSGZH0",
                {rx.registration, rx.registrationNo, rx.patient, QStringLiteral("2"), 1, ymd(today), 201, 2001});
        rx.pharmacy = 101;
        rx.clinicDept = 201;
        rx.clinicDeptName = QStringLiteral("内科");
        rx.doctor = doctors[0].id;
        rx.doctorName = doctors[0].name;
        rx.diagnosis = QStringLiteral("高血压病");
        rx.day = today;
        rx.enterTime = QStringLiteral("08:00:00");
        rx.chargeTime = QStringLiteral("08:05:00");
        rx.queued = false;
        rx.lines.append(westernLine(drugs[plainWestern[pick(plainWestern.size())]], 7));
        insertRx(ins, rx, lineBase, false);
    }
    // Runs after all other rows because its query reads today's queue and charge rows.
    seedDemoCards(ins, ymd(today));
    // Commits the single transaction opened by begin() and passes any error back.
    return ins.finish(error);
}

bool seedDemo(sqlite3 *db, const SeedOptions &options, QString *error)
{
    Inserter ins(db);
    return seedDemoWith(ins, options, error);
}

// The same demo on the other engine; only the Inserter's connection differs.
bool seedDemo(pg_conn *conn, const SeedOptions &options, QString *error)
{
    Inserter ins(conn);
    return seedDemoWith(ins, options, error);
}

}  // namespace hisdb
