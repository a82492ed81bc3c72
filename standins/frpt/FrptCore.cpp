/*
 * Serves one report request from arrival to result for either library. showReport records the
 * call, then reads the per-library settings, which can delay, refuse, throw, hang or truncate the
 * output for the requests they match. It then checks the '|'-separated request: mode D opens a
 * read-only design dialog, V a print preview and P a PDF written under the host folder. Each path
 * ends with one returned() record that carries the id of the arrival line. Every dialog, timer and
 * buffer lives on the stack of this call. The chosen printer name goes only into titles, the PDF
 * subject and the records.
 */
#include "FrptCore.h"

#include "FrptDb.h"
#include "FrptText.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRandomGenerator>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

namespace frpt {

namespace {

QString libraryName(Library library)
{
    // Any value other than Library::Mzpy gives the DLL_YF_FRPT name. The name is also the stem of
    // the .ini, .calls.jsonl and .log files, and the PDF creator.
    return library == Library::Mzpy ? QStringLiteral("DLL_MZPY_FRPT") : QStringLiteral("DLL_YF_FRPT");
}

// ------------------------------------------------------------ test settings
// standins/<library>.ini under the host folder, read at every call.
struct Behaviour {
    // delayMs runs before the mode acts. hangMs is how long "hang" blocks before the call carries
    // on as if ok. previewCloseMs serves both the preview and the design dialog. When pdf is
    // false, a P request succeeds without writing a file.
    QString mode = QStringLiteral("ok");  // ok | refuse | error | garbage | hang
    QString errorText;
    qint64 delayMs = 0;
    qint64 hangMs = 600000;
    qint64 previewCloseMs = -1;  // -1: the preview waits for its user
    bool pdf = true;
    QStringList kinds, serials;
    QString paramsContain;
};

// A missing, non-numeric or negative value gives the fallback. So preview_close_ms can only be set
// to a wait of zero or more, and -1 comes only from the default.
qint64 msValue(const QHash<QString, QString> &ini, const char *key, qint64 fallback)
{
    bool ok = false;
    const qint64 v = ini.value(QString::fromLatin1(key)).toLongLong(&ok);
    return ok && v >= 0 ? v : fallback;
}

// Splits on commas, trims each item and drops blank ones: " 1, ,3" gives ["1", "3"].
QStringList listValue(const QHash<QString, QString> &ini, const char *key)
{
    QStringList items;
    for (const QString &item : ini.value(QString::fromLatin1(key)).split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!item.trimmed().isEmpty())
            items << item.trimmed();
    return items;
}

// The file is looked up without regard to case and re-read for every call. An edit therefore
// affects the next request without restarting the host.
Behaviour readBehaviour(const QString &host, const QString &name)
{
    const QHash<QString, QString> ini =
        readIniSection(findNoCase(host + QStringLiteral("standins"), name + QStringLiteral(".ini")), QString());
    Behaviour b;
    // The mode is trimmed and lower-cased, so "Refuse " counts. Any other word, or none, leaves
    // the default "ok".
    const QString mode = ini.value(QStringLiteral("mode")).trimmed().toLower();
    if (mode == QLatin1String("refuse") || mode == QLatin1String("error") || mode == QLatin1String("garbage")
        || mode == QLatin1String("hang"))
        b.mode = mode;
    b.errorText = ini.value(QStringLiteral("error_text"));
    if (b.errorText.isEmpty())
        b.errorText = QStringLiteral("报表库内部错误");
    b.delayMs = msValue(ini, "delay_ms", 0);
    b.hangMs = msValue(ini, "hang_ms", 600000);
    b.previewCloseMs = msValue(ini, "preview_close_ms", -1);
    // Only N or n turns PDF output off; a missing key keeps it on.
    b.pdf = ini.value(QStringLiteral("pdf")).trimmed().compare(QLatin1String("N"), Qt::CaseInsensitive) != 0;
    b.kinds = listValue(ini, "kinds");
    b.serials = listValue(ini, "serials");
    b.paramsContain = ini.value(QStringLiteral("params_contain"));
    return b;
}

// Whether the settings' mode and delay apply to this request: kinds=,
// serials= and params_contain= narrow them; other requests run as "ok".
bool applies(const Behaviour &b, int kind, const QStringList &fields, const QString &params)
{
    // An empty list, or an empty params_contain, imposes no limit. Kinds are matched as text
    // against the decimal number, so an entry "05" never matches kind 5.
    if (!b.kinds.isEmpty() && !b.kinds.contains(QString::number(kind)))
        return false;
    // Serials are compared with request field 1, which is the serial or label number.
    if (!b.serials.isEmpty() && !b.serials.contains(fields.value(1)))
        return false;
    // A plain substring test on the whole decoded parameter text.
    if (!b.paramsContain.isEmpty() && !params.contains(b.paramsContain))
        return false;
    return true;
}

// Blocks the calling thread in slices of at most 50 ms, with no event processing, until the time
// has passed: 120 ms sleeps 50, 50 and about 20. Zero or less returns at once.
void sleepMs(qint64 ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(50, ms - t.elapsed())));
}

