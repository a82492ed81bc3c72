/*
 * Binds the session operator to a CA account and stores the account details and signature image.
 * On first show, FormShow loads any existing BM_SZZSXX row for the operator. FetchClick runs the
 * vendor's QR login through TgtCAManager, fills the fields and loads the signature picture from a
 * file in the host folder. BindClick writes either BM_SZZSXX or BM_ZJ0000 in one transaction, with
 * BM_ZJ0000 written as well on the YYQ path. m_staffId and m_cardNo carry from step to step:
 * FormShow seeds them from the session, FetchClick may replace them, and BindClick keys its writes
 * on m_staffId.
 */
#include "UnitPY_CAZSBD.h"

#include "TgtCAManager.h"

#include "common/Env.h"
#include "common/Prompts.h"
#include "common/Session.h"
#include "host/UnitDLL_Action_MZPY_KTRB.h"
#include "host/uDLLDM.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace mzpy {

namespace {
QString S(const char *utf8) { return QString::fromUtf8(utf8); }

// Vendor code from the dictionary entry CA_CJBM, default "YWX". Callers compare it with "YWX" and
// "YYQ"; other branches use the manager's own Vendor() instead.
QString vendorSetting()
{
    return GetDictName(S("CA认证接口配置"), QStringLiteral("CA_CJBM"), QStringLiteral("YWX")).trimmed();
}

QLineEdit *readOnly(QWidget *parent, const char *name)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    return e;
}
}  // namespace

// The registration keeps the action's own caption; the host names the menu.
static MenuActionRegistration reg("ACT_PY_CAZSBD", "ACT_PY_CAZSBD", [] {
    OpenDialogForm(formClass<TfrmPY_CAZSBD>(), true, QString(), QString(), nullptr);
});

