/*
 * Builds the widgets of three settings sub-pages at fixed positions and gives them their captions.
 * Each form works in two steps: its setup method creates the widgets on the page it is handed and
 * stores the pointers in the struct, then its retranslate method sets the texts through those
 * pointers. The pointers have no value before setup, so retranslate must come second, but it can
 * run again whenever the language changes. No signal is connected and no setting is loaded here;
 * that is left to the code that owns the form.
 */
#include "monitor/settingsforms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "monitor/formkit.h"

namespace monitor::form {

namespace {

// The texts keep the main form's translation context.
QString tr(const char* text) { return QCoreApplication::translate("monitorDialogBase", text); }

}  // namespace

// Positions inside a group box are relative to that box, so both operators' fields share the same
// rows (25, 55 and 85) although the boxes stand side by side. The last argument of edit is true
// for the password and confirmation boxes and false for the names.
void tGeneralForm::setupGeneral(QWidget* page) {
  UserGroup = make<QGroupBox>(page, "UserGroup");
  UserGroup->setGeometry(10, 10, 320, 120);
  PassLbl = label(UserGroup, "PassLbl", 10, 55);
  ConfLbl = label(UserGroup, "ConfLbl", 10, 85);
  NameLbl = label(UserGroup, "NameLbl", 10, 25);
  RetypePsw = edit(UserGroup, "RetypePsw", 135, 85, true);
  Password = edit(UserGroup, "Password", 135, 55, true);
  UserName = edit(UserGroup, "UserName", 135, 25, false);
  buttonGroup1 = make<QGroupBox>(page, "buttonGroup1");
  buttonGroup1->setGeometry(345, 10, 320, 150);
  NameLbl_2 = label(buttonGroup1, "NameLbl_2", 10, 25);
  PassLbl_2 = label(buttonGroup1, "PassLbl_2", 10, 55);
  UserName_2 = edit(buttonGroup1, "UserName_2", 135, 25, false);
  Password_2 = edit(buttonGroup1, "Password_2", 135, 55, true);
  RetypePsw_2 = edit(buttonGroup1, "RetypePsw_2", 135, 85, true);
  ConfLbl_2 = label(buttonGroup1, "ConfLbl_2", 10, 85);
  chkCanKillUser = make<QCheckBox>(buttonGroup1, "chkCanKillUser");
  // This extra row ends at 118 + 22 = 140, which is why this group is 150 high and the
  // administrator's only 120.
  chkCanKillUser->setGeometry(10, 118, 300, 22);
}

// Qt returns the source text itself when no translation is installed, so the Portuguese captions
// here are also the fallback.
void tGeneralForm::retranslateGeneral() {
  UserGroup->setTitle(tr("Usuário Administrador"));
  PassLbl->setText(tr("Senha:"));
  ConfLbl->setText(tr("Confirmar Senha:"));
  NameLbl->setText(tr("Nome:"));
  buttonGroup1->setTitle(tr("Usuário para Monitoramento"));
  NameLbl_2->setText(tr("Nome:"));
  PassLbl_2->setText(tr("Senha:"));
  ConfLbl_2->setText(tr("Confirmar Senha:"));
  chkCanKillUser->setText(tr("Permite finalizar conexão"));
}

void tAdvancedForm::setupAdvanced(QWidget* page) {
  groupBox19 = make<QGroupBox>(page, "groupBox19");
  groupBox19->setGeometry(10, 10, 250, 120);
  textLabel1_3 = label(groupBox19, "textLabel1_3", 10, 25);
  textLabel2_3 = label(groupBox19, "textLabel2_3", 10, 55);
  m_ThreadInc = edit(groupBox19, "m_ThreadInc", 130, 85, false);
  m_ThreadMax = edit(groupBox19, "m_ThreadMax", 130, 55, false);
  m_ThreadMin = edit(groupBox19, "m_ThreadMin", 130, 25, false);
  // The boxes start at 130, so a width of 100 ends them at 230, inside the 250 of the group.
  for (QLineEdit* e : {m_ThreadInc, m_ThreadMax, m_ThreadMin}) e->setFixedWidth(100);
  textLabel2_3_2 = label(groupBox19, "textLabel2_3_2", 10, 85);
  groupBox19_2 = make<QGroupBox>(page, "groupBox19_2");
  groupBox19_2->setGeometry(275, 10, 390, 150);
  m_GlbProfiler = make<QCheckBox>(groupBox19_2, "m_GlbProfiler");
  m_ThreadInfo = make<QCheckBox>(groupBox19_2, "m_ThreadInfo");
  m_LogFull = make<QCheckBox>(groupBox19_2, "m_LogFull");
  m_Disable = make<QCheckBox>(groupBox19_2, "m_Disable");
  // The order of this list, not the order of creation, sets the rows: 25, 55, 85 and 115. The last
  // ends at 137 within a height of 150, so another check box needs a taller group.
  int y = 25;
  for (QCheckBox* c : {m_ThreadInfo, m_GlbProfiler, m_LogFull, m_Disable}) {
    c->setGeometry(10, y, 370, 22);
    y += 30;
  }
}

void tAdvancedForm::retranslateAdvanced() {
  groupBox19->setTitle(tr("Processos de Conexão"));
  textLabel1_3->setText(tr("Inicial:"));
  textLabel2_3->setText(tr("Máximo:"));
  textLabel2_3_2->setText(tr("Em espera:"));
  groupBox19_2->setTitle(tr("Parâmetros de Diagnóstico"));
  m_ThreadInfo->setText(tr("Detalhamento de processos internos e operações"));
  m_LogFull->setText(tr("Detalhamento de mensagens / ocorrências"));
  m_GlbProfiler->setText(tr("Profiler de operações por conexão"));
  m_Disable->setText(tr("Desativar novas conexões"));
}

void tAuditForm::setupAudit(QWidget* page) {
  AuditTrail = check(page, "AuditTrail", 10, 10, 300);
  groupBox17 = group(page, "groupBox17", 10, 40, 660, 60);
  textLabel1 = label(groupBox17, "textLabel1", 10, 25);
  // The fixed widths keep this single row from overlapping: the label ends at 10 + 60 = 70 before
  // the server box at 75, which ends at 275 before the next label at 290. Widening one item means
  // moving those to its right.
  textLabel1->setFixedWidth(60);
  AuditServer = edit(groupBox17, "AuditServer", 75, 25, false);
  AuditServer->setFixedWidth(200);
  textLabel2 = label(groupBox17, "textLabel2", 290, 25);
  textLabel2->setFixedWidth(50);
  AuditPort = edit(groupBox17, "AuditPort", 345, 25, false);
  AuditPort->setFixedWidth(80);
  textLabel3 = label(groupBox17, "textLabel3", 445, 25);
  textLabel3->setFixedWidth(45);
  AuditLevel = make<QComboBox>(groupBox17, "AuditLevel");
  AuditLevel->setGeometry(495, 25, 60, 22);
  groupBox18 = group(page, "groupBox18", 10, 110, 300, 120);
  // Disabling the group also disables the radio buttons and the button created in it below.
  // Nothing in this form enables it again, so its owner has to.
  groupBox18->setEnabled(false);
  AuditAll = make<QRadioButton>(groupBox18, "AuditAll");
  AuditAll->setGeometry(10, 25, 280, 22);
  AuditSome = make<QRadioButton>(groupBox18, "AuditSome");
  AuditSome->setGeometry(10, 55, 280, 22);
  // Not a group: the slots keep the two opposite.
  for (QRadioButton* r : {AuditAll, AuditSome}) r->setAutoExclusive(false);
  // Sets only this button. AuditSome is unchecked because new buttons start that way; with
  // auto-exclusion off, Qt would not clear it.
  AuditAll->setChecked(true);
  AuditConfig = make<QPushButton>(groupBox18, "AuditConfig");
  AuditConfig->setGeometry(10, 85, 160, 26);
  groupBox18_2 = group(page, "groupBox18_2", 320, 110, 350, 180);
  AuditSQLExec = make<QCheckBox>(groupBox18_2, "AuditSQLExec");
  AuditSPExec = make<QCheckBox>(groupBox18_2, "AuditSPExec");
  AuditERPUser = make<QCheckBox>(groupBox18_2, "AuditERPUser");
  AuditThreadOBS = make<QCheckBox>(groupBox18_2, "AuditThreadOBS");
  AuditSingleThread = make<QCheckBox>(groupBox18_2, "AuditSingleThread");
  // Rows run from 25 to 145 in list order, which puts AuditThreadOBS above AuditERPUser; the last
  // ends at 167 within the group's 180.
  int y = 25;
  for (QCheckBox* c : {AuditSQLExec, AuditSPExec, AuditThreadOBS, AuditERPUser, AuditSingleThread}) {
    c->setGeometry(10, y, 330, 22);
    y += 30;
  }
}

void tAuditForm::retranslateAudit() {
  AuditTrail->setText(tr("Utiliza serviço de Auditoria"));
  groupBox18_2->setTitle(tr("Configuração Complementar"));
  AuditSQLExec->setText(tr("Auditar Execução direta SQLExec"));
  AuditSPExec->setText(tr("Auditar Chamada para Stored Procedures"));
  AuditERPUser->setText(tr("Utilizar usuário do ERP"));
  AuditThreadOBS->setText(tr("Auditar Observações de Processo"));
  AuditSingleThread->setText(tr("Utilizar Conexão Única com Audit Trail"));
  groupBox18->setTitle(tr("Seleção de Tabelas a auditar "));
  AuditConfig->setText(tr("Configurar Tabelas"));
  AuditAll->setText(tr("Auditoria em todas as tabelas."));
  AuditSome->setText(tr("Auditoria em tabelas pré-definidas."));
  groupBox17->setTitle(tr("Serviço de Auditoria"));
  textLabel1->setText(tr("Servidor:"));
  // Without the clear, a second call would list the levels twice. Refilling puts the selection
  // back on the first entry, so a chosen level must be set again after each call. Index 0 shows
  // level 1.
  AuditLevel->clear();
  AuditLevel->addItems({tr("1"), tr("2"), tr("3")});
  textLabel3->setText(tr("Nível:"));
  textLabel2->setText(tr("Porta:"));
}

}  // namespace monitor::form
