#pragma once

#include <QDialog>

#include "model/device_config.h"

namespace velmora {

class DeviceEditorHost;

// The modal device editor. Construct with an existing record for Edit, or without for Add
// (then the working record is MakeDefaultDevice()). host may be null (no main window).
class CDeviceEditDlg : public QDialog {
  Q_OBJECT

 public:
  CDeviceEditDlg(QWidget* parent, DeviceEditorHost* host, const DeviceConfig* existing = nullptr);
  ~CDeviceEditDlg() override;

  // After exec() returned Accepted: the collected record and whether an edit changed nothing.
  const DeviceConfig& device() const;
  bool unchanged() const;

  // Implementation members are declared by the editor's own source; see device_edit_dlg.cpp.
};

}  // namespace velmora
