// The database selection and audited tables dialogs, the wizards, the other
// kinds' and the Audit Trail sub-pages on the offscreen platform, and the
// texts and statements they build.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "monitor/dbtools.h"
#include "monitor/mainform.h"
#include "monitor/selectdb.h"
#include "monitor/wizards.h"
#include "monitor/tests/unit_app.h"

namespace {

// Checks plain helper functions first and then the widgets. The DataTools tests call functions
// that build error texts, bound statements and table lists, and need no application. The others
// call UnitApp first, since a widget needs an application, and drive the dialogs with QTest clicks
// and keys. Literals pass through U as UTF-8, and kKinds is the list the combo boxes are compared
// with. Prompts are caught by a tPrompter script and Qt warnings by a message handler; both are
// process-wide, so a test puts them back before it ends.
QString U(const char* s) { return QString::fromUtf8(s); }

QStringList Items(const QComboBox* c) {
  QStringList l;
  for (int i = 0; i < c->count(); ++i) l << c->itemText(i);
  return l;
}

// The order counts, because the lists are compared item by item. VirtualIndexWizard is checked
// against a copy without the generic ODBC entry.
const QStringList kKinds = {U("IBM DB2"),  U("Informix"),       U("Microsoft SQL"), U("MySQL"),
                            U("Oracle"),   U("Postgres"),       U("Sybase"),        U("ODBC (Generic)"),
                            U("OpenEdge"), U("c-treeSQL")};

}  // namespace

