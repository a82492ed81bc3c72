// The electronic health card read through the real HisKpwReadCard.so: when
// a read goes electronic (by its type, by the pharmacist's answer, as the
// physical read's fallback), the visit type dialog in both forms, the request
// the library receives, and every way the library can fail.
#include "CardsFixture.h"

#include "cards/ufrmCommonSMJZXZ.h"
#include "interfaces/TagMessage.h"
#include "workstation/UnitPY_MZPYXT.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

using namespace cardtest;
using mzpy::CardHolder;
using mzpy::CardReadOptions;
using mzpy::TfrmCommonSMJZLXXZ;

namespace {

// Reader settings shared by every e-card test. When the reader file holds no card, the physical
// read fails with the prompt "读卡发生错误:MW-CPU:SLE4442:24", which repeats the ICKJ and BRKL values
// given here.
const QList<Setting> kReader = {{"ICK", "COM", "1"}, {"ICK", "ICKJ", "MW-CPU"}, {"ICK", "BRKL", "SLE4442"}, {"ICK", "CWXSFS", "0"}};

// Builds the read options from ASCII literals through Latin-1. jhgnid defaults to empty, and the
// request test shows a given value arriving in the JHGNID tag.
CardReadOptions options(const char *type, const char *noElectronic, const char *jhgnid = "")
{
    CardReadOptions o;
    o.readType = QString::fromLatin1(type);
    o.noElectronic = QString::fromLatin1(noElectronic);
    o.jhgnid = QString::fromLatin1(jhgnid);
    return o;
}

}  // namespace

// Fixture for reads that may reach HisKpwReadCard.so. Every helper reads or writes the environment
// of the fixture it inherits.
class ECardTest : public CardsTest {
protected:
    // The module opened with both card libraries in the host folder and the
    // e-card switches as given (code=value).
    void startWith(const QList<std::pair<const char *, const char *>> &switches)
    {
        // The library is linked into the host folder under its own name. Removing that link later
        // gives the "cannot load" failure.
        link(QStringLiteral("HisKpwReadCard.so"), QStringLiteral("HisKpwReadCard.so"));
        // Each switch updates the row whose BH0000 is its code. A code with no row changes
        // nothing. The switches are written before start().
        for (const auto &s : switches)
            env->exec(QStringLiteral("update BM_TYZD00 set MC0000='%1' where ZDMC00='电子虚拟健康卡' and BH0000='%2'")
                          .arg(QString::fromUtf8(s.second), QString::fromLatin1(s.first)));
        start(kReader);
    }
    // What the phone shows.
    void phone(const QByteArray &ini) { env->writeFile(QStringLiteral("standins/HisKpwReadCard.ini"), ini); }
    // Reads with "1" as the first argument and returns the read's success flag. The holder is
    // filled only as far as the read got.
    bool readWith(const CardReadOptions &o, CardHolder *holder) { return card().ReadPatientCard(QStringLiteral("1"), o, holder); }
    // Every call the library recorded, oldest first. Tests compare the count before and after a
    // read to prove that a path never reached the library.
    QList<QJsonObject> libraryCalls() const { return records(QStringLiteral("HisKpwReadCard"), QStringLiteral("call")); }
    QString lastRequest() const
    {
        // An empty string when no call was made, so the tag checks can run on a read that never
        // got to the library without failing on an empty list.
        const QList<QJsonObject> calls = libraryCalls();
        return calls.isEmpty() ? QString() : calls.last().value(QStringLiteral("args")).toObject().value(QStringLiteral("request")).toString();
    }
};