// ------------------------------------------------------------ call records
// standins/<library>.calls.jsonl: a line when the call arrives, another keyed
// to it when it returns, each written and flushed at once (a hung call still
// shows). standins/<library>.log: one readable line per request.
class Records {
public:
    // The id joins the millisecond clock, the process id and eight random hex digits, so two calls
    // of one process in the same millisecond still differ. m_clock starts here, so the reported ms
    // covers everything from arrival, including any configured delay or hang.
    Records(const QString &host, const QString &name)
        : m_folder(host + QStringLiteral("standins/")), m_name(name)
    {
        m_id = QStringLiteral("%1-%2-%3")
                   .arg(QDateTime::currentMSecsSinceEpoch())
                   .arg(QCoreApplication::applicationPid())
                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        m_clock.start();
    }

    // Keeps kind, context and params for the readable log line written on return. It runs before
    // any setting is read, so a hung or throwing call still leaves its arrival line.
    void arrived(int kind, int context, const QString &params)
    {
        m_kind = kind;
        m_context = context;
        m_params = params;
        QJsonObject o;
        o.insert(QStringLiteral("id"), m_id);
        o.insert(QStringLiteral("event"), QStringLiteral("call"));
        o.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        o.insert(QStringLiteral("library"), m_name);
        o.insert(QStringLiteral("kind"), kind);
        o.insert(QStringLiteral("context"), context);
        o.insert(QStringLiteral("params"), params);
        o.insert(QStringLiteral("pid"), QCoreApplication::applicationPid());
        append(QStringLiteral(".calls.jsonl"), QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    // result: "true", "false" or "error"
    void returned(const QString &result, const QString &file, const QString &printer, const QString &error)
    {
        // The result is stored as JSON true or false, except "error", which stays a string. A
        // thrown call can thus be told from a refused one.
        const qint64 ms = m_clock.elapsed();
        QJsonObject o;
        o.insert(QStringLiteral("id"), m_id);
        o.insert(QStringLiteral("event"), QStringLiteral("return"));
        o.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        if (result == QLatin1String("error"))
            o.insert(QStringLiteral("result"), result);
        else
            o.insert(QStringLiteral("result"), result == QLatin1String("true"));
        o.insert(QStringLiteral("file"), file);
        o.insert(QStringLiteral("printer"), printer);
        o.insert(QStringLiteral("ms"), ms);
        if (!error.isEmpty())
            o.insert(QStringLiteral("error"), error);
        append(QStringLiteral(".calls.jsonl"), QJsonDocument(o).toJson(QJsonDocument::Compact));
        // One readable line per request: time, id, kind, context, quoted params and result, then
        // the printer, file and reason only when present, and the elapsed ms.
        QString line = QStringLiteral("%1 [%2] 报表%3 上下文%4 参数\"%5\" -> %6")
                           .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), m_id)
                           .arg(m_kind)
                           .arg(m_context)
                           .arg(m_params, result);
        if (!printer.isEmpty())
            line += QStringLiteral(" 打印机\"%1\"").arg(printer);
        if (!file.isEmpty())
            line += QStringLiteral(" 文件%1").arg(file);
        if (!error.isEmpty())
            line += QStringLiteral(" 原因: %1").arg(error);
        line += QStringLiteral(" (%1 ms)").arg(ms);
        append(QStringLiteral(".log"), line.toUtf8());
    }

private:
    // Creates the folder each time, then opens, writes and flushes one line, so each record is on
    // disk as soon as it is written. If the file cannot be opened, the record is dropped without
    // any error.
    void append(const QString &suffix, const QByteArray &line)
    {
        QDir().mkpath(m_folder);
        QFile f(m_folder + m_name + suffix);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) {
            f.write(line + '\n');
            f.flush();
        }
    }

    QString m_folder, m_name, m_id, m_params;
    int m_kind = 0, m_context = 0;
    QElapsedTimer m_clock;
};

