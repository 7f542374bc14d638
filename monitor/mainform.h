// monitorDialogBase: the main window's form. It builds the frame, takes
// the main tabs' own pages from their forms (pageforms.h), builds the
// Configuration page, sets the captions and connects the widgets; every
// slot only warns until the logic class overrides it.
#pragma once

#include <QDialog>

#include "monitor/compat.h"
#include "monitor/pageforms.h"
#include "monitor/dbforms.h"
#include "monitor/settingsforms.h"

class GraphicDisplay;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QLCDNumber;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;

class monitorDialogBase : public QDialog,
                          public monitor::form::tInformationForm,
                          public monitor::form::tUsersForm,
                          public monitor::form::tMessagesForm,
                          public monitor::form::tAssistantsForm,
                          public monitor::form::tGeneralForm,
                          public monitor::form::tAdvancedForm,
                          public monitor::form::tKindForms,
                          public monitor::form::tAuditForm {
  Q_OBJECT
 public:
  explicit monitorDialogBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                             Qt::WindowFlags fl = {});
  ~monitorDialogBase() override;

  QGridLayout* monitorDialogBaseLayout;
  QFrame* frame9;
  QTabWidget* MainTabs;
  // Configuration page: the frame of its pages
  QWidget* ConfigPage;
  QTabWidget* ConfigTab;
  // The General, Advanced and Audit Trail sub-pages; each kind's form holds
  // its own.
  QWidget *GeneralPage, *TabPage, *TabPage_2;
  QLabel* pixmapQuvar4;
  QPushButton *SaveCfgBtn, *DelCfgBtn;
 public slots:
  virtual void KillBtn_clicked();
  virtual void MonitorAllBtn_clicked();
  virtual void RefreshGraph_clicked();
  virtual void ResetGraph_clicked();
  virtual void MainTabs_selected(const QString&);
  virtual void UserList_selectionChanged();
  virtual void UserList_selectionChanged(q3::ListViewItem*);
  virtual void TraceBtn_clicked();
  virtual void ClearLog_clicked();
  virtual void RefreshLog_clicked();
  virtual void SaveLog_clicked();
  virtual void UserPsw_changed();
  virtual void Key_changed();
  virtual void Config_selected(const QString&);
  virtual void SaveCfg_clicked();
  virtual void DelCfgBtn_clicked();
  virtual void AuditTrail_clicked();
  virtual void AuditTrail_changed();
  virtual void AuditAll_clicked();
  virtual void AuditSome_clicked();
  virtual void AuditConfig_clicked();
  virtual void AuditServer_changed();
  virtual void TstConnectBtn_clicked();
  virtual void MonitorIndexBtn_clicked();
  virtual void VirtualIndexBtn_clicked();
  virtual void LocksBtn_clicked();
  virtual void btnSnapShot_clicked();
  virtual void btnConnect_clicked();
  virtual void btnOpLog_clicked();
  virtual void SaveDiag_clicked();
  virtual void AuditComplement_cliqued();
  virtual void Advanced_changed();
  virtual void Check_Orlit_changed();
  virtual void Disable_clicked();
  virtual void Check_GuestCanKill_changed();

 protected slots:
  virtual void languageChange();

 private:
  void buildConfigPage();
  void connectOtherPages();
};
