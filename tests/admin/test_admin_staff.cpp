// The dispensing staff page (list filters, window assignment, the valid and
// check flags, the CA check through its seam) and the specialist windows.
#include "AdminFixture.h"

#include "admin/CaSeam.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

using namespace admintest;
using namespace wstest;
using mzpy::TfrmPY_CKRYWH;

using AdminStaff = AdminTest;

namespace {
// A CA manager as the seam sees it: who is logged in, who scans next.
class FakeCa : public mzpy::CaManagerSeam {
public:
    QMap<QString, mzpy::CaUser> loggedIn;  // by OPENID
    bool scanOk = true;
    mzpy::CaUser scans;                    // who the next scan logs in
    bool grantOk = true;
    QStringList calls;
    bool FindLoggedIn(const QString &openId, mzpy::CaUser *user) override
    {
        calls << "find:" + openId;
        if (!loggedIn.contains(openId))
            return false;
        *user = loggedIn.value(openId);
        return true;
    }
    bool ShowQrLoginDialog(mzpy::CaUser *user) override
    {
        calls << "scan";
        *user = scans;
        return scanOk;
    }
    bool GetGrantResult(const mzpy::CaUser &user) override
    {
        calls << "grant:" + user.employeeId;
        return grantOk;
    }
    bool RequestSignAuthority(const mzpy::CaUser &user) override
    {
        calls << "sign:" + user.employeeId;
        return true;
    }
};
}  // namespace