// ------------------------------------------------------------ printers
// The printer of each kind, from Login.ini [MZPY] in the host folder, read at
// every request. docs/REPORTS.md holds the same table.
QString printerFor(const QString &host, int kind, const QStringList &fields, const QString &formatCode)
{
    // Reads the [MZPY] section for every kind of both libraries, kind 13 included.
    const QHash<QString, QString> ini = readIniSection(findNoCase(host, QStringLiteral("Login.ini")), QStringLiteral("MZPY"));
    QString printer;
    switch (kind) {
    case 1:
        // Kind 1 uses print_cfek only when the format code read by the build is exactly "2";
        // otherwise it uses print_cf.
        printer = ini.value(formatCode == QLatin1String("2") ? QStringLiteral("print_cfek") : QStringLiteral("print_cf"));
        break;
    case 3:
    case 4:
        printer = ini.value(QStringLiteral("print_cfbq"));
        break;
    case 5:
        printer = ini.value(QStringLiteral("print_mr"));
        break;
    case 13:
        // Kind 13 takes its printer from request field 4 instead of the ini.
        printer = fields.value(4).trimmed();
        break;
    default:  // 0, 2, 7, 8, 9, 11: the dispensing screens' printer
        printer = ini.value(QStringLiteral("print_cfjspy"));
        break;
    }
    // A blank choice falls back to print_mr and then to the fixed default name. So kind 13 with an
    // empty field 4 gets print_mr.
    if (printer.trimmed().isEmpty())
        printer = ini.value(QStringLiteral("print_mr"));
    if (printer.trimmed().isEmpty())
        printer = QStringLiteral("默认打印机");
    return printer.trimmed();
}

// ------------------------------------------------------------ PDF output
QByteArray pdfTextString(const QString &s)
{
    // Builds a PDF hex string of UTF-16BE code units after the FEFF mark, four upper-case hex
    // digits per QChar: "A" becomes <FEFF0041>. Characters outside the BMP come through as their
    // two surrogate units.
    QByteArray hex("<FEFF");
    for (const QChar c : s)
        hex += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return hex + '>';
}

