// The real dialogs, shown modally offscreen and driven with QTest from a timer.
#include "CommonFixture.h"

#include "common/ufrmHintMessage.h"
#include "common/ufrmInputBox.h"
#include "common/ufrmMessage.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using namespace mzpy;

namespace {

// Calls step with the dialog of type D once it is the active modal widget.
template <class D>
void onModal(std::function<void(D *)> step)
{
    // Must be called before the call that shows the dialog, because that call blocks in the
    // dialog's modal loop. The timer polls every 5 ms and gives up after 1000 ticks, roughly 5 s,
    // with a failure. step runs inside the modal loop, so it has to close the dialog, or the
    // watchdog will, before the blocking call returns.
    auto *poll = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, tries, step] {
        // A modal widget of another type is ignored, and polling goes on.
        if (auto *dialog = qobject_cast<D *>(QApplication::activeModalWidget())) {
            // The timer is stopped before step runs, so events step processes cannot fire it
            // again.
            poll->stop();
            poll->deleteLater();
            step(dialog);
        } else if (++*tries > 1000) {
            poll->stop();
            poll->deleteLater();
            ADD_FAILURE() << "the dialog did not come up";
        }
    });
    poll->start(5);
}

// Types text as key presses carrying it, one character each (QTest's own
// typing knows only Latin-1 keys).
void typeText(QWidget *widget, const QString &text)
{
    // Each character goes out as its own synchronous press and release with Key_unknown. The
    // receiving widget therefore inserts the event's text rather than acting on a key code.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

}  // namespace

class DialogTest : public CommonFixture {
protected:
    void SetUp() override
    {
        CommonFixture::SetUp();
        mzpy::setPromptService(nullptr);  // the real dialogs
        // Whatever a test leaves open is closed after a while, as a failure.
        watchdog.setInterval(10000);
        // Every 10 s, any modal QDialog still up is closed with done(0) and counted as a failure.
        // This lets a blocked show call return, so the test ends.
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                ADD_FAILURE() << "a dialog was left open";
                dialog->done(0);
            }
        });
        watchdog.start();
    }
    void TearDown() override
    {
        watchdog.stop();
        // A test may store a stack widget here as the dialog owner. Clearing it keeps later tests
        // from parenting dialogs to a destroyed widget.
        qApp->setProperty("HisMainWindow", QVariant());
        CommonFixture::TearDown();
    }
    QTimer watchdog;
};

// ShowInfo gives an OK-only box with the info caption. The input "E1: ...*xyz" is shown as the
// text between the colon and the asterisk, with its leading space.
TEST_F(DialogTest, InfoBoxLooksAsSpecifiedAndEscCloses)
{
    bool checked = false;
    onModal<TfrmMessage>([&](TfrmMessage *box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("提示"));
        EXPECT_TRUE(box->windowFlags() & Qt::Tool);
        EXPECT_FALSE(box->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(box->memText->toPlainText(), QStringLiteral(" 已发药!"));
        EXPECT_FALSE(box->btnOk->isHidden());
        for (QPushButton *b : {box->btnDetail, box->btnYes, box->btnNo, box->btnCancel})
            EXPECT_TRUE(b->isHidden()) << b->objectName().toStdString();
        EXPECT_TRUE(box->pnlIcon->isHidden());
        EXPECT_TRUE(box->pnlDetail->isHidden());
        EXPECT_TRUE(box->StatusBar1->isHidden());
        EXPECT_EQ(box->statusText(3), QStringLiteral("2024-03-05 09:05:03"));
        EXPECT_EQ(box->focusWidget(), box->btnOk);
        EXPECT_EQ(box->palette().color(QPalette::Window), QColor(0xF0, 0xFB, 0xFF));
        EXPECT_EQ(box->memText->font().pixelSize(), 19);
        EXPECT_EQ(box->memText->font().family(), QStringLiteral("宋体"));
        // With the detail panel hidden, the box is the top part plus 25.
        EXPECT_EQ(box->height(), TfrmMessage::kTopHeight + 25);
        checked = true;
        // Escape closes the box because only OK is shown.
        QTest::keyClick(box->btnOk, Qt::Key_Escape);
    });
    ShowInfo(QStringLiteral("E1: 已发药!*xyz"));
    EXPECT_TRUE(checked);
}

