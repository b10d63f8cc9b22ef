/*
 * Fixed RGB colours of the device and realtime lists, shared by their delegates and views.
 */
#pragma once

#include <QColor>

namespace velmora::colours {

inline const QColor kWhite(255, 255, 255);
// Background of the odd rows of the device list; the even rows stay kWhite.
inline const QColor kOddRow(248, 250, 252);

// Device list.
inline const QColor kSelectedRow(33, 118, 186);
inline const QColor kAllRow(226, 236, 247);
inline const QColor kAllRowText(20, 70, 130);
inline const QColor kSelectedAlarmText(255, 232, 80);
inline const QColor kAlarmText(210, 160, 0);
inline const QColor kDisabledText(128, 128, 128);
inline const QColor kOnlineText(0, 128, 0);
inline const QColor kOfflineText(180, 40, 40);
inline const QColor kSelectedLine(20, 90, 150);
inline const QColor kAllRowLine(150, 186, 214);
inline const QColor kDeviceRowLine(210, 218, 228);
inline const QColor kAllRowBorder(120, 164, 198);
// Fills the 4-pixel strip at the left edge of the selected device row.
inline const QColor kSelectionMarker(255, 196, 48);
// Same RGB as kAllRowBorder, so the band under the header matches the all-devices row's thick
// lines.
inline const QColor kHeaderBand(120, 164, 198);

// Realtime list.
inline const QColor kRealtimeAlarmText(192, 48, 0);
inline const QColor kRealtimeOnlineText(20, 90, 40);
inline const QColor kRealtimeOfflineText(160, 60, 60);
inline const QColor kMergedCellText(40, 45, 52);
inline const QColor kRealtimeGrid(188, 196, 206);

}  // namespace velmora::colours
