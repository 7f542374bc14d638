// monitorDialogBase: the connections of the Audit Trail sub-page to the
// form's slots. The database kinds' sub-pages are connected by the logic
// class, each through its page (envpages.cpp).
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "monitor/formkit.h"
#include "monitor/mainform.h"

using namespace monitor::form;

void monitorDialogBase::connectOtherPages() {
  auto activated = qOverload<int>(&QComboBox::activated);
  connect(AuditTrail, &QCheckBox::clicked, this, [this] { AuditTrail_clicked(); });
  for (QCheckBox* c : {AuditSQLExec, AuditSPExec, AuditThreadOBS, AuditERPUser, AuditSingleThread})
    connect(c, &QCheckBox::clicked, this, [this] { AuditComplement_cliqued(); });
  connect(AuditAll, &QRadioButton::clicked, this, [this] { AuditAll_clicked(); });
  connect(AuditSome, &QRadioButton::clicked, this, [this] { AuditSome_clicked(); });
  connect(AuditConfig, &QPushButton::clicked, this, [this] { AuditConfig_clicked(); });
  connect(AuditLevel, activated, this, [this] { AuditTrail_changed(); });
  connect(AuditPort, &QLineEdit::textChanged, this, [this] { AuditTrail_changed(); });
  connect(AuditServer, &QLineEdit::textChanged, this, [this] {
    AuditServer_changed();
    AuditTrail_changed();
  });
}
