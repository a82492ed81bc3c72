// What a transaction owes the world once it is committed: outside calls
// (label requests, dispensing-machine notices, information pushes, voice)
// and notices for the pharmacist. They are collected while the steps run and
// made after the commit, in the order the steps asked for them, so no outside
// party and no box is waited for while the write lock is held. A rolled-back
// transaction owes nothing: its calls are dropped.
#pragma once

#include <QString>
#include <QVector>
#include <functional>

namespace mzpy {

class AfterCommit {
public:
    AfterCommit() = default;
    AfterCommit(const AfterCommit &) = delete;
    AfterCommit &operator=(const AfterCommit &) = delete;

    // `what` names the call in the log when it fails.
    void add(const QString &what, std::function<void()> call);
    bool isEmpty() const { return m_calls.isEmpty(); }
    // Makes every call in order. One that fails (a silent abort, a database
    // error) is logged and the rest still run: the committed work stands.
    void run();
    void drop() { m_calls.clear(); }

private:
    QVector<QPair<QString, std::function<void()>>> m_calls;
};

}  // namespace mzpy