// The cases trace the rules. Type "2" goes electronic even with Open_MZ=N. Type "1" with
// noElectronic "1" never falls back. Type "0" falls back only with Open_MZ=Y. EWMCTTCMS 2 asks
// before a QR fallback. With DZJKKSYFS 1 the pharmacist is asked only when the request's SYSID R
// appears in DKTCHYJXZSYXT: "4,R,9" asks, "4" does not.
TEST_F(ECardTest, EachReadGoesElectronicOnlyWhenItsTypeAndSwitchesSaySo)
{
    const struct {
        const char *name;
        QList<std::pair<const char *, const char *>> switches;
        const char *type, *noElectronic;
        // An empty file means the reader holds no card, so the physical read fails.
        QByteArray reader;      // ICK_DLL.ini
        QList<int> answers;     // to the questions asked, in order
        const char *patient;    // "" = the read fails
        int electronicCalls;
        const char *prompt;     // the prompt shown (contained), "" = none
    } cases[] = {
        {"电子健康卡 reads the e-card with the switch off", {{"Open_MZ", "N"}}, "2", "1", "", {}, "100003", 1, ""},
        {"读卡 never falls back", {{"Open_MZ", "Y"}}, "1", "1", "", {}, "", 0, "读卡发生错误:MW-CPU:SLE4442:24"},
        {"a failed physical read falls back", {{"Open_MZ", "Y"}}, "0", "", "", {}, "100003", 1, ""},
        {"no fallback with the switch off", {{"Open_MZ", "N"}}, "0", "", "", {}, "", 0, "读卡发生错误:MW-CPU:SLE4442:24"},
        {"a physical card read needs no e-card", {{"Open_MZ", "Y"}}, "0", "",
         "card_type=SLE4442\ncard_data1=C100001\ncard_data2=N100001\n", {}, "100001", 0, ""},
        {"QR fallback declined", {{"Open_MZ", "Y"}, {"EWMCTTCMS", "2"}}, "1", "", "", {mzpy::mrNo}, "", 0,
         "读卡发生错误:MW-CPU:SLE4442:24\n\r是否使用二维码读卡？"},
        {"QR fallback accepted", {{"Open_MZ", "Y"}, {"EWMCTTCMS", "2"}}, "1", "", "", {mzpy::mrYes}, "100003", 1,
         "是否使用二维码读卡？"},
        {"use mode 1 in a listed system: the pharmacist says electronic",
         {{"Open_MZ", "Y"}, {"DZJKKSYFS", "1"}, {"DKTCHYJXZSYXT", "4,R,9"}}, "1", "",
         "card_type=SLE4442\ncard_data1=C100001\ncard_data2=N100001\n", {mzpy::mrNo}, "100003", 1, "读取的是实体卡吗？"},
        {"use mode 1 in a listed system: physical, no fallback",
         {{"Open_MZ", "Y"}, {"DZJKKSYFS", "1"}, {"DKTCHYJXZSYXT", "R"}}, "1", "", "", {mzpy::mrYes}, "", 0,
         "读卡发生错误:MW-CPU:SLE4442:24"},
        {"use mode 1 in another system: not asked, falls back", {{"Open_MZ", "Y"}, {"DZJKKSYFS", "1"}, {"DKTCHYJXZSYXT", "4"}},
         "1", "", "", {}, "100003", 1, ""},
    };
    // The first case uses the fixture's own SetUp. Each later case tears down and sets up again,
    // so one case's library calls, switches and answers cannot reach the next.
    bool first = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!first) {
            TearDown();  // a fresh hospital and module life for each case
            SetUp();
        }
        first = false;
        // The phone's content is written before the module starts. Every case that succeeds
        // electronically therefore gets card C100003, which is patient 100003.
        phone("order=EC2024000001\ncard=C100003\n");
        startWith(c.switches);
        reader(c.reader);
        // Prompts are cleared before the answers are queued. The answers are consumed in the order
        // the questions come.
        prompts->clear();
        for (int a : c.answers)
            prompts->queueAnswer(a);
        CardHolder holder;
        // Success is expected exactly when the case names a patient.
        EXPECT_EQ(readWith(options(c.type, c.noElectronic), &holder), *c.patient != '\0');
        EXPECT_EQ(holder.patientId, QString::fromLatin1(c.patient));
        EXPECT_EQ(libraryCalls().size(), c.electronicCalls);
        if (*c.prompt) {
            // Matched as a substring of all shown prompts joined with '|'. This lets the QR
            // question, which is glued to the error text by "\n\r", be found with either part
            // alone.
            EXPECT_TRUE(shown().join(QLatin1Char('|')).contains(QString::fromUtf8(c.prompt))) << shown().join("|").toStdString();
        } else {
            EXPECT_TRUE(shown().isEmpty()) << shown().join("|").toStdString();
        }
        // Only successful electronic reads keep the order row. Its BRID00, the case number
        // BL100003 and the holder's kmh M100003 all follow from card C100003.
        if (c.electronicCalls && *c.patient) {
            // the card's order row is kept for this read
            EXPECT_TRUE(card().eCard.read);
            EXPECT_EQ(card().eCard.orderRow.value(QStringLiteral("BRID00")).toString(), QStringLiteral("100003"));
            EXPECT_EQ(card().eCard.caseNo, QStringLiteral("BL100003"));
            EXPECT_EQ(holder.kmh, QStringLiteral("M100003"));
        }
    }
}

