// The trace window: follows one connection's statements live while open.
#pragma once

#include <QDialog>
#include <QTimer>

#include <string>
#include <vector>

#include "monitor/compat.h"

class QLabel;
class QPushButton;

// Holds the widgets and virtual slots of the form. TraceDlg overrides the six public slots;
// languageChange stays the base's.
class TraceDlgBase : public QDialog {
  Q_OBJECT
 public:
  explicit TraceDlgBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                        Qt::WindowFlags fl = {});
  QLabel* trelmIcon;
  q3::ListView* TraceList;
  QPushButton *CopyBtn, *PauseBtn, *CleanBtn, *SaveBtn, *CloseBtn;

 public slots:
  virtual void CloseBtn_clicked();
  virtual void SaveBtn_clicked();
  virtual void PauseBtn_clicked();
  virtual void CopyBtn_clicked();
  virtual void TraceList_changed();
  virtual void CleanBtn_clicked();

 protected slots:
  virtual void languageChange();
};

class TraceDlg : public TraceDlgBase {
  Q_OBJECT
 public:
  TraceDlg(void* handle, const char* id, const char* slave, const char* user, QWidget* parent, const char* name,
           bool modal, Qt::WindowFlags flags);
  ~TraceDlg() override;
  // Takes and returns a short status code, so a call's result can be passed through it within an
  // expression.
  short Ensure(short code);
  void loadIcon();
  bool paused() const { return fPaused; }
  bool active() const { return fActive; }

 public slots:
  void tick();
  void CloseBtn_clicked() override;
  void SaveBtn_clicked() override;
  void PauseBtn_clicked() override;
  void CopyBtn_clicked() override;
  void TraceList_changed() override;
  void CleanBtn_clicked() override;

 protected:
  bool event(QEvent* e) override;

 private:
  void addRow(const QString& time, const QString& routine, const QString& query);
  void stopTrace(char* info);
  void pauseForGood();
  short count();
  short fetch(double* time);

  QTimer* fTimer;
  void* fHandle;
  // A raw pointer, as fUser is: the text must stay alive while the dialog uses it.
  // TraceBtn_clicked does this by keeping its strings until exec() returns.
  const char* fId;
  const char* fUser;
  // The dialog's own copy, unlike fId and fUser. TraceBtn_clicked passes an empty text unless the
  // server mode is 1.
  std::string fSlave;
  bool fPaused = false;
  bool fActive = false;
  std::vector<char> fBuffer;
};
