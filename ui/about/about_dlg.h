#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace velmora {

// Product information: title, version, introduction and the maker's contact block with a
// clickable web address and e-mail address. Changes no data.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenWebSite();
  void OpenMail();

  QLabel* webLink = nullptr;
  QLabel* mailLink = nullptr;
  QPushButton* visitButton = nullptr;
};

}  // namespace velmora