TEST_F(ECardTest, LibraryGetsTheSessionAndTheRequestTags)
{
    // No switches are set. Type "2" reads electronically anyway, so exactly one library call is
    // made.
    startWith({});
    phone("order=EC2024000001\ncard=C100003\n");
    CardHolder holder;
    ASSERT_TRUE(readWith(options("2", "1", "GN-0042"), &holder));
    const QList<QJsonObject> calls = libraryCalls();
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject a = calls.first().value(QStringLiteral("args")).toObject();
    // These arguments do not depend on the card. The operator, the operator's name and the
    // department come from the session the fixture starts.
    EXPECT_EQ(a.value(QStringLiteral("version")).toString(), QStringLiteral("9.0"));
    EXPECT_EQ(a.value(QStringLiteral("amount")).toDouble(), 10000.0);
    EXPECT_EQ(a.value(QStringLiteral("flag")).toString(), QStringLiteral("N"));
    EXPECT_EQ(a.value(QStringLiteral("flag2")).toString(), QStringLiteral("0"));
    EXPECT_EQ(a.value(QStringLiteral("lastFlag")).toString(), QStringLiteral("Y"));
    EXPECT_EQ(a.value(QStringLiteral("operator")).toDouble(), 1001.0);
    EXPECT_EQ(a.value(QStringLiteral("operatorName")).toString(), QStringLiteral("张明"));
    EXPECT_EQ(a.value(QStringLiteral("department")).toDouble(), 101.0);
    EXPECT_EQ(a.value(QStringLiteral("zero")).toDouble(), 0.0);
    EXPECT_EQ(a.value(QStringLiteral("empty1")).toString() + a.value(QStringLiteral("empty2")).toString(), QString());
    EXPECT_TRUE(a.value(QStringLiteral("connection")).toBool());
    EXPECT_EQ(a.value(QStringLiteral("capacities")).toString(), QStringLiteral("255,255,255,255"));
    // the request: upper-case keys, in order, no visit type chosen
    EXPECT_EQ(a.value(QStringLiteral("request")).toString(),
              QStringLiteral("<BKE284></BKE284><ECCODEFACTORY></ECCODEFACTORY><JHGNID>GN-0042</JHGNID><SYSID>R</SYSID>"));
}

