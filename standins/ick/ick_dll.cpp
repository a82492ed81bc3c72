// The card-reader library ICK_DLL: what lies on the reader is written in
// standins/ICK_DLL.ini under the host folder (the shell's `card` step writes
// it): card_type, card_data1, card_data2 (no card_type: no card on the
// reader); port and model the reader is attached as (another port or model
// answers 99); code forces an answer; version is ICK_DLL_BBH's answer.
// mode refuse answers 21, error raises, garbage fills both buffers with
// seeded random bytes, hang waits hang_ms (default 600 s); delay_ms delays.
#include "../cardkit/StandinKit.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <cstring>
#include <stdexcept>

namespace {

const QString kName = QStringLiteral("ICK_DLL");

void fill(char *out, const QString &text)
{
    // QString::toLatin1 turns characters Latin-1 cannot hold into '?', and only the first 140
    // bytes are kept, so the caller's buffer needs room for 141 bytes including the terminator.
    const QByteArray bytes = text.toLatin1().left(140);
    memcpy(out, bytes.constData(), size_t(bytes.size()));
    out[bytes.size()] = '\0';
}

}  // namespace

// The checks run in a fixed order: delay, hang, error, refuse, garbage, port/model, forced code,
// then the card itself. The first one that matches decides the answer. On the refuse, 99, 24 and
// 23 answers the output buffers are left untouched, so the record shows whatever the caller left
// in them.
extern "C" __attribute__((visibility("default"))) unsigned char ICK_DKH(const char *mode, int port, const char *model,
                                                                         const char *type, char *out1, char *out2)
{
    // The settings and the call log are found through the folder of this library, located from the
    // address of this function.
    const QString host = standin::libraryHostDir(reinterpret_cast<const void *>(&ICK_DKH));
    const QString modelText = QString::fromLatin1(model ? model : "");
    const QString typeText = QString::fromLatin1(type ? type : "");
    standin::CallRecord record(host, kName, QStringLiteral("ICK_DKH"),
                               {{QStringLiteral("mode"), QString::fromLatin1(mode ? mode : "")},
                                {QStringLiteral("port"), port},
                                {QStringLiteral("model"), modelText},
                                {QStringLiteral("type"), typeText}});
    const QHash<QString, QString> ini = standin::readSettings(host, kName);
    const QString behaviour = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
    standin::sleepMs(standin::msSetting(ini, "delay_ms", 0));
    auto answer = [&](int code) {
        record.returned({{QStringLiteral("code"), code},
                         {QStringLiteral("data1"), QString::fromLatin1(out1)},
                         {QStringLiteral("data2"), QString::fromLatin1(out2)}});
        return static_cast<unsigned char>(code);
    };
    // After sleeping, hang does not return: it falls through to the checks below, so a finished
    // hang answers as mode ok would.
    if (behaviour == QLatin1String("hang"))
        standin::sleepMs(standin::msSetting(ini, "hang_ms", 600000));
    if (behaviour == QLatin1String("error")) {
        // The end of the call is recorded before the throw, so the log still pairs this call with
        // its end.
        record.returned({{QStringLiteral("error"), QStringLiteral("读卡器通讯错误")}});
        throw std::runtime_error("读卡器通讯错误");
    }
    if (behaviour == QLatin1String("refuse"))
        return answer(21);
    if (behaviour == QLatin1String("garbage")) {
        // The same seed always gives the same bytes. Values from 1 to 255 keep NULs out, so each
        // buffer reads as a full 140-character string.
        QRandomGenerator random(quint32(standin::msSetting(ini, "seed", 1)));
        for (int i = 0; i < 140; ++i) {
            out1[i] = char(random.bounded(1, 256));
            out2[i] = char(random.bounded(1, 256));
        }
        out1[140] = out2[140] = '\0';
        return answer(0);
    }
    const QString wantPort = ini.value(QStringLiteral("port"));
    const QString wantModel = ini.value(QStringLiteral("model"));
    // An empty setting accepts any port or model. The port is compared as a number (port=3 matches
    // 3); the model must match exactly, case included.
    if ((!wantPort.isEmpty() && wantPort.toInt() != port) || (!wantModel.isEmpty() && wantModel != modelText))
        return answer(99);
    const QString cardType = ini.value(QStringLiteral("card_type"));
    // A configured code overrides the card checks but still fills the buffers. For example, code=5
    // with no card_type returns 5, and both buffers are empty strings.
    if (ini.contains(QStringLiteral("code"))) {
        fill(out1, ini.value(QStringLiteral("card_data1")));
        fill(out2, ini.value(QStringLiteral("card_data2")));
        return answer(ini.value(QStringLiteral("code")).toInt());
    }
    if (cardType.isEmpty())
        return answer(24);
    if (cardType != typeText)
        return answer(23);
    fill(out1, ini.value(QStringLiteral("card_data1")));
    fill(out2, ini.value(QStringLiteral("card_data2")));
    return answer(0);
}

// Without a version key the answer is 1; a value that is not a number gives 0.
extern "C" __attribute__((visibility("default"))) int ICK_DLL_BBH()
{
    const QString host = standin::libraryHostDir(reinterpret_cast<const void *>(&ICK_DLL_BBH));
    standin::CallRecord record(host, kName, QStringLiteral("ICK_DLL_BBH"), {});
    const QHash<QString, QString> ini = standin::readSettings(host, kName);
    const int version = ini.value(QStringLiteral("version"), QStringLiteral("1")).toInt();
    record.returned({{QStringLiteral("version"), version}});
    return version;
}
