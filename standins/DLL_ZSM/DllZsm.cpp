// DLL_ZSM.so: the drug traceability service's library, SCAN_MZFY. It shows
// the window "门诊发药扫码" with the lines of the prescriptions it is given,
// a scan box "追溯码", the codes of the current line, "删除" and "确定".
//
// A trace code is 20 digits; it goes to the line whose drug's 7-digit code
// (BM_YD0000.ZSMBSM) starts it, else to the current line. A line takes
// ceil(YPZSL0) codes when it is prescribed in the drug's pack unit (CFDW00 =
// BZDW00), else one. Each accepted code is written to YF_MZZSM0 through the
// connection handle at once (its own statement, committed by itself); the
// database's unique index on the valid codes decides between two stations
// scanning one pack. "删除" withdraws the selected code (ZT0000 "0", ZFCZY0,
// ZFRQSJ). Prompts go to a red status line and the focus stays in the scan
// box: a box would take the next scan.
//
// Modes: "1" and "0" always show the window; "MZPY_PY" and "MZPY_FY" only
// when a switch of "医保追溯码配置" is on and a line still lacks codes.
//
// Settings standins/DLL_ZSM.ini (re-read per call): mode ok | refuse (no
// window) | error (throws) | garbage (as ok: the caller reads no answer) |
// hang (the window stays open whatever autoclose says), delay_ms, autoscan=
// codes separated by "," typed into the scan box once the window shows,
// autoclose=1 closes it after them. Calls: standins/DLL_ZSM.calls.jsonl.
//
// The library is unloaded right after the call: everything it creates lives
// on this call's stack and is gone when it returns (no deleteLater, no
// pending timers, no static Qt objects).
#include "../cardkit/StandinKit.h"
#include "../frpt/FrptDb.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStringDecoder>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include "HostDb.h"
#include <stdexcept>

namespace {

// Heap copies: nothing handed to Qt may point into this library's data.
QString T(const char *utf8) { return QString::fromUtf8(utf8); }

QString fromGbk(const char *text)
{
    if (!text)
        return QString();
    QStringDecoder gbk("GBK");
    return gbk.decode(QByteArray(text));
}

QString shortString(const unsigned char *s)
{
    if (!s)
        return QString();
    QStringDecoder gbk("GBK");
    return gbk.decode(QByteArray(reinterpret_cast<const char *>(s + 1), s[0]));
}

// The value of the tag message's SCAN_MZFY element, or the text itself.
QString modeValue(const QString &text)
{
    const QString open = T("<SCAN_MZFY>"), close = T("</SCAN_MZFY>");
    const int a = text.indexOf(open, 0, Qt::CaseInsensitive);
    if (a < 0)
        return text.trimmed();
    const int b = text.indexOf(close, a + open.size(), Qt::CaseInsensitive);
    return (b < 0 ? text.mid(a + open.size()) : text.mid(a + open.size(), b - a - open.size())).trimmed();
}

// One statement with text binds, run to its end: its rows to *rows when
// given. False with the database's message on failure; *constraint tells a
// broken constraint (another station wrote the same code first).
bool exec(void *db, const char *sql, const QStringList &binds, QString *error, bool *constraint = nullptr,
          standin::DbRows *rows = nullptr)
{
    standin::HostDb hostDb(db);
    QVariantList values;
    for (const QString &b : binds)
        values << (b.isNull() ? QVariant() : QVariant(b));
    const bool ok = hostDb.run(QString::fromUtf8(sql), values, rows);
    if (!ok && error)
        *error = hostDb.error();
    if (constraint)
        *constraint = !ok && hostDb.constraintBroken();
    return ok;
}

// The database's clock where it has one (the hospital database's sysdate).
QDateTime now(void *db)
{
    frpt::Db reader(db);
    const QString text = reader.value("select ora_sysdate()", {});
    const QDateTime t = QDateTime::fromString(text.left(19), T("yyyy-MM-dd HH:mm:ss"));
    return t.isValid() ? t : QDateTime::currentDateTime();
}

struct Code {
    QString id, code;
};

struct Line {
    QString serial, cfid, drug, name, spec, quantity, unit, prefix;
    int need = 1;
    QVector<Code> codes;
};

class Scan {
public:
    Scan(void *db, QStringList serials, QString mode, int op, int dept)
        : m_db(db), m_serials(std::move(serials)), m_mode(std::move(mode)), m_op(op), m_dept(dept)
    {
    }