TEST(DataTools, KindsFailuresAndStatements) {
  EXPECT_STREQ(monitor::kindKeyword(U("Microsoft SQL")), "MSSQL");
  EXPECT_STREQ(monitor::kindKeyword(U("ODBC (Generic)")), "ODBC");
  EXPECT_STREQ(monitor::kindKeyword(U("c-treeSQL")), "CTREESQL");
  EXPECT_EQ(monitor::kindKeyword(U("postgres")), nullptr) << "items compare exactly";
  // The memory flag changes the text of -6: with it the failure is spelt out, without it just the
  // prefix and code remain. -19 stays bare even with the flag set, while -50 has its text.
  struct {
    int code;
    bool memory;
    const char* text;
  } failures[] = {
      {-2, false, "P-2 : Servidor não localizado"},
      {-6, true, "P-6 : Falta de Memória"},
      {-6, false, "P-6"},
      {-35, false, "P-35 : Ambiente,Usuário ou Senha inválidos"},
      {-50, true, "P-50 : Servidor de auditoria não localizado"},
      {-19, true, "P-19"},
  };
  for (auto& f : failures)
    EXPECT_EQ(monitor::connectFailure(U("P"), f.code, f.memory), U(f.text)) << f.code;

  // Every value goes bound, never into the text: a quote or a backslash
  // (an escape on MariaDB) cannot change the statement.
  const monitor::tBoundStatement stats = monitor::indexStatsQuery("v'm\\x");
  EXPECT_EQ(stats.sql,
            "SELECT IDX_TABLE, IDX_NAME, IDX_KEY, SUM(IDX_USE) USO FROM ZIX_IDXSTATS WHERE IDX_ENV = ? GROUP BY "
            "IDX_ENV, IDX_TABLE, IDX_NAME, IDX_KEY ORDER BY USO, IDX_ENV, IDX_TABLE, IDX_NAME");
  // The environment is upper-cased on its way into the values, while the quote and the backslash
  // come through as they are: v'm\x becomes V'M\X.
  EXPECT_EQ(stats.values, std::vector<std::string>{"V'M\\X"});
  EXPECT_EQ(monitor::indexStatsQuery("").values, std::vector<std::string>{" "}) << "an empty environment is a blank";
  const monitor::tBoundStatement count = monitor::virtualCountQuery("ix\\'1");
  EXPECT_EQ(count.sql, "SELECT COUNT(*) FROM ZIX_VIRTUALIDX WHERE IDX_NAME = ?");
  // The index name keeps its case here, unlike in virtualInsert, which turns t1_i into T1_I. A
  // single value is returned without a separator.
  EXPECT_EQ(count.parameters(), "ix\\'1");
  const monitor::tBoundStatement insert = monitor::virtualInsert("e'1\\", "t1", "t1_i", "a,b");
  EXPECT_EQ(insert.sql, "INSERT INTO ZIX_VIRTUALIDX (IDX_ENV, IDX_TABLE, IDX_NAME, IDX_KEY) VALUES (?, ?, ?, ?)");
  // parameters() joins the values with the byte 0x02. The literal is split before A,B because a
  // hex escape takes as many hex digits as follow, so \x02A would be read as one character.
  EXPECT_EQ(insert.parameters(), "E'1\\\x02T1\x02T1_I\x02" "A,B");
  EXPECT_TRUE(insert.bindable());
  // With no environment the column is left out of the insert altogether, so there are three values
  // instead of four.
  const monitor::tBoundStatement noEnv = monitor::virtualInsert("", "t1", "t1_i", "a");
  EXPECT_EQ(noEnv.sql, "INSERT INTO ZIX_VIRTUALIDX (IDX_TABLE, IDX_NAME, IDX_KEY) VALUES (?, ?, ?)");
  EXPECT_EQ(noEnv.values, (std::vector<std::string>{"T1", "T1_I", "A"}));
  // parameters() puts 0x02 between values, so the same byte inside a value would make two of one;
  // bindable() reports this beforehand. The byte 0x01 is refused as well.
  EXPECT_FALSE(monitor::virtualInsert("e", "t\x02x", "i", "a").bindable()) << "a separator cannot be bound";
  EXPECT_FALSE(monitor::virtualCountQuery("i\x01").bindable());
  // The environment goes as a bound value, never into the text.
  const monitor::tEnvironmentRows rows = monitor::virtualEnvironmentRows("e'1; DROP TABLE x");
  EXPECT_EQ(rows.count, "SELECT COUNT(*) FROM ZIX_VIRTUALIDX WHERE IDX_ENV = ?");
  EXPECT_EQ(rows.erase, "DELETE FROM ZIX_VIRTUALIDX WHERE IDX_ENV = ?");
  EXPECT_EQ(rows.value, "E'1; DROP TABLE X");
  const monitor::tEnvironmentRows none = monitor::virtualEnvironmentRows("");
  // Since virtualInsert leaves IDX_ENV out for an empty environment, the erase has to match null
  // as well as the blank.
  EXPECT_EQ(none.erase, "DELETE FROM ZIX_VIRTUALIDX WHERE IDX_ENV = ? OR IDX_ENV IS NULL");
  EXPECT_EQ(none.value, " ") << "the blank an empty environment is listed by";
}

TEST(DataTools, InformixDefinitionsAndDb2Spaces) {
  // The four parts are joined with commas even when the last is empty, hence the trailing comma.
  // informixPieces drops empty parts, so the two are not exact inverses: 16,8,,ix1 gives three
  // pieces and not four.
  EXPECT_EQ(monitor::informixDefinition(U("16"), U("8"), U("dbs1"), U("")), U("16,8,dbs1,"));
  EXPECT_EQ(monitor::informixPieces(U("16,8,,ix1")), QStringList({U("16"), U("8"), U("ix1")}))
      << "an empty data space moves the index space up";
  // An index space needs a data space beside it, and a name of blanks counts as none. So three
  // blanks with i is refused, while an empty data space with a blank index space passes because
  // both are taken as empty.
  struct {
    const char *data, *index;
    bool ok;
  } spaces[] = {{"", "", true}, {"d", "", true}, {"d", "i", true}, {"   ", "i", false}, {"", "i", false},
                {"", "   ", true}};
  for (auto& s : spaces) EXPECT_EQ(monitor::db2SpacesValid(U(s.data), U(s.index)), s.ok) << s.data << "/" << s.index;
}

