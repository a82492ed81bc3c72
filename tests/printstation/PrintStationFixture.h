// The print station opened on the fixture hospital, with the report stand-in
// linked into the test's host folder and what it recorded read back.
#pragma once

#include "../workstation/WorkstationFixture.h"

#include "common/Codec.h"
#include "printstation/UnitPY_PYDY00.h"
#include "workstation/WorkstationInterfaces.h"

#include <QCheckBox>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>

namespace pstest {

using namespace wstest;

class PrintStation : public WorkstationTest {
protected:
    void TearDown() override
    {
        mzpy::wsif::StationParties() = {};
        WorkstationTest::TearDown();
    }
    // Opens the station for a dispensing window; null when no station stays open.
    mzpy::TfrmPY_PYDY00 *openStation(const QString &py, const QByteArray &extraIni = "CKBH_PY_SXMS=1\r\n")
    {
        QByteArray ini = "[MZPY]\r\n";
        if (!py.isEmpty())
            ini += "CKBH_PY=" + py.toLatin1() + "\r\n";
        ini += extraIni;
        env->writeFile(QStringLiteral("Login.ini"), ini);
        ShowDLLNormalForm(qApp, &page, env->db(), "ACT_PY_PYDY00", "", host.params());
        return station();
    }
    static mzpy::TfrmPY_PYDY00 *station()
    {
        for (mzpy::TBaseDLLForm *f : mzpy::LiveForms())
            if (auto *s = qobject_cast<mzpy::TfrmPY_PYDY00 *>(f); s && !s->isHidden())
                return s;
        return nullptr;
    }
    void linkReportLibrary()
    {
        const QString lib = qEnvironmentVariable("MZPY_BIN_DIR") + QStringLiteral("/DLL_MZPY_FRPT.so");
        ASSERT_TRUE(QFile::exists(lib)) << lib.toStdString();
        ASSERT_TRUE(QFile::link(lib, env->hostDir() + QStringLiteral("DLL_MZPY_FRPT.so")));
    }
    // The report stand-in's behaviour for the following requests (empty: all print).
    void reportBehaviour(const QByteArray &ini)
    {
        QDir().mkpath(env->hostDir() + QStringLiteral("standins"));
        env->writeFile(QStringLiteral("standins/DLL_MZPY_FRPT.ini"), ini);
    }
    // Runs the event loop until the station has finished `cycles` cycles
    // (bounded, so a station that never cycles fails instead of hanging).
    void waitCycles(mzpy::TfrmPY_PYDY00 *s, int cycles)
    {
        QElapsedTimer t;
        t.start();
        while (s->property("printCycles").toInt() < cycles && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_GE(s->property("printCycles").toInt(), cycles);
        EXPECT_FALSE(s->property("printCycleRunning").toBool());
    }
    // One cycle run now, as the auto-print timer runs it.
    static void cycle(mzpy::TfrmPY_PYDY00 *s)
    {
        s->Guard(QStringLiteral("tmrPrint"), [s] { s->AutoPrintTick(); });
        s->tmrPrint->stop();
    }
    QString window(const char *column)
    {
        return scalar(QStringLiteral("select ifnull(%1,'') from BM_CKBM00 where CKBH00=1").arg(QLatin1String(column)));
    }
    // The prescriptions the station lists in its queue.
    static QStringList queued(mzpy::TfrmPY_PYDY00 *s)
    {
        auto *model = qobject_cast<mzpy::WsListModel *>(s->grdDL->model());
        QStringList out;
        for (int r = 0; r < model->rowCount(); ++r)
            out << model->text(r, QStringLiteral("CFLSH0"));
        return out;
    }
    QString entryState(const QString &sn)
    {
        return scalar(QStringLiteral("select ZT0000 from YF_CFDL00 where CFLSH0='%1'").arg(sn));
    }
    int printCount(const QString &sn)
    {
        return scalar(QStringLiteral("select ifnull(DYCS00,0) from YF_MZCF00 where CFLSH0='%1'").arg(sn)).toInt();
    }
    // The report library's arrival records as "kind:params".
    QStringList reportCalls()
    {
        QStringList calls;
        QFile f(env->hostDir() + QStringLiteral("standins/DLL_MZPY_FRPT.calls.jsonl"));
        if (!f.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("event")).toString() == QLatin1String("call"))
                calls << QString::number(o.value(QStringLiteral("kind")).toInt()) + QLatin1Char(':')
                             + o.value(QStringLiteral("params")).toString();
        }
        return calls;
    }
    QStringList pdfNames()
    {
        QStringList names;
        QDirIterator it(env->hostDir() + QStringLiteral("Print"), {QStringLiteral("*.pdf")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QFileInfo(it.next()).fileName();
        names.sort();
        return names;
    }
    int logLinesWith(mzpy::TfrmPY_PYDY00 *s, const QString &text)
    {
        int n = 0;
        for (const QString &line : s->memLog->toPlainText().split(QLatin1Char('\n')))
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    // The day log and an interface log folder, as text (the logs are GBK).
    QString dayLog()
    {
        QString text;
        QDirIterator it(env->hostDir() + QStringLiteral("Log"), {QStringLiteral("*.log")}, QDir::Files);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                text += mzpy::fromGbk(f.readAll());
        }
        return text;
    }
    QString interfaceLog(const QString &folder)
    {
        QString text;
        QDirIterator it(env->hostDir() + QStringLiteral("Log/") + folder, {QStringLiteral("*.log")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                text += mzpy::fromGbk(f.readAll());
        }
        return text;
    }
    QString journalPath() const { return env->hostDir() + QStringLiteral("Print/pending.jsonl"); }
    // The journal's open entries as "serial:kind".
    QStringList journalOpen() const
    {
        QStringList out;
        for (const mzpy::JournalEntry &e : mzpy::PrintJournal(journalPath()).open())
            out << e.serial + QLatin1Char(':') + QString::number(e.kind);
        return out;
    }
};

}  // namespace pstest