// With Face_Open 1 the dialog has two fixed radio buttons. With MultiChannel_Mode 2 it lists the
// visit types from BM_YBSXZD instead.
TEST_F(ECardTest, VisitTypeDialogInBothForms)
{
    // two fixed choices: face recognition is "03" without a name
    startWith({{"Face_Open", "1"}});
    phone("order=EC2024000001\ncard=C100003\n");
    CardHolder holder;
    QStringList captions;
    // whenShown runs the handler when the dialog opens during the next read, so the clicks happen
    // inside readWith.
    wstest::whenShown<TfrmCommonSMJZLXXZ>([&](TfrmCommonSMJZLXXZ *d) {
        captions << d->windowTitle() << d->rbDZPZ->text() << d->rbSLJZ->text();
        EXPECT_TRUE(d->rbDZPZ->isChecked());
        d->rbSLJZ->click();
        d->btnOK->click();
    });
    ASSERT_TRUE(readWith(options("2", "1"), &holder));
    EXPECT_EQ(captions, (QStringList{QStringLiteral("扫码就诊类型选择"), QStringLiteral("医保电子凭证或电子健康卡"),
                                     QStringLiteral("刷脸就诊（人脸识别）")}));
    // Choosing face recognition sends BKE284 "03" and an empty ECCODEFACTORY.
    EXPECT_EQ(mzpy::ReadTag(lastRequest(), QStringLiteral("BKE284")), QStringLiteral("03"));
    EXPECT_EQ(mzpy::ReadTag(lastRequest(), QStringLiteral("ECCODEFACTORY")), QString());
    // back to the voucher: no code
    wstest::whenShown<TfrmCommonSMJZLXXZ>([](TfrmCommonSMJZLXXZ *d) {
        d->rbSLJZ->click();
        d->rbDZPZ->click();
        d->btnOK->click();
    });
    ASSERT_TRUE(readWith(options("2", "1"), &holder));
    EXPECT_EQ(mzpy::ReadTag(lastRequest(), QStringLiteral("BKE284")), QString());
    // cancelled: no read
    wstest::whenShown<TfrmCommonSMJZLXXZ>([](TfrmCommonSMJZLXXZ *d) { d->btnCancel->click(); });
    EXPECT_FALSE(readWith(options("2", "1"), &holder));
    EXPECT_EQ(libraryCalls().size(), 2);

    // MultiChannel_Mode "2": the visit types of BM_YBSXZD in their order
    env->exec(QStringLiteral("update BM_TYZD00 set MC0000='2' where ZDMC00='电子虚拟健康卡' and BH0000='MultiChannel_Mode'"));
    QStringList listed;
    wstest::whenShown<TfrmCommonSMJZLXXZ>([&](TfrmCommonSMJZLXXZ *d) {
        // A trailing "*" marks the checked button, to show which item starts selected.
        for (QAbstractButton *b : d->grpSMJZLX->buttons())
            listed << b->text() + (b->isChecked() ? QStringLiteral("*") : QString());
        // Button id 1 is the second item, "门诊慢特病". It sends BKE284 "14" and puts its caption in
        // ECCODEFACTORY.
        d->grpSMJZLX->button(1)->click();
        d->btnOK->click();
    });
    ASSERT_TRUE(readWith(options("2", "1"), &holder));
    EXPECT_EQ(listed, (QStringList{QStringLiteral("普通门诊*"), QStringLiteral("门诊慢特病")}));
    EXPECT_EQ(mzpy::ReadTag(lastRequest(), QStringLiteral("BKE284")), QStringLiteral("14"));
    EXPECT_EQ(mzpy::ReadTag(lastRequest(), QStringLiteral("ECCODEFACTORY")), QStringLiteral("门诊慢特病"));
    // the first item, as it stands selected, is the answer
    wstest::whenShown<TfrmCommonSMJZLXXZ>([](TfrmCommonSMJZLXXZ *d) { d->btnOK->click(); });
    ASSERT_TRUE(readWith(options("2", "1"), &holder));
    EXPECT_EQ(mzpy::ReadTag(lastRequest(), QStringLiteral("BKE284")), QStringLiteral("11"));
}

