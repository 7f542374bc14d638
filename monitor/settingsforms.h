// The forms of the Configuration page's own sub-pages: General (the two
// operators), Advanced (threads and diagnosis) and Audit Trail, each built
// on its page of the Configuration tab set and captioned by itself.
#pragma once

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace monitor::form {

struct tGeneralForm {
  QGroupBox *UserGroup, *buttonGroup1;
  QLabel *PassLbl, *ConfLbl, *NameLbl, *NameLbl_2, *PassLbl_2, *ConfLbl_2;
  QLineEdit *RetypePsw, *Password, *UserName, *UserName_2, *Password_2, *RetypePsw_2;
  QCheckBox* chkCanKillUser;
  void setupGeneral(QWidget* page);
  void retranslateGeneral();
};

struct tAdvancedForm {
  QGroupBox *groupBox19, *groupBox19_2;
  QLabel *textLabel1_3, *textLabel2_3, *textLabel2_3_2;
  QLineEdit *m_ThreadInc, *m_ThreadMax, *m_ThreadMin;
  QCheckBox *m_GlbProfiler, *m_ThreadInfo, *m_LogFull, *m_Disable;
  void setupAdvanced(QWidget* page);
  void retranslateAdvanced();
};

struct tAuditForm {
  QCheckBox *AuditTrail, *AuditSQLExec, *AuditSPExec, *AuditERPUser, *AuditThreadOBS, *AuditSingleThread;
  QGroupBox *groupBox18_2, *groupBox18, *groupBox17;
  QPushButton* AuditConfig;
  QRadioButton *AuditAll, *AuditSome;
  QLabel *textLabel1, *textLabel3, *textLabel2;
  QComboBox* AuditLevel;
  QLineEdit *AuditPort, *AuditServer;
  void setupAudit(QWidget* page);
  void retranslateAudit();
};

}  // namespace monitor::form
