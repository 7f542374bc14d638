// The connection dialog and the login dialog: each a form class that builds
// the widgets and a logic class over it.
#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class ConnectDlgBase : public QDialog {
  Q_OBJECT
 public:
  explicit ConnectDlgBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                          Qt::WindowFlags fl = {});
  QLabel* pixmapOrlitIcon;
  QLabel* trelmIcon;
  QGroupBox* Group;
  QLabel* ServerLbl;
  QLabel* PortLbl;
  QLineEdit* Server;
  QLineEdit* Port;
  QPushButton* CancelBtn;
  QPushButton* OkBtn;

 public slots:
  virtual void OkBtn_clicked();
  virtual void CancelBtn_clicked();
  virtual void LineEdit1_textChanged(const QString&);
  virtual void Server_textChanged(const QString&);

 protected slots:
  virtual void languageChange();
};

class ConnectDlg : public ConnectDlgBase {
  Q_OBJECT
 public:
  ConnectDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl, const char* host, int port);

 public slots:
  void OkBtn_clicked() override;
  void CancelBtn_clicked() override;
  void Server_textChanged(const QString& text) override;
};

class GetPasswordBase : public QDialog {
  Q_OBJECT
 public:
  explicit GetPasswordBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                           Qt::WindowFlags fl = {});
  QLabel* pixmapOrlitIcon;
  QLabel* trelmIcon;
  QGroupBox* IDGroup;
  QLabel* textLabel5;
  QLineEdit* User;
  QLineEdit* Password;
  QLabel* UserLbl;
  QPushButton* CancelBtn;
  QPushButton* OkBtn;

 public slots:
  virtual void User_changed(const QString&);
  virtual void Password_changed(const QString&);
  virtual void OkBtn_clicked();
  virtual void CancelBtn_clicked();

 protected slots:
  virtual void languageChange();
};

// The login: the typed user and password go to the server, which checks
// them (request 250); nothing to compare with is fetched to the monitor.
// exec() gives 1 for the administrator and 0 when cancelled.
class GetPasswordDlg : public GetPasswordBase {
  Q_OBJECT
 public:
  GetPasswordDlg(QWidget* parent, const char* name, bool modal, Qt::WindowFlags fl, void* handle);

 public slots:
  void User_changed(const QString& text) override;
  void Password_changed(const QString& text) override;
  void OkBtn_clicked() override;
  void CancelBtn_clicked() override;

 private:
  void* fHandle;
};

// The name of a new environment (or, with another caption, of a table).
class newenvBase : public QDialog {
  Q_OBJECT
 public:
  explicit newenvBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                      Qt::WindowFlags fl = {});
  QGroupBox* group;
  QLineEdit* Name;
  QLabel* NameLbl;
  QPushButton* OkBtn;
  QPushButton* CancelBtn;
  QLabel* pixmapOrlitIcon;
  QLabel* trelmIcon;

 public slots:
  virtual void OkBtn_clicked();
  virtual void CancelBtn_clicked();
  virtual void Name_changed();

 protected slots:
  virtual void languageChange();
};

// exec() gives 1 for OK with a name typed, 0 otherwise.
class NewEnvDlg : public newenvBase {
  Q_OBJECT
 public:
  NewEnvDlg(QWidget* parent = nullptr, const char* name = nullptr, bool modal = true, Qt::WindowFlags fl = {});
  void SetCaption(const char* text) { setWindowTitle(QString::fromUtf8(text)); }
  QString GetName() const;

 public slots:
  void OkBtn_clicked() override { done(1); }
  void CancelBtn_clicked() override { done(0); }
  void Name_changed() override;
};
