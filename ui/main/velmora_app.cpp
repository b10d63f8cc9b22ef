#include "main/velmora_app.h"

#include "main/velmora_dlg.h"

namespace velmora {

CVelmoraApp::CVelmoraApp(int& argc, char** argv) : application(argc, argv) {
  QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
}

int CVelmoraApp::InitInstance() {
  CVelmoraDlg dlg;
  dlg.exec();
  return 0;
}

}  // namespace velmora