TEST(DataTools, AuditListSectionFilterAndSortedTables) {
  // The part before the slash is replaced by AUDIT, so MSSQL/ENV1 and ORACLE/ENV1 lead to the same
  // section.
  EXPECT_EQ(monitor::auditSection("MSSQL/ENV1"), "AUDIT/ENV1");
  EXPECT_EQ(monitor::auditSection("ORACLE/ENV1"), "AUDIT/ENV1") << "kinds share an environment's list";
  // Case decides here: ZIX_FIELD and AUDIT_LOG are withheld, but the lower-case zix_field and
  // audit_x are offered like an ordinary table.
  struct {
    const char* name;
    bool offered;
  } tables[] = {{"ZIX_FIELD", false}, {"AUDIT_LOG", false}, {"zix_field", true}, {"audit_x", true}, {"SA1", true}};
  for (auto& t : tables) EXPECT_EQ(monitor::auditable(t.name), t.offered) << t.name;

  monitor::tSortedTableList list;
  int position = 7;
  EXPECT_FALSE(list.Find("SA1", position));
  EXPECT_EQ(position, 7) << "an empty list leaves the position";
  const std::string longName(70, 'L');
  // Names go in unsorted, with AB2 twice and one of 70 characters. Duplicates are kept, hence a
  // count of 6, and the order is by character code, so the upper-case names come before sa1 and
  // SA1 ends up at index 3.
  for (const char* n : {"SB1", "AB2", "sa1", "SA1", "AB2", longName.c_str()}) list.AddTable(n);
  ASSERT_EQ(list.Count(), 6);
  std::vector<std::string> order;
  for (int i = 0; i < list.Count(); ++i) order.push_back(list.Name(i));
  EXPECT_EQ(order, std::vector<std::string>({"AB2", "AB2", longName, "SA1", "SB1", "sa1"}));
  EXPECT_TRUE(list.Find("SA1", position));
  EXPECT_EQ(position, 3);
  EXPECT_FALSE(list.Find("Sa1", position)) << "lookups are case-sensitive";
  EXPECT_TRUE(list.Find(longName.c_str(), position)) << "a long name is kept whole";
}

TEST(Assistants, DatabaseSelectionDialogForm) {
  UnitApp();
  SelectDBDlg d(nullptr, nullptr, nullptr, false, {}, U("127.0.0.1"), U("1"));
  EXPECT_EQ(d.objectName(), QStringLiteral("SelectDBBase"));
  EXPECT_EQ(d.windowTitle(), U("Selecione ..."));
  // The form asks for 321 by 143, but a platform's fonts can need more room, so the larger of the
  // two is expected in each direction.
  EXPECT_EQ(d.size(), QSize(321, 143).expandedTo(d.minimumSizeHint()));
  EXPECT_EQ(Items(d.DataBaseCMB), kKinds);
  EXPECT_EQ(d.DataBaseCMB->currentText(), U("IBM DB2"));
  EXPECT_FALSE(d.DataBaseCMB->isEditable());
  EXPECT_EQ(d.DataBaselne->parentWidget(), d.SelectBox);
  EXPECT_EQ(d.SelectBox->title(), U("Database"));
  EXPECT_TRUE(d.pixmapOrlitIcon->isHidden());
  EXPECT_TRUE(d.trelmIcon->isHidden());
  EXPECT_TRUE(d.CancelBtn->isDefault());
  // Until something is typed Cancel is the default button, so Enter on an empty name does not
  // confirm. The first characters hand that role to Ok.
  QTest::keyClicks(d.DataBaselne, "PROD");
  EXPECT_TRUE(d.OkBtn->isDefault()) << "Enter confirms once a name is typed";
  EXPECT_FALSE(d.CancelBtn->isDefault());
  // 8 is the length of keywords such as CTREESQL and 1 is the slash, which leaves at most 118
  // characters for the name; the last of the 128 bytes is for the terminating zero.
  EXPECT_LE(8 + 1 + d.DataBaselne->maxLength(), 127) << "the environment text fits its 128 bytes";
}

