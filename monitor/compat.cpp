/*
 * Wraps Qt's tree, dialog and table widgets in list view, wizard and table classes, and holds the
 * program's text conversion, prompts and exit path. List columns carry an alignment that items
 * copy when they are created. The wizard keeps a title and button state for each page, and
 * updateButtons turns the current page's state into the Back, Next and Finish buttons. Prompts are
 * logged first, then answered by a script if one is set, or else by a dialog. The codec, script
 * and end hook are file-wide variables, replaced through their setters.
 */
#include "monitor/compat.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextCodec>
#include <QTextStream>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <cstdlib>
#include <stdexcept>

#include "monitor/logic.h"

namespace q3 {

// The base constructor puts the item into the list. Alignments are copied once, so columns must be
// added and aligned before the items; a later setColumnAlignment does not reach existing ones.
ListViewItem::ListViewItem(ListView* parent) : QTreeWidgetItem(parent) {
  for (int c = 0; c < parent->columnCount(); ++c) setTextAlignment(c, parent->columnAlignment(c));
}

ListView* ListViewItem::listView() const { return static_cast<ListView*>(treeWidget()); }

// Compares as text, by character code: "10" sorts before "9", and "B" before "a".
int ListViewItem::compare(ListViewItem* other, int column, bool) const {
  return text(column).compare(other->text(column));
}

// Called by Qt while sorting, and routed through compare with the list's current column and
// direction. An item outside a list compares by column 0, ascending. The cast requires that every
// item in the list is a ListViewItem.
bool ListViewItem::operator<(const QTreeWidgetItem& other) const {
  ListView* lv = listView();
  const int col = lv ? lv->sortColumn() : 0;
  const bool asc = lv ? lv->sortAscending() : true;
  return compare(static_cast<ListViewItem*>(const_cast<QTreeWidgetItem*>(&other)), col, asc) < 0;
}

ListView::ListView(QWidget* parent, const char* name) : QTreeWidget(parent) {
  if (name) setObjectName(QString::fromLatin1(name));
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  // Qt 3 clipped a text too wide for its column; right-aligned numbers keep their digits.
  setTextElideMode(Qt::ElideNone);
  // A new QTreeWidget starts with one column; dropping it lets the first addColumn return 0.
  setColumnCount(0);
  setHeaderLabels({});
  setSelectionMode(QAbstractItemView::SingleSelection);
  header()->setSectionsClickable(true);
  header()->setStretchLastSection(false);
  setSortingEnabled(true);
  connect(this, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* cur, QTreeWidgetItem*) { emit currentChanged(static_cast<ListViewItem*>(cur)); });
  // Both forms of the signal are sent, with the item first; an empty selection sends a null item.
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] {
    const auto sel = selectedItems();
    emit selectionChanged(sel.isEmpty() ? nullptr : static_cast<ListViewItem*>(sel.first()));
    emit selectionChanged();
  });
}

// Returns the new column's index. A negative width keeps Qt's default width.
int ListView::addColumn(const QString& label, int width) {
  const int c = columnCount();
  setColumnCount(c + 1);
  headerItem()->setText(c, label);
  if (width >= 0) setColumnWidth(c, width);
  fAlign.resize(size_t(c + 1), int(Qt::AlignLeft | Qt::AlignVCenter));
  return c;
}

// Grows the list when the column does not exist yet: column 3 in a two-column list makes four
// columns, the added ones left-aligned.
void ListView::setColumnText(int column, const QString& label) {
  if (column >= columnCount()) setColumnCount(column + 1);
  headerItem()->setText(column, label);
  if (fAlign.size() < size_t(columnCount())) fAlign.resize(size_t(columnCount()), int(Qt::AlignLeft | Qt::AlignVCenter));
}

// Vertical centring is always added, so callers need to give only the horizontal part. Existing
// items keep the alignment they have.
void ListView::setColumnAlignment(int column, int alignment) {
  if (fAlign.size() <= size_t(column)) fAlign.resize(size_t(column + 1), int(Qt::AlignLeft | Qt::AlignVCenter));
  fAlign[size_t(column)] = alignment | Qt::AlignVCenter;
  headerItem()->setTextAlignment(column, fAlign[size_t(column)]);
}

int ListView::columnAlignment(int column) const {
  return size_t(column) < fAlign.size() ? fAlign[size_t(column)] : int(Qt::AlignLeft | Qt::AlignVCenter);
}

