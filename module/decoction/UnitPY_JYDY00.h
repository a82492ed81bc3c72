// The receive-decoction label station: every few seconds it takes today's
// received decoction records that have a packing machine and no label yet,
// registers a label for each and prints it on that machine's printer.
//
// The form's code lives in two files: UnitPY_JYDY00.cpp (layout, wiring,
// opening, list, interval) and LabelStationCycle.cpp (the print cycle).
//
// A record counts as printed only when its label came out: the claim (the
// registered label and the raised print count) is committed before the
// request, and undone when the library answered that it did not print. The
// request is journaled before the claim in the print station's pending
// journal, so a station killed between claim and print leaves it for the
// next label station that opens on this machine.
#pragma once

#include "printstation/PrintStationJournal.h"
#include "host/ReportBridge.h"
#include "host/uBaseDLLForm.h"

#include <QVector>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QTimer;
class QWidget;

namespace mzpy {

class DecoctionListModel;

class TfrmPY_JYDY00 : public TBaseDLLForm {
    Q_OBJECT
    // Cycles finished since the station opened, and whether one runs now.
    Q_PROPERTY(int printCycles READ printCycles)
    Q_PROPERTY(bool printCycleRunning READ printCycleRunning)
public:
    TfrmPY_JYDY00();
    ~TfrmPY_JYDY00() override;
    void FormCreate() override;

    int printCycles() const { return m_cycles; }
    bool printCycleRunning() const { return m_cycleRunning; }

    QWidget *pnlTool;
    QPushButton *btnSX, *btnDY, *btnSD, *btnTC, *btnQK;
    QLineEdit *edtSXJG;
    QCheckBox *chkZDDY;
    QTableView *grdJYDY;
    QProgressBar *pbJY;
    QTabWidget *pgcRZ;
    QWidget *tsRZ;
    QPlainTextEdit *memRZ;
    QTimer *tmrJY;
    TQuery *qryJYDY;
    DecoctionListModel *mdlJYDY;

    void LoadList();
    void Tick();
    void PrintCycle();
    void DoSetInterval();
    void AddLog(const QString &line, bool error = false);
    int interval() const { return m_interval; }

    // A claim whose print failed and whose undo failed too: undone first in
    // the next cycle.
    struct Undo {
        QString record, labelId;
    };
    const QVector<Undo> &undos() const { return m_undos; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    struct Row {
        QString record, kind, machineCode;
    };
    enum class Step { Next, EndCycle };
    Step labelRow(const Row &row);
    // The claim: label registered and print count raised in one commit.
    // Returns the label id; empty when nothing is to print.
    QString claim(const Row &row, const QString &printer, bool *ended, JournalEntry *journaled);
    bool undoClaim(const Undo &undo);
    bool runUndos();
    void printJournaled();
    ReportResult printLabel(const JournalEntry &entry);
    bool libraryReachable() const;

    int m_interval = 3;
    int m_cycles = 0;
    bool m_cycleRunning = false;
    bool m_closePending = false;
    PrintJournal m_journal;
    QVector<Undo> m_undos;
    QVector<JournalEntry> m_adopted;  // journaled by a station that stopped before printing
};

// The journal's window name for decoction labels.
inline const QString kLabelJournalWindow = QStringLiteral("JYDY");

}  // namespace mzpy