TEST_F(DialogTest, ButtonsGiveTheirResults)
{
    const struct {
        int buttons;
        const char *button;
        int expected;
    } cases[] = {
        {btOk, "btnOk", mrOk},
        {btOkCancel, "btnOk", mrOk},
        {btOkCancel, "btnCancel", mrCancel},
        {btYesNoCancel, "btnYes", mrYes},
        {btYesNoCancel, "btnNo", mrNo},
        {btYesNoCancel, "btnCancel", mrCancel},
        {btYesNo, "btnYes", mrYes},
        {btYesNo, "btnNo", mrNo},
    };
    for (const auto &c : cases) {
        onModal<TfrmMessage>([&](TfrmMessage *box) {
            auto *button = box->findChild<QPushButton *>(QLatin1String(c.button));
            ASSERT_TRUE(button);
            EXPECT_FALSE(button->isHidden());
            QTest::mouseClick(button, Qt::LeftButton);
        });
        EXPECT_EQ(ShowMessageBox("t", c.buttons, icNone, "", 1, 0), c.expected)
            << c.buttons << " " << c.button;
    }
}

TEST_F(DialogTest, ClosingWithoutAnAnswer)
{
    const struct {
        int buttons;
        int expected;
    } cases[] = {{btOk, mrNone}, {btOkCancel, mrCancel}, {btYesNoCancel, mrCancel}, {btYesNo, mrNo}};
    for (const auto &c : cases) {
        onModal<TfrmMessage>([](TfrmMessage *box) { box->close(); });
        EXPECT_EQ(ShowMessageBox("t", c.buttons, icNone, "", 1, 0), c.expected) << c.buttons;
    }
    onModal<TfrmMessage>([](TfrmMessage *box) { box->close(); });
    // AskYes counts a closed box as no.
    EXPECT_FALSE(AskYes(QStringLiteral("是否启用窗口？")));
}

TEST_F(DialogTest, EscIsIgnoredUnlessTheBoxIsOkOnly)
{
    for (int buttons : {btOkCancel, btYesNoCancel, btYesNo}) {
        onModal<TfrmMessage>([](TfrmMessage *box) {
            // Escape must leave any box with more than OK open. The box is then answered with
            // Cancel, or with Yes where Cancel is hidden.
            QTest::keyClick(box, Qt::Key_Escape);
            EXPECT_TRUE(box->isVisible());
            QPushButton *answer = box->btnCancel->isHidden() ? box->btnYes : box->btnCancel;
            QTest::mouseClick(answer, Qt::LeftButton);
        });
        const int result = ShowMessageBox("t", buttons, icNone, "", 1, 0);
        EXPECT_EQ(result, buttons == btYesNo ? mrYes : mrCancel) << buttons;
    }
}

// The focus argument counts 1 as OK, 2 as Cancel, 3 as Yes and 4 as No. A number that names a
// hidden button leaves focus on OK, as the btOkCancel/4 and btOk/2 cases show.
TEST_F(DialogTest, FocusGoesToTheRequestedButtonWhenItIsShown)
{
    const struct {
        int buttons, focus;
        const char *focused;
    } cases[] = {
        {btOkCancel, 1, "btnOk"},     {btOkCancel, 2, "btnCancel"}, {btOkCancel, 4, "btnOk"},
        {btYesNoCancel, 4, "btnNo"},  {btYesNoCancel, 2, "btnCancel"},
        {btYesNo, 3, "btnYes"},       {btYesNo, 4, "btnNo"},        {btOk, 2, "btnOk"},
    };
    for (const auto &c : cases) {
        QString focused;
        onModal<TfrmMessage>([&](TfrmMessage *box) {
            focused = box->focusWidget() ? box->focusWidget()->objectName() : QString();
            // Enter presses the focused button.
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
        });
        const int result = ShowMessageBox("t", c.buttons, icNone, "", c.focus, 0);
        EXPECT_EQ(focused, QLatin1String(c.focused)) << c.buttons << "/" << c.focus;
        const QString name = QLatin1String(c.focused);
        // The expected result follows from the expected focused button, so focus and Enter must
        // agree.
        const int expected = name == "btnOk" ? mrOk : name == "btnCancel" ? mrCancel : name == "btnYes" ? mrYes : mrNo;
        EXPECT_EQ(result, expected) << c.buttons << "/" << c.focus;
    }
}