// A negative column switches sorting off and leaves the items in their present order.
void ListView::setSorting(int column, bool ascending) {
  if (column < 0) {
    setSortingEnabled(false);
    return;
  }
  setSortingEnabled(true);
  sortByColumn(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Sorts again by the column and direction in the header; does nothing while sorting is off.
void ListView::sort() {
  if (isSortingEnabled()) sortItems(sortColumn(), header()->sortIndicatorOrder());
}

std::vector<ListViewItem*> ListView::items() const {
  std::vector<ListViewItem*> out;
  for (int i = 0; i < topLevelItemCount(); ++i) out.push_back(static_cast<ListViewItem*>(topLevelItem(i)));
  return out;
}

ListViewItem* ListView::firstChild() const {
  return topLevelItemCount() ? static_cast<ListViewItem*>(topLevelItem(0)) : nullptr;
}

ListViewItem* ListView::currentItem() const { return static_cast<ListViewItem*>(QTreeWidget::currentItem()); }

ListViewItem* ListView::selectedItem() const {
  const auto sel = selectedItems();
  return sel.isEmpty() ? nullptr : static_cast<ListViewItem*>(sel.first());
}

void ListView::setSelected(ListViewItem* item) {
  setCurrentItem(item);
  if (item) item->setSelected(true);
}

Qt::WindowFlags independentWindowFlags() {
  return Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint |
         Qt::WindowTitleHint;
}

// setParent with new flags moves the widget to (0, 0) and hides it. The position is therefore
// saved and put back, and the caller has to show the widget again.
void makeIndependent(QWidget* w, QWidget* parent) {
  const QPoint at = w->pos();
  w->setParent(parent, independentWindowFlags());
  w->move(at);
}

// True only when a window leaves the minimized state; going from maximized to normal gives false.
// The type is checked first because the cast relies on it.
bool isShowNormalEvent(QWidget* w, QEvent* e) {
  if (e->type() != QEvent::WindowStateChange) return false;
  auto* s = static_cast<QWindowStateChangeEvent*>(e);
  return (s->oldState() & Qt::WindowMinimized) && !(w->windowState() & Qt::WindowMinimized);
}

// Minimizing the child minimizes its parent's window, and restoring the child restores that
// window. The child is activated last, since showing the main window can take the focus. Without a
// parent nothing happens.
void followMainWindow(QWidget* child, QEvent* e) {
  QWidget* main = child->parentWidget() ? child->parentWidget()->window() : nullptr;
  if (!main) return;
  if (e->type() == QEvent::WindowStateChange && (child->windowState() & Qt::WindowMinimized)) {
    main->showMinimized();
  } else if (isShowNormalEvent(child, e)) {
    main->showNormal();
    child->activateWindow();
  }
}

// partnerIcon is read for one company value only and must not be null then; otherwise the parent's
// icon is copied, if there is a parent.
void childIcon(QWidget* child, const QLabel* partnerIcon) {
  if (tCompany::instance()->getCompany() == tCompany::eTrelm)
    child->setWindowIcon(QIcon(partnerIcon->pixmap(Qt::ReturnByValue)));
  else if (child->parentWidget())
    child->setWindowIcon(child->parentWidget()->windowIcon());
}

// Builds the frame with no pages; the button states follow with the first addPage. Finish accepts
// and Cancel rejects, which is what callers of exec test. The widgets and layouts belong to the
// dialog through Qt's parent ownership.
Wizard::Wizard(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl) : QDialog(parent, fl) {
  if (name) setObjectName(QString::fromLatin1(name));
  setModal(modal);
  auto* v = new QVBoxLayout(this);
  fTitle = new QLabel(this);
  fTitle->setObjectName(QStringLiteral("title"));
  QFont f = fTitle->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 2);
  fTitle->setFont(f);
  v->addWidget(fTitle);
  fStack = new QStackedWidget(this);
  v->addWidget(fStack, 1);
  auto* row = new QHBoxLayout;
  fHelp = new QPushButton(this);
  fHelp->setObjectName(QStringLiteral("help"));
  row->addWidget(fHelp);
  row->addStretch(1);
  fBack = new QPushButton(this);
  fBack->setObjectName(QStringLiteral("back"));
  fNext = new QPushButton(this);
  fNext->setObjectName(QStringLiteral("next"));
  fFinish = new QPushButton(this);
  fFinish->setObjectName(QStringLiteral("finish"));
  fCancel = new QPushButton(this);
  fCancel->setObjectName(QStringLiteral("cancel"));
  for (QPushButton* b : {fBack, fNext, fFinish, fCancel}) row->addWidget(b);
  v->addLayout(row);
  fBack->setText(tr("< &Back"));
  fNext->setText(tr("&Next >"));
  fFinish->setText(tr("&Finish"));
  fCancel->setText(tr("&Cancel"));
  fHelp->setText(tr("&Help"));
  connect(fBack, &QPushButton::clicked, this, [this] { back(); });
  connect(fNext, &QPushButton::clicked, this, [this] { next(); });
  connect(fFinish, &QPushButton::clicked, this, &QDialog::accept);
  connect(fCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns a pointer into fPages, so the setters change the stored state through it; null for a
// page never added.
Wizard::tState* Wizard::state(QWidget* page) {
  for (tState& s : fPages)
    if (s.page == page) return &s;
  return nullptr;
}

void Wizard::addPage(QWidget* page, const QString& title) {
  fPages.push_back({page, title});
  fStack->addWidget(page);
  // The page is already stored at this point, because showPage ignores pages it cannot find in
  // fPages.
  if (fPages.size() == 1) showPage(page);
  // Needed for later pages too: the page on display may have been the last one until now, and Next
  // must become available.
  updateButtons();
}

void Wizard::setTitle(QWidget* page, const QString& title) {
  if (tState* s = state(page)) s->title = title;
  if (page == currentPage()) fTitle->setText(title);
}

QString Wizard::title(QWidget* page) const {
  for (const tState& s : fPages)
    if (s.page == page) return s.title;
  return QString();
}

QWidget* Wizard::page(int index) const {
  return index >= 0 && index < int(fPages.size()) ? fPages[size_t(index)].page : nullptr;
}

int Wizard::indexOf(QWidget* page) const {
  for (size_t i = 0; i < fPages.size(); ++i)
    if (fPages[i].page == page) return int(i);
  return -1;
}

int Wizard::pageCount() const { return int(fPages.size()); }
QWidget* Wizard::currentPage() const { return fStack->currentWidget(); }

void Wizard::showPage(QWidget* page) {
  tState* s = state(page);
  if (!s) return;
  // Finish is cleared each time a page is shown, even on coming back to it. Code that allows
  // finishing must call setFinishEnabled after the page is shown.
  s->finish = false;
  fStack->setCurrentWidget(page);
  fTitle->setText(s->title);
  updateButtons();
}

// Position and page state both count. With three pages, index 1 hides Finish unless the page
// allows it; index 2 shows Finish but keeps it grey until setFinishEnabled, and Next is off there
// whatever the page says.
void Wizard::updateButtons() {
  QWidget* p = currentPage();
  const tState* s = state(p);
  if (!s) return;
  const int i = indexOf(p);
  const bool last = i == pageCount() - 1;
  fBack->setEnabled(i > 0 && s->back);
  fNext->setEnabled(!last && s->next);
  fFinish->setVisible(last || s->finish);
  fFinish->setEnabled(s->finish);
}

void Wizard::setNextEnabled(QWidget* page, bool on) {
  if (tState* s = state(page)) s->next = on;
  updateButtons();
}

void Wizard::setBackEnabled(QWidget* page, bool on) {
  if (tState* s = state(page)) s->back = on;
  updateButtons();
}

void Wizard::setFinishEnabled(QWidget* page, bool on) {
  if (tState* s = state(page)) s->finish = on;
  updateButtons();
}

void Wizard::setHelpEnabled(QWidget*, bool on) { fHelp->setEnabled(on); }

// On the first page the index becomes -1, for which page returns null, so the call does nothing;
// next ends the same way past the last page.
void Wizard::back() {
  if (QWidget* p = page(indexOf(currentPage()) - 1)) showPage(p);
}

void Wizard::next() {
  if (QWidget* p = page(indexOf(currentPage()) + 1)) showPage(p);
}

Table::Table(QWidget* parent, const char* name) : QTableWidget(parent) {
  if (name) setObjectName(QString::fromLatin1(name));
}

// The table takes ownership of the new item and deletes the one it replaces, so pointers to a
// cell's old item must not be kept.
void Table::setText(int row, int column, const QString& text, bool readOnly) {
  auto* item = new QTableWidgetItem(text);
  if (readOnly) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
  setItem(row, column, item);
}

QString Table::text(int row, int column) const {
  const QTableWidgetItem* i = item(row, column);
  return i ? i->text() : QString();
}

void Table::setCheckItem(int row, int column, bool on) {
  auto* item = new QTableWidgetItem(QString());
  // These flags leave out editing and selecting, so the cell reacts only as a check box.
  item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
  item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  setItem(row, column, item);
}

// A cell that was never filled has no item and counts as unchecked.
bool Table::isChecked(int row, int column) const {
  const QTableWidgetItem* i = item(row, column);
  return i && i->checkState() == Qt::Checked;
}

}  // namespace q3

namespace monitor {

namespace {
QTextCodec* gCodec = nullptr;
tPrompter::tScript gScript;
std::function<void()> gEndHook;
}  // namespace

void setCodec(QTextCodec* c) { gCodec = c; }
// Falls back to ISO-8859-1 on first use, or again after setCodec(nullptr). Qt owns the codec, so
// it is not deleted here.
QTextCodec* codec() {
  if (!gCodec) gCodec = QTextCodec::codecForName("ISO-8859-1");
  return gCodec;
}
// Characters the codec cannot represent are lost in the conversion. The length is passed on, so
// zero bytes inside the text survive.
std::string toC(const QString& s) {
  const QByteArray b = codec()->fromUnicode(s);
  return std::string(b.constData(), size_t(b.size()));
}
// Null gives a null QString; the std::string form below converts by length and does not stop at a
// zero byte.
QString fromC(const char* s) { return s ? codec()->toUnicode(s) : QString(); }
QString fromC(const std::string& s) { return codec()->toUnicode(s.data(), int(s.size())); }

void tPrompter::setScript(tScript script) { gScript = std::move(script); }

// Appends one "title, tab, text" line to the file named by TARNWICKE_UI_LOG. The file is opened
// and closed for each prompt; if the variable is empty or the file cannot be opened, the prompt
// goes on without a log entry.
void tPrompter::log(const QString& title, const QString& text) {
  const QByteArray path = qgetenv("TARNWICKE_UI_LOG");
  if (path.isEmpty()) return;
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::Append | QIODevice::Text)) return;
  QTextStream(&f) << title << '\t' << text << '\n';
}

void tPrompter::message(eKind kind, QWidget* parent, const QString& title, const QString& text) {
  log(title, text);
  // A script replaces the dialog, so nothing waits for a user; its answer is ignored here.
  if (gScript) {
    gScript(title + '\t' + text);
    return;
  }
  switch (kind) {
    case eInformation: QMessageBox::information(parent, title, text); break;
    case eWarning: QMessageBox::warning(parent, title, text); break;
    case eCritical: QMessageBox::critical(parent, title, text); break;
    case eAbout: QMessageBox::about(parent, title, text); break;
  }
}

bool tPrompter::ask(QWidget* parent, const QString& title, const QString& text) {
  log(title, text);
  // Only the exact answer "Sim" means yes; any other script answer counts as no.
  if (gScript) return gScript(title + '\t' + text) == QStringLiteral("Sim");
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(QStringLiteral("Sim"), QMessageBox::YesRole);
  QPushButton* no = box.addButton(QString::fromUtf8("Não"), QMessageBox::NoRole);
  box.setDefaultButton(yes);
  // Escape or closing the box counts as no, while Enter takes the default yes.
  box.setEscapeButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

// A script receives "save", a tab and the proposed name, and its answer is used as the path. A
// cancelled dialog returns an empty string.
QString tPrompter::saveFile(const QString& proposed, const QString& filter, QWidget* parent) {
  log(QStringLiteral("save"), proposed);
  if (gScript) return gScript(QStringLiteral("save\t") + proposed);
  // Qt's own dialog: it asks nothing about overwriting, the caller does.
  return QFileDialog::getSaveFileName(parent, QString(), proposed, filter, nullptr,
                                      QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
}

void setEndHook(std::function<void()> hook) { gEndHook = std::move(hook); }

// The hook runs first because std::exit does not destroy the local objects of the functions still
// active; clean-up that depends on them belongs in the hook.
void endProgram() {
  if (gEndHook) gEndHook();
  std::exit(0);
}

// Always closes the stream, so f must not be used afterwards. The error flag has to be read before
// fclose, and fclose's own result counts as well, because the last buffered bytes are written
// there and a full disk may show only then.
bool closeSaved(QWidget* parent, std::FILE* f, const QString& path) {
  const bool written = std::ferror(f) == 0;
  if (std::fclose(f) == 0 && written) return true;
  tPrompter::message(tPrompter::eCritical, parent, QString::fromUtf8("Falha ao gravar arquivo."), path);
  return false;
}

// Asks only when the path exists; a new file passes at once. This is the overwrite question that
// saveFile's dialog leaves out.
bool confirmOverwrite(QWidget* parent, const QString& path) {
  if (!QFileInfo::exists(path)) return true;
  return tPrompter::ask(parent, QString::fromUtf8("Atenção"),
                        QString::fromUtf8("Arquivo %1 já existe. Re-grava?").arg(path));
}

}  // namespace monitor