// Qt's PDF writer has no document subject: put /Subject into the document
// information dictionary and move the cross-reference offsets behind it. Any
// surprise in the layout leaves the file as it was.
QByteArray withSubject(const QByteArray &pdf, const QString &subject)
{
    // Follows the last trailer's /Info reference: "/Info 7 0 R" gives object number 7, then the
    // "\n7 0 obj" header and its first "<<".
    const int trailer = pdf.lastIndexOf("trailer");
    const int infoRef = trailer < 0 ? -1 : pdf.indexOf("/Info ", trailer);
    if (infoRef < 0)
        return pdf;
    const int refEnd = pdf.indexOf(" 0 R", infoRef);
    if (refEnd < 0)
        return pdf;
    const QByteArray objNo = pdf.mid(infoRef + 6, refEnd - infoRef - 6).trimmed();
    const QByteArray header = "\n" + objNo + " 0 obj";
    int obj = pdf.indexOf(header);
    if (obj < 0)
        return pdf;
    const int dict = pdf.indexOf("<<", obj);
    if (dict < 0)
        return pdf;
    // The subject goes right after "<<", so every byte from here on moves by the length of the
    // insert.
    const int at = dict + 2;
    const QByteArray insert = "\n/Subject " + pdfTextString(subject);
    const int xref = pdf.lastIndexOf("\nxref\n");
    const int startxref = pdf.lastIndexOf("startxref\n");
    // Needs a classic cross-reference table after the insertion point, with startxref after that
    // table. Any other layout returns the input unchanged.
    if (xref < at || startxref < xref)
        return pdf;
    QByteArray out = pdf.left(at) + insert + pdf.mid(at);
    const int delta = insert.size();
    // the table: "xref\n0 N\n" then N entries of 20 bytes
    int pos = xref + delta + 6;
    const int lineEnd = out.indexOf('\n', pos);
    const QList<QByteArray> head = out.mid(pos, lineEnd - pos).trimmed().split(' ');
    // Only one subsection header of the form "first count" is read.
    if (head.size() != 2)
        return pdf;
    const int count = head.at(1).toInt();
    pos = lineEnd + 1;
    // Each entry is 10 offset digits, a space, 5 generation digits, a space, the type and a
    // two-byte line end. Byte 17 is therefore the type, and free entries are skipped.
    for (int i = 0; i < count; ++i, pos += 20) {
        if (out.at(pos + 17) != 'n')
            continue;
        bool ok = false;
        const qint64 offset = out.mid(pos, 10).toLongLong(&ok);
        if (!ok)
            return pdf;
        // Only objects behind the insertion point move. With a 30-byte insert at 1200, an offset
        // of 1500 becomes 0000001530, while 900 stays as it is.
        if (offset > at)
            out.replace(pos, 10, QByteArray::number(offset + delta).rightJustified(10, '0'));
    }
    // +10 skips "startxref\n". The number there points at the xref keyword, which moved by delta
    // as well.
    const int numberAt = startxref + delta + 10;
    const int numberEnd = out.indexOf('\n', numberAt);
    const qint64 start = out.mid(numberAt, numberEnd - numberAt).trimmed().toLongLong();
    out.replace(numberAt, numberEnd - numberAt, QByteArray::number(start + delta));
    return out;
}

QByteArray renderPdf(const Doc &doc, const QString &title, const QString &creator, const QString &subject, QString *error)
{
    // The writer lives in its own block, so it is gone before buffer.data() is read. An empty
    // result is how failure reaches the caller, with the reason in *error.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(300);
        writer.setTitle(title);
        writer.setCreator(creator);
        if (!paintDoc(doc, &writer)) {
            *error = QStringLiteral("无法生成PDF");
            return QByteArray();
        }
    }
    return withSubject(buffer.data(), subject);
}

