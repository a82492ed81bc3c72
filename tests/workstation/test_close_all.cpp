// Close-all (what the host runs when it quits) on the dispensing workstation:
// the form is closed as its user would close it, so it offers to stop the
// issuing window this computer holds, and then it is freed.
#include "WorkstationFixture.h"

#include <QPointer>

using namespace mzpy;
using namespace wstest;

using WorkstationCloseAll = WorkstationTest;

TEST_F(WorkstationCloseAll, OffersToStopTheIssuingWindowThisComputerHolds)
{
    struct Case {
        const char *name;
        const char *holder;    // JQMC00 of issuing window 3 (this computer is PC1)
        int answer;            // queued answer to the question; mrNone: the default button
        int asked;             // how often "是否自动关闭发药窗口？" came up
        const char *state;     // ZT0000 of window 3 afterwards
        const char *holderAfter;
    };
    const Case cases[] = {
        {"default answer stops it", "PC1", mrNone, 1, "2", ""},
        {"no keeps it working", "PC1", mrNo, 1, "0", "PC1"},
        {"another computer's window is left alone", "PC2", mrNone, 0, "0", "PC2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env->exec(QStringLiteral("update BM_CKBM00 set ZT0000='0', JQMC00='%1' where CKBH00=3").arg(c.holder));
        QPointer<TfrmPY_MZPYXT> form = open();
        ASSERT_TRUE(form);
        prompts->clear();
        if (c.answer != mrNone)
            prompts->queueAnswer(c.answer);

        OperateDllNormalForm(0, 2, "");

        EXPECT_EQ(count(QStringLiteral("是否自动关闭发药窗口？")), c.asked) << prompts->texts().join('|').toStdString();
        EXPECT_EQ(scalar("select ZT0000 from BM_CKBM00 where CKBH00=3"), QString::fromLatin1(c.state));
        EXPECT_EQ(scalar("select JQMC00 from BM_CKBM00 where CKBH00=3"), QString::fromLatin1(c.holderAfter));
        EXPECT_TRUE(form.isNull());
        EXPECT_TRUE(FormsNotFreed().isEmpty());
        EXPECT_EQ(DLLDM(), nullptr);
    }
}
