// A throwaway PostgreSQL cluster for the tests that need the server engine.
//
// The first call of PgCluster::shared() runs initdb in a temporary folder
// (owned by the "postgres" user when the tests run as root, since the server
// refuses to run as root), starts the server on a socket inside that folder
// (no TCP: two test binaries never meet), and creates the orafce extension
// in the template database so every database made afterwards has it. The
// cluster is stopped and its folder removed when the test binary exits;
// clusters left behind by a test binary that was killed are stopped by the
// next start.
//
// Tests that need the server begin with MZPY_REQUIRE_PG(): when PostgreSQL
// is not installed it skips the test and says why; when it is installed but
// the cluster does not start, the test fails with the server's log.
#pragma once

#include <QString>

class PgCluster {
public:
    static PgCluster &shared();

    bool installed() const { return !m_binDir.isEmpty(); }
    bool running() const { return m_running; }
    // Why the cluster is not running (missing binaries, or the start's output).
    QString problem() const { return m_problem; }

    // Connection URI of a database of the cluster ("postgresql://...").
    QString uri(const QString &database = QStringLiteral("postgres")) const;
    // Creates a new empty database (orafce included) with a unique name and
    // returns its URI; empty on failure (problem() says why).
    QString createDatabase(const QString &prefix = QStringLiteral("t"));
    void dropDatabase(const QString &uri);

    QString socketDir() const { return m_dir; }
    int port() const { return m_port; }
    QString binDir() const { return m_binDir; }

    ~PgCluster();

private:
    PgCluster();
    void start();
    void stop();
    bool runAsOwner(const QString &program, const QStringList &args, QString *output, int timeoutMs = 60000);

    QString m_binDir;
    QString m_dir;
    int m_port = 5432;
    bool m_running = false;
    QString m_problem;
    int m_counter = 0;
};

#define MZPY_REQUIRE_PG()                                                                     \
    do {                                                                                      \
        PgCluster &pg_ = PgCluster::shared();                                                 \
        if (!pg_.installed())                                                                 \
            GTEST_SKIP() << "PostgreSQL is not installed here: " << pg_.problem().toStdString(); \
        ASSERT_TRUE(pg_.running()) << pg_.problem().toStdString();                            \
    } while (0)
