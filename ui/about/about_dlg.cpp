#include "about/about_dlg.h"

namespace velmora {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* event) {
  return QDialog::eventFilter(watched, event);
}

void CAboutDlg::OpenWebSite() {}

void CAboutDlg::OpenMail() {}

}  // namespace velmora
