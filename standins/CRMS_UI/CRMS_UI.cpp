// The rational-drug-use client library CRMS_UI: CRMS_UI(type, base, details,
// &out). The base text is GBK, the details document GB18030; both are parsed
// and a malformed one answers -2. Types: 1 log-on, 2 log-off, 5 drug
// instructions (shows the window "药品说明书"), 6 review: level 3 when a
// medicine's his_code is in the `highalert` list, 2 when one his_code comes
// twice, else 0 (with `ui=1` the window "合理用药审查结果" shows it).
// Settings (standins/CRMS_UI.ini, re-read per call): mode ok | refuse (type 1
// answers 1) | error (throws) | garbage (answers 2147483647) | hang (the
// window stays open until it is closed; without a window it waits hang_ms),
// delay_ms, highalert (his_codes, comma separated), ui, autoclose_ms (a
// window closes itself after that long; 0 = when its person closes it).
// Every call goes to standins/CRMS_UI.calls.jsonl. Nothing outlives a call.
#include "../cardkit/StandinKit.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>
#include <QXmlStreamReader>
#include <stdexcept>

namespace {

// Name under which this library's settings and call records are filed.
const QString kName = QStringLiteral("CRMS_UI");

struct Medicine {
    QString code, name;
};

// ok needs a document without reader errors and with at least one element; root is the first
// element's name.
struct Parsed {
    bool ok = false;
    QString root;
    QList<Medicine> medicines;  // medicine (review) or the instructions' drug
    QString error;
};

QString decode(const char *bytes, const char *codec)
{
    // A null pointer gives empty text, which parse rejects because no root element is found.
    if (!bytes)
        return QString();
    QStringDecoder d(codec);
    return d.decode(QByteArray(bytes));
}

// Elements are read flat at any depth: each medicine starts a new entry and later his_code, name
// or his_name fill the latest one; such tags before any medicine are ignored, and a later name
// overwrites an earlier one.
Parsed parse(const QString &text)
{
    Parsed p;
    QXmlStreamReader x(text);
    while (!x.atEnd()) {
        x.readNext();
        if (!x.isStartElement())
            continue;
        if (p.root.isEmpty())
            p.root = x.name().toString();
        if (x.name() == QLatin1String("medicine"))
            p.medicines.append(Medicine());
        else if (!p.medicines.isEmpty() && x.name() == QLatin1String("his_code"))
            p.medicines.last().code = x.readElementText().trimmed();
        else if (!p.medicines.isEmpty() && (x.name() == QLatin1String("name") || x.name() == QLatin1String("his_name")))
            p.medicines.last().name = x.readElementText().trimmed();
    }
    // The error is the reader's message, or "empty" when no error was raised but no element was
    // found.
    p.ok = !x.hasError() && !p.root.isEmpty();
    if (!p.ok)
        p.error = x.hasError() ? x.errorString() : QStringLiteral("empty");
    return p;
}

// A high-alert code sets level 3 and is not also counted as a duplicate; a repeat raises the level
// to at least 2 without lowering a 3. Example: codes A, B, A with highalert B give findings for B
// and the second A, level 3. Empty codes join seen too, so two medicines without his_code count as
// a duplicate.
int reviewLevel(const QList<Medicine> &medicines, const QStringList &highAlert, QStringList *findings)
{
    int level = 0;
    QStringList seen;
    for (const Medicine &m : medicines) {
        if (highAlert.contains(m.code)) {
            level = 3;
            findings->append(m.name + QStringLiteral("(") + m.code + QStringLiteral("): 高警示药品"));
        } else if (seen.contains(m.code)) {
            level = qMax(level, 2);
            findings->append(m.name + QStringLiteral("(") + m.code + QStringLiteral("): 重复用药"));
        }
        seen.append(m.code);
    }
    return level;
}

// A window of the library on the caller's thread; gone when this returns.
void showWindow(const QString &caption, const QString &text, qint64 autoCloseMs)
{
    // Without a QApplication no window is shown and the call goes on at once.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // Everything is on this stack frame, so nothing the window uses outlives the call.
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("frmCRMS_UI"));
    dialog.setWindowTitle(caption);
    QVBoxLayout layout(&dialog);
    QLabel label(text);
    label.setObjectName(QStringLiteral("lblText"));
    label.setWordWrap(true);
    QPushButton close(QStringLiteral("关闭"));
    close.setObjectName(QStringLiteral("btnClose"));
    layout.addWidget(&label);
    layout.addWidget(&close);
    QObject::connect(&close, &QPushButton::clicked, &dialog, &QDialog::accept);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &dialog, &QDialog::accept);
    // With 0 the timer never starts and only the close button ends the dialog.
    if (autoCloseMs > 0)
        timer.start(int(autoCloseMs));
    dialog.resize(420, 240);
    dialog.exec();
    // The stack-held label and button are taken out of the layout and off the dialog, so only
    // their own destructors end them.
    layout.removeWidget(&label);
    layout.removeWidget(&close);
    label.setParent(nullptr);
    close.setParent(nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) qint32 CRMS_UI(qint32 type, const char *base, const char *details,
                                                                  qint32 *out)
{
    // The library's own address locates the host folder holding its settings and call log.
    const QString host = standin::libraryHostDir(reinterpret_cast<const void *>(&CRMS_UI));
    const QString baseText = decode(base, "GBK");
    const QString detailsText = decode(details, "GB18030");
    standin::CallRecord record(host, kName, QStringLiteral("CRMS_UI"),
                               {{QStringLiteral("type"), type},
                                {QStringLiteral("base"), baseText},
                                {QStringLiteral("details"), detailsText}});
    const QHash<QString, QString> ini = standin::readSettings(host, kName);
    // Modes compare in lowercase; an unknown mode acts as ok, and refuse only changes type 1.
    const QString behaviour = ini.value(QStringLiteral("mode"), QStringLiteral("ok")).toLower();
    standin::sleepMs(standin::msSetting(ini, "delay_ms", 0));
    // Every normal return goes through here, so the record, *out and the return value always carry
    // the same code.
    auto answer = [&](qint32 code, const QJsonObject &more = {}) {
        QJsonObject o = more;
        o.insert(QStringLiteral("result"), code);
        record.returned(o);
        if (out)
            *out = code;
        return code;
    };
    // error throws before any parsing, so it fires even for malformed documents; the record is
    // closed first because nothing after the throw runs.
    if (behaviour == QLatin1String("error")) {
        record.returned({{QStringLiteral("error"), QStringLiteral("合理用药系统连接失败")}});
        throw std::runtime_error("合理用药系统连接失败(mode=error)");
    }
    const Parsed b = parse(baseText);
    const Parsed d = parse(detailsText);
    // Base is named when it is at fault, else details; the error and root are joined, e.g. a
    // well-formed base whose root is "x" gives "base: x".
    if (!b.ok || b.root != QLatin1String("base_xml") || !d.ok || d.root != QLatin1String("details_xml"))
        return answer(-2, {{QStringLiteral("malformed"), !b.ok || b.root != QLatin1String("base_xml")
                                                              ? QStringLiteral("base: ") + b.error + b.root
                                                              : QStringLiteral("details: ") + d.error + d.root}});
    // garbage answers only after both documents parsed.
    if (behaviour == QLatin1String("garbage"))
        return answer(2147483647);
    const bool hang = behaviour == QLatin1String("hang");
    // hang forces autoclose to 0, so the window waits for its person.
    const qint64 autoClose = hang ? 0 : standin::msSetting(ini, "autoclose_ms", 0);
    QJsonArray codes;
    for (const Medicine &m : d.medicines)
        codes.append(m.code);
    switch (type) {
    case 1:
        if (hang)
            showWindow(QStringLiteral("合理用药系统登录"), QStringLiteral("正在登录..."), 0);
        return answer(behaviour == QLatin1String("refuse") ? 1 : 0);
    case 5: {
        // value(0) gives an empty Medicine when details list none, so the window shows blank
        // fields and drug is empty.
        const Medicine m = d.medicines.value(0);
        showWindow(QStringLiteral("药品说明书"),
                   QStringLiteral("药品: ") + m.name + QStringLiteral("\n编码: ") + m.code
                       + QStringLiteral("\n\n(说明书内容由合理用药系统提供)"),
                   autoClose);
        return answer(0, {{QStringLiteral("drug"), m.code}});
    }
    case 6: {
        // Blanks and surrounding spaces are dropped: "A, ,B" gives A and B.
        QStringList highAlert;
        for (const QString &c : ini.value(QStringLiteral("highalert")).split(QLatin1Char(',')))
            if (!c.trimmed().isEmpty())
                highAlert << c.trimmed();
        QStringList findings;
        const int level = reviewLevel(d.medicines, highAlert, &findings);
        // The window shows only for ui exactly "1" or in hang mode; the level is returned either
        // way.
        if (hang || ini.value(QStringLiteral("ui")) == QLatin1String("1"))
            showWindow(QStringLiteral("合理用药审查结果"),
                       QStringLiteral("警示级别: ") + QString::number(level) + QLatin1Char('\n')
                           + (findings.isEmpty() ? QStringLiteral("未发现问题") : findings.join(QLatin1Char('\n'))),
                       autoClose);
        return answer(level, {{QStringLiteral("medicines"), codes}, {QStringLiteral("findings"), QJsonArray::fromStringList(findings)}});
    }
    // Log-off and every unlisted type answer 0; only hang shows a window.
    default:
        if (hang)
            showWindow(QStringLiteral("合理用药系统"), QStringLiteral("调用类型 ") + QString::number(type), 0);
        return answer(0);
    }
}
