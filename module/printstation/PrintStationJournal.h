// The print station's pending journal, Print/pending.jsonl in the host folder.
//
// A prescription leaves the print queue when it is marked, and its documents
// print only after the mark's commit. A station killed in between, or a
// document that fails after the mark, would leave a marked prescription
// without its paper and nothing to tell. So the station writes the planned
// documents here before it marks, and settles each one when it printed (or
// when the mark did not happen); what is still open is printed by the next
// station that opens on this machine for the same window.
//
// One JSON object a line, appended and flushed: {"e":"plan",...} for each
// planned document, {"e":"done",...} when one is settled. A line cut short by
// a kill reads as absent, and the next write starts on a fresh line. When
// nothing is open any more the file is emptied, and while something stays
// open (a document failing all day) it is rewritten with only the open
// entries every few hundred lines, so it stays small.
#pragma once

#include <QString>
#include <QVector>

namespace mzpy {

struct JournalEntry {
    QString window;  // the dispensing window of the station that planned it
    QString serial;
    int kind = 0;
    QString params;
    bool counts = false;  // its print raises the prescription's print counters
    bool operator==(const JournalEntry &o) const
    {
        return window == o.window && serial == o.serial && kind == o.kind && params == o.params;
    }
};

class PrintJournal {
public:
    // path: empty for hostDir() + "Print/pending.jsonl"
    explicit PrintJournal(const QString &path = QString());
    QString path() const { return m_path; }

    // Appends the entries as planned; false when the journal cannot be written.
    bool plan(const QVector<JournalEntry> &entries);
    // Settles one planned entry.
    void settle(const JournalEntry &entry);
    // Settles what plan() wrote for one prescription (its mark did not happen).
    void drop(const QVector<JournalEntry> &planned);
    // Entries read back with open() that this object is to settle.
    void adopt(int count) { m_outstanding += count; }
    // The entries still open, in the order they were planned.
    QVector<JournalEntry> open() const;
    // Rewrites the file with only the open entries (empty when none).
    void compact();

private:
    bool append(const QByteArray &lines);
    void settled(int count);

    QString m_path;
    int m_outstanding = 0;  // planned minus settled through this object
    int m_appended = 0;     // lines written since the file was last compacted
};

}  // namespace mzpy