TEST_F(AdminStaff, ListFilters)
{
    struct Case {
        const char *name;
        const char *keyword;
        int status;         // 0 全部, 1 无效, 2 有效
        bool workload;
        bool allDepartments;
        QStringList ids;    // in list order
    } cases[] = {
        // "order by ryzt00 desc": Oracle puts NULLs first when descending, so
        // the employee without a window (no flag) leads
        {"all: no window first, then valid, invalid", "", 0, false, false, {"1002", "1001", "1003"}},
        {"keyword on pinyin", "ZM", 0, false, false, {"1001"}},
        {"keyword on a name", "王", 0, false, false, {"1003"}},
        {"keyword with a quote and a percent", "'%", 0, false, false, {}},
        {"invalid only", "", 1, false, false, {"1003"}},
        {"valid only", "", 2, false, false, {"1001"}},
        {"by workload", "", 0, true, false, {"1002", "1001", "1003"}},
        {"all pharmacy departments", "", 2, false, true, {"1001", "1011", "1012"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // 1002 off window 1 and without a window; 1003 made invalid
        env->exec(QStringLiteral("delete from YF_PYCKRY where YGBH00=1002"));
        env->exec(QStringLiteral("update YF_PYCKRY set RYZT00='0' where YGBH00=1003"));
        if (c.allDepartments)  // (the host record keeps its parameters: this case comes last)
            host.sysParam(QStringLiteral("MZPY_CKRYWHSFWHQX"), QStringLiteral("1"));
        TfrmPY_CKRYWH *f = openStaffForm();
        ASSERT_TRUE(f);
        f->edtGJZ->setText(QString::fromUtf8(c.keyword));
        f->cmbRYZT->setCurrentIndex(c.status);
        {
            const QSignalBlocker b(f->chkGZL);
            f->chkGZL->setChecked(c.workload);
        }
        f->LoadStaff();
        EXPECT_EQ(column(f->mdlRY, "YGBH00"), c.ids);
    }
}

TEST_F(AdminStaff, AssignmentLeavesOneRowAndBackspaceTakesTheEmployeeOff)
{
    env->exec(QStringLiteral("insert into YF_PYCKRY (PYCKBH, YGBH00) values (2, 1002)"));  // on two windows
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    f->pgcCKRYWH->setCurrentWidget(f->tsPYRY);
    const int row = rowWhere(f->mdlRY, "YGBH00", QStringLiteral("1002"));
    ASSERT_GE(row, 0);
    f->grdRY->setCurrentIndex(f->mdlRY->index(row, f->mdlRY->columnOf(QStringLiteral("CKMC00"))));
    // typing a letter in "名称" opens the window lookup
    QTest::keyClick(f->grdRY, Qt::Key_0);
    ASSERT_TRUE(f->lstCKLookup->isVisibleTo(f));
    EXPECT_EQ(f->edtCKLookup->text(), QStringLiteral("0"));
    QStringList offered;
    for (int i = 0; i < f->lstCKLookup->count(); ++i)
        offered << f->lstCKLookup->item(i)->text();
    EXPECT_EQ(offered, (QStringList{"01", "02"}));  // the department's dispensing windows
    f->lstCKLookup->setCurrentRow(1);
    QTest::keyClick(f->edtCKLookup, Qt::Key_Return);
    EXPECT_EQ(scalar("select group_concat(PYCKBH||':'||RYZT00) from YF_PYCKRY where YGBH00=1002"), "2:1");
    EXPECT_EQ(f->mdlRY->text(row, QStringLiteral("CKMC00")), QStringLiteral("02"));
    // Backspace takes 1002 off window 2
    f->grdRY->setFocus();
    f->grdRY->setCurrentIndex(f->mdlRY->index(row, f->mdlRY->columnOf(QStringLiteral("CKMC00"))));
    QTest::keyClick(f->grdRY, Qt::Key_Backspace);
    EXPECT_EQ(scalar("select count(*) from YF_PYCKRY where YGBH00=1002"), "0");
    EXPECT_EQ(f->mdlRY->text(row, QStringLiteral("PYCKBH")), QString());
    EXPECT_EQ(f->mdlRY->text(row, QStringLiteral("RYZT00")), QStringLiteral("0"));
    // again, on an employee without a window: nothing is written, nothing said
    QTest::keyClick(f->grdRY, Qt::Key_Backspace);
    EXPECT_TRUE(prompts->entries.isEmpty()) << lastPrompt().toStdString();
    // an assignment removed on another computer before the Backspace
    const int r1 = rowWhere(f->mdlRY, "YGBH00", QStringLiteral("1001"));
    env->exec(QStringLiteral("delete from YF_PYCKRY where YGBH00=1001"));
    f->RemoveWindow(r1);
    EXPECT_EQ(count(QStringLiteral("数据已被其他电脑修改或删除，请刷新后重新操作！")), 1);
}

TEST_F(AdminStaff, TwoComputersAssigningOneEmployeeLeaveOneRow)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    const int row = rowWhere(f->mdlRY, "YGBH00", QStringLiteral("1002"));
    // the other computer moved 1002 to window 2 after this list was read
    env->exec(QStringLiteral("delete from YF_PYCKRY where YGBH00=1002"));
    env->exec(QStringLiteral("insert into YF_PYCKRY (PYCKBH, YGBH00) values (2, 1002)"));
    f->AssignWindow(row, QStringLiteral("1"), QStringLiteral("01"));
    EXPECT_EQ(scalar("select group_concat(PYCKBH) from YF_PYCKRY where YGBH00=1002"), "1");
    f->AssignWindow(row, QStringLiteral("1"), QStringLiteral("01"));
    EXPECT_EQ(scalar("select count(*) from YF_PYCKRY where YGBH00=1002"), "1");
}

TEST_F(AdminStaff, FlagsAreWrittenAtOnceAndValidNeedsAWindow)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    const int row = rowWhere(f->mdlRY, "YGBH00", QStringLiteral("1002"));
    EXPECT_TRUE(tick(f->mdlRY, row, "HDZT00", true));
    EXPECT_TRUE(tick(f->mdlRY, row, "RYZT00", false));
    EXPECT_EQ(scalar("select HDZT00||RYZT00 from YF_PYCKRY where YGBH00=1002"), "10");
    env->exec(QStringLiteral("delete from YF_PYCKRY where YGBH00=1002"));
    f->LoadStaff();
    const int again = rowWhere(f->mdlRY, "YGBH00", QStringLiteral("1002"));
    EXPECT_FALSE(tick(f->mdlRY, again, "RYZT00", true));  // no window: read-only
    EXPECT_EQ(scalar("select count(*) from YF_PYCKRY where YGBH00=1002"), "0");
}