TEST(Assistants, AuditedTablesDialogFormAndStubs) {
  UnitApp();
  SelectTablesBase f;
  EXPECT_EQ(f.windowTitle(), U("Selecione as Tabelas"));
  EXPECT_EQ(f.size(), QSize(415, 280));
  EXPECT_EQ(f.OrigemLst->parentWidget(), f.groupBox1);
  EXPECT_EQ(f.DestinoLst->parentWidget(), f.groupBox3);
  EXPECT_EQ(f.groupBox3->title(), U("Tabelas Auditadas"));
  EXPECT_EQ(f.OrigemLst->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(f.EnviarBtn->text(), U(">>>"));
  EXPECT_EQ(f.RemoverBtn->text(), U("<<<"));
  QStringList warnings;
  // A Qt message handler is a plain function pointer, so the lambda below cannot capture the local
  // list. It reaches the list through this static pointer, which needs no capture.
  static QStringList* sink;
  sink = &warnings;
  auto old = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { *sink << m; });
  QTest::mouseClick(f.EnviarBtn, Qt::LeftButton);
  f.DestinoLst_changed();
  // Put back before warnings goes out of scope; a later message would otherwise be appended
  // through a pointer to a dead list.
  qInstallMessageHandler(old);
  EXPECT_EQ(warnings, QStringList({U("SelectTablesBase::EnviarBtn_clicked(): Not implemented yet"),
                                   U("SelectTablesBase::DestinoLst_changed(): Not implemented yet")}));
}

TEST(Assistants, WizardLayerPagesAndFinish) {
  UnitApp();
  // Declared before its pages so that they are destroyed first. A parent widget deletes the
  // children it still has, which must not happen to pages on the stack.
  q3::Wizard w;
  w.show();
  QWidget a, b, c;
  w.addPage(&a, U("A"));
  w.addPage(&b, U("B"));
  w.addPage(&c, U("C"));
  EXPECT_EQ(w.currentPage(), &a);
  EXPECT_EQ(w.titleLabel()->text(), U("A"));
  EXPECT_FALSE(w.backButton()->isEnabled());
  QTest::mouseClick(w.nextButton(), Qt::LeftButton);
  EXPECT_EQ(w.currentPage(), &b);
  w.setFinishEnabled(&b, true);
  EXPECT_TRUE(w.finishButton()->isEnabled());
  // Next and Back lead from B to C and to B again. The Finish enabled for B above is lost on the
  // way, so whoever enables it must do so after the page is shown.
  QTest::mouseClick(w.nextButton(), Qt::LeftButton);
  QTest::mouseClick(w.backButton(), Qt::LeftButton);
  EXPECT_FALSE(w.finishButton()->isEnabled()) << "showing a page disables its Finish";
  w.showPage(&c);
  EXPECT_FALSE(w.nextButton()->isEnabled()) << "no Next on the last page";
  w.setFinishEnabled(&c, true);
  QTest::mouseClick(w.finishButton(), Qt::LeftButton);
  EXPECT_EQ(w.result(), QDialog::Accepted);
}