    bool load(QString *error)
    {
        frpt::Db reader(m_db);
        m_lines.clear();
        for (const QString &sn : m_serials) {
            QVector<frpt::Row> rows;
            if (!reader.select("select m.CFLSH0, m.CFID00, m.YPNM00, coalesce(m.YPMC00, d.YPMC00) YPMC00, m.YPGG00, "
                               "m.YPZSL0, m.CFDW00, d.BZDW00, d.ZSMBSM from YF_MZCFMX m "
                               "left join BM_YD0000 d on d.YPNM00 = m.YPNM00 where m.CFLSH0 = ?1 order by m.CFID00",
                               {sn}, &rows)) {
                *error = reader.error();
                return false;
            }
            for (const frpt::Row &r : rows) {
                Line l;
                l.serial = r.value(T("CFLSH0"));
                l.cfid = r.value(T("CFID00"));
                l.drug = r.value(T("YPNM00"));
                l.name = r.value(T("YPMC00"));
                l.spec = r.value(T("YPGG00"));
                l.quantity = r.value(T("YPZSL0"));
                l.unit = r.value(T("CFDW00")).trimmed();
                l.prefix = r.value(T("ZSMBSM")).trimmed();
                const QString pack = r.value(T("BZDW00")).trimmed();
                if (!l.unit.isEmpty() && l.unit == pack)
                    l.need = std::max(1, int(std::ceil(l.quantity.toDouble() - 1e-9)));
                QVector<frpt::Row> codes;
                reader.select("select ZSMID0, ZSM000 from YF_MZZSM0 where CFLSH0 = ?1 and CFID00 = ?2 and ZT0000 = '1' "
                              "order by ZSMID0",
                              {l.serial, l.cfid}, &codes);
                for (const frpt::Row &c : codes)
                    l.codes.append({c.value(T("ZSMID0")), c.value(T("ZSM000"))});
                m_lines.append(l);
            }
        }
        return true;
    }

    bool codesMissing() const
    {
        for (const Line &l : m_lines)
            if (l.codes.size() < l.need)
                return true;
        return false;
    }

    const QVector<Line> &lines() const { return m_lines; }

    // Takes one scanned code for the current line; the line it went to in
    // *line. Empty when stored, else the prompt.
    QString take(const QString &text, int current, int *line)
    {
        const QString code = text.trimmed();
        bool digits = code.size() == 20;
        for (QChar c : code)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits)
            return T("追溯码格式不正确(应为20位数字)");
        if (const QString held = holder(code); !held.isEmpty())
            return heldText(held);
        int target = -1;
        bool prefixed = false;
        for (int i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].prefix.isEmpty() || !code.startsWith(m_lines[i].prefix))
                continue;
            prefixed = true;
            if (m_lines[i].codes.size() < m_lines[i].need) {
                target = i;
                break;
            }
        }
        if (prefixed && target < 0)
            return T("该药品追溯码已扫够");
        if (!prefixed) {
            if (current < 0 || current >= m_lines.size())
                return T("追溯码与本处方药品不符");
            // a code of a known drug that is not on these prescriptions, or
            // a line whose drug has codes of its own, does not take it
            frpt::Db reader(m_db);
            const bool knownDrug =
                !reader.value("select 1 from BM_YD0000 where ZSMBSM = ?1 limit 1", {code.left(7)}).isEmpty();
            if (knownDrug || !m_lines[current].prefix.isEmpty())
                return T("追溯码与本处方药品不符");
            if (m_lines[current].codes.size() >= m_lines[current].need)
                return T("该药品追溯码已扫够");
            target = current;
        }
        Line &l = m_lines[target];
        const QDateTime at = now(m_db);
        QString error;
        bool constraint = false;
        standin::DbRows inserted;
        const bool ok = exec(m_db,
                             "insert into YF_MZZSM0 (ZSM000, CFLSH0, CFID00, YPNM00, SMLX00, CZY000, BMBH00, SMRQ00, "
                             "SMSJ00, ZT0000) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, '1') returning ZSMID0",
                             {code, l.serial, l.cfid, l.drug, m_mode, QString::number(m_op), QString::number(m_dept),
                              at.toString(T("yyyyMMdd")), at.toString(T("HH:mm:ss"))},
                             &error, &constraint, &inserted);
        if (constraint) {
            // another station took the pack between the look and the write
            const QString held = holder(code);
            return held.isEmpty() ? error : heldText(held);
        }
        if (!ok)
            return T("保存追溯码失败:") + error;
        l.codes.append({inserted.rows.value(0).value(0).toString(), code});
        m_scanned.append(code);
        *line = target;
        return QString();
    }

    // Withdraws one code of a line. Empty when done, else the prompt.
    QString withdraw(int line, int index)
    {
        if (line < 0 || line >= m_lines.size() || index < 0 || index >= m_lines[line].codes.size())
            return T("请选择要删除的追溯码");
        const Code c = m_lines[line].codes[index];
        QString error;
        if (!exec(m_db, "update YF_MZZSM0 set ZT0000 = '0', ZFCZY0 = ?1, ZFRQSJ = ?2 where ZSMID0 = ?3 and ZT0000 = '1'",
                  {QString::number(m_op), now(m_db).toString(T("yyyy-MM-dd HH:mm:ss")), c.id}, &error))
            return T("删除追溯码失败:") + error;
        m_lines[line].codes.removeAt(index);
        m_withdrawn.append(c.code);
        return QString();
    }

    QJsonArray scanned() const { return QJsonArray::fromStringList(m_scanned); }
    QJsonArray withdrawn() const { return QJsonArray::fromStringList(m_withdrawn); }

