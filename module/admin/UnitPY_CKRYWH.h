// Window staff maintenance ("窗口人员维护"): the department's windows, their
// correspondence and served departments, the issuing staff, the dispensing
// staff and the specialist issuing windows. Embedded from the menu, modal
// from the print station.
//
// The code lives by concern beside this file:
//   UnitPY_CKRYWH.cpp   layout, wiring, opening
//   CkrywhWindows.cpp   page "窗口维护" (windows, pick lists, correspondence)
//                       and page "发药人员维护"
//   CkrywhStaff.cpp     pages "配药窗口人员" and "专科窗口维护"
#pragma once

#include "host/uBaseDLLForm.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTableView;

namespace mzpy {

class AdminRowsModel;
class TInputEditBDE;

class TfrmPY_CKRYWH : public TBaseDLLForm {
    Q_OBJECT
public:
    TfrmPY_CKRYWH();
    void FormCreate() override;
    // Opens the form modally (the print station, for a window held elsewhere).
    static void ExecuteModal();

    QTabWidget *pgcCKRYWH;
    QWidget *tsCKWH, *tsZKCK, *tsPYRY, *tsFYRY, *tsPYRYWH;

    // ---- 窗口维护
    QPushButton *btnAdd, *btnDelete, *btnEdit, *btnSave, *btnCancel, *btnQY, *btnQC, *btnTZ, *btnRefresh, *btnExit;
    QComboBox *cmbCKLB;        // category "2|配药", "3|发药", "K|审方"
    QTableView *grdCK;
    AdminRowsModel *mdlCK;
    QTableView *grdKS;         // departments served
    AdminRowsModel *mdlKS;
    QGroupBox *grpCKDY;        // "窗口对应"
    QComboBox *cmbDYLB;
    QTableView *grdCKDY;
    AdminRowsModel *mdlCKDY;
    QListWidget *lstPick;      // the pick list over a cell
    QString pickField;         // YPDLMC, CFDGSM, CKLXMC, FYR000; empty when hidden

    // ---- 发药人员维护
    QPushButton *btnFYEdit, *btnFYSave, *btnFYCancel, *btnFYRefresh, *btnFYExit;
    QTableView *grdFYRY;
    AdminRowsModel *mdlFYRY;
    TInputEditBDE *edtFYRLookup;  // the employee lookup over "发药人工号"

    // ---- 配药窗口人员
    QLineEdit *edtGJZ;
    QPushButton *btnRYSX;
    QComboBox *cmbRYZT;        // "全部", "无效", "有效"
    QCheckBox *chkGZL;         // "按工作量排序"
    QTableView *grdRY;
    AdminRowsModel *mdlRY;
    TInputEditBDE *edtCKLookup;  // the window lookup over "名称"

    // ---- 专科窗口维护
    QLineEdit *edtKSGJZ;
    QTableView *grdKDKS;
    AdminRowsModel *mdlKDKS;
    QTabWidget *pgcZK;
    QTableView *grdZKCK;       // linked issuing windows
    AdminRowsModel *mdlZKCK;
    QPushButton *btnJoin, *btnRemove;
    QTableView *grdDXCK;       // candidate windows
    AdminRowsModel *mdlDXCK;

    bool editMode = false;       // window page
    bool issuingEditMode = false;

    QString category() const;    // code before "|"
    int currentRow(QTableView *grid) const;
    void selectRow(QTableView *grid, int row);

    // window page
    void LoadWindows();
    void WindowRowChanged();
    void SetEditMode(bool on);
    void DoAdd();
    void DoEdit();
    void DoCancel();
    void DoSave();
    void DoDelete();
    void DoStop();
    void DoClear();
    void CategoryChanged();
    void LoadCorrespondence();
    bool ToggleLink(int row, const QString &value);
    bool SetLinkValid(int row, const QString &value);
    void OpenPick(const QString &field);
    void ClosePick();
    void RefillPick(const QString &field);

    // issuing staff page
    void LoadIssuing();
    void SetIssuingEdit(bool on);
    void DoIssuingSave();
    void OpenEmployeeLookup();
    void EmployeeLookupDone();

    // staff page
    void LoadStaff();
    // rewrite: the flag is written again as it stands (no CA check: nothing
    // becomes valid that was not).
    bool WriteStaffFlag(int row, const QString &field, const QString &value, bool rewrite = false);
    void AssignWindow(int row, const QString &window, const QString &name);
    void RemoveWindow(int row);
    void OpenWindowLookup(const QString &typed);
    void WindowLookupDone();
    // Any other key in "有效": the row's flag is written again as it stands.
    void RewriteValidFlag(int row);

    // specialist windows page
    void LoadDepartments();
    void DepartmentRowChanged();
    void LinkWindow(bool join);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void buildWindowPage();
    void buildIssuingPage();
    void buildStaffPage();
    void buildSpecialistPage();
    bool reviewCategoryOn();
    QString employeeTable() const;
    bool m_allPharmacies = false;  // MZPY_CKRYWHSFWHQX "1"
    int m_pickRow = -1;
    QTableView *m_pickGrid = nullptr;
    int m_lookupRow = -1;  // the row a lookup over a cell writes to
    void placeOver(QWidget *editor, QTableView *grid, int row, const QString &field);
};

}  // namespace mzpy
