// The lock window: the server's record locks, refreshed every 3 seconds.
#pragma once

#include <QDialog>
#include <QTimer>

#include <vector>

#include "monitor/compat.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The buttons, lists and labels are bare pointers with no initial value here, so a slot or
// subclass may use them only after this constructor has set them. The slots are virtual so that a
// subclass can replace them one by one.
class LocksDlgBase : public QDialog {
  Q_OBJECT
 public:
  explicit LocksDlgBase(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false,
                        Qt::WindowFlags fl = {});
  QCheckBox* chkAllThreads;
  QLabel* lblSortOrder;
  QComboBox* cboSortOrder;
  QPushButton *PauseBtn, *SaveBtn, *CloseBtn;
  q3::ListView* LocksList;
  QLabel* trelmIcon;

 public slots:
  virtual void CloseBtn_clicked();
  virtual void SaveBtn_clicked();
  virtual void PauseBtn_clicked();
  virtual void CopyBtn_clicked();
  virtual void TraceList_changed();
  virtual void CleanBtn_clicked();
  virtual void cboSortOrder_changed();

 protected slots:
  virtual void languageChange();
};

// Overrides the close, save and pause slots; the copy, clean, list and sort slots keep the base
// behaviour.
class LocksDlg : public LocksDlgBase {
  Q_OBJECT
 public:
  LocksDlg(void* handle, const char* id, const char* user, QWidget* parent, const char* name, bool modal,
           Qt::WindowFlags flags);
  // Stores the mode and does nothing else, so a list already on screen is not redrawn by this
  // call.
  void SetZixMode(short mode) { fMode = mode; }
  void loadIcon();
  bool paused() const { return fPaused; }

 public slots:
  void tick();
  void CloseBtn_clicked() override;
  void SaveBtn_clicked() override;
  void PauseBtn_clicked() override;

 protected:
  bool event(QEvent* e) override;

 private:
  QTimer* fTimer;
  void* fHandle;
  // Both texts are held as bare pointers, so what they point at must live as long as the window
  // reads through them.
  const char* fId;
  const char* fUser;
  bool fPaused = false;
  std::vector<char> fBuffer;
  short fMode = 0;
};