// Print/<yyyyMMdd>/<key>_K<kind>.pdf, or _2, _3, ... when this key and kind
// were printed before: a double print shows as a second file. The name is
// claimed by creating the file, so two stations never share one.
bool writeNewFile(const QString &host, const QString &key, int kind, const QByteArray &bytes, QString *relative,
                  QString *error)
{
    // Both the folder and the returned name are relative to the host folder, e.g.
    // Print/<yyyyMMdd>/12345_K1.pdf. A second print of serial 12345 as kind 1 on the same day gets
    // 12345_K1_2.pdf.
    const QString folder = QStringLiteral("Print/") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    if (!QDir().mkpath(host + folder)) {
        *error = QStringLiteral("打印目录不可写: %1").arg(host + folder);
        return false;
    }
    for (int n = 1; n < 10000; ++n) {
        const QString name = QStringLiteral("%1/%2_K%3%4.pdf")
                                 .arg(folder, key)
                                 .arg(kind)
                                 .arg(n == 1 ? QString() : QStringLiteral("_%1").arg(n));
        QFile file(host + name);
        if (file.exists())
            continue;
        // NewOnly fails when another process created the name after the exists check. That case
        // moves on to the next number; any other failure ends the call.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file.exists())
                continue;
            *error = QStringLiteral("打印文件不可写: %1 (%2)").arg(host + name, file.errorString());
            return false;
        }
        // A short write or a failed flush removes the partial file, so no half-written PDF keeps
        // the name.
        if (file.write(bytes) != bytes.size() || !file.flush()) {
            *error = QStringLiteral("打印文件写入失败: %1 (%2)").arg(host + name, file.errorString());
            file.close();
            file.remove();
            return false;
        }
        *relative = name;
        return true;
    }
    *error = QStringLiteral("打印文件过多: %1").arg(key);
    return false;
}

// ------------------------------------------------------------ V and D
bool onUiThread()
{
    // True only when the application object is a QApplication and the caller is on its thread. The
    // dialogs below need both.
    return qobject_cast<QApplication *>(QCoreApplication::instance())
           && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void closeAfter(QTimer &timer, QDialog &dialog, qint64 ms)
{
    // A negative wait leaves the dialog to its user. Otherwise reject() fires after the wait,
    // capped at 24 hours because QTimer takes int milliseconds.
    if (ms < 0)
        return;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &dialog, &QDialog::reject);
    timer.start(static_cast<int>(std::min<qint64>(ms, 24LL * 3600 * 1000)));
}

// exec() blocks until the dialog closes, so capturing doc by reference stays valid. paintRequested
// may fire several times, and each time all pages are repainted from the doc's closures with zero
// margins.
void preview(const Doc &doc, const QString &title, qint64 closeMs)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    printer.setPageLayout(QPageLayout(doc.pageSize, doc.orientation, QMarginsF(0, 0, 0, 0)));
    QPrintPreviewDialog dialog(&printer);
    dialog.setWindowTitle(title);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&doc](QPrinter *target) { paintDoc(doc, target); });
    QTimer timer;
    closeAfter(timer, dialog, closeMs);
    dialog.exec();
}

// Shows the kind's entry and its SQL, read-only. The child widgets are parented to the stack
// dialog and are deleted with it.
void design(const KindSpec &spec, qint64 closeMs)
{
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("报表设计"));
    dialog.resize(720, 520);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("报表 %1: %2").arg(spec.kind).arg(QString::fromUtf8(spec.name)), &dialog));
    auto *text = new QPlainTextEdit(designText(spec), &dialog);
    text->setReadOnly(true);
    text->setObjectName(QStringLiteral("memDesign"));
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    QTimer timer;
    closeAfter(timer, dialog, closeMs);
    dialog.exec();
}

}  // namespace