private:
    QString holder(const QString &code) const
    {
        frpt::Db reader(m_db);
        return reader.value("select CFLSH0 from YF_MZZSM0 where ZSM000 = ?1 and ZT0000 = '1' limit 1", {code});
    }
    QString heldText(const QString &serial) const
    {
        if (m_serials.contains(serial))
            return T("追溯码已扫描");
        return T("追溯码已用于处方[") + serial + T("]");
    }

    void *m_db;
    QStringList m_serials;
    QString m_mode;
    int m_op, m_dept;
    QVector<Line> m_lines;
    QStringList m_scanned, m_withdrawn;
};

bool switchOn(void *db)
{
    frpt::Db reader(db);
    QVector<frpt::Row> rows;
    reader.select("select MC0000 from BM_TYZD00 where ZDMC00 = ?1 and upper(BH0000) in ('YBZSMSFQY', 'YF_SFZZSM')",
                  {T("医保追溯码配置")}, &rows);
    for (const frpt::Row &r : rows)
        if (r.value(T("MC0000")).trimmed() == QLatin1String("1"))
            return true;
    return false;
}

// The window. Returns when the person (or autoclose) closes it.
void showWindow(Scan &scan, const QHash<QString, QString> &ini, bool hang)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(T("frmMZFYSM"));
    dialog.setWindowTitle(T("门诊发药扫码"));
    dialog.resize(820, 520);
    auto *layout = new QVBoxLayout(&dialog);

    auto *grid = new QTableWidget(0, 7, &dialog);
    grid->setObjectName(T("grdLines"));
    grid->setHorizontalHeaderLabels({T("处方号"), T("药品名称"), T("规格"), T("数量"), T("单位"), T("应扫"), T("已扫")});
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setFocusPolicy(Qt::NoFocus);
    grid->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(grid, 3);

    auto *row = new QHBoxLayout;
    auto *label = new QLabel(T("追溯码"), &dialog);
    auto *edit = new QLineEdit(&dialog);
    edit->setObjectName(T("edtZSM"));
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit, 1);
    layout->addLayout(row);

    auto *codes = new QListWidget(&dialog);
    codes->setObjectName(T("lstZSM"));
    codes->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(codes, 2);

    auto *status = new QLabel(&dialog);
    status->setObjectName(T("lblStatus"));
    status->setStyleSheet(T("color: red;"));
    layout->addWidget(status);

    auto *buttons = new QHBoxLayout;
    auto *remove = new QPushButton(T("删除"), &dialog);
    remove->setObjectName(T("btnDelete"));
    auto *ok = new QPushButton(T("确定"), &dialog);
    ok->setObjectName(T("btnOK"));
    for (QPushButton *b : {remove, ok}) {
        // Enter in the scan box must never press a button
        b->setAutoDefault(false);
        b->setDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
    }
    buttons->addStretch(1);
    buttons->addWidget(remove);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    int current = 0;
    auto fill = [&] {
        const QVector<Line> &lines = scan.lines();
        grid->setRowCount(lines.size());
        for (int i = 0; i < lines.size(); ++i) {
            const Line &l = lines[i];
            const QStringList cells{l.serial, l.name, l.spec, l.quantity, l.unit, QString::number(l.need),
                                    QString::number(l.codes.size())};
            for (int c = 0; c < cells.size(); ++c) {
                QTableWidgetItem *item = grid->item(i, c);
                if (!item) {
                    item = new QTableWidgetItem;
                    grid->setItem(i, c, item);
                }
                item->setText(cells[c]);
            }
        }
        codes->clear();
        if (current >= 0 && current < lines.size()) {
            grid->selectRow(current);
            for (const Code &c : lines[current].codes)
                codes->addItem(c.code);
        }
    };
    auto say = [&](const QString &text, bool problem) {
        status->setStyleSheet(problem ? T("color: red;") : T("color: #006000;"));
        status->setText(text);
    };
    auto enter = [&](const QString &text) {
        int line = -1;
        const QString prompt = scan.take(text, current, &line);
        if (prompt.isEmpty()) {
            current = line;
            const Line &l = scan.lines()[line];
            say(T("已扫描 ") + l.name + QStringLiteral(" %1/%2").arg(l.codes.size()).arg(l.need), false);
        } else {
            say(prompt, true);
        }
        edit->clear();
        fill();
        edit->setFocus();
    };
    QObject::connect(edit, &QLineEdit::returnPressed, &dialog, [&] { enter(edit->text()); });
    QObject::connect(grid, &QTableWidget::cellClicked, &dialog, [&](int r, int) {
        current = r;
        fill();
        edit->setFocus();
    });
    QObject::connect(remove, &QPushButton::clicked, &dialog, [&] {
        const int index = codes->currentRow() >= 0 ? codes->currentRow() : codes->count() - 1;
        const QString prompt = scan.withdraw(current, index);
        say(prompt.isEmpty() ? T("已删除") : prompt, !prompt.isEmpty());
        fill();
        edit->setFocus();
    });
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    // autoscan/autoclose for unattended runs: once the window shows
    QTimer kick;
    kick.setSingleShot(true);
    QObject::connect(&kick, &QTimer::timeout, &dialog, [&] {
        for (const QString &c : ini.value(T("autoscan")).split(QLatin1Char(','), Qt::SkipEmptyParts))
            enter(c);
        if (!hang && ini.value(T("autoclose")).trimmed() == QLatin1String("1"))
            dialog.accept();
    });
    fill();
    edit->setFocus();
    kick.start(0);
    dialog.exec();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SCAN_MZFY(const char *serials, const char *none,
                                                                  const unsigned char *version, int operatorId,
                                                                  int departmentId, void *db, void *application,
                                                                  const char *mode)
{
    static const int anchor = 0;
    const QString host = standin::libraryHostDir(&anchor);
    const QHash<QString, QString> ini = standin::readSettings(host, T("DLL_ZSM"));
    const QString behaviour = ini.value(T("mode"), T("ok")).trimmed().toLower();
    const QString list = fromGbk(serials);
    const QString modeText = fromGbk(mode);
    standin::CallRecord record(host, T("DLL_ZSM"), T("SCAN_MZFY"),
                               {{T("serials"), list},
                                {T("none"), none ? QJsonValue(fromGbk(none)) : QJsonValue()},
                                {T("version"), shortString(version)},
                                {T("operator"), operatorId},
                                {T("department"), departmentId},
                                {T("db"), db != nullptr},
                                {T("application"), application != nullptr},
                                {T("mode"), modeText},
                                {T("behaviour"), behaviour}});
    standin::sleepMs(standin::msSetting(ini, "delay_ms", 0));
    if (behaviour == QLatin1String("error")) {
        record.returned({{T("outcome"), T("error")}});
        throw std::runtime_error("追溯码服务连接失败(mode=error)");
    }
    if (behaviour == QLatin1String("refuse")) {
        record.returned({{T("outcome"), T("refused")}});
        return;
    }
    const QString value = modeValue(modeText);
    Scan scan(db, list.split(QLatin1Char(','), Qt::SkipEmptyParts), value, operatorId, departmentId);
    QString error;
    if (!db || !scan.load(&error)) {
        record.returned({{T("outcome"), T("no database")}, {T("error"), error}});
        throw std::runtime_error(db ? ("读取处方失败:" + error).toStdString() : "没有数据库连接");
    }
    if (value == QLatin1String("MZPY_PY") || value == QLatin1String("MZPY_FY")) {
        const bool on = switchOn(db);
        if (!on || !scan.codesMissing()) {
            record.returned({{T("outcome"), T("not shown")},
                             {T("reason"), on ? T("codes complete") : T("switch off")}});
            return;
        }
    }
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        record.returned({{T("outcome"), T("no application")}});
        throw std::runtime_error("没有窗口程序");
    }
    showWindow(scan, ini, behaviour == QLatin1String("hang"));
    record.returned({{T("outcome"), T("shown")}, {T("scanned"), scan.scanned()}, {T("withdrawn"), scan.withdrawn()}});
}