TfrmPY_CAZSBD::TfrmPY_CAZSBD()
{
    setWindowTitle(S("数字证书绑定(软网关)"));
    // All widgets are placed in the base form's pnlBaseFormContainer.
    auto *root = new QVBoxLayout(pnlBaseFormContainer);
    auto *form = new QFormLayout;
    edtYGMC = readOnly(pnlBaseFormContainer, "edtYGMC");
    edtYGBH = readOnly(pnlBaseFormContainer, "edtYGBH");
    edtSJHM = readOnly(pnlBaseFormContainer, "edtSJHM");
    edtOPENID = readOnly(pnlBaseFormContainer, "edtOPENID");
    form->addRow(S("员工名称"), edtYGMC);
    form->addRow(S("员工编号"), edtYGBH);
    form->addRow(S("手机号码"), edtSJHM);
    form->addRow(S("用户唯一标识"), edtOPENID);
    imgQZ = new QLabel(pnlBaseFormContainer);
    imgQZ->setObjectName(QStringLiteral("imgQZ"));
    imgQZ->setMinimumSize(200, 120);
    imgQZ->setFrameShape(QFrame::Box);
    imgQZ->setScaledContents(true);
    form->addRow(S("签章图片"), imgQZ);
    root->addLayout(form);
    auto *buttons = new QHBoxLayout;
    btnHQ = new QPushButton(S("获取用户唯一标识"), pnlBaseFormContainer);
    btnHQ->setObjectName(QStringLiteral("btnHQ"));
    btnBD = new QPushButton(S("绑定"), pnlBaseFormContainer);
    btnBD->setObjectName(QStringLiteral("btnBD"));
    // Binding stays disabled until FetchClick fills the fields, or FormShow finds vendor YWX.
    btnBD->setEnabled(false);
    buttons->addStretch(1);
    buttons->addWidget(btnHQ);
    buttons->addWidget(btnBD);
    root->addLayout(buttons);
    connect(btnHQ, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnHQ"), [this] { FetchClick(); }); });
    connect(btnBD, &QPushButton::clicked, this, [this] { Guard(QStringLiteral("btnBD"), [this] { BindClick(); }); });
}

// FormShow runs once, because it sets m_shown itself.
void TfrmPY_CAZSBD::showEvent(QShowEvent *event)
{
    TBaseDLLForm::showEvent(event);
    if (!m_shown)
        Guard(QStringLiteral("FormShow"), [this] { FormShow(); });
}

// The label and bytes are cleared first, so a failed load leaves no stale picture. The named
// format is tried, then auto-detection. Returns false when the file cannot be opened or decoded; a
// decode failure leaves an empty pixmap shown.
bool TfrmPY_CAZSBD::loadPicture(const QString &path, const char *format)
{
    imgQZ->clear();
    m_pictureBytes.clear();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    m_pictureBytes = f.readAll();
    QImage image;
    image.loadFromData(m_pictureBytes, format);
    if (image.isNull())
        image.loadFromData(m_pictureBytes);
    imgQZ->setPixmap(QPixmap::fromImage(image));
    return !image.isNull();
}

void TfrmPY_CAZSBD::FormShow()
{
    m_shown = true;
    const QString vendor = vendorSetting();
    // Under YWX, binding needs only the card number and the picture file, so it is allowed right
    // away.
    if (vendor == QLatin1String("YWX"))
        btnBD->setEnabled(true);
    m_staffId = QString::number(Session().operatorId);
    m_cardNo = Session().operatorCardNo;
    edtYGBH->setText(m_cardNo);
    // Columns are looked up by name, so a missing column reads as empty text.
    const oradb::ResultSet rs = Db().select(QStringLiteral(" select * from BM_SZZSXX where YGBH00 = :YGBH00"),
                                            {{QStringLiteral("YGBH00"), m_staffId}});
    // With no stored binding, only the session operator's name is shown.
    if (rs.rows.isEmpty()) {
        edtYGMC->setText(Session().operatorName);
        return;
    }
    auto text = [&rs](const char *c) {
        const int i = rs.columnIndex(QString::fromLatin1(c));
        return i < 0 ? QString() : oradb::valueText(rs.rows[0][i]);
    };
    edtOPENID->setText(text("OPENID"));
    edtSJHM->setText(text("SJH000"));
    edtYGMC->setText(text("YGXM00"));
    imgQZ->clear();
    const int pic = rs.columnIndex(QStringLiteral("DZQM00"));
    const QVariant bytes = pic < 0 ? QVariant() : rs.rows[0][pic];
    // A null DZQM00 leaves the label cleared. The decode format follows the dictionary vendor: GIF
    // for YYQ, JPG for any other.
    if (!bytes.isNull()) {
        QImage image;
        image.loadFromData(bytes.toByteArray(), vendor == QLatin1String("YYQ") ? "GIF" : "JPG");
        imgQZ->setPixmap(QPixmap::fromImage(image));
    }
}

void TfrmPY_CAZSBD::FetchClick()
{
    TgtCAManager *ca = CaManagerObject();
    // On the non-YYQ path, a failure of the QR dialog, the current user, the grant result or
    // SyncDoctor returns silently and changes nothing.
    if (ca->Vendor() != QLatin1String("YYQ")) {
        if (!ca->ShowQrLoginDialog())
            return;
        CaUserInfo *u = ca->CurrentUser();
        if (!u || !ca->GetGrantResult(*u) || !ca->SyncDoctor(*u))
            return;
        // the employee of that name, when exactly one is active
        const oradb::ResultSet rs =
            Db().select(QStringLiteral(" select YGBH00,XKH000 from BM_YGBM00 where ZWXM00 = :ZWXM00 and CZBZ00 = '1'"),
                        {{QStringLiteral("ZWXM00"), u->userName}});
        // Only a single active employee of that name replaces the ids. With several, a notice is
        // shown and the earlier ids stay; with none, they stay without notice.
        if (rs.rows.size() == 1) {
            m_staffId = oradb::valueText(rs.rows[0][0]);
            m_cardNo = oradb::valueText(rs.rows[0][1]);
        } else if (rs.rows.size() > 1) {
            ShowInfo(S("CA用户") + u->userName + S("对应多名员工,请核对后再绑定"));
        }
        edtSJHM->setText(u->phoneNum);
        edtOPENID->setText(u->uniqueid);
        edtYGMC->setText(u->userName);
        edtYGBH->setText(m_cardNo);
        // The picture file is named after the card number, for example "<hostDir>12345.jpg".
        loadPicture(hostDir() + m_cardNo + QStringLiteral(".jpg"), "JPG");
        btnBD->setEnabled(true);
        return;
    }
    CaScannedUser &scanned = CaScanned();
    // A scan already holding an id card number is reused; otherwise the QR dialog must succeed and
    // the poll must return true.
    if (scanned.idCardNo.isEmpty() && !(ca->ShowQrLoginDialog() && ca->PollQrLogin()))
        return;
    QString id = scanned.idCardNo;
    if (id.isEmpty())
        id = DLLDM()->DbValueParams(QStringLiteral(" select SFZBH0  from BM_YGBM00 where YGBH00 = :YGBH00"),
                                    {{QStringLiteral("YGBH00"), QString::number(Session().operatorId)}})
                 .trimmed();
    // "-1" from the employee query counts as no id card number.
    if (id.isEmpty() || id == QLatin1String("-1")) {
        ShowInfo(S("请先在员工编码表里维护身份证号码！"));
        return;
    }
    ca->GetSignPicture(id);
    edtSJHM->setText(scanned.phone);
    // On this path the id card number of the scan is shown as the unique id.
    edtOPENID->setText(scanned.idCardNo);
    edtYGMC->setText(scanned.name);
    edtYGBH->setText(Session().operatorCardNo);
    m_staffId = QString::number(Session().operatorId);
    const QString path = hostDir() + m_staffId + QStringLiteral(".gif");
    // An error is shown only when the GIF exists but cannot be decoded; a missing file passes
    // silently.
    if (!loadPicture(path, "GIF") && QFileInfo::exists(path))
        ShowError(S("签章图片无法读取:") + path);
    btnBD->setEnabled(true);
}

void TfrmPY_CAZSBD::BindClick()
{
    const QString vendor = vendorSetting();
    TgtCAManager *ca = CaManagerObject();
    const bool ywx = vendor == QLatin1String("YWX");
    QString sql;
    // Outside YWX, the BM_SZZSXX row is updated when one exists for m_staffId, otherwise inserted.
    // The insert sets validity dates as YYYYMMDD text, from 3 days before to 370 days after the
    // database date.
    if (!ywx) {
        const QString n = DLLDM()->DbValueParams(QStringLiteral(" select count(1) from BM_SZZSXX where YGBH00 = :YGBH00"),
                                                 {{QStringLiteral("YGBH00"), m_staffId}});
        sql = n != QLatin1String("0")
                  ? QStringLiteral(" update BM_SZZSXX set BFG000 = :YGXM00,DZQM00 = :DZQM00,OPENID = :OPENID,XLH000 = :OPENID,"
                                   "HXZ000 = :OPENID,SJH000 = :SJH000,YGXM00 = :YGXM00 where YGBH00 = :YGBH00 ")
                  : QStringLiteral(" insert into BM_SZZSXX ( YGBH00,YGXM00,XLH000,HXZ000,BFG000,BFZ000,DZQM00,OPENID,SJH000,"
                                   "SXRQ00,JZRQ00 )  values ( :YGBH00,:YGXM00,:OPENID,:OPENID,:YGXM00,'Beijing SM2 CA',:DZQM00,"
                                   ":OPENID,:SJH000,to_char(SYSDATE-3,'YYYYMMDD'),to_char(SYSDATE+370,'YYYYMMDD') ) ");
    } else {
        // Under YWX the staff id is looked up again from the card number in the field, so an
        // edited field decides the target row.
        const QString card = edtYGBH->text().trimmed();
        const oradb::ResultSet who = Db().select(QStringLiteral(" select YGBH00 FROM BM_YGBM00 where XKH000 = :XKH000"),
                                                 {{QStringLiteral("XKH000"), card}});
        if (who.rows.isEmpty() || oradb::valueText(who.rows[0][0]).isEmpty()) {
            ShowInfo(S("胸卡号") + card + S("没有对应的员工,无法绑定"));
            return;
        }
        m_staffId = oradb::valueText(who.rows[0][0]);
        const QString n = DLLDM()->DbValueParams(QStringLiteral(" select count(1) from BM_ZJ0000 where YGBH00 = :YGBH00"),
                                                 {{QStringLiteral("YGBH00"), m_staffId}});
        sql = n != QLatin1String("0") ? QStringLiteral(" update BM_ZJ0000 set  DZQM00 = :DZQM00 where YGBH00 = :YGBH00 ")
                                      : QStringLiteral(" insert into BM_ZJ0000 ( YGBH00,DZQM00 ) values ( :YGBH00,:DZQM00) ");
    }
    const bool yyq = ca->Vendor() == QLatin1String("YYQ");
    // The file follows ca->Vendor(): "<staffId>.gif" for YYQ, otherwise "<card>.jpg".
    const QString file = hostDir() + (yyq ? m_staffId + QStringLiteral(".gif") : edtYGBH->text().trimmed() + QStringLiteral(".jpg"));
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        // binding without a picture would erase the stored one
        ShowInfo(S("签章图片文件不存在:") + file);
        return;
    }
    const QByteArray picture = f.readAll();
    f.close();
    QByteArray stamp;
    QString stampSql;
    // Saves the shown pixmap as tmp.jpg in the host folder and reads it back. With nothing shown,
    // a 1x1 white image is stored instead. This row is keyed on the session operator, not on
    // m_staffId.
    if (yyq) {
        // the shown picture as a JPEG for BM_ZJ0000
        const QPixmap shown = imgQZ->pixmap(Qt::ReturnByValue);
        QImage canvas(shown.isNull() ? QSize(1, 1) : shown.size(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        if (!shown.isNull())
            canvas = shown.toImage().convertToFormat(QImage::Format_RGB32);
        const QString tmp = hostDir() + QStringLiteral("tmp.jpg");
        canvas.save(tmp, "JPG");
        QFile t(tmp);
        if (t.open(QIODevice::ReadOnly))
            stamp = t.readAll();
        const QString n = DLLDM()->DbValueParams(QStringLiteral(" select count(1) from BM_ZJ0000 where YGBH00 = :YGBH00"),
                                                 {{QStringLiteral("YGBH00"), QString::number(Session().operatorId)}});
        stampSql = n != QLatin1String("0") ? QStringLiteral(" update BM_ZJ0000 set  DZQM00 = :DZQM00 where YGBH00 = :YGBH00 ")
                                           : QStringLiteral(" insert into BM_ZJ0000 ( YGBH00,DZQM00 ) values ( :YGBH00,:DZQM00) ");
    }
    // YGBH00 is bound as an integer; toLongLong yields 0 for non-numeric text. The name, OPENID
    // and phone parameters exist only for the BM_SZZSXX statements that use them.
    oradb::Params params{{QStringLiteral("YGBH00"), m_staffId.toLongLong()}, {QStringLiteral("DZQM00"), picture}};
    if (!ywx) {
        params.append({QStringLiteral("YGXM00"), edtYGMC->text().trimmed()});
        params.append({QStringLiteral("OPENID"), edtOPENID->text().trimmed()});
        params.append({QStringLiteral("SJH000"), edtSJHM->text().trimmed()});
    }
    // Both statements commit together. A DbError rolls both back and leaves Bind enabled for
    // another try.
    try {
        Db().execute(sql, params);
        if (yyq)
            Db().execute(stampSql, {{QStringLiteral("YGBH00"), qlonglong(Session().operatorId)},
                                    {QStringLiteral("DZQM00"), stamp}});
        Db().commit();
    } catch (const oradb::DbError &e) {
        Db().rollback();
        ShowError(e.message());
        return;
    }
    ShowInfo(S("绑定成功！"));
    // Bind is disabled again after success until the next fetch.
    btnBD->setEnabled(false);
}

}  // namespace mzpy