TEST(Assistants, ConnectionWizardFinishRule) {
  UnitApp();
  ConnectWizard w;
  w.show();
  EXPECT_EQ(w.objectName(), QStringLiteral("ConnectWizard"));
  EXPECT_EQ(w.windowTitle(), U("Assistente de Conexão"));
  EXPECT_EQ(w.title(w.WizardPage_2), U("Base da Dados..."));
  EXPECT_EQ(Items(w.databases), kKinds);
  EXPECT_EQ(w.backButton()->text(), U("< &Voltar"));
  EXPECT_EQ(w.nextButton()->text(), U("&Avançar >"));
  EXPECT_TRUE(w.helpButton()->isHidden());
  // Oracle can finish without an environment name, while Postgres and IBM DB2 need one. Postgres
  // is tried both ways, so the name alone makes the difference.
  struct {
    const char* kind;
    const char* typed;
    bool finish;
  } cases[] = {{"Oracle", "", true}, {"Postgres", "", false}, {"Postgres", "E", true}, {"IBM DB2", "", false}};
  for (auto& c : cases) {
    // Each round returns to the second page, so that Next leads to the third and the rule is
    // applied afresh.
    w.showPage(w.WizardPage_2);
    w.databases->setCurrentText(U(c.kind));
    w.environment->setText(U(c.typed));
    QTest::mouseClick(w.nextButton(), Qt::LeftButton);
    ASSERT_EQ(w.currentPage(), w.WizardPage_3);
    EXPECT_EQ(w.finishButton()->isEnabled(), c.finish) << c.kind << " '" << c.typed << "'";
  }
  // The loop ends on the third page with IBM DB2 and no name, so these keys show that Finish
  // follows the text without a change of page.
  QTest::keyClicks(w.environment, "x");
  EXPECT_TRUE(w.finishButton()->isEnabled());
  QTest::keyClick(w.environment, Qt::Key_Backspace);
  EXPECT_FALSE(w.finishButton()->isEnabled()) << "deleting the last character disables Finish again";
  EXPECT_EQ(8 + 1 + w.environment->maxLength(), 255) << "the longest kind, the slash and the name fill 255 characters";
  // languageChange fills the list again; without emptying it first there would be twenty entries
  // instead of ten.
  w.languageChange();
  EXPECT_EQ(Items(w.databases), kKinds) << "captions set again keep one list";
}

// No server where the wizard looks: it stays on the database page and says
// why; a Finish then reports the failure and changes nothing.
TEST(Assistants, VirtualIndexWizardWithoutAServerStaysAndFinishFails) {
  UnitApp();
  QStringList seen;
  monitor::tPrompter::setScript([&](const QString& what) {
    seen << what;
    return QString();
  });
  VirtualIndexWizard v;
  v.show();
  EXPECT_EQ(8 + 1 + v.environment->maxLength(), 255);
  v.SetServer(U("127.0.0.1"));
  v.SetPort(1);  // nothing listens there
  // This first Next leads to the database page and needs no server. The second, once kind and
  // environment are set, is the one that tries to connect.
  QTest::mouseClick(v.nextButton(), Qt::LeftButton);
  v.SetDB(U("Postgres"));
  v.SetEnv(U("VMX"));
  QTest::mouseClick(v.nextButton(), Qt::LeftButton);
  EXPECT_EQ(v.currentPage(), v.WizardPage_2);
  EXPECT_TRUE(v.nextButton()->isEnabled()) << "the operator may try again";
  EXPECT_EQ(v.table1->numRows(), 0);
  ASSERT_EQ(seen.size(), 1);
  EXPECT_TRUE(seen[0].startsWith(U("Atenção\tFalha de conexão : -"))) << seen[0].toStdString();
  // Emptied so that the list compared below holds nothing but what Finish says.
  seen.clear();
  v.finishClicked();
  monitor::tPrompter::setScript(nullptr);
  EXPECT_EQ(seen, QStringList{U("Atenção\tErro granvando índices virtuais")});
  EXPECT_FALSE(v.bRewritten);
  EXPECT_EQ(v.fVirtualCount, 0);
}

