// Every view with the columns the forms read, and every stored function
// called the way the forms call it.
#include "hisdb_test_support.h"

#include <QJsonArray>
#include <QSet>

using namespace hisdbtest;

namespace {

// Prepares `select * from` the view to read its column names in upper case, then steps once. A
// prepare failure returns an empty list. A step failure still returns the names. error is written
// only on failure, so the caller must pass an empty string and test it afterwards.
QStringList columnsOf(sqlite3 *db, const QString &view, QString *error)
{
    sqlite3_stmt *st = nullptr;
    QStringList cols;
    if (sqlite3_prepare_v2(db, QStringLiteral("select * from %1").arg(view).toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
        *error = QString::fromUtf8(sqlite3_errmsg(db));
        return cols;
    }
    // Names are upper-cased so the comparison with the upper-case lists in kViews holds however
    // the view spells its columns.
    for (int i = 0; i < sqlite3_column_count(st); ++i)
        cols << QString::fromUtf8(sqlite3_column_name(st, i)).toUpper();
    const int rc = sqlite3_step(st);  // the view runs, not only compiles
    // SQLITE_DONE is accepted alongside SQLITE_ROW, so a view with no rows still passes.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        *error = QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(st);
    return cols;
}

// One view and two space-separated name lists. Either list may be an empty string, which means
// nothing to check.
struct ViewCase {
    const char *view;
    const char *columns;    // the columns the forms read
    const char *forbidden;  // names statements add through "*": must not be there
};

// V$session and dual are included so the names the forms query directly resolve like any other
// view.
const ViewCase kViews[] = {
    {"VW_BM_CKBM00",
     "CKBH00 CKMC00 BMBH00 FLAG00 FLAGMC FYR000 ZT0000 ZTMC00 JQMC00 CKLXMC YPDLMC CFDGSM ZKCKBZ CKXXDZ GZRQSJ TCRQSJ JQBH00 MRXSP0 "
     "DQXSP0 BZ0000 CFDGS0 YPDLBH CKLXID DLQSH0 JHCKBH CJR000",
     "RN ZWXM00"},
    {"VW_BM_SRF000", "SRFID0 ZDBMC0 SRZDB0 SRBM00 SRMC00 SRPYM0 SRWBM0 GLTJ00", ""},
    {"VW_PY_BMCKRY", "ZWXM00 YGBH00 RYZT00 BMBH00 XKH000 XB0000 HDZT00 PYCKBH CKMC00 ZHPYSJ PYGZLS CFS000 BMXZ00 CZBZ00 PYSM00", ""},
    {"VW_PY_CFCX00",
     "JZRQSJ SRRQGG FYDLXH BRXM00 XB0000 BRNL00 PYLBMC ZYTS00 ZYDJS0 DJSFMC KDKS00 KDYS00 YFBMMC CXBZ00 ZTMC00 FYRQSJ PHRQSH DYRQSJ "
     "PYRQSJ LYSJ00 CFLSH0 GHH000 FYCKMC PYCKMC DKFYBZ FYCKBH YFBMBH BRID00 SRRQ00 SRSJ00 PHRQ00 JZRQ00 DLFYRQ FYRQ00 CFZT00 ZT0000 "
     "FYSJ00 TFZT00 YPDLBH GHID00 BCCFH0 JZSJ00 YSGZH0 GHKS00 CSRQ00",
     "YPYFMC JPRQSJ JYRQSJ EJRQSJ JYCZY1 SYRQSJ SYCZY1 ZYJSZC TREAT_TYPE BRZJBH BRBLH0 KMH000 CARD_TYPE"},
    {"VW_PY_CFCX01", "JZRQSJ SRRQGG FYDLXH CFLSH0 PHRQ00 DLFYRQ FYRQ00 SRRQ00 SRSJ00 ZT0000 CFZT00 ZYTS00 BRID00 DKFYBZ PYCKMC",
     "YPYFMC ZYJSZC"},
    {"VW_PY_CKHDRY", "YGBH00 XKH000 ZWXM00 BMBH00", ""},
    {"VW_PY_FYCFDL",
     "CFLSH0 FYDLXH PHRQ00 PHRQSH FYCKBH FYCKMC PYCKBH ZT0000 THBZ00 DYRQ00 DYSJ00 DYRQSJ PYRQ00 PYSJ00 FYRQ00 FYSJ00 JZRQ00 DLXH00 "
     "YFBMBH BMMC00 YPJE00 GHH000 BRID00 BRXM00 XB0000 BRNL00 BRLB00 KDYS00 KDKS00 PYLBBH PYLBMC YPDLBH YPCZFL ZYTS00 PFR000 PFRXM0 "
     "FHR001 FHRXM0 FYRXM0 JHCS00 JHXH00 SFPS00 SFGW00 YYCWDJ LZH000 RCBYZT CXBZ00 JKPYZT BYJJK0 WBJKBZ CFDGS0 ZZDMC0 CHECK0 FLAG00 "
     "CFZT00 GHID00 CSRQ00 FBMC00 YBMC00 SFDR00 SFY000 FYR000 ZYDJS0 SRRQ00 CKMC00",
     "NX"},
    {"VW_PY_MZCFMX",
     "CFLSH0 FYDLXH BRXM00 ZDXX00 SFGW00 YYCWDJ YPMC00 YPGG00 YPYFMC PSMC00 PCMC00 CSL000 JLDW00 JJSL00 SCCJZW YPZSL0 CFDW00 YYSJ00 "
     "YYSJDW YFSMMC BZ0000 CFID00 SFZBY0 YPNM00 YYCWXX BRID00 GHH000",
     ""},
    {"VW_PY_PYXTRY", "ZWXM00 XKH000", ""},
    {"VW_SF_BRZHXX", "YBSBK0 BRID00", ""},
    {"VW_XT_BGSZJY", "BGSZID MKDLL0 CTNAME GDNAME GDTYPE YGBH00 BMBH00 BGSZLB XTDM00 MKNBMC BZ0000 XGR000 XGRQSJ CJRQSJ SFYX00", ""},
    {"VW_XT_GLMB00", "MBID00 MBMC00 MBLB00 MKDLL0 CTNAME GDNAME BMBH00 CJR000 CJRQSJ XGR000 XGRQSJ", ""},
    {"VW_YF_MZCFMX", "CFLSH0 YPMC00 PSLBID", ""},
    {"VW_YF_PSLS00", "BRID00 TYMBH0 CFLSH0 SRRQ00 GHH000 BMMC00 YSXM00 YPMC00 YPGG00 PSMC00 PSJG00 KSRQSJ PCMC00 CSL001 YYSJ01 YPZSL1 CFZT00", ""},
    {"VW_YF_FHR000", "ZWXM00 YGBH00 XKH000 PYSM00 WBSM00", ""},
    {"VW_PY_DYCFDL",
     "FYDLXH CFLSH0 PFRXM0 BRXM00 XB0000 DYRQ00 BRNL00 GHH000 KDKS00 KDYS00 BMMC00 CXBZ00 ZT0000 YFBMBH PYCKBH JZRQ00 CFSRBZ FBBH00 "
     "PHBZ00 NL0000 CFDGS0 CFDGS1 DLXH00 DYSJ00 BRID00 WBJKBZ BYJJK0 CKMC00 PYLBMC YPDLBH CHECK0",
     ""},
    {"VW_BM_CFDGS0", "GSLB00 GSLBMC", ""},
    {"VW_BM_CKDY00", "SCKBH0 DCKBH0 CKMC00 FLAGMC ZTMC00 SFYX00", ""},
    {"VW_BM_PYCKLX", "CKLXID CKLXMC", ""},
    {"VW_BM_YGBMYFYK", "YGBH00 ZWXM00 PYSM00 WBSM00", ""},
    {"VW_BM_YPDLBH", "YPDLBH YPDLMC", ""},
    {"VW_PY_BRCFMX_DSQL", "CFLSH0 CFID00 YPMC00 GWDJ00 YPGG00 YPZSL0 CFDW00 YPYFMC PCMC00 CSL000 JLDW00 YYSJ00 YYSJDW YFSMMC BZ0000", ""},
    {"VW_PY_FYCK00", "CKBH00 CKMC00 BMBH00 MRXSP0 DQXSP0 YPDLMC", ""},
    {"VW_PY_KDKS00", "BMBH00 BMMC00 PYSM00", "CKBH00"},
    {"VW_PY_PYCK00", "CKBH00 CKMC00 BMBH00 PYSM00", ""},
    {"VW_PY_ZKFYCK", "BMBH00 CKBH00 CKMC00 MRXSP0 DQXSP0 YPDLMC", ""},
    {"VW_YF_JYXXB0",
     "CFLSH0 MZZYBZ JPRQSJ JYRQSJ EJRQSJ JYCZY1 SYRQSJ SYCZY1 JYDH00 MZZYMC LYRQ00 LYSJ00 LYRQSJ BRXM00 BQMC00 CH0000 FYDLXH ZYDJS0 "
     "ZYSFJJ YYRQ00 YPYFMC YPYFSM BZJHM0 DYCS00",
     ""},
    {"V$session", "TERMINAL PROGRAM", ""},
    {"dual", "DUMMY", ""},
};

using ViewTest = FixtureTest;

TEST_F(ViewTest, EveryViewHasTheColumnsItsFormsRead)
{
    for (const ViewCase &c : kViews) {
        SCOPED_TRACE(c.view);
        QString error;
        const QStringList cols = columnsOf(db, QString::fromLatin1(c.view), &error);
        // ASSERT stops the whole loop at the first view that fails to prepare or run. The views
        // after it are then not checked in that run.
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        // SkipEmptyParts makes an empty list give no names, and stops doubled spaces from checking
        // an empty column name.
        for (const QString &want : QString::fromLatin1(c.columns).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            EXPECT_TRUE(cols.contains(want)) << "missing " << want.toStdString();
        for (const QString &bad : QString::fromLatin1(c.forbidden).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            EXPECT_FALSE(cols.contains(bad)) << "must not have " << bad.toStdString();
        // Comparing the set size with the list size catches a name that appears twice, such as the
        // same column pulled in from two joined tables.
        EXPECT_EQ(QSet<QString>(cols.begin(), cols.end()).size(), cols.size()) << "duplicate column names";
    }
    // dual must hold exactly one row whose DUMMY is X, so `1X` comes back.
    EXPECT_EQ(v(QStringLiteral("select count(*) || DUMMY from dual")), QStringLiteral("1X"));
}

// The workstation's lists over the fixture at 10:30: the to-dispense list of
// issuing window 3 shows "1" and the "4" entries printed for later; the
// dispensed list leaves out the returned prescription.
TEST_F(ViewTest, QueueViewFollowsTheWorkstationFilters)
{
    // substr(CFLSH0, 15) keeps the last two digits of the 16-digit number, so 1000000000000005
    // becomes 05. ?1 is used for both bounds of between, so one bound value covers the whole day.
    const QString toDispense = v(
        QStringLiteral("select group_concat(substr(CFLSH0, 15), ',') from (select * from VW_PY_FYCFDL A where YPJE00 >= 0 and PHRQ00 between ?1 and ?1 "
                       "and FYCKBH = 3 and ((ZT0000 = '4' and DYSJ00 > '10:30:00') or (ZT0000 = '1')) order by FYDLXH, CFLSH0)"),
        {T});
    EXPECT_EQ(toDispense, QStringLiteral("05,06,07,08,11"));
    // This selects window 3's department through BM_CKBM00 rather than by FYCKBH. It keeps status
    // 2 and drops rows whose THBZ00 is 1.
    const QString dispensed = v(
        QStringLiteral("select group_concat(substr(CFLSH0, 15), ',') from (select * from VW_PY_FYCFDL A where 1=1 and PHRQ00 between ?1 and ?1 "
                       "and exists (select 1 from BM_CKBM00 where CKBH00 = 3 and BMBH00 = A.YFBMBH) and ZT0000 = '2' and THBZ00<>'1' "
                       "order by CFLSH0)"),
        {T});
    EXPECT_EQ(dispensed, QStringLiteral("14,15,16,18,22,23"));
    EXPECT_EQ(v(QStringLiteral("select PFRXM0||'|'||FHRXM0||'|'||FYCKMC||'|'||PYLBMC||'|'||BMMC00||'|'||PHRQSH from VW_PY_FYCFDL where CFLSH0 = ?"),
                {serialNo(14)}),
              QStringLiteral("张明|李华|03|西药|门诊西药房|2025-03-05"));
    // The two flags are concatenated. 10 means SFPS00 is set and SFGW00 is not, while 01 is the
    // opposite.
    EXPECT_EQ(v(QStringLiteral("select SFPS00||SFGW00 from VW_PY_FYCFDL where CFLSH0 = ?"), {serialNo(7)}), QStringLiteral("10"));
    EXPECT_EQ(v(QStringLiteral("select SFPS00||SFGW00 from VW_PY_FYCFDL where CFLSH0 = ?"), {serialNo(8)}), QStringLiteral("01"));
    // The view can carry a negative amount. The `YPJE00 >= 0` condition of the to-dispense list is
    // there to screen such rows.
    EXPECT_LT(v(QStringLiteral("select YPJE00 from VW_PY_FYCFDL where CFLSH0 = ?"), {serialNo(18)}).toDouble(), 0.0);
    // numeric affinity: text binds with leading zeros match window numbers
    EXPECT_EQ(v(QStringLiteral("select CKMC00 from VW_BM_CKBM00 where CKBH00 = ?"), {QStringLiteral("03")}), QStringLiteral("03"));
    // The text '03' compared with a column of numeric affinity is converted to 3, so it matches
    // the two queue rows of window 3.
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_CFDL00 where FYDLXH = '1' and FYCKBH = '03' and PHRQ00 = ?"), {T}), QStringLiteral("2"));
    // the query view: prescriptions without a queue entry too; CX01 only queued ones
    EXPECT_EQ(v(QStringLiteral("select count(*) from VW_PY_CFCX00 where JZRQ00 between ?1 and ?1"), {T}), QStringLiteral("32"));
    EXPECT_EQ(v(QStringLiteral("select count(*) from VW_PY_CFCX01 where PHRQ00 between ?1 and ?1"), {T}), QStringLiteral("30"));
    // This concatenates a label with the count, showing the view supplies both the text and the
    // number.
    EXPECT_EQ(v(QStringLiteral("select DJSFMC||ZYDJS0 from VW_PY_CFCX00 where CFLSH0 = ?"), {serialNo(28)}), QStringLiteral("收费3"));
    EXPECT_EQ(v(QStringLiteral("select DKFYBZ||ZTMC00 from VW_PY_CFCX00 where CFLSH0 = ?"), {serialNo(20)}), QStringLiteral("1已发药"));
    // detail lines and the skin-test history
    EXPECT_EQ(v(QStringLiteral("select count(*) from VW_PY_MZCFMX where CFLSH0 = ? and SFZBY0 = 'N'"), {serialNo(7)}), QStringLiteral("2"));
    EXPECT_EQ(v(QStringLiteral("select SFGW00 from VW_PY_MZCFMX where CFLSH0 = ? order by CFID00 limit 1"), {serialNo(8)}), QStringLiteral("高危"));
    // The history of patient 100005 holds exactly one test on the same template as prescription 7.
    EXPECT_EQ(v(QStringLiteral("select count(*) from VW_YF_PSLS00 where BRID00 = '100005' and TYMBH0 in (select TYMBH0 from VW_YF_PSLS00 where CFLSH0 = ?)"),
                {serialNo(7)}),
              QStringLiteral("1"));
    // staff views
    EXPECT_EQ(v(QStringLiteral("select group_concat(YGBH00) from (select YGBH00 from VW_PY_CKHDRY where BMBH00 = ? order by YGBH00)"), {QStringLiteral("101")}),
              QStringLiteral("1001,1003"));
    // bmbh00 in lower case resolves, because SQLite identifiers are case-insensitive. RYZT00=1
    // keeps only active staff.
    EXPECT_EQ(v(QStringLiteral("select YGBH00 from VW_PY_BMCKRY where RYZT00=1 and bmbh00=101 and ZWXM00='王芳'")), QStringLiteral("1003"));
    EXPECT_EQ(v(QStringLiteral("select count(*) from VW_PY_PYXTRY A")), QStringLiteral("5"));
    // searches with the lower-cased keyword (LIKE is case-sensitive, as in Oracle)
    EXPECT_EQ(v(QStringLiteral("select group_concat(YGBH00) from VW_PY_BMCKRY where BMBH00 = 101 and (PYSM00 like '%zm%' or ZWXM00 like '%zm%' "
                               "or XKH000 like '%zm%')")),
              QStringLiteral("1001"));
    // Only the lower-case keyword matches, which holds the case-sensitive LIKE the comment above
    // describes.
    EXPECT_EQ(v(QStringLiteral("select BMBH00 from VW_PY_KDKS00 where PYSM00 like '%nk%'")), QStringLiteral("201"));
    // The view and column names are written in mixed case, as the form writes them, and must still
    // resolve.
    EXPECT_EQ(v(QStringLiteral("select YBSBK0 From vw_sf_brzhxx where brid00 = ?"), {QStringLiteral("100001")}), QStringLiteral("1"));
}

// Inserts rows that leave out the status and timestamp columns, then checks the defaults the
// module relies on.
TEST_F(ViewTest, DefaultsTheModuleReliesOn)
{
    // SFYX00, RYZT00 and CJRQSJ are left out of these inserts on purpose, so the column defaults
    // must fill them.
    env->exec(QStringLiteral("insert into BM_CKDY00 (SCKBH0, DCKBH0, CJR000) values (2, 6, 1001);"
                             "insert into YF_PYCKRY (PYCKBH, YGBH00) values (2, 1012);"
                             "insert into XT_BGSZJY(BGSZID,MKDLL0,CTNAME,GDNAME,GDTYPE,YGBH00,BMBH00,BGSZLB,XTDM00,MKNBMC,BZ0000) "
                             "values(1001.00,'DLL_MZPY_KTRB.dll','frmPY_MZPYXT','grid',1,1001,-1,0,'R','','');"
                             "insert into XT_GLMB00(MBID00,MBMC00,MBLB00,MKDLL0,CTNAME,GDNAME,BMBH00,CJR000) values(1001,'默认查询条件',0,'m','c','g',101,1001)"));
    EXPECT_EQ(v(QStringLiteral("select SFYX00 from BM_CKDY00 where SCKBH0 = 2 and DCKBH0 = 6")), QStringLiteral("1"));
    EXPECT_EQ(v(QStringLiteral("select RYZT00 from YF_PYCKRY where PYCKBH = 2 and YGBH00 = 1012")), QStringLiteral("1"));
    // 119 is SFYX00 being 1 followed by 19, the length of a `YYYY-MM-DD HH:MM:SS` timestamp. The
    // view therefore shows a default flag and a full date-time.
    EXPECT_EQ(v(QStringLiteral("select SFYX00 || length(CJRQSJ) from VW_XT_BGSZJY where BGSZID = 1001.00")), QStringLiteral("119"));
    EXPECT_EQ(v(QStringLiteral("select length(CJRQSJ) from VW_XT_GLMB00 where MBID00 = 1001")), QStringLiteral("19"));
    // No fixture queue row may have a null THBZ00 or JHCS00, since the views compare those columns
    // directly.
    EXPECT_EQ(v(QStringLiteral("select count(*) from YF_CFDL00 where THBZ00 is null or JHCS00 is null")), QStringLiteral("0"));
    // The explicit MBID00 of 1001 inserted above leaves the sequence at 1000, so inserting a value
    // does not advance it.
    EXPECT_EQ(v(QStringLiteral("select VALUE from HISDB_SEQUENCE where NAME = 'SQ_XT_GLMB00_MBID00'")), QStringLiteral("1000"));
}

// Each stored function is called in the exact SQL text a form sends, keeping its aliases, trailing
// spaces and bare numeric arguments.
TEST_F(ViewTest, StoredFunctionsAsTheFormsCallThem)
{
    struct F {
        const char *sql;
        const char *expect;  // exact, or "~text" for contains, "" for null
    };
    const F cases[] = {
        {"select SF_PY_GETMZBRTZXX(1000000000000001) BRTZXX from dual", "~体温:36.5℃"},
        {"select SF_PY_GETMZBRTZXX(1000000000000010) BRTZXX from dual", ""},
        {"select SF_PY_GetSFSDJF(1, 1000000000000028) from dual", "1"},
        {"select SF_PY_GetSFSDJF(3, 1000000000000028) from dual ", "15"},
        {"select SF_PY_GetSFSDJF(1, 1000000000000026) from dual", "0"},
        {"select SF_PY_GetYFLB(102) from dual", "1"},
        {"select SF_PY_GetYFLB(101) from dual", "2"},
        {"select SF_PY_PYLBMC('1000000000000026') from dual", "代煎"},
        {"select SF_PY_PYLBMC('1000000000000027') from dual ", "全成分"},
        {"select SF_PY_PYLBMC('1000000000000005') from dual", "西药"},
        {"select SF_XT_BRGMJL_DZBL('0','100005','0','') as BRGMXX from dual ", "~青霉素"},
        {"select SF_XT_BRGMJL_DZBL('0','100002','1','') as BRGMXX from dual ", "~海鲜"},
        {"select SF_XT_BRGMJL_DZBL('0','100001','0','') as BRGMXX from dual ", ""},
        {"select sf_py_SFYXBR(75)", "0"},
        {"select sf_py_SFYXBR(40)", "1"},
        {"select sf_py_SFYXBR(5)", "0"},
        {"select SF_SF_TYZD00('电子虚拟健康卡', 'Open_MZ') VALUE0 from dual", "N"},
        {"select SF_SF_TYZD00('电子虚拟健康卡', 'nothing') VALUE0 from dual", ""},
        {"select SF_PY_JK_SFXXTS('1000000000000019') from dual", "1"},
        {"select SF_PY_JK_SFXXTS('1000000000000018') from dual", "0"},
        {"select SF_PY_JK_ZYXXTS('1000000000000019') from dual", "~03号窗口"},
        {"select SF_SF_GETYYTS(251, 7)", "7"},
        {"select SF_SQSF_HLYY_ESB_Content('1000000000000019', '0', 1001.0) as content from dual", "~<details_xml is_upload=\"0\">"},
    };
    // SCOPED_TRACE labels any failure with the SQL of the case that produced it.
    for (const F &f : cases) {
        SCOPED_TRACE(f.sql);
        const QString got = v(QString::fromUtf8(f.sql));
        const QString want = QString::fromUtf8(f.expect);
        // A leading ~ is stripped with mid(1), and the rest must occur somewhere in the result.
        // Any other expectation must match exactly.
        if (want.startsWith(QLatin1Char('~')))
            EXPECT_TRUE(got.contains(want.mid(1))) << got.toStdString();
        else
            EXPECT_EQ(got, want);
    }
    // the medicine days of a western line without its own: from the total
    EXPECT_GE(v(QStringLiteral("select nvl_days from (select ifnull(SF_SF_GETYYTS(a.CFID00, b.ZYTS00), '1') nvl_days from yf_mzcfmx a, "
                               "yf_mzcf00 b where a.CFLSH0 = b.CFLSH0 and a.CFID00 = 51)"))
                  .toInt(),
              1);
    // the JSON and the CA texts
    const QJsonObject writeOff =
        QJsonDocument::fromJson(v(QStringLiteral("select SF_PY_YPHXJK_JSON(?, ?) from dual"), {QStringLiteral("100008"), serialNo(19)}).toUtf8()).object();
    // The write-off JSON nests the prescriptions under an array. The first entry must be the
    // requested prescription, and it must carry at least one drug.
    const QJsonArray written = writeOff.value(QStringLiteral("prescriptions")).toArray();
    ASSERT_FALSE(written.isEmpty());
    EXPECT_EQ(written.at(0).toObject().value(QStringLiteral("prescriptionNo")).toString(), serialNo(19));
    EXPECT_FALSE(written.at(0).toObject().value(QStringLiteral("drugs")).toArray().isEmpty());
    EXPECT_EQ(writeOff.value(QStringLiteral("patientId")).toString(), QStringLiteral("100008"));
    const QJsonObject hash = QJsonDocument::fromJson(
                                 v(QStringLiteral("select SF_CA_POSTHS( ?, ?, ? ) from dual"), {QStringLiteral("YWX"), serialNo(19), QStringLiteral("0")}).toUtf8())
                                 .object();
    EXPECT_EQ(hash.value(QStringLiteral("bizSn")).toString(), serialNo(19));
    EXPECT_EQ(hash.value(QStringLiteral("patientName")).toString(), QStringLiteral("赵敏"));
    // The last argument packs the employee and the hash as `1001|abc`. The hash comes back as abc,
    // and the open id comes from the seeded binding of employee 1001.
    const QJsonObject sign = QJsonDocument::fromJson(
                                 v(QStringLiteral("select SF_CA_POSTXX( 'YWX',1001,'1000000000000019','0','1001|abc' ) from dual ")).toUtf8())
                                 .object();
    EXPECT_EQ(sign.value(QStringLiteral("openId")).toString(), QStringLiteral("openid-1001"));
    EXPECT_EQ(sign.value(QStringLiteral("hash")).toString(), QStringLiteral("abc"));
    // The function is given the open id the binding test above guarantees exists, and only a
    // non-empty result is required.
    EXPECT_FALSE(v(QStringLiteral("select SF_CA_ZDQMSC2( ?, ?, ? ) from dual"), {QStringLiteral("YWX"), QStringLiteral("1001"), QStringLiteral("openid-1001")}).isEmpty());
    EXPECT_FALSE(v(QStringLiteral("select SF_YF_CAJHJK( 'YYQ',1001,'05','1000000000000019','0' ) from dual ")).isEmpty());
    // SF_BM_GETTYJKFH looks the answer row up by SID000 and returns its MSG000 unchanged.
    env->exec(QStringLiteral("insert into JK_WZTJK0(SID000, MSG000) values (4711, '认证成功')"));
    EXPECT_EQ(v(QStringLiteral("select SF_BM_GETTYJKFH(4711) MSG from dual ")), QStringLiteral("认证成功"));
}

}  // namespace
