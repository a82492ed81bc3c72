/*
 * Calls the electronic health card library's His_ReadCard_Public and turns the card it reports
 * into a holder from the registry. SessionInput gathers the host window, the connection and the
 * operator into the input record. ReadCardPublic encodes each text as GBK, calls the entry through
 * CallOutsideLibrary on the window's thread, and turns every outcome but Returned into a thrown
 * std::runtime_error. ReadElectronicCard clears the last read, asks for the visit type and the QR
 * choice as the switches say, builds the request tags, calls ReadCardPublic, and looks up the
 * order row and the holder with bound values. The switches come from the database once, until
 * ForgetElectronicSwitches resets the flag.
 */
#include "VirtualCardManager.h"

#include "TgtICKParam.h"
#include "ufrmCommonSMJZXZ.h"
#include "common/Log.h"
#include "common/Prompts.h"
#include "host/ModuleState.h"
#include "interfaces/TagMessage.h"

#include <QGuiApplication>

#include "common/Codec.h"
#include "common/OutsideLibrary.h"
#include "common/Session.h"
#include "common/ufrmMessage.h"
#include "host/uDLLDM.h"

#include <QFile>
#include <QVariantList>
#include <QWidget>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace mzpy {

namespace {

const QString kLibrary = QStringLiteral("HisKpwReadCard.dll");

// Every failure of ReadCardPublic leaves through here; ReadElectronicCard catches it as
// std::exception and decodes what() as UTF-8, the encoding toStdString produced.
[[noreturn]] void raise(const QString &text)
{
    throw std::runtime_error(text.toStdString());
}

// A buffer's text up to its first NUL, at most its capacity of 255 bytes.
QString bufferText(const QByteArray &buffer)
{
    // Without a NUL the whole buffer counts, capped at 255: "ABC\0..." gives end 3 and "ABC",
    // while a buffer with no NUL gives its first 255 bytes.
    const int end = buffer.indexOf('\0');
    return fromGbk(buffer.left(qMin(end < 0 ? int(buffer.size()) : end, 255)));
}

}  // namespace

VirtualCardInput TVirtualCardManager::SessionInput(const QString &request)
{
    VirtualCardInput in;
    // With no host main window the window handle stays 0.
    if (QWidget *w = HostMainWindowWidget())
        in.window = quintptr(w->winId());
    // Db() is asked only when DLLDM exists; otherwise the library is given a null connection.
    in.connection = DLLDM() ? Db().nativeHandle() : nullptr;
    in.operatorId = Session().operatorId;
    in.operatorName = Session().operatorName;
    in.department = Session().departmentId;
    in.request = request;
    return in;
}

