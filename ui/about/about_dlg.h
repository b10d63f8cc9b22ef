#pragma once

#include <QDialog>
#include <QUrl>

class QLabel;
class QPushButton;

namespace velmora {

// Product information: title, version, introduction and the maker's contact block with a
// clickable web address and e-mail address. Changes no data; OK, Escape and the close button
// all end it alike. Below the contact block it names the configuration file in use, when given.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent, const QString& configPath = QString());

  // The addresses the links open: the web site, and "mailto:" followed by the e-mail address.
  static QUrl WebSiteUrl();
  static QUrl MailUrl();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls(const QString& configPath);

  QLabel* webLink_ = nullptr;
  QLabel* mailLink_ = nullptr;
};

}  // namespace velmora