// An error box with detail text shows its icon and a detail button. Each click on the button flips
// the arrow, shows or hides the panel, and grows or shrinks the height by kDetailHeight.
TEST_F(DialogTest, DetailAreaToggles)
{
    onModal<TfrmMessage>([](TfrmMessage *box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("错误"));
        EXPECT_FALSE(box->pnlIcon->isHidden());
        EXPECT_FALSE(box->imgIcon->pixmap().isNull());
        EXPECT_FALSE(box->btnDetail->isHidden());
        EXPECT_EQ(box->btnDetail->text(), QStringLiteral("详情>>"));
        EXPECT_EQ(box->memDetail->toPlainText(), QStringLiteral("ORA-01400 第二行"));
        const int closedHeight = box->height();
        EXPECT_EQ(closedHeight, TfrmMessage::kTopHeight + 25);

        QTest::mouseClick(box->btnDetail, Qt::LeftButton);
        EXPECT_EQ(box->btnDetail->text(), QStringLiteral("详情<<"));
        EXPECT_FALSE(box->pnlDetail->isHidden());
        EXPECT_EQ(box->height(), TfrmMessage::kTopHeight + TfrmMessage::kDetailHeight + 25);

        QTest::mouseClick(box->btnDetail, Qt::LeftButton);
        EXPECT_EQ(box->btnDetail->text(), QStringLiteral("详情>>"));
        EXPECT_TRUE(box->pnlDetail->isHidden());
        EXPECT_EQ(box->height(), closedHeight);
        QTest::mouseClick(box->btnOk, Qt::LeftButton);
    });
    ShowErrorDetail(QStringLiteral("保存失败"), QStringLiteral("ORA-01400 第二行"));

    // A blank detail shows no detail button; a warning has its own caption.
    onModal<TfrmMessage>([](TfrmMessage *box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("警告"));
        EXPECT_TRUE(box->btnDetail->isHidden());
        QTest::mouseClick(box->btnOk, Qt::LeftButton);
    });
    // A detail made only of spaces and line ends counts as blank.
    ShowMessageBox("t", btOk, icWarning, "  \r\n ", 1, 0);
}

TEST_F(DialogTest, DialogsBelongToTheHostMainWindow)
{
    QWidget mainWindow;
    mainWindow.resize(800, 600);
    mainWindow.show();
    // Dialogs take the QObject stored in the application property HisMainWindow as their parent.
    // Once the property is cleared, they have no parent.
    qApp->setProperty("HisMainWindow", QVariant::fromValue<QObject *>(&mainWindow));
    QWidget *owner = nullptr;
    onModal<TfrmMessage>([&](TfrmMessage *box) {
        owner = box->parentWidget();
        box->btnOk->click();
    });
    ShowInfo("x");
    EXPECT_EQ(owner, &mainWindow);

    onModal<TfrmInputBox>([&](TfrmInputBox *box) {
        owner = box->parentWidget();
        box->btnCancel->click();
    });
    InputText("h", "c", "");
    EXPECT_EQ(owner, &mainWindow);

    qApp->setProperty("HisMainWindow", QVariant());
    onModal<TfrmMessage>([&](TfrmMessage *box) {
        owner = box->parentWidget();
        box->btnOk->click();
    });
    ShowInfo("x");
    EXPECT_EQ(owner, nullptr);
}

