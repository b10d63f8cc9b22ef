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

namespace {

constexpr int kRowGroupGap = 20;   // Delete to the views' buttons
constexpr int kRowGap = 6;         // between the views' buttons
constexpr int kSettingsGap = 8;    // Settings to About
constexpr int kRowCloseGaps[] = {6, 4};  // the gaps of a closed-up row, the wider where it fits
constexpr int kSettingsIndex = kRowButtonCount - 1;

// Places the reports button after the last view's button, gap apart from it and from Settings,
// where there is room for it (see kReportsButtonWidth).
void PlaceReportsButton(MainWindowLayout& layout, int gap, int leastWidth) {
  layout.reports = QRect();
  if (layout.statistics.isEmpty()) return;  // views' buttons are left out: this one first
  const int x = layout.statistics.right() + 1 + gap;
  const int room = layout.settings.left() - gap - x;
  const int need = leastWidth > 0 ? leastWidth : kReportsButtonWidth;
  if (room < need) return;
  const int width = std::min(std::max(kReportsButtonWidth, leastWidth), room);
  layout.reports = QRect(x, layout.statistics.y(), width, layout.statistics.height());
}

// Places the row after Delete (see MainLayout).
void PlaceButtonRow(MainWindowLayout& layout, const RowButtonWidths& leastWidths, int leastReportsWidth) {
  const int left = layout.remove.right() + 1;
  const int right = layout.about.left();
  const int y = layout.remove.y();
  const int h = layout.remove.height();
  RowButtonWidths widths{};
  RowButtonWidths least{};
  for (int i = 0; i < kRowButtonCount; ++i) {
    least[i] = std::max(leastWidths[i], 0);
    widths[i] = std::max(kRowButtonWidths[i], least[i]);
  }
  QRect* const rects[] = {&layout.trend, &layout.journal, &layout.statistics, &layout.settings};

  // The standard places.
  const int settingsX = right - kSettingsGap - widths[kSettingsIndex];
  const int viewsEnd = left + kRowGroupGap + widths[0] + widths[1] + widths[2] + 2 * kRowGap;
  if (viewsEnd + kRowGap <= settingsX) {
    int x = left + kRowGroupGap;
    for (int i = 0; i < kSettingsIndex; ++i) {
      *rects[i] = QRect(x, y, widths[i], h);
      x += widths[i] + kRowGap;
    }
    layout.settings = QRect(settingsX, y, widths[kSettingsIndex], h);
    PlaceReportsButton(layout, kRowGap, leastReportsWidth);
    return;
  }

  // Closed up, with equal gaps. Where even the texts do not fit (a window narrower than its usual
  // smallest size, on a small screen), the views' buttons are left out from the right end
  // (empty rectangles) until the rest fits: Settings has no other way in, the views also open
  // from the lists' context menus.
  const int span = std::max(right - left, 0);
  int shownViews = kSettingsIndex;
  const auto sum = [&shownViews](const RowButtonWidths& w) {
    int total = w[kSettingsIndex];
    for (int i = 0; i < shownViews; ++i) total += w[i];
    return total;
  };
  const auto gaps = [&shownViews] { return shownViews + 2; };
  while (shownViews > 0 && sum(least) + gaps() * kRowCloseGaps[1] > span) --shownViews;
  const int gap = sum(least) + gaps() * kRowCloseGaps[0] <= span ? kRowCloseGaps[0] : kRowCloseGaps[1];
  const int room = std::max(span - gaps() * gap, 0);
  const int sumWidths = sum(widths);
  const int sumLeast = sum(least);
  const auto shownWidth = [&](int i) {
    if (room >= sumWidths) return widths[i];
    if (room >= sumLeast) {
      const int spare = sumWidths - sumLeast;
      return least[i] + (spare > 0 ? (widths[i] - least[i]) * (room - sumLeast) / spare : 0);
    }
    // Texts of unknown width, or Settings alone in too little room.
    return sumLeast > 0 ? least[i] * room / sumLeast : room / (shownViews + 1);
  };
  // Room left over widens the gap after Delete first, towards its standard.
  int x = left + gap + std::clamp(room - sumWidths, 0, kRowGroupGap - gap);
  for (int i = 0; i < kSettingsIndex; ++i) {
    if (i >= shownViews) {
      *rects[i] = QRect();
      continue;
    }
    *rects[i] = QRect(x, y, shownWidth(i), h);
    x += rects[i]->width() + gap;
  }
  const int settingsWidth = shownWidth(kSettingsIndex);
  layout.settings = QRect(std::max(right - gap - settingsWidth, x), y, settingsWidth, h);
  PlaceReportsButton(layout, gap, leastReportsWidth);
}

}  // namespace

MainWindowLayout MainLayout(int width, int height, int itemHeight, int edge, const RowButtonWidths& leastRowWidths,
                            int leastReportsWidth) {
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
  layout.deviceLabel = QRect(12, 52, L, 22);
  layout.realtimeLabel = QRect(L + 20, 52, W - L - 32, 22);
  layout.deviceList = QRect(12, 78, L, B - 78);
  layout.realtimeList = QRect(L + 20, 78, W - L - 32, B - 78);
  layout.log = QRect(12, B + 8, W - 24, G);
  layout.status = QRect(12, H - 26, W - 24, 22);
  PlaceButtonRow(layout, leastRowWidths, leastReportsWidth);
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

ColumnWidths FitColumnWidths(int clientWidth, const std::array<int, 5>& baseWidths, int lastMinimum,
                             const ColumnWidths& needed) {
  const int cw = std::max(clientWidth, 160);
  const int lastNeeded = std::max(lastMinimum, needed[5]);
  ColumnWidths widths{};
  int used = 0;
  int spare = 0;
  for (std::size_t c = 0; c < baseWidths.size(); ++c) {
    widths[c] = std::max(baseWidths[c], needed[c]);
    used += widths[c];
    spare += needed[c] > 0 ? widths[c] - needed[c] : 0;
  }
  const int over = std::min(used + lastNeeded - cw, spare);
  if (over > 0) {
    int given = 0;
    for (std::size_t c = 0; c < baseWidths.size(); ++c) {
      const int own = needed[c] > 0 ? widths[c] - needed[c] : 0;
      const int give = static_cast<int>(static_cast<long long>(own) * over / spare);
      widths[c] -= give;
      given += give;
    }
    // What the rounding left, from the last columns with room to spare.
    for (std::size_t c = baseWidths.size(); c-- > 0 && given < over;) {
      const int give = std::min(over - given, needed[c] > 0 ? widths[c] - needed[c] : 0);
      widths[c] -= give;
      given += give;
    }
    used -= given;
  }
  widths[5] = std::max(lastNeeded, cw - used);
  return widths;
}

}  // namespace velmora