TEST_F(AdminStaff, CaCheckBeforeMakingAnEmployeeValid)
{
    struct Case {
        const char *name;
        const char *qypyyms;      // CA_QYPYYMS
        const char *employee;     // the row made valid
        bool manager;             // a CA manager is installed
        bool loggedIn;            // the employee's account is logged in this session
        const char *scannedBy;    // who the scan logs in ("" scan fails)
        int state;                // the CA user's state
        const char *prompt;       // prompt shown, or null
        bool valid;               // valid afterwards
        const char *calls;
    } cases[] = {
        {"CA not in force", "0", "1001", false, false, "", 2, nullptr, true, ""},
        {"employee not bound", "1", "1002", true, false, "", 2,
         "请先在\"数字证书绑定(软网关)\"进行账户绑定后,再进行扫码登录！", false, ""},
        {"no CA manager", "1", "1001", false, false, "", 2, "CA服务不可用，不能设为有效！", false, ""},
        {"logged in already", "1", "1001", true, true, "", 2, nullptr, true, "find:openid-1001,sign:1001"},
        {"scan by the employee", "1", "1001", true, false, "1001", 2, nullptr, true,
         "find:openid-1001,scan,grant:1001,sign:1001"},
        {"scan by someone else", "1", "1001", true, false, "1003", 2, "不是所选中的配药员:张明", false,
         "find:openid-1001,scan"},
        {"scan abandoned", "1", "1001", true, false, "", 2, nullptr, false, "find:openid-1001,scan"},
        {"logged in but not signed on", "1", "1001", true, true, "", 1, nullptr, false, "find:openid-1001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='1' where ZDMC00='CA认证接口配置' and BH0000='CA_QY'"));
        env->exec(QStringLiteral("update BM_TYZD00 set MC0000='%1' where ZDMC00='CA认证接口配置' and BH0000='CA_QYPYYMS'")
                      .arg(QLatin1String(c.qypyyms)));
        env->exec(QStringLiteral("update YF_PYCKRY set RYZT00='0' where YGBH00=") + QLatin1String(c.employee));
        // the hospital binds every pharmacist; this case needs one without
        if (QLatin1String(c.name) == QLatin1String("employee not bound"))
            env->exec(QStringLiteral("delete from BM_SZZSXX where YGBH00=1002"));
        auto ca = std::make_shared<FakeCa>();
        if (c.loggedIn)
            ca->loggedIn.insert(QStringLiteral("openid-1001"),
                                {QStringLiteral("openid-1001"), QStringLiteral("1001"), QStringLiteral("张明"), c.state});
        ca->scanOk = *c.scannedBy != 0;
        ca->scans = {QStringLiteral("openid-x"), QString::fromLatin1(c.scannedBy),
                     QString::fromLatin1(c.scannedBy) == QLatin1String("1003") ? QStringLiteral("王芳")
                                                                              : QStringLiteral("张明"),
                     c.state};
        mzpy::setCaManager(c.manager ? ca : nullptr);
        TfrmPY_CKRYWH *f = openStaffForm();
        ASSERT_TRUE(f);
        const int row = rowWhere(f->mdlRY, "YGBH00", QString::fromLatin1(c.employee));
        ASSERT_GE(row, 0);
        EXPECT_EQ(tick(f->mdlRY, row, "RYZT00", true), c.valid);
        mzpy::setCaManager(nullptr);
        EXPECT_EQ(scalar("select RYZT00 from YF_PYCKRY where YGBH00=" + QString::fromLatin1(c.employee)),
                  c.valid ? "1" : "0");
        if (c.prompt)
            EXPECT_TRUE(lastPrompt().contains(QString::fromUtf8(c.prompt))) << lastPrompt().toStdString();
        else
            EXPECT_TRUE(prompts->entries.isEmpty()) << lastPrompt().toStdString();
        EXPECT_EQ(ca->calls.join(QLatin1Char(',')), QString::fromLatin1(c.calls));
    }
}

TEST_F(AdminStaff, SpecialistWindowsLinkWithTheCursorOnTheNeighbour)
{
    TfrmPY_CKRYWH *f = openStaffForm();
    ASSERT_TRUE(f);
    f->pgcCKRYWH->setCurrentWidget(f->tsZKCK);
    f->edtKSGJZ->setText(QStringLiteral("ek"));  // 儿科, 203
    f->LoadDepartments();
    ASSERT_EQ(column(f->mdlKDKS, "BMBH00"), (QStringList{"203"}));
    EXPECT_EQ(column(f->mdlZKCK, "CKBH00"), (QStringList{"4"}));
    ASSERT_EQ(column(f->mdlDXCK, "CKBH00"), (QStringList{"3", "6"}));
    // the last candidate: the cursor goes to the previous row
    f->selectRow(f->grdDXCK, 1);
    f->btnJoin->click();
    EXPECT_EQ(scalar("select group_concat(FYCKBH) from (select FYCKBH from YF_ZKFYCK where BMBH00=203 order by 1)"),
              "4,6");
    EXPECT_EQ(column(f->mdlDXCK, "CKBH00"), (QStringList{"3"}));
    EXPECT_EQ(f->currentRow(f->grdDXCK), 0);
    // linked again on another computer meanwhile: still one row
    f->selectRow(f->grdDXCK, 0);
    env->exec(QStringLiteral("insert into YF_ZKFYCK (BMBH00, FYCKBH) values (203, 3)"));
    f->btnJoin->click();
    EXPECT_EQ(scalar("select count(*) from YF_ZKFYCK where BMBH00=203 and FYCKBH=3"), "1");
    // unlinking the first of three moves the cursor to the next
    ASSERT_EQ(column(f->mdlZKCK, "CKBH00").size(), 3);
    f->selectRow(f->grdZKCK, 0);
    const QString next = f->mdlZKCK->text(1, QStringLiteral("CKBH00"));
    f->btnRemove->click();
    EXPECT_EQ(f->mdlZKCK->text(f->currentRow(f->grdZKCK), QStringLiteral("CKBH00")), next);
    EXPECT_TRUE(prompts->entries.isEmpty()) << lastPrompt().toStdString();
}