TEST_F(DialogTest, InputBoxTextMode)
{
    // Text mode: the hint goes to the label and the caption to the title. The default is prefilled
    // and focused, and input is limited to 400 characters.
    onModal<TfrmInputBox>([](TfrmInputBox *box) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("退药"));
        EXPECT_EQ(box->lblHint->text(), QStringLiteral("请输入数量"));
        EXPECT_FALSE(box->edtInput->isHidden());
        EXPECT_TRUE(box->cbxList->isHidden());
        EXPECT_EQ(box->edtInput->text(), "5");
        EXPECT_EQ(box->edtInput->maxLength(), 400);
        EXPECT_EQ(box->focusWidget(), box->edtInput);
        box->edtInput->setText(QStringLiteral("  12 盒 "));
        QTest::keyClick(box->edtInput, Qt::Key_Return);
    });
    // Return accepts the text, trimmed.
    EXPECT_EQ(InputText(QStringLiteral("请输入数量"), QStringLiteral("退药"), "5"), QStringLiteral("12 盒"));

    onModal<TfrmInputBox>([](TfrmInputBox *box) {
        box->edtInput->setText("typed");
        QTest::keyClick(box->edtInput, Qt::Key_Escape);
    });
    // Escape and closing the window both give an empty result, whatever was typed.
    EXPECT_EQ(InputText("h", "c", "5"), QString());

    onModal<TfrmInputBox>([](TfrmInputBox *box) {
        box->edtInput->setText("typed");
        box->close();
    });
    EXPECT_EQ(InputText("h", "c", "5"), QString());

    onModal<TfrmInputBox>([](TfrmInputBox *box) {
        box->edtInput->setText(" ok ");
        QTest::mouseClick(box->btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(InputText("h", "c", ""), "ok");
}

TEST(InputBoxItems, SplitRule)
{
    const struct {
        const char *text;
        QStringList items;
    } cases[] = {
        {"a|b| c", {"a", "b", "c"}},
        {"a|b|", {"a", "b"}},        // a trailing separator adds nothing
        {"a||b", {"a", "", "b"}},    // an empty piece before a separator is kept
        {"|a", {"", "a"}},
        {" x ", {"x"}},
        {"", {}},
    };
    // Pieces are trimmed. A trailing separator adds nothing, an empty piece inside the text is
    // kept, and empty input gives no items.
    for (const auto &c : cases)
        EXPECT_EQ(TfrmInputBox::listItems(QString::fromUtf8(c.text), QLatin1Char('|')), c.items) << c.text;
}

TEST_F(DialogTest, InputBoxListMode)
{
    onModal<TfrmInputBox>([](TfrmInputBox *box) {
        EXPECT_TRUE(box->listMode());
        EXPECT_TRUE(box->edtInput->isHidden());
        EXPECT_FALSE(box->cbxList->isHidden());
        QStringList items;
        for (int i = 0; i < box->cbxList->count(); ++i)
            items << box->cbxList->itemText(i);
        EXPECT_EQ(items, QStringList({"a", "b", "c"}));
        // No item is chosen when the box opens.
        EXPECT_EQ(box->cbxList->currentIndex(), -1);
        // The list opens by itself once the box is up.
        QDeadlineTimer deadline(3000);
        // The popup opens after the box is shown, so events are processed for up to 3 s until it
        // appears.
        while (!box->cbxList->view()->isVisible() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(box->cbxList->view()->isVisible());
        // The popup is closed first, so Return reaches the combo box and not the popup's list.
        box->cbxList->hidePopup();
        box->cbxList->setCurrentIndex(2);
        QTest::keyClick(box->cbxList, Qt::Key_Return);
    });
    // A fourth argument, the separator, switches the box to list mode. The chosen item comes back
    // trimmed: " c" gives "c".
    EXPECT_EQ(InputText("h", "c", "a|b| c", "|"), "c");

    // OK with nothing chosen gives empty.
    onModal<TfrmInputBox>([](TfrmInputBox *box) {
        box->cbxList->hidePopup();
        QTest::mouseClick(box->btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(InputText("h", "c", "a|b", "|"), QString());
}

// The list is there to choose from, but any text may be typed over it: a
// reason the dictionary lacks, or any reason at all when it is empty. What is
// typed comes back as typed (no completion into a longer item), trimmed.
TEST_F(DialogTest, InputBoxListTakesTypedText)
{
    const struct {
        const char *items;
        const char *typed;
        bool ok;
        const char *result;
    } cases[] = {
        {"过敏|剂量不符", "  患者要求更换 ", true, "患者要求更换"},
        {"", "字典为空", true, "字典为空"},
        {"剂量不符|过敏史", "剂量", true, "剂量"},  // a prefix of an item stays a prefix
        {"过敏|剂量不符", "typed", false, ""},      // cancel gives empty whatever was typed
    };
    for (const auto &c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        const bool ok = c.ok;
        onModal<TfrmInputBox>([typed, ok](TfrmInputBox *box) {
            // The combo box is editable and starts with empty text, so typed text is taken as it
            // stands.
            EXPECT_TRUE(box->cbxList->isEditable());
            EXPECT_EQ(box->cbxList->currentText(), QString());
            // The popup is closed before typing, so the keys reach the combo box's editor.
            box->cbxList->hidePopup();
            typeText(box->cbxList, typed);
            if (ok)
                QTest::keyClick(box->cbxList, Qt::Key_Return);
            else
                QTest::mouseClick(box->btnCancel, Qt::LeftButton);
        });
        EXPECT_EQ(InputText(QStringLiteral("请输入或选择退回原因"), QStringLiteral("退回原因"),
                            QString::fromUtf8(c.items), "|"),
                  QString::fromUtf8(c.result))
            << c.items << " / " << c.typed;
    }

    // Picking an item and then editing it gives the edited text.
    onModal<TfrmInputBox>([](TfrmInputBox *box) {
        box->cbxList->hidePopup();
        // Choosing item 1 puts its text in the editor. The typed characters are then added after
        // it, and OK returns the joined text.
        box->cbxList->setCurrentIndex(1);
        typeText(box->cbxList, QStringLiteral("，已电话告知"));
        QTest::mouseClick(box->btnOk, Qt::LeftButton);
    });
    EXPECT_EQ(InputText("h", "c", QStringLiteral("过敏|剂量不符"), "|"), QStringLiteral("剂量不符，已电话告知"));
}

TEST_F(DialogTest, TimedHintClosesItself)
{
    bool seen = false;
    onModal<TfrmHintMessage>([&](TfrmHintMessage *hint) {
        seen = true;
        // A timed hint is frameless, and the third argument false hides the OK row. Its close
        // timer runs with the given interval, so the call returns once 300 ms have passed.
        EXPECT_TRUE(hint->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(hint->pnlBottom->isHidden());
        EXPECT_EQ(hint->memHint->toPlainText(), QStringLiteral("将跳转到内嵌谷歌浏览器页签显示"));
        EXPECT_EQ(hint->memHint->alignment(), Qt::AlignCenter);
        EXPECT_EQ(hint->memHint->font().pixelSize(), 19);
        EXPECT_EQ(hint->memHint->font().family(), QStringLiteral("仿宋"));
        EXPECT_EQ(hint->tmrClose->interval(), 300);
        EXPECT_TRUE(hint->tmrClose->isActive());
    });
    ShowTimedHint(QStringLiteral("将跳转到内嵌谷歌浏览器页签显示"), 300, false);  // returns on the timer
    EXPECT_TRUE(seen);

    onModal<TfrmHintMessage>([](TfrmHintMessage *hint) {
        EXPECT_FALSE(hint->pnlBottom->isHidden());
        EXPECT_EQ(hint->btnOk->text(), QStringLiteral("确  定"));
        QTest::mouseClick(hint->btnOk, Qt::LeftButton);
    });
    // With the OK row shown and a 60 s timer, the click is what ends the call.
    ShowTimedHint("ok row", 60000, true);

    // Escape also closes a hint before its timer fires.
    onModal<TfrmHintMessage>([](TfrmHintMessage *hint) { QTest::keyClick(hint, Qt::Key_Escape); });
    ShowTimedHint("esc", 60000, false);
}
