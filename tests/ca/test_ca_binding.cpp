// The certificate binding form: the exact rows and picture bytes it
// writes for the platform CA ("YWX") and for "YYQ", its refusals, and a
// failing write that leaves nothing behind.
#include "CaFixture.h"

#include "ca/TgtCAManager.h"
#include "ca/UnitPY_CAZSBD.h"

#include <QLineEdit>

using namespace catest;

namespace {
// Turns a UTF-8 literal into a QString, so the Chinese prompts compare equal to what the form
// shows.
QString S(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

// YWX binding: an unknown card and a missing picture are refused without adding a row, then each
// picture written in turn replaces the stored bytes of employee 1002.
TEST_F(CaTest, YwxBindingStoresThePictureBytesOfTheCardsEmployee)
{
    startModule();
    mzpy::TfrmPY_CAZSBD form;
    // Counts every row of BM_ZJ0000 as text, so the refusals can be checked to leave the table as
    // it was.
    const auto rows = [this] { return scalar(QStringLiteral("select count(*) from BM_ZJ0000")); };
    const QString before = rows();

    form.edtYGBH->setText(QStringLiteral("K9999"));
    form.BindClick();
    EXPECT_EQ(lastPrompt(), S("胸卡号K9999没有对应的员工,无法绑定"));
    form.edtYGBH->setText(QStringLiteral("K1002"));
    form.BindClick();
    EXPECT_EQ(lastPrompt(), S("签章图片文件不存在:") + env->hostDir() + QStringLiteral("K1002.jpg"));
    EXPECT_EQ(rows(), before);

    // The explicit length keeps first at 18 bytes despite its inner zero byte; the hex comparison
    // below then checks every byte, also those past the zero.
    const QByteArray first("\xff\xd8 first seal \x00\x01\xff\xd9", 18), second("\xff\xd8 second\xff\xd9", 12);
    for (const QByteArray &bytes : {first, second}) {
        env->writeFile(QStringLiteral("K1002.jpg"), bytes);
        form.BindClick();
        EXPECT_EQ(lastPrompt(), S("绑定成功！"));
        // SQLite's hex() gives uppercase digits, hence toUpper() on the expected side.
        EXPECT_EQ(scalar(QStringLiteral("select hex(DZQM00) from BM_ZJ0000 where YGBH00 = 1002")), QString::fromLatin1(bytes.toHex().toUpper()));
    }
    // After two binds there is still one row: the second bind replaced the first picture rather
    // than adding a row.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from BM_ZJ0000 where YGBH00 = 1002")), QStringLiteral("1"));
}

TEST_F(CaManagerTest, YyqBindingWritesBothTablesOrNeither)
{
    caDict(QStringLiteral("CA_CJBM"), QStringLiteral("YYQ"));
    startModule();
    const QString own = scalar(QStringLiteral("select SFZBH0 from BM_YGBM00 where YGBH00 = 1001"));
    // The form binds whoever CaScanned() holds; here it is filled as if the scan had returned
    // employee 1001's own id card.
    mzpy::CaScannedUser &u = mzpy::CaScanned();
    u.idCardNo = own;
    u.name = S("张明");
    u.phone = QStringLiteral("13900001001");
    // A known old OPENID and no BM_ZJ0000 row, so a half-done write would show.
    env->exec(QStringLiteral("update BM_SZZSXX set OPENID = 'old' where YGBH00 = 1001"));
    env->exec(QStringLiteral("delete from BM_ZJ0000 where YGBH00 = 1001"));

    mzpy::TfrmPY_CAZSBD form;
    form.FetchClick();  // the seal picture from the service, as 1001.gif
    ASSERT_TRUE(form.btnBD->isEnabled()) << promptTexts().join(QLatin1Char('|')).toStdString();
    QFile gif(env->hostDir() + QStringLiteral("1001.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    const QByteArray picture = gif.readAll();
    ASSERT_TRUE(picture.startsWith("GIF"));

    // the second table refuses: the first keeps what it had
    env->exec(QStringLiteral("create trigger ZJ_FULL before insert on BM_ZJ0000 begin select raise(abort, 'no room'); end"));
    // The trigger aborts the BM_ZJ0000 insert, so the BM_SZZSXX update must be undone with it.
    form.BindClick();
    EXPECT_TRUE(lastPrompt().contains(QStringLiteral("no room"))) << lastPrompt().toStdString();
    EXPECT_EQ(scalar(QStringLiteral("select OPENID from BM_SZZSXX where YGBH00 = 1001")), QStringLiteral("old"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from BM_ZJ0000 where YGBH00 = 1001")), QStringLiteral("0"));

    env->exec(QStringLiteral("drop trigger ZJ_FULL"));
    form.BindClick();
    EXPECT_EQ(lastPrompt(), S("绑定成功！"));
    // OPENID and XLH000 both take the scanned id card number.
    EXPECT_EQ(scalar(QStringLiteral("select OPENID || '|' || XLH000 || '|' || SJH000 || '|' || YGXM00 from BM_SZZSXX where YGBH00 = 1001")),
              own + QLatin1Char('|') + own + QStringLiteral("|13900001001|") + S("张明"));
    // BM_SZZSXX keeps the fetched GIF bytes unchanged.
    EXPECT_EQ(scalar(QStringLiteral("select hex(DZQM00) from BM_SZZSXX where YGBH00 = 1001")), QString::fromLatin1(picture.toHex().toUpper()));
    // the shown picture as a JPEG (the database's substr is Oracle's, on text: compare the hex)
    EXPECT_EQ(scalar(QStringLiteral("select typeof(DZQM00) || ':' || (hex(DZQM00) like 'FFD8%') from BM_ZJ0000 where YGBH00 = 1001")),
              QStringLiteral("blob:1"));
}