TEST(Assistants, IndexWizardsPagesRadioAndNextRule) {
  UnitApp();
  IndexMonWizard m;
  m.show();
  EXPECT_EQ(m.objectName(), QStringLiteral("IndexMonWizard"));
  EXPECT_EQ(m.windowTitle(), U("Monitor de Utilização de Índices"));
  EXPECT_TRUE(m.radio_off->isChecked());
  EXPECT_FALSE(m.radio_on->isChecked());
  EXPECT_EQ(m.radio_on->text(), U("Ligado")) << "the button the caller reads as on says so";
  EXPECT_EQ(m.radio_off->text(), U("Desligado"));
  QTest::mouseClick(m.nextButton(), Qt::LeftButton);
  EXPECT_TRUE(m.finishButton()->isEnabled());
  // Each button is clicked twice in a row: a second click on the one already on must not turn it
  // off and leave both off.
  for (QRadioButton* r : {m.radio_on, m.radio_on, m.radio_off, m.radio_off}) {
    QTest::mouseClick(r, Qt::LeftButton);
    EXPECT_NE(m.radio_on->isChecked(), m.radio_off->isChecked()) << "exactly one is on";
  }

  VirtualIndexWizard v;
  v.show();
  EXPECT_EQ(v.objectName(), QStringLiteral("VirtualIndexWizard"));
  EXPECT_EQ(v.windowTitle(), U("Assistente de Configuração de Índices Virtuais"));
  QStringList nine = kKinds;
  nine.removeAll(U("ODBC (Generic)"));
  EXPECT_EQ(Items(v.databases), nine);
  for (q3::Wizard* z : {static_cast<q3::Wizard*>(&m), static_cast<q3::Wizard*>(&v)}) {
    EXPECT_EQ(z->backButton()->text(), U("< &Voltar"));
    EXPECT_EQ(z->finishButton()->text(), U("&Finalizar"));
    EXPECT_TRUE(z->helpButton()->isHidden());
  }
  v.languageChange();
  EXPECT_EQ(Items(v.databases), nine) << "captions set again keep one list";
  EXPECT_GE(v.width(), 648);
  EXPECT_GE(v.height(), 376);
  QTest::mouseClick(v.nextButton(), Qt::LeftButton);
  ASSERT_EQ(v.currentPage(), v.WizardPage_2);
  EXPECT_FALSE(v.nextButton()->isEnabled());
  // After SetDB the handler is called by hand with the current text, so Next is judged for the new
  // kind. Further down SetEnv alone is enough to enable it.
  v.SetDB(U("Oracle"));
  v.dbchanged(v.databases->currentText());
  EXPECT_TRUE(v.nextButton()->isEnabled()) << "Oracle needs no environment";
  v.SetDB(U("Postgres"));
  v.dbchanged(v.databases->currentText());
  EXPECT_FALSE(v.nextButton()->isEnabled());
  v.SetEnv(U("VMX"));
  EXPECT_TRUE(v.nextButton()->isEnabled());
  IndexView* t = v.table1;
  ASSERT_EQ(t->columnCount(), 5);
  EXPECT_TRUE(t->verticalHeader()->isHidden());
  const char* heads[] = {"", "Tabela", "Índice", "Utilização", "Chave"};
  const int widths[] = {20, 80, 80, 60, 800};
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(t->horizontalHeaderItem(c)->text(), U(heads[c]));
    EXPECT_EQ(t->columnWidth(c), widths[c]);
  }
  t->setNumRows(1);
  t->setCheckItem(0, 0, true);
  // The last argument makes the cell read-only, which the flags are checked for below.
  t->setText(0, 1, U("T1"), true);
  EXPECT_TRUE(t->isChecked(0, 0));
  EXPECT_FALSE(t->item(0, 1)->flags() & Qt::ItemIsEditable) << "listed names cannot be retyped";
}

