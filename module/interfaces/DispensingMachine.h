// The automatic dispensing machine beside the windows, told through the
// platform (its private variant of the gateway call: the manager's own
// capacity, always logged to "BYJJK", no session elements, the answer not
// read) when a prescription is dispensed or issued, and asked to light the
// box of a prescription.
#pragma once

#include <QString>
#include <QStringList>

namespace mzpy {

class TgtBYJJKManager {
public:
    explicit TgtBYJJKManager(const QString &kind = QStringLiteral("0"));

    void LoadConfig();
    bool IsEnabled();
    int SendDispensed(const QString &patientId, const QString &serial, bool showErrors, const QString &window);
    int SendIssued(const QString &patientId, const QString &serial, bool showErrors, const QString &window);

    QString Vendor() const { return m_vendor; }
    QString Departments() const { return m_departments; }
    int Capacity() const { return m_capacity; }
    bool ShowErrors() const { return m_showErrors; }
    QStringList AnswerLines() const { return m_answerLines; }
    QString EventId() const { return m_eventId; }

    static constexpr int kDefaultCapacity = 1024000;

private:
    int send(const QString &eventId, const QString &scene, const QString &patientId, const QString &serial,
             bool showErrors, const QString &window);

    QString m_kind;
    bool m_loaded = false;
    bool m_outpatientOn = false;
    bool m_inpatientOn = false;
    int m_capacity = kDefaultCapacity;
    QStringList m_answerLines;
    QString m_eventId;
    QString m_departments;
    QString m_vendor;
    bool m_showErrors = false;
    QString m_pharmacy;  // never filled: the machine gets YFBMBH empty
    int m_timeoutMs;
};

}  // namespace mzpy