bool showReport(Library library, void *app, void *db, int context, int kind, const char *params)
{
    (void)app;  // the host's application object: the one QApplication of the process
    const QString name = libraryName(library);
    const QString host = hostDir();
    // Parameters arrive GBK-encoded. A null pointer reads as empty text, which then fails the mode
    // check.
    const QString text = fromGbk(QByteArray(params ? params : ""));
    Records records(host, name);
    // Recorded before the settings are read, so a later hang or throw still leaves the arrival
    // line.
    records.arrived(kind, context, text);

    // "P|12345||Y" gives mode P, serial 12345, an empty field 2 and Y in field 3.
    const QStringList fields = text.split(QLatin1Char('|'));
    const Behaviour behaviour = readBehaviour(host, name);
    // Requests outside the settings' filters skip both the delay and the mode.
    const bool mine = applies(behaviour, kind, fields, text);
    // The delay runs before the mode, so refused and failing requests are slowed too.
    if (mine && behaviour.delayMs > 0)
        sleepMs(behaviour.delayMs);
    if (mine && behaviour.mode == QLatin1String("refuse")) {
        records.returned(QStringLiteral("false"), QString(), QString(), QStringLiteral("mode=refuse"));
        return false;
    }
    if (mine && behaviour.mode == QLatin1String("error")) {
        records.returned(QStringLiteral("error"), QString(), QString(), behaviour.errorText);
        // Thrown outside the try block below, so the exception leaves showReport and reaches the
        // caller after the "error" record.
        throw std::runtime_error(behaviour.errorText.toStdString());
    }
    if (mine && behaviour.mode == QLatin1String("hang"))
        sleepMs(behaviour.hangMs);
    const bool garbage = mine && behaviour.mode == QLatin1String("garbage");

    // Every failure path writes one false record with its reason and returns false.
    auto fail = [&](const QString &why) {
        records.returned(QStringLiteral("false"), QString(), QString(), why);
        return false;
    };
    // From here on, any exception becomes a false result with an internal-error reason.
    try {
        const QString mode = fields.value(0);
        if (mode != QLatin1String("P") && mode != QLatin1String("V") && mode != QLatin1String("D"))
            return fail(QStringLiteral("打印模式不正确: \"%1\"").arg(mode));
        const KindSpec *spec = findKind(library, kind);
        if (!spec)
            return fail(QStringLiteral("%1没有报表类型%2").arg(name).arg(kind));
        QString key, error;
        if (!checkFields(*spec, fields, &key, &error))
            return fail(error);
        // Design reads neither the database nor any data, so it returns before both. It needs only
        // the UI thread.
        if (mode == QLatin1String("D")) {
            if (!onUiThread())
                return fail(QStringLiteral("报表设计只能在界面线程打开"));
            design(*spec, behaviour.previewCloseMs);
            records.returned(QStringLiteral("true"), QString(), QString(), QString());
            return true;
        }
        // Building and painting need at least a QGuiApplication. P mode has no thread check beyond
        // this.
        if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            return fail(QStringLiteral("没有图形应用对象，无法排版报表"));
        Db database(db);
        Doc doc;
        if (!buildReport(database, *spec, fields, &doc, &error))
            return fail(error);
        // The printer is chosen after the build because kind 1 depends on the format code that the
        // build reads.
        const QString printer = printerFor(host, kind, fields, doc.formatCode);
        const QString title = QStringLiteral("%1 %2").arg(doc.name, key);
        if (mode == QLatin1String("V")) {
            if (!onUiThread())
                return fail(QStringLiteral("预览只能在界面线程打开"));
            preview(doc, QStringLiteral("%1 - %2").arg(title, printer), behaviour.previewCloseMs);
            records.returned(QStringLiteral("true"), QString(), printer, QString());
            return true;
        }
        // pdf=N ends a P request as a success that has a printer but no file.
        if (!behaviour.pdf) {
            records.returned(QStringLiteral("true"), QString(), printer, QStringLiteral("pdf=N"));
            return true;
        }
        QByteArray bytes = renderPdf(doc, title, name, QStringLiteral("打印机: %1").arg(printer), &error);
        if (bytes.isEmpty())
            return fail(error);
        // Keeps at most 160 bytes, and no more than a quarter of the file: a 2000-byte PDF keeps
        // 160 bytes, a 400-byte one keeps 100.
        if (garbage)
            bytes = bytes.left(std::min<qsizetype>(160, bytes.size() / 4));  // cut off before any page
        QString file;
        if (!writeNewFile(host, key, kind, bytes, &file, &error))
            return fail(error);
        records.returned(QStringLiteral("true"), file, printer, garbage ? QStringLiteral("mode=garbage") : QString());
        return true;
    } catch (const std::exception &e) {
        return fail(QStringLiteral("内部错误: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        return fail(QStringLiteral("内部错误"));
    }
}

}  // namespace frpt
