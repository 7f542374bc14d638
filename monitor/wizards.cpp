/*
 * Builds three step-by-step assistants from shared page helpers: one collects a database kind and
 * environment to test, one an on/off choice for index monitoring, and one selects indexes and
 * turns them into virtual ones. Each constructor creates the widgets, adds the pages, and then
 * calls languageChange, which fills in the texts and needs the widgets to exist. The showPage
 * overrides decide which buttons are enabled when a page appears. The first two only gather input
 * here, while the virtual index wizard works on the server itself: entering its last page opens a
 * connection and lists the indexes, and Finish writes through that same connection. The rows of
 * its table and the fRegistered flags run in parallel and must be filled together.
 */
#include "monitor/wizards.h"

#include <QApplication>
#include <QBitmap>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>

#include "monitor/dbtools.h"
#include "monitor/formkit.h"

using monitor::tPrompter;
using namespace monitor::form;

namespace {

// A page: the side image on the left, the page's widgets stacked on the right.
QWidget* newPage(QWidget* wizard, const char* name, QLabel*& side, const char* sideName, const QPixmap& picture,
                 QVBoxLayout*& column) {
  // side and column are handed back through the references, so a caller can reuse one layout
  // variable for page after page. The page is not yet part of the wizard; that takes addPage.
  auto* page = make<QWidget>(wizard, name);
  auto* row = new QHBoxLayout(page);
  side = make<QLabel>(page, sideName);
  side->setPixmap(picture);
  // The picture is stretched to the fixed 140 by 280, whatever its own size.
  side->setScaledContents(true);
  side->setFixedSize(140, 280);
  row->addWidget(side);
  column = new QVBoxLayout;
  row->addLayout(column, 1);
  return page;
}

template <class W>
W* add(QVBoxLayout* column, QWidget* page, const char* name) {
  // Widgets appear from top to bottom in the order of the add calls, mixed with any stretch put in
  // the column between them.
  W* w = make<W>(page, name);
  column->addWidget(w);
  return w;
}

// With points at 0 the label keeps its font size. Returns the label, so it can wrap an add or an
// assignment.
QLabel* bold(QLabel* l, int points = 0) {
  QFont f = l->font();
  f.setBold(true);
  if (points) f.setPointSize(points);
  l->setFont(f);
  return l;
}

// Back, Next, Finish and Cancel in the monitor's words; no Help.
void wizardButtons(q3::Wizard* w) {
  w->backButton()->setText(QObject::tr("< &Voltar"));
  w->nextButton()->setText(QObject::tr("&Avançar >"));
  w->finishButton()->setText(QObject::tr("&Finalizar"));
  w->cancelButton()->setText(QObject::tr("&Cancelar"));
  w->helpButton()->hide();
}

QLabel* alertIcon(QWidget* page, const char* name, const QPixmap& picture) {
  auto* l = make<QLabel>(page, name);
  l->setPixmap(picture);
  // The heuristic mask makes the picture's background transparent. A widget mask is not stretched
  // with the contents, so the two agree for a 32 by 32 picture.
  l->setMask(picture.createHeuristicMask());
  l->setScaledContents(true);
  l->setFixedSize(32, 32);
  return l;
}

// The index wizards' first page: welcome, explanation, the warning beside its icon.
template <class W>
void welcomePage(W* w, const QPixmap& side, const QPixmap& alertPicture) {
  // A template because the two index wizards share these member names, not a base class that
  // declares them. The labels stay empty until the wizard's languageChange.
  QVBoxLayout* c;
  w->WizardPage = newPage(w, "WizardPage", w->img_page1, "img_page1", side, c);
  bold(w->wellcome = add<QLabel>(c, w->WizardPage, "wellcome"), 10);
  w->explain = add<QLabel>(c, w->WizardPage, "explain");
  auto* warn = new QHBoxLayout;
  w->img_alert = alertIcon(w->WizardPage, "img_alert", alertPicture);
  warn->addWidget(w->img_alert);
  bold(w->alert = make<QLabel>(w->WizardPage, "alert"));
  w->alert->setWordWrap(true);
  warn->addWidget(w->alert, 1);
  c->addLayout(warn);
  c->addStretch(1);
  w->click_next = add<QLabel>(c, w->WizardPage, "click_next");
}

// The environment text of a data connection has room for 255 characters.
constexpr int kEnvironmentRoom = 255;
// Leaves room for the longest keyword and the slash that environmentText puts before the name.
// With a longest keyword of 10 characters the limit is 255 - 10 - 1 = 244. Taking the longest
// keeps one limit valid for every kind, so it need not change with the selection.
int environmentLimit() {
  size_t longest = 0;
  for (const monitor::tKind& k : monitor::databaseKinds()) longest = std::max(longest, std::strlen(k.keyword));
  return kEnvironmentRoom - int(longest) - 1;
}

// Whether the kind shown (its item as the wizard translates it) may go
// without an environment name.
template <class tTr>
bool environmentOptional(const QString& shown, tTr tr) {
  // The comparison is on translated text, so tr must be the translation of the same wizard that
  // filled the combo box.
  for (const monitor::tKind& k : monitor::databaseKinds())
    if (shown == tr(k.item)) return k.environmentOptional;
  // An unknown kind needs a name.
  return false;
}

// A text field of a query record, without the padding of its column.
std::string fieldText(const monitor::tData& data, short area, short field, size_t max) {
  // max bounds the read, since the text may fill its column without a terminator. A missing field
  // gives an empty text, and only trailing spaces are removed.
  const char* p = data.field(area, field);
  if (!p) return std::string();
  std::string s(p, strnlen(p, max));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The field holds the bytes of a double, not digits. They are copied with memcpy because the
// pointer need not be aligned for a double. A missing field gives 0.
double fieldNumber(const monitor::tData& data, short area, short field) {
  const char* p = data.field(area, field);
  double v = 0;
  if (p) std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// Connection test --------------------------------------------------------

ConnectWizard::ConnectWizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : q3::Wizard(parent, name ? name : "ConnectWizard", modal, fl), fSide(monitor::picture("side")) {
  // The same c is pointed at each new page's column in turn, so the add calls must follow the
  // newPage they belong to.
  QVBoxLayout* c;
  WizardPage = newPage(this, "WizardPage", img_page1, "img_page1", fSide, c);
  bold(textLabel1 = add<QLabel>(c, WizardPage, "textLabel1"), 10);
  textLabel2 = add<QLabel>(c, WizardPage, "textLabel2");
  c->addStretch(1);
  textLabel3 = add<QLabel>(c, WizardPage, "textLabel3");
  WizardPage_2 = newPage(this, "WizardPage_2", img_page2, "img_page2", fSide, c);
  textLabel4 = add<QLabel>(c, WizardPage_2, "textLabel4");
  databases = add<QComboBox>(c, WizardPage_2, "databases");
  c->addStretch(1);
  textLabel3_2 = add<QLabel>(c, WizardPage_2, "textLabel3_2");
  WizardPage_3 = newPage(this, "WizardPage_3", img_page3, "img_page3", fSide, c);
  textLabel4_2 = add<QLabel>(c, WizardPage_3, "textLabel4_2");
  environment = add<QLineEdit>(c, WizardPage_3, "environment");
  environment->setMaxLength(environmentLimit());
  c->addStretch(1);
  textLabel3_2_2 = add<QLabel>(c, WizardPage_3, "textLabel3_2_2");
  // The order here is the order of the steps. Titles are empty until languageChange sets them.
  for (QWidget* p : {WizardPage, WizardPage_2, WizardPage_3}) addPage(p, QString());
  connect(environment, &QLineEdit::textChanged, this, &ConnectWizard::environmentChanged);
  // Also fills the list of databases, so it comes after all widgets have been created.
  languageChange();
  resize(QSize(549, 376).expandedTo(minimumSizeHint()));
}

// Refilling the combo box loses the user's choice of database and goes back to the first kind.
void ConnectWizard::languageChange() {
  setWindowTitle(tr("Assistente de Conexão"));
  textLabel1->setText(tr("Bem-vindo ao Assistente de Conexão."));
  textLabel2->setText(
      tr("Este assistente irá auxiliá-lo no processo de validação dos<br>parâmetros de conexão com o Banco de Dados."));
  textLabel3->setText(tr("Para continuar, selecione Avançar."));
  setTitle(WizardPage, tr("Bem-Vindo..."));
  textLabel3_2->setText(tr("Para continuar, selecione Avançar."));
  textLabel4->setText(tr("Selecione a Base de Dados a ser utilizada:"));
  databases->clear();
  for (const monitor::tKind& k : monitor::databaseKinds()) databases->addItem(tr(k.item));
  setTitle(WizardPage_2, tr("Base da Dados..."));
  textLabel4_2->setText(tr("Entre com o nome do ambiente a ser testado:"));
  textLabel3_2_2->setText(tr("Para continuar, selecione Finalizar."));
  setTitle(WizardPage_3, tr("Ambiente..."));
  wizardButtons(this);
}

// Finish needs a name unless the chosen kind can do without one.
void ConnectWizard::environmentChanged(const QString& text) {
  setFinishEnabled(WizardPage_3, !text.isEmpty() || environmentOptional(databases->currentText(),
                                                                        [this](const char* t) { return tr(t); }));
}

// The rule is applied again on entering the last page, because the kind may have been changed on
// the page before while the name stayed the same, and then textChanged does not fire.
void ConnectWizard::showPage(QWidget* page) {
  q3::Wizard::showPage(page);
  if (page == WizardPage_3) environmentChanged(environment->text());
}

// Index monitoring -------------------------------------------------------

IndexMonWizard::IndexMonWizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : q3::Wizard(parent, name ? name : "IndexMonWizard", modal, fl),
      fSide(monitor::picture("side")),
      fAlert(monitor::picture("alert")) {
  welcomePage(this, fSide, fAlert);
  QVBoxLayout* c;
  WizardPage_2 = newPage(this, "WizardPage_2", img_page2, "img_page2", fSide, c);
  monitor_lbl = add<QLabel>(c, WizardPage_2, "monitor_lbl");
  radio_on = add<QRadioButton>(c, WizardPage_2, "radio_on");
  radio_off = add<QRadioButton>(c, WizardPage_2, "radio_off");
  // Not a group: the two slots keep them opposite.
  for (QRadioButton* r : {radio_on, radio_off}) r->setAutoExclusive(false);
  // The starting state is off. With automatic exclusion disabled, one button has to be checked
  // here for the pair to begin as opposites.
  radio_off->setChecked(true);
  c->addStretch(1);
  click_finish = add<QLabel>(c, WizardPage_2, "click_finish");
  for (QWidget* p : {WizardPage, WizardPage_2}) addPage(p, QString());
  // Connected to clicked and not to toggled: setChecked does not emit clicked, so each slot can
  // set the other button without calling its slot in return.
  connect(radio_on, &QRadioButton::clicked, this, [this] { radio_onClicked(); });
  connect(radio_off, &QRadioButton::clicked, this, [this] { radio_offClicked(); });
  languageChange();
  resize(QSize(549, 376).expandedTo(minimumSizeHint()));
}

void IndexMonWizard::languageChange() {
  setWindowTitle(tr("Monitor de Utilização de Índices"));
  wellcome->setText(tr("Bem-vindo ao Monitor de Utilização de Índices."));
  explain->setText(tr("Este assistente irá auxiliá-lo no processo configuração do<br>Monitor de utilização de Índices."));
  alert->setText(
      tr("O processo de monitoração de Índices pode<br> afetar a performance geral do sistema, uma vez que todas as "
         "queries geradas e submetidas ao banco de dados, estarão sendo monitoradas alimentando uma tabela de "
         "estatísticas."));
  click_next->setText(tr("Para continuar, selecione Avançar."));
  setTitle(WizardPage, tr("Bem-Vindo..."));
  click_finish->setText(tr("Para continuar, selecione Finalizar."));
  monitor_lbl->setText(tr("Serviço de monitoramento de Índices:"));
  radio_on->setText(tr("Ligado"));
  radio_off->setText(tr("Desligado"));
  setTitle(WizardPage_2, tr("Selecione..."));
  wizardButtons(this);
}

// Clicking the button that is already on unchecks it, and this then checks the other. So exactly
// one is checked after every click, and a second click on the same button flips the choice.
void IndexMonWizard::radio_onClicked() { radio_off->setChecked(!radio_on->isChecked()); }
void IndexMonWizard::radio_offClicked() { radio_on->setChecked(!radio_off->isChecked()); }

void IndexMonWizard::showPage(QWidget* page) {
  q3::Wizard::showPage(page);
  // Either state is a valid answer, so Finish needs no condition.
  if (page == WizardPage_2) setFinishEnabled(WizardPage_2, true);
}

// Virtual indexes --------------------------------------------------------

IndexView::IndexView(QWidget* parent, const char* name) : q3::Table(parent, name) {
  // Five columns: a check box, then table, index, uses and key. loadIndexes and finishClicked
  // address them by number, from 0 to 4.
  setShowGrid(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setColumnCount(5);
  setRowCount(0);
  verticalHeader()->hide();
  // Lowers the header's minimum, which could otherwise keep the check box column wider than its 20
  // pixels.
  horizontalHeader()->setMinimumSectionSize(20);
  const int widths[] = {20, 80, 80, 60, 800};
  for (int c = 0; c < 5; ++c) setColumnWidth(c, widths[c]);
  setHorizontalHeaderLabels({QString(), tr("Tabela"), tr("Índice"), tr("Utilização"), tr("Chave")});
}

VirtualIndexWizard::VirtualIndexWizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl)
    : q3::Wizard(parent, name ? name : "VirtualIndexWizard", modal, fl),
      fSide(monitor::picture("side")),
      fAlert(monitor::picture("alert")) {
  welcomePage(this, fSide, fAlert);
  QVBoxLayout* c;
  WizardPage_2 = newPage(this, "WizardPage_2", img_page2, "img_page2", fSide, c);
  db_lbl = add<QLabel>(c, WizardPage_2, "db_lbl");
  databases = add<QComboBox>(c, WizardPage_2, "databases");
  env_lbl = add<QLabel>(c, WizardPage_2, "env_lbl");
  environment = add<QLineEdit>(c, WizardPage_2, "environment");
  environment->setMaxLength(environmentLimit());
  c->addStretch(1);
  click_next2 = add<QLabel>(c, WizardPage_2, "click_next2");
  WizardPage_3 = newPage(this, "WizardPage_3", img_page3, "img_page3", fSide, c);
  index_lbl = add<QLabel>(c, WizardPage_3, "index_lbl");
  table1 = add<IndexView>(c, WizardPage_3, "table1");
  table1->setMinimumSize(450, 280);
  for (QWidget* p : {WizardPage, WizardPage_2, WizardPage_3}) addPage(p, QString());
  // textActivated reports only the user's own choice, so filling the list in languageChange or
  // selecting in SetDB does not run the rule; showPage applies it when the page appears.
  connect(databases, &QComboBox::textActivated, this,
          [this](const QString& t) { dbchanged(t); });
  connect(environment, &QLineEdit::textChanged, this, &VirtualIndexWizard::environmentChanged);
  // The work is done when Finish is clicked, through the connection that loadIndexes left open.
  connect(finishButton(), &QPushButton::clicked, this, [this] { finishClicked(); });
  languageChange();
  resize(QSize(648, 376).expandedTo(minimumSizeHint()));
}

// Defined here, where tData is a complete type, as deleting the connection requires.
VirtualIndexWizard::~VirtualIndexWizard() = default;

void VirtualIndexWizard::languageChange() {
  setWindowTitle(tr("Assistente de Configuração de Índices Virtuais"));
  wellcome->setText(tr("Bem-vindo ao Assistente de <br>Configuração de Índices Virtuais."));
  click_next->setText(tr("Para continuar, selecione Avançar"));
  explain->setText(
      tr("Este assistente irá auxiliá-lo no processo de seleção dos índices que serão virtualizados.<br>Através deste "
         "processo, índices com baixa utilização são selecionados para deixarem<br>de existir fisicamente mas, "
         "virtualmente, ainda existindo para a aplicação."));
  alert->setText(
      tr("O processo de seleção deverá ser executado após um período de<br>monitoramento nunca inferior a um mês, "
         "passando por todas as<br>rotinas  do sistema utilizadas pela empresa, inclusive as de fechamento."));
  setTitle(WizardPage, tr("Bem Vindo..."));
  env_lbl->setText(tr("Entre com o nome do ambiente a ser utilizado:"));
  db_lbl->setText(tr("Selecione a Base de Dados a ser utilizada:"));
  databases->clear();
  // Only kinds marked for this wizard are offered, so this list can be shorter than the one in
  // ConnectWizard.
  for (const monitor::tKind& k : monitor::databaseKinds())
    if (k.virtualIndexWizard) databases->addItem(tr(k.item));
  click_next2->setText(tr("Para continuar, selecione Avançar"));
  setTitle(WizardPage_2, tr("Selecione..."));
  index_lbl->setText(tr("Selecione os índices a serem virtualizados:"));
  setTitle(WizardPage_3, tr("Selecione..."));
  wizardButtons(this);
}

// A text that is not in the list leaves the selection as it is. The text must be the translated
// item, since that is what the list holds.
void VirtualIndexWizard::SetDB(const QString& text) {
  const int i = databases->findText(text);
  if (i >= 0) databases->setCurrentIndex(i);
}

void VirtualIndexWizard::SetEnv(const QString& text) { environment->setText(text); }

// Next needs a name unless the chosen kind can do without one. Called when either input changes
// and when the page is shown.
void VirtualIndexWizard::nextRule() {
  setNextEnabled(WizardPage_2,
                 !environment->text().isEmpty() ||
                     environmentOptional(databases->currentText(), [this](const char* t) { return tr(t); }));
}

void VirtualIndexWizard::dbchanged(const QString&) { nextRule(); }
void VirtualIndexWizard::environmentChanged(const QString&) { nextRule(); }

// Gives the keyword, a slash and the name: keyword "KIND" and name "prod" make "KIND/prod". If no
// kind matches, the keyword is empty and the result starts with the slash.
std::string VirtualIndexWizard::environmentText() const {
  const char* keyword = "";
  for (const monitor::tKind& k : monitor::databaseKinds())
    if (databases->currentText() == tr(k.item)) keyword = k.keyword;
  return std::string(keyword) + "/" + monitor::toC(environment->text());
}

bool VirtualIndexWizard::loadIndexes() {
  // A new connection for each load, replacing the previous one. It is a member and not a local
  // because finishClicked writes through it later.
  fConnection = std::make_unique<monitor::tData>(fPort);
  const monitor::tData& data = *fConnection;
  const short rc = fConnection->connect(monitor::toC(fServer), environmentText());
  if (rc < 0) {
    // The message is shown with the normal cursor. The wait cursor is then set again, because
    // showPage removes one after this method returns and the calls must stay paired.
    QApplication::restoreOverrideCursor();
    tPrompter::message(tPrompter::eCritical, this, tr("Atenção"),
                       monitor::connectFailure(tr("Falha de conexão : "), rc, true));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return false;
  }
  table1->viewport()->setUpdatesEnabled(false);
  table1->setNumRows(0);
  // One flag for each table row, pushed in the same order as the rows are added; finishClicked
  // looks them up by row number.
  fRegistered.clear();
  monitor::tBoundStatement stats = monitor::indexStatsQuery(monitor::toC(environment->text()));
  // A statement whose values cannot be passed as parameters is not run. It is treated like a
  // failed query and leaves the table empty.
  const short area = stats.bindable() ? data.query(stats.sql, stats.parameters()) : short(-1);
  if (area > 0) {
    // The inner count query opens a second area on the same connection for each index and closes
    // it before the next, while the outer area stays open until the loop ends.
    for (data.first(area); !data.eof(area); data.skip(area)) {
      const std::string table = fieldText(data, area, 1, 32), index = fieldText(data, area, 2, 32),
                        key = fieldText(data, area, 3, 255);
      const double uses = fieldNumber(data, area, 4);
      // Stays 0 if the count cannot be run, and the index is then shown as not registered.
      double registered = 0;
      monitor::tBoundStatement count = monitor::virtualCountQuery(index);
      const short counted = count.bindable() ? data.query(count.sql, count.parameters()) : short(-1);
      if (counted > 0) {
        data.first(counted);
        registered = fieldNumber(data, counted, 1);
        data.close(counted);
      }
      const int row = table1->numRows();
      table1->setNumRows(row + 1);
      // Indexes that are already virtual start checked. Leaving them checked registers them again
      // on Finish; unchecking one removes its registration.
      table1->setCheckItem(row, 0, registered > 0);
      fRegistered.push_back(registered > 0);
      table1->setText(row, 1, monitor::fromC(table), true);
      table1->setText(row, 2, monitor::fromC(index), true);
      // Converted to an integer because a double prints with six significant digits by default:
      // 1234567 would appear as 1.23457e+06.
      table1->setText(row, 3, QString::number(static_cast<unsigned long long>(uses)), true);
      table1->setText(row, 4, monitor::fromC(key), true);
    }
    data.close(area);
  }
  table1->viewport()->setUpdatesEnabled(true);
  // Also reached when the statistics query failed, since that adds no rows either.
  if (table1->numRows() == 0) {
    QApplication::restoreOverrideCursor();
    tPrompter::message(tPrompter::eCritical, this, tr("Atenção"),
                       tr("Não existem estatísticas de utilização de índices"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return false;
  }
  return true;
}

// Loading happens before the base class shows the page, so the table appears already filled. If it
// fails, the second page is shown instead and the user can change the input. Every entry to the
// last page loads again and discards the check marks made before.
void VirtualIndexWizard::showPage(QWidget* page) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (page == WizardPage_3 && !loadIndexes()) page = WizardPage_2;
  QApplication::restoreOverrideCursor();
  q3::Wizard::showPage(page);
  if (page == WizardPage_2) nextRule();
  if (page == WizardPage_3) setFinishEnabled(WizardPage_3, true);
}

// Finish registers before it drops. The server's drop (internal function
// 60) forgets a registration it finds instead of dropping the index, so no
// registration can be stored before its index is dropped: the whole new
// set is first written in a transaction that is rolled back, which shows
// it can be written, and a set that cannot be changes nothing. Only then
// are the environment's old registrations forgotten (the environment in
// hand only) and each checked index dropped and registered; an index the
// server did not drop is registered only when it was virtual already
// (nothing to drop).
void VirtualIndexWizard::finishClicked() {
  // Ends the wait cursor before showing the error. It must be called exactly once and only while
  // the cursor is set, and each caller returns at once.
  auto failed = [this](const QString& more) {
    QApplication::restoreOverrideCursor();
    tPrompter::message(tPrompter::eCritical, this, tr("Atenção"), tr("Erro granvando índices virtuais") + more);
  };
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const std::string env = monitor::toC(environment->text());
  fVirtualCount = 0;
  // A checked row with its insert already prepared. The row number is kept to find the row's flag
  // in fRegistered and its text for the messages.
  struct tPick {
    int row;
    std::string table, index;
    monitor::tBoundStatement insert;
  };
  // All picks are prepared before anything is sent, so a value that cannot be bound stops the
  // whole operation with no change on the server.
  std::vector<tPick> picks;
  for (int row = 0; row < table1->numRows(); ++row) {
    if (!table1->isChecked(row, 0)) continue;
    tPick p{row, monitor::toC(table1->text(row, 1)), monitor::toC(table1->text(row, 2)), {}};
    p.insert = monitor::virtualInsert(env, p.table, p.index, monitor::toC(table1->text(row, 4)));
    // The separators of the parameter list cannot be part of a value.
    if (!p.insert.bindable()) return failed({});
    picks.push_back(std::move(p));
  }
  const monitor::tEnvironmentRows rows = monitor::virtualEnvironmentRows(env);
  if (!fConnection) return failed({});
  const monitor::tData& data = *fConnection;
  // This value is passed to query and execute as it is, without a bindable() test, so the
  // separators are looked for here.
  if (rows.value.find_first_of("\x01\x02") != std::string::npos) return failed({});
  // Forgets this environment's registrations: counted first, because the
  // parameter-array execution answers a delete that matches no row as a
  // failure.
  auto forget = [&] {
    // Starts at -1 so that a count that could not be read is a failure. A count of 0 succeeds
    // without a delete; a count of 3 runs the delete and depends on its result.
    double registered = -1;
    const short counted = data.query(rows.count, rows.value);
    if (counted > 0) {
      data.first(counted);
      registered = fieldNumber(data, counted, 1);
      data.close(counted);
    }
    return registered == 0 || (registered > 0 && data.execute(rows.erase, 1, rows.value) >= 0);
  };
  auto registers = [&](tPick& p) {
    return data.execute(p.insert.sql, 1, p.insert.parameters()) >= 0;
  };
  // The trial run: the same delete and inserts as the real one, ended by a rollback.
  if (data.beginTransaction() < 0) return failed({});
  bool writable = forget();
  // After the first failure the short circuit skips the remaining inserts.
  for (tPick& p : picks) writable = writable && registers(p);
  // Rolled back whether or not the trial succeeded. A failed rollback also stops the operation,
  // before any index is dropped.
  const bool undone = data.rollback() >= 0;
  data.endTransaction();
  if (!writable || !undone) return failed({});
  // The real removal, after the trial transaction has ended. bRewritten is set only when it
  // succeeds, and stays set if a later index fails.
  if (!forget()) return failed({});
  bRewritten = true;
  QStringList kept;
  for (tPick& p : picks) {
    // The buffer carries the request out and the answer back, so it is built afresh for each
    // index. The names were read with at most 32 characters each, so "table|index" takes up to 65
    // of the 256.
    char drop[256] = {};
    std::snprintf(drop, sizeof drop, "%s|%s", p.table.c_str(), p.index.c_str());
    // The answer is "1" when the index was dropped (or its registration forgotten).
    const short answered = data.internal(60, drop, short(std::strlen(drop)), 1);
    // Dropped means a return of 2 and an answer starting with '1'. A negative return stops the
    // operation; anything else counts as not dropped.
    const bool dropped = answered == 2 && drop[0] == '1';
    // The bounds test makes a row without a flag count as not virtual.
    const bool wasVirtual = size_t(p.row) < fRegistered.size() && fRegistered[size_t(p.row)];
    if (answered < 0) return failed({});
    // For example, an index not dropped with its flag false goes to kept and the loop moves on,
    // while one not dropped with its flag true is registered again, because forget() has just
    // removed its registration.
    if (!dropped && !wasVirtual) {
      kept << table1->text(p.row, 2);
      continue;
    }
    // By now the index may be gone from the database, so the message names it. Picks before it
    // stay registered, and those after it are not touched.
    if (!registers(p))
      return failed(QLatin1Char('\n') +
                    tr("O índice %1 foi removido do banco de dados e não ficou registrado como virtual.")
                        .arg(table1->text(p.row, 2)));
    ++fVirtualCount;
  }
  // These refusals do not stop the operation; they are collected and reported together, and
  // fVirtualCount leaves them out.
  if (!kept.isEmpty()) {
    QApplication::restoreOverrideCursor();
    tPrompter::message(tPrompter::eCritical, this, tr("Atenção"),
                       tr("O servidor não removeu estes índices; eles não foram virtualizados:\n%1")
                           .arg(kept.join(QLatin1Char('\n'))));
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  // Matches the wait cursor set at the start, so the remaining messages appear with the normal
  // one.
  QApplication::restoreOverrideCursor();
  char none[1] = {};
  data.internal(63, none, 0, 0);
  tPrompter::message(tPrompter::eWarning, this, tr("Atenção"),
                     tr("As alterações nos índices virtuais apenas terão efeito no próximo momento em que não houver "
                        "usuários conectados."));
  // Asked only while monitoring is on. The answer is just recorded in bTurnOffMonitoring; nothing
  // here switches monitoring off.
  if (bMonitoringOn &&
      tPrompter::ask(this, tr("Atenção"),
                     tr("Por questões de performance, após a virtualização de índices é recomendavel que seja "
                        "desligado o monitoramento de índices.\nDeseja desligar o monitoramento agora?")))
    bTurnOffMonitoring = true;
}