TEST(Assistants, OtherKindsAndAuditPageForms) {
  UnitApp();
  monitorDialogBase f;
  // The inputs may sit several group boxes deep, so the page is tested as an ancestor and not as
  // the direct parent.
  struct {
    QWidget* w;
    QWidget* page;
  } parents[] = {
      {f.OracleData, f.tab_2},      {f.LogAction, f.tab_2},          {f.DB2Index, f.tab_3},
      {f.InformixTable, f.tab_4},   {f.InformixNext, f.tab_4},       {f.SybaseUser, f.tab_5},
      {f.GenODBCPsw, f.TabPage_5},  {f.OpenEdgeUseDecimal, f.TabPage_6}, {f.ctreeSQLCTPass, f.TabPage_4},
      {f.AuditConfig, f.TabPage_2}, {f.AuditSingleThread, f.TabPage_2},
  };
  for (auto& p : parents) EXPECT_TRUE(p.page->isAncestorOf(p.w)) << p.w->objectName().toStdString();
  EXPECT_EQ(f.LogAction->parentWidget(), f.groupBox25);
  EXPECT_EQ(f.OpenEdgeUseDecimal->parentWidget(), f.Db2SpaceGrp_2);
  for (QLineEdit* e : {f.OraclePsw, f.DB2Psw, f.InformixPsw, f.SybasePsw, f.GenODBCPsw, f.OpenEdgePsw, f.CtreeSQLPsw,
                       f.ctreeSQLCTPass})
    EXPECT_EQ(e->echoMode(), QLineEdit::Password) << e->objectName().toStdString();
  EXPECT_EQ(f.InformixExtentLbl->text(), U("<b>Extent</b>"));
  EXPECT_EQ(f.InformixTableGrp->title(), U("Parâmetros de criação de tabelas"));
  EXPECT_TRUE(f.ctImpersonate->isChecked());
  EXPECT_EQ(f.groupBox25_2->title(), U("Acesso Direto"));
  EXPECT_FALSE(f.OpenEdgeUseDecimal->isChecked());
  EXPECT_EQ(f.groupBox18->title(), U("Seleção de Tabelas a auditar ")) << "with its trailing blank";
  EXPECT_FALSE(f.groupBox18->isEnabled());
  EXPECT_TRUE(f.AuditAll->isChecked());
  EXPECT_EQ(Items(f.AuditLevel), QStringList({U("1"), U("2"), U("3")}));
  f.show();
  f.ConfigTab->setCurrentWidget(f.TabPage_2);
  // A disabled group box disables its children, which then ignore the mouse; without this line the
  // click would prove nothing about the buttons.
  f.groupBox18->setEnabled(true);
  QTest::mouseClick(f.AuditSome, Qt::LeftButton);
  EXPECT_TRUE(f.AuditAll->isChecked()) << "the two radio buttons are not a group; the page's slots keep them opposite";
}

#ifdef TARNWICKE_QM_DIR
#include <QTranslator>

// The English file translates the frame, and the page labels the window
// compares the same way in the form's class and the window's.
TEST(Translations, EnglishFileKeepsLabelsAndTheirComparisonsTogether) {
  UnitApp();
  QTranslator en;
  ASSERT_TRUE(en.load(QStringLiteral("monitor_en_us"), QStringLiteral(TARNWICKE_QM_DIR)));
  // Installed before the form is built, since the captions are looked up during construction.
  QCoreApplication::installTranslator(&en);
  {
    monitorDialogBase f;
    EXPECT_EQ(f.MainTabs->tabText(0), U("&Information"));
    EXPECT_EQ(f.MainTabs->tabText(3), U("&Settings"));
    EXPECT_EQ(f.SaveCfgBtn->text(), U("&Save"));
    EXPECT_EQ(f.ConfigTab->tabText(0), U("Gerais")) << "sub-page labels are the pages' keys";
  }
  // A translation is looked up by class context. Were the two contexts to differ for one label, a
  // comparison made in the window would no longer match the text the form put on the tab.
  for (const char* label : {"&Informações", "&Usuários", "&Mensagens", "&Configurações"})
    EXPECT_EQ(QCoreApplication::translate("monitorDialog", label), QCoreApplication::translate("monitorDialogBase", label))
        << "the window compares the page's label: " << label;
  // kindKeyword compares items exactly, so a translated kind would no longer be found.
  for (const monitor::tKind& k : monitor::databaseKinds())
    for (const char* context : {"SelectDBDlg", "ConnectWizard", "VirtualIndexWizard"})
      EXPECT_EQ(QCoreApplication::translate(context, k.item), U(k.item)) << "kinds map by their own names";
  // The application is shared, and other tests expect the Portuguese captions.
  QCoreApplication::removeTranslator(&en);
}
#endif
