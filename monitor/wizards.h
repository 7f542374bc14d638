// The Assistants page's wizards: the connection test, the index monitoring
// switch and the virtual index selection. Their widgets and fields are
// public: the main window sets and reads them around exec().
#pragma once

#include <QPixmap>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "monitor/compat.h"
#include "monitor/connection.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class ConnectWizard : public q3::Wizard {
  Q_OBJECT
 public:
  ConnectWizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags fl = {});
  void showPage(QWidget* page) override;
  QWidget *WizardPage, *WizardPage_2, *WizardPage_3;
  QLabel *img_page1, *textLabel1, *textLabel2, *textLabel3;
  QLabel *img_page2, *textLabel3_2, *textLabel4;
  QComboBox* databases;
  QLabel *img_page3, *textLabel4_2, *textLabel3_2_2;
  QLineEdit* environment;

 public slots:
  virtual void languageChange();
  void environmentChanged(const QString& text);

 private:
  QPixmap fSide;
};

class IndexMonWizard : public q3::Wizard {
  Q_OBJECT
 public:
  IndexMonWizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, Qt::WindowFlags fl = {});
  void showPage(QWidget* page) override;
  QWidget *WizardPage, *WizardPage_2;
  QLabel *wellcome, *explain, *img_page1, *img_alert, *alert, *click_next;
  QLabel *click_finish, *monitor_lbl, *img_page2;
  QRadioButton *radio_on, *radio_off;

 public slots:
  virtual void radio_onClicked();
  virtual void radio_offClicked();
  virtual void languageChange();

 private:
  QPixmap fSide, fAlert;
};

// The index table: a check item and the index's table, name, uses and key.
// The text cells are read-only, so what Finish sends is what the server listed.
class IndexView : public q3::Table {
  Q_OBJECT
 public:
  explicit IndexView(QWidget* parent = nullptr, const char* name = nullptr);
};

class VirtualIndexWizard : public q3::Wizard {
  Q_OBJECT
 public:
  VirtualIndexWizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                     Qt::WindowFlags fl = {});
  ~VirtualIndexWizard() override;
  void showPage(QWidget* page) override;
  void SetPort(int port) { fPort = port; }
  void SetServer(const QString& server) { fServer = server; }
  void SetDB(const QString& text);
  void SetEnv(const QString& text);

  std::unique_ptr<monitor::tData> fConnection;
  QString fServer;
  int fPort = 0;
  int fVirtualCount = 0;
  // Finish replaced the environment's registrations (false when it stopped
  // before changing anything).
  bool bRewritten = false;
  bool bMonitoringOn = false;
  bool bTurnOffMonitoring = false;
  QWidget *WizardPage, *WizardPage_2, *WizardPage_3;
  QLabel *img_alert, *wellcome, *click_next, *explain, *alert, *img_page1;
  QLabel *env_lbl, *db_lbl, *click_next2, *img_page2;
  QComboBox* databases;
  QLineEdit* environment;
  IndexView* table1;
  QLabel *img_page3, *index_lbl;

 public slots:
  virtual void languageChange();
  virtual void dbchanged(const QString& text);
  virtual void finishClicked();
  void environmentChanged(const QString& text);

 private:
  // The environment text of the data connection (kind "/" environment).
  std::string environmentText() const;
  // False (after its message) when the table cannot be shown.
  bool loadIndexes();
  void nextRule();
  // Per table row: whether the index was registered as virtual when listed.
  std::vector<bool> fRegistered;
  QPixmap fSide, fAlert;
};
