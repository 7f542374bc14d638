// The few Qt 3 ways the monitor's forms rely on, over Qt 5 Widgets: a list
// view whose rows sort by a virtual compare(), the window flags and the
// show-normal event, one process-wide 8-bit codec, and one prompter through
// which every message box and save-file dialog goes (so tests can read and
// answer them).
#pragma once

#include <QDialog>
#include <QString>
#include <QHeaderView>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextCodec;
class QWidget;

namespace q3 {

class ListView;

// A row. Sorting asks compare(); the default is the plain text order of the
// column (Qt 3 list views compared column texts).
class ListViewItem : public QTreeWidgetItem {
 public:
  explicit ListViewItem(ListView* parent);
  ~ListViewItem() override = default;
  virtual int compare(ListViewItem* other, int column, bool ascending) const;
  bool operator<(const QTreeWidgetItem& other) const override;
  ListView* listView() const;
};

class ListView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit ListView(QWidget* parent = nullptr, const char* name = nullptr);
  int addColumn(const QString& label, int width = -1);
  void setColumnText(int column, const QString& label);
  void setColumnAlignment(int column, int alignment);
  int columnAlignment(int column) const;
  void setSorting(int column, bool ascending = true);
  void setShowSortIndicator(bool on) { header()->setSortIndicatorShown(on); }
  void setAllColumnsShowFocus(bool on) { setAllColumnsShowFocus_(on); }
  // Re-sorts by the current sort column, as Qt 3's sort().
  void sort();
  int childCount() const { return topLevelItemCount(); }
  // Rows in displayed order.
  std::vector<ListViewItem*> items() const;
  ListViewItem* firstChild() const;
  ListViewItem* currentItem() const;
  ListViewItem* selectedItem() const;
  void setSelected(ListViewItem* item);
  void ensureItemVisible(ListViewItem* item) { scrollToItem(item); }
  bool sortAscending() const { return header()->sortIndicatorOrder() == Qt::AscendingOrder; }
  int sortColumnQ3() const { return sortColumn(); }

 signals:
  void currentChanged(q3::ListViewItem* item);
  void selectionChanged(q3::ListViewItem* item);
  void selectionChanged();

 private:
  void setAllColumnsShowFocus_(bool on) { QTreeWidget::setAllColumnsShowFocus(on); }
  std::vector<int> fAlign;
};

// Qt 3's wizard: titled pages on a stack, Back / Next / Finish / Cancel /
// Help. showPage() is the virtual step the wizards hook into; showing a page
// disables Finish there until the wizard enables it again.
class Wizard : public QDialog {
  Q_OBJECT
 public:
  explicit Wizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags fl = {});
  void addPage(QWidget* page, const QString& title);
  void setTitle(QWidget* page, const QString& title);
  QString title(QWidget* page) const;
  QWidget* page(int index) const;
  int indexOf(QWidget* page) const;
  int pageCount() const;
  QWidget* currentPage() const;
  virtual void showPage(QWidget* page);
  void setNextEnabled(QWidget* page, bool on);
  void setBackEnabled(QWidget* page, bool on);
  void setFinishEnabled(QWidget* page, bool on);
  void setHelpEnabled(QWidget* page, bool on);
  QPushButton* backButton() const { return fBack; }
  QPushButton* nextButton() const { return fNext; }
  QPushButton* finishButton() const { return fFinish; }
  QPushButton* cancelButton() const { return fCancel; }
  QPushButton* helpButton() const { return fHelp; }
  QLabel* titleLabel() const { return fTitle; }

 protected slots:
  virtual void back();
  virtual void next();

 private:
  void updateButtons();
  QLabel* fTitle;
  QStackedWidget* fStack;
  QPushButton *fBack, *fNext, *fFinish, *fCancel, *fHelp;
  struct tState {
    QWidget* page;
    QString title;
    bool next = true, back = true, finish = false;
  };
  std::vector<tState> fPages;
  tState* state(QWidget* page);
};

// Qt 3's table with check items: the cells the operator ticks are check
// items, the others text cells.
class Table : public QTableWidget {
  Q_OBJECT
 public:
  explicit Table(QWidget* parent = nullptr, const char* name = nullptr);
  int numRows() const { return rowCount(); }
  void setNumRows(int n) { setRowCount(n); }
  void setText(int row, int column, const QString& text, bool readOnly = false);
  QString text(int row, int column) const;
  void setCheckItem(int row, int column, bool on);
  bool isChecked(int row, int column) const;
};

// Qt 3's dialog flag (0x2) and independent-window flags (0x701) in Qt 5 terms.
Qt::WindowFlags independentWindowFlags();
// Turns a dialog into an independent window with system menu and min/max
// buttons, keeping its position (what the forms did on their first show).
void makeIndependent(QWidget* w, QWidget* parent);
// Qt 3's "show normal" event: in Qt 5 a window state change back to normal.
bool isShowNormalEvent(QWidget* w, class QEvent* e);
// A window opened from the main window follows it: minimised together,
// shown normal together.
void followMainWindow(QWidget* child, QEvent* e);
// Its icon: the partner picture under that branding, else the main window's.
void childIcon(QWidget* child, const QLabel* partnerIcon);

}  // namespace q3

namespace monitor {

// The one 8-bit codec (Latin-1, or Windows-1251 under a Russian locale) of
// every QString <-> char* conversion.
void setCodec(QTextCodec* codec);
QTextCodec* codec();
std::string toC(const QString& s);
QString fromC(const char* s);
QString fromC(const std::string& s);

// Message boxes and save-file dialogs.
class tPrompter {
 public:
  enum eKind { eInformation, eWarning, eCritical, eAbout };
  // A box with one OK button.
  static void message(eKind kind, QWidget* parent, const QString& title, const QString& text);
  // "Sim" (default) / "Não" (escape); true for "Sim".
  static bool ask(QWidget* parent, const QString& title, const QString& text);
  // Save-file dialog; an empty text when cancelled.
  static QString saveFile(const QString& proposed, const QString& filter, QWidget* parent);

  // Test seam: a script answers instead of the operator. It receives
  // "title\ttext" (or "save\tproposed") and returns "Sim"/"Não", a file
  // name, or "" (OK / cancel).
  using tScript = std::function<QString(const QString& what)>;
  static void setScript(tScript script);
  // Every prompt is also appended as "title\ttext" to the file named by
  // TARNWICKE_UI_LOG when that is set.
  static void log(const QString& title, const QString& text);
};

// The program's ends with exit code 0 (connection refused, login refused,
// communication lost). Tests replace the end with a hook.
[[noreturn]] void endProgram();
void setEndHook(std::function<void()> hook);

// Runs a box outside the refresh: used to keep one rule for "Arquivo %s já
// existe. Re-grava?".
bool confirmOverwrite(QWidget* parent, const QString& path);

// Closes a file the operator asked to save. A write or close that failed on
// the way (a full disk, a size limit) is shown with the path: the file is
// short. False then.
bool closeSaved(QWidget* parent, std::FILE* f, const QString& path);

}  // namespace monitor
