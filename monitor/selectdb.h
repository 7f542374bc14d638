// The database selection dialog (a data connection of its own to the
// monitored server, for a kind and an environment) and the audited tables
// dialog it opens: the environment's tables beside the audited ones.
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "monitor/connection.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class SelectDBBase : public QDialog {
  Q_OBJECT
 public:
  explicit SelectDBBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                        Qt::WindowFlags fl = {});
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QLabel* pixmapOrlitIcon;
  QLabel* trelmIcon;
  QGroupBox* SelectBox;
  QLabel* textLabel1_2_2_2;
  QLabel* textLabel1_2_2;
  QLineEdit* DataBaselne;
  QComboBox* DataBaseCMB;

 public slots:
  virtual void OkBtn_Clicked();
  virtual void CancelBtn_Clicked();
  virtual void DataBaseCMB_Changed();
  virtual void DataBaseLne_changed();

 protected slots:
  virtual void languageChange();
};

class SelectDBDlg : public SelectDBBase {
  Q_OBJECT
 public:
  SelectDBDlg(void* manager, QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl, const QString& server,
              const QString& port);
  ~SelectDBDlg() override;
  // Test mode: only report whether the connection could be made.
  void OnlyConnect() { bAudit = false; }
  short Ensure(short code);
  // The environment text of the last confirmation (kind "/" name).
  std::string fEnvironment;

 public slots:
  void OkBtn_Clicked() override;
  void CancelBtn_Clicked() override { done(0); }
  void DataBaseCMB_Changed() override;
  void DataBaseLne_changed() override;

 private:
  void* fManager;
  std::unique_ptr<monitor::tData> fClient;
  std::string fServer;
  int fPort;
  bool bAudit = true;
};

class SelectTablesBase : public QDialog {
  Q_OBJECT
 public:
  explicit SelectTablesBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                            Qt::WindowFlags fl = {});
  QLabel* pixmapOrlitIcon;
  QGroupBox* groupBox1;
  QListWidget* OrigemLst;
  QGroupBox* groupBox3;
  QListWidget* DestinoLst;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QLabel* trelmIcon;
  QPushButton* RemoverBtn;
  QPushButton* EnviarBtn;

 public slots:
  virtual void EnviarBtn_clicked();
  virtual void OKBtn_clicked();
  virtual void RemoverBtn_clicked();
  virtual void CancelBtn_clicked();
  virtual void DestinoLst_changed();

 protected slots:
  virtual void languageChange();
};

// OK rewrites the environment's audit list; Cancel writes nothing. The new
// list is written before the keys of the tables taken out go, so a write the
// server refuses loses no audited table; the dialog then stays open.
class SelectTablesDlg : public SelectTablesBase {
  Q_OBJECT
 public:
  SelectTablesDlg(const monitor::tData& connection, void* handle, QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl,
                  const char* environment);
  std::string fSection;

 public slots:
  void EnviarBtn_clicked() override;
  void RemoverBtn_clicked() override;
  void OKBtn_clicked() override;
  void CancelBtn_clicked() override { done(0); }

 private:
  void* fHandle;
  // The list as read when the dialog opened.
  std::vector<std::string> fAudited;
  // The numbered keys the file held (a missing one is not listed).
  size_t fNumbered = 0;
};