void TVirtualCardManager::ReadCardPublic(const VirtualCardInput &in, VirtualCardOutput *out)
{
    *out = VirtualCardOutput();
    OutsideCall call;
    call.library = kLibrary;
    call.entry = "His_ReadCard_Public";
    call.party = QStringLiteral("电子健康卡");
    // its own scanning window, and the connection: the window's thread, to the end
    call.thread = OutsideThread::Window;
    // The GBK arrays and the copy `v` are captured by value in the lambda below, so the pointers
    // it passes stay valid for the whole call on the window's thread.
    const QByteArray version = toGbk(QStringLiteral("9.0"));
    const QByteArray flag = toGbk(in.flag), flag2 = toGbk(in.flag2), name = toGbk(in.operatorName);
    const QByteArray empty1 = toGbk(in.empty1), empty2 = toGbk(in.empty2), request = toGbk(in.request);
    const QByteArray lastFlag = toGbk(in.lastFlag);
    const VirtualCardInput v = in;
    const OutsideResult r = CallOutsideLibrary(call, [=](QFunctionPointer f) {
        using Fn = int (*)(intptr_t, void *, const char *, double, const char *, const char *, double, const char *, double,
                           double, const char *, const char *, const char *, const char *, char *, int, char *, int, char *,
                           int, char *, int, double *);
        // Zero-filled 256-byte buffers passed with capacity 255: as long as the library keeps to
        // 255 bytes, the last byte stays NUL.
        QByteArray t1(256, '\0'), t2(256, '\0'), t3(256, '\0'), t4(256, '\0');
        double value8 = 0;
        const int result = reinterpret_cast<Fn>(f)(intptr_t(v.window), v.connection, version.constData(), v.amount,
                                                    flag.constData(), flag2.constData(), v.operatorId, name.constData(),
                                                    v.department, v.zero, empty1.constData(), empty2.constData(),
                                                    request.constData(), lastFlag.constData(), t1.data(), 255, t2.data(), 255,
                                                    t3.data(), 255, t4.data(), 255, &value8);
        // The result, the four buffers and the value travel back as one QVariantList and are read
        // by position below.
        return QVariant(QVariantList{result, t1, t2, t3, t4, value8});
    });
    switch (r.outcome) {
    case OutsideOutcome::Returned:
        break;
    case OutsideOutcome::Missing:
        // Missing covers both a missing file and a missing entry. The file check tells which: no
        // file gives the copy-the-file text, an existing file gives the loader's own text.
        if (!QFile::exists(OutsideLibraryPath(kLibrary)))
            raise(QStringLiteral("不能加载HisKpwReadCard.dll请拷贝该文件到应用程序目录下！"));
        raise(r.errorText);  // the function is missing: the loader's text
    case OutsideOutcome::LoadError:
        raise(QStringLiteral("不能加载HisKpwReadCard.dll请拷贝该文件到应用程序目录下！"));
    case OutsideOutcome::Busy:
        raise(QStringLiteral("上次读卡尚未结束,请稍候！"));
    default:
        // Any other outcome raises the call's error text, or the outcome's general text when that
        // is empty.
        raise(r.errorText.isEmpty() ? OutsideOutcomeText(r.outcome) : r.errorText);
    }
    const QVariantList a = r.value.toList();
    // QList::value gives defaults past the end, so a short list reads as result 0 with empty
    // texts.
    out->result = a.value(0).toInt();
    out->text1 = bufferText(a.value(1).toByteArray());
    out->text2 = bufferText(a.value(2).toByteArray());
    out->text3 = bufferText(a.value(3).toByteArray());
    out->text4 = bufferText(a.value(4).toByteArray());
    out->value8 = a.value(5).toDouble();
}

// ------------------------------------------------ the card object's e-card read

CardReadOptions CardReadOptions::FromTags(const QString &tags)
{
    CardReadOptions o;
    // Whatever ReadTagAnyCase returns replaces the default "1".
    o.readType = ReadTagAnyCase(tags, QStringLiteral("DKLX00")).trimmed();
    o.noElectronic = ReadTagAnyCase(tags, QStringLiteral("SFDDAJ")).trimmed();
    // Unlike the other two tags, jhgnid is kept untrimmed.
    o.jhgnid = ReadTagAnyCase(tags, QStringLiteral("jhgnid"));
    return o;
}

QString CardReadOptions::ToTags() const
{
    QString tags;
    AppendTagUpper(tags, QStringLiteral("DKLX00"), readType);
    AppendTagUpper(tags, QStringLiteral("SFDDAJ"), noElectronic);
    // DKLX00 and SFDDAJ are always appended, even when empty; JHGNID only when set.
    if (!jhgnid.isEmpty())
        AppendTagUpper(tags, QStringLiteral("JHGNID"), jhgnid);
    return tags;
}

void TgtICKParam::readElectronicSwitches()
{
    // Without DLLDM nothing is read and the flag stays false, so a later call tries again.
    if (electronicSwitchesRead || !DLLDM())
        return;
    // The switches default to 'N' and '1' when the dictionary gives null; in this file only
    // EWMCTTCMS "2" changes the flow.
    openMZ = DLLDM()->DbValue(QStringLiteral("select nvl(SF_SF_TYZD00('电子虚拟健康卡', 'Open_MZ'), 'N') VALUE0 from dual")).trimmed();
    ewmcttcms =
        DLLDM()->DbValue(QStringLiteral("select nvl(SF_SF_TYZD00('电子虚拟健康卡', 'EWMCTTCMS'), '1') VALUE0 from dual")).trimmed();
    electronicSwitchesRead = true;
}

