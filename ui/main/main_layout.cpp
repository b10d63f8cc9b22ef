#include "main/main_layout.h"

#include <algorithm>
#include <cmath>

namespace velmora {

QSize InitialWindowSize(int workW, int workH) {
  int w = workW - 24 >= 1280 ? 1280 : workW - 24;
  int h = workH - 24 >= 600 ? 600 : workH - 24;
  if (w < kMinWindowWidth) w = workW - 16 >= kMinWindowWidth ? kMinWindowWidth : workW - 16;
  if (h < kMinWindowHeight) h = workH - 16 >= kMinWindowHeight ? kMinWindowHeight : workH - 16;
  return QSize(std::max(w, 640), std::max(h, 400));
}

int LogHeight(int itemHeight, int edge) {
  const int ih = itemHeight < 16 ? 18 : itemHeight;
  return static_cast<int>(std::floor(ih * 3.5 + 0.5)) + 2 * edge + 4;
}

MainWindowLayout MainLayout(int width, int height, int itemHeight, int edge) {
  const int W = width;
  const int H = height;
  const int G = LogHeight(itemHeight, edge);
  const int B = std::max(H - G - 40, kMinListBottom);
  const int L = std::max((W - 32) / 2, kMinDeviceListWidth);

  MainWindowLayout layout;
  layout.start = QRect(12, 10, 108, 32);
  layout.stop = QRect(128, 10, 108, 32);
  layout.add = QRect(256, 10, 108, 32);
  layout.edit = QRect(372, 10, 108, 32);
  layout.remove = QRect(488, 10, 108, 32);
  layout.about = QRect(W - 120, 10, 108, 32);
  layout.settings = QRect(W - 200, 10, 72, 32);
  layout.deviceLabel = QRect(12, 52, L, 22);
  layout.realtimeLabel = QRect(L + 20, 52, W - L - 32, 22);
  layout.deviceList = QRect(12, 78, L, B - 78);
  layout.realtimeList = QRect(L + 20, 78, W - L - 32, B - 78);
  layout.log = QRect(12, B + 8, W - 24, G);
  layout.status = QRect(12, H - 26, W - 24, 22);
  return layout;
}

ColumnWidths FitColumnWidths(int clientWidth, const std::array<int, 5>& baseWidths, int lastMinimum) {
  const int cw = std::max(clientWidth, 160);
  ColumnWidths widths{};
  int used = 0;
  for (std::size_t c = 0; c < baseWidths.size(); ++c) {
    widths[c] = baseWidths[c];
    used += baseWidths[c];
  }
  widths[5] = std::max(lastMinimum, cw - used);
  return widths;
}

}  // namespace velmora