TEST_F(ECardTest, EveryFailureOfTheLibraryOrTheCardLeavesNoPatient)
{
    const struct {
        const char *name;
        QByteArray phone;
        const char *prompt;  // "" = the read fails silently
    } cases[] = {
        {"nothing read", "result=0\ncard=C100003\n", ""},
        {"another answer", "result=7\ncard=C100003\n", ""},
        {"refused", "mode=refuse\n", ""},
        {"the library raises", "mode=error\n", "读取电子虚拟健康卡失败：电子健康卡服务连接失败"},
        {"unknown card", "card=C999999\n", "未读到病人信息, 请确认病人是否已在院内建档或医保卡号已变更！"},
        {"a card not in use", "card=S100007\n", "未读到病人信息, 请确认病人是否已在院内建档或医保卡号已变更！"},
        {"a quote in the card", "card=C1'00003\n", "未读到病人信息, 请确认病人是否已在院内建档或医保卡号已变更！"},
        {"garbage in every buffer", "mode=garbage\nseed=3\n", "未读到病人信息, 请确认病人是否已在院内建档或医保卡号已变更！"},
        {"no order id: still read", "card=C100003\n", "-"},
    };
    // The module is started once for all cases; only the phone's content changes between them.
    startWith({});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        phone(c.phone);
        prompts->clear();
        CardHolder holder;
        const bool ok = readWith(options("2", "1"), &holder);
        // Only the "-" case succeeds. Without an order id the patient is still found, but no order
        // row is kept.
        EXPECT_EQ(ok, QByteArray(c.prompt) == "-");
        if (QByteArray(c.prompt) == "-") {
            EXPECT_EQ(holder.patientId, QStringLiteral("100003"));
            EXPECT_TRUE(card().eCard.orderRow.isEmpty());
            continue;
        }
        EXPECT_TRUE(holder.patientId.isEmpty());
        // A failed read leaves no card number in the module.
        EXPECT_TRUE(card().ICKH00.isEmpty());
        // The whole list of shown prompts is compared. The silent cases must show nothing at all,
        // and the others exactly one prompt.
        EXPECT_EQ(shown(), *c.prompt ? QStringList{QString::fromUtf8(c.prompt)} : QStringList());
    }
    // no library in the host folder
    QFile::remove(env->hostDir() + QStringLiteral("HisKpwReadCard.so"));
    prompts->clear();
    CardHolder holder;
    EXPECT_FALSE(readWith(options("2", "1"), &holder));
    EXPECT_EQ(shown(), QStringList{QStringLiteral("读取电子虚拟健康卡失败：不能加载HisKpwReadCard.dll请拷贝该文件到应用程序目录下！")});
    // The failed load leaves no database transaction open.
    EXPECT_FALSE(mzpy::Db().inTransaction());
}

TEST_F(ECardTest, WorkstationButtonMakesTheCardsPatientTheCardPatient)
{
    // The one-card library is linked too. If a balance were asked for, the call would appear in
    // its records, and none does.
    link(QStringLiteral("HisKpwYkt.so"), QStringLiteral("HisKpwYkt.so"));
    startWith({});
    mzpy::TfrmPY_MZPYXT *f = nullptr;
    // Keeps the first live form that is a TfrmPY_MZPYXT and skips the rest.
    for (mzpy::TBaseDLLForm *w : mzpy::LiveForms())
        f = f ? f : qobject_cast<mzpy::TfrmPY_MZPYXT *>(w);
    ASSERT_TRUE(f);
    // The account is given a flag and a balance of 80. A zero cardBalance therefore shows that no
    // balance was read, not that the balance was empty.
    env->exec(QStringLiteral("update SF_BRZHXX set YBSBK0='1', ZHYE00=80 where BRID00=100003"));
    phone("order=EC2024000001\ncard=C100003\n");
    f->btnDZJKK->click();
    EXPECT_EQ(f->cardPatient, 100003);
    EXPECT_EQ(f->cardBalance, 0.0);  // an e-card read asks no balance
    EXPECT_TRUE(records(QStringLiteral("HisKpwYkt"), QStringLiteral("call")).isEmpty());
    EXPECT_EQ(f->cardReadType, QStringLiteral("1"));
    // "读卡" after it reads the physical card only
    reader("");
    f->btnDK->click();
    EXPECT_EQ(f->cardPatient, 0);
    EXPECT_EQ(libraryCalls().size(), 1);
    EXPECT_TRUE(shown().contains(QStringLiteral("读卡发生错误:MW-CPU:SLE4442:24")));
}