bool TgtICKParam::ReadElectronicCard(const CardReadOptions &options, const QString &physicalError)
{
    // Cleared first, so a failed read keeps no card number or electronic card data from an earlier
    // read.
    ICKH00.clear();
    ICKNBH.clear();
    eCard = ElectronicCardRead();
    readElectronicSwitches();
    // 1. the visit type
    if (GetDictName(QStringLiteral("电子虚拟健康卡"), QStringLiteral("Face_Open"), QStringLiteral("0")).trimmed()
        == QLatin1String("1")) {
        // Cancelling the visit type dialog ends the read with false and nothing shown.
        if (!TfrmCommonSMJZLXXZ::Execute(&eCard.visitCode, &eCard.visitName))
            return false;
    }
    // 2. the QR read only when the pharmacist wants it
    if (ewmcttcms == QLatin1String("2") && !AskYes(physicalError + QStringLiteral("\n\r") + QStringLiteral("是否使用二维码读卡？")))
        return false;
    // 3.-4.
    QString request;
    // The visit code and name stay empty when the dialog was not shown.
    AppendTagUpper(request, QStringLiteral("BKE284"), eCard.visitCode);
    AppendTagUpper(request, QStringLiteral("ECCODEFACTORY"), eCard.visitName);
    AppendTagUpper(request, QStringLiteral("JHGNID"), options.jhgnid);
    AppendTagUpper(request, QStringLiteral("SYSID"), Module().programSystemCode);
    VirtualCardOutput out;
    // The cursor is restored on both paths: in the catch before the message, and after a call that
    // returns.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        TVirtualCardManager::ReadCardPublic(TVirtualCardManager::SessionInput(request), &out);
    } catch (const std::exception &e) {
        QGuiApplication::restoreOverrideCursor();
        ShowInfo(QStringLiteral("读取电子虚拟健康卡失败：") + QString::fromUtf8(e.what()));
        return false;
    }
    QGuiApplication::restoreOverrideCursor();
    WriteLog(QStringLiteral("电子健康卡读卡: 结果") + QString::number(out.result) + QStringLiteral(" 订单") + out.text1
             + QStringLiteral(" 卡号") + out.text4);
    // 5. anything but 1 read no card, and says nothing
    if (out.result != 1)
        return false;
    // Each query failure is shown and returns false.
    try {
        eCard.order = out.text1;
        if (!out.text1.isEmpty()) {
            // The order id is bound, and only CARDLX 'A2' rows count; the first row's columns fill
            // orderRow, so no row leaves it empty.
            const oradb::ResultSet order =
                Db().select(QStringLiteral("select * from BM_JKFHZ0 where DDLSH0 = :DDLSH0 and CARDLX = 'A2'"),
                            {{QStringLiteral("DDLSH0"), out.text1}});
            if (!order.rows.isEmpty())
                for (int c = 0; c < order.columns.size(); ++c)
                    eCard.orderRow.insert(order.columns[c], order.rows[0][c]);
        }
        // Text 4 is matched as ICKH00 against active cards only (ZT0000 '1'), joined to BM_BRXXB0
        // for the case number; with several matches the first row is used.
        const oradb::ResultSet rs = Db().select(
            QStringLiteral("select b.BRBLH0,a.* from IC_YHXX00 a,BM_BRXXB0 b where a.ICKH00=:ICKH00 and a.ZT0000='1' "
                           "and a.BRID00=b.BRID00"),
            {{QStringLiteral("ICKH00"), out.text4}});
        if (rs.rows.isEmpty()) {
            ShowInfo(QStringLiteral("未读到病人信息, 请确认病人是否已在院内建档或医保卡号已变更！"));
            return false;
        }
        // A missing column reads as an empty text rather than an error; each value is trimmed.
        auto field = [&rs](const char *name) {
            const int c = rs.columnIndex(QString::fromLatin1(name));
            return c < 0 ? QString() : oradb::valueText(rs.rows[0][c]).trimmed();
        };
        ICKH00 = field("ICKH00");
        ICKNBH = field("ICKNBH");
        eCard.cardNo = ICKH00;
        eCard.kmh = field("KMH000");
        eCard.patientId = field("BRID00");
        eCard.caseNo = field("BRBLH0");
        // Set last, so `read` is true only once every field has been filled.
        eCard.read = true;
    } catch (const std::exception &e) {
        ShowInfo(QStringLiteral("读取电子虚拟健康卡失败：") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

}  // namespace mzpy
