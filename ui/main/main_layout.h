#pragma once

#include <array>

#include <QRect>
#include <QSize>

namespace velmora {

// The smallest outer size the main window may be given.
inline constexpr int kMinWindowWidth = 980;
inline constexpr int kMinWindowHeight = 500;

// Outer size of the main window when it opens, from the desktop work area.
QSize InitialWindowSize(int workW, int workH);

// Height of the log: about three and a half lines of the given item height (heights below 16
// count as 18) plus both edges and a margin.
int LogHeight(int itemHeight, int edge);

// Where every control of the main window goes for a client size.
struct MainWindowLayout {
  QRect start;
  QRect stop;
  QRect add;
  QRect edit;
  QRect remove;
  QRect about;
  // The row after Delete: the views' buttons, then Settings left of About. Where the window is too
  // narrow for their standard places, they close up between Delete and About.
  QRect trend;
  QRect journal;
  QRect statistics;
  QRect reports;  // after the views' buttons where the row has room; empty otherwise
  QRect settings;
  QRect deviceLabel;
  QRect realtimeLabel;
  QRect deviceList;
  QRect realtimeList;
  QRect log;
  QRect status;

  friend bool operator==(const MainWindowLayout&, const MainWindowLayout&) = default;
};

// The list views never become narrower than this (device list) or end higher than this.
inline constexpr int kMinDeviceListWidth = 200;
inline constexpr int kMinListBottom = 158;

// The buttons of the row after Delete, in order: trend, alarm journal, statistics, settings.
inline constexpr int kRowButtonCount = 4;
using RowButtonWidths = std::array<int, kRowButtonCount>;
// Their standard widths, and the least room a button needs beside its text (its frame on both
// sides).
inline constexpr RowButtonWidths kRowButtonWidths = {76, 76, 76, 72};
inline constexpr int kButtonTextMargin = 8;
// The reports button's standard width. It follows the views' buttons where the row leaves room for
// it once they and Settings have their places, and is left out (an empty rectangle) otherwise: it
// never moves or narrows another button. Its command is also in the lists' context menus.
inline constexpr int kReportsButtonWidth = 76;

// leastRowWidths: the width each button of the row needs for its text (0: none known). The row
// keeps its standard places where they leave room (the views' buttons 20 px after Delete, 6 px
// apart; Settings at W - 200). In a narrower window its buttons close up between Delete and About,
// never overlapping and no narrower than their texts need; a window too narrow even for that (on a
// small screen) leaves views' buttons out, from the right end, as empty rectangles.
// leastReportsWidth: the width the reports button needs for its text (0: not known, then it
// takes its standard width or nothing).
MainWindowLayout MainLayout(int width, int height, int itemHeight, int edge,
                            const RowButtonWidths& leastRowWidths = {}, int leastReportsWidth = 0);

// Column widths of a six-column list: five fixed base widths, the sixth fills the client width
// (at least 160 counted) with at least its minimum.
using ColumnWidths = std::array<int, 6>;
ColumnWidths FitColumnWidths(int clientWidth, const std::array<int, 5>& baseWidths, int lastMinimum);
// The same with the width each column needs for its texts (0: nothing known): a column is never
// narrower than that. Where the list has room for the widths, they are the ones above; where it
// has not, the first five give up the room their texts do not need (each in proportion to its
// spare room) until the sixth is in view with what it needs, or nothing is left to give.
ColumnWidths FitColumnWidths(int clientWidth, const std::array<int, 5>& baseWidths, int lastMinimum,
                             const ColumnWidths& needed);

inline constexpr std::array<int, 5> kDeviceListBaseWidths = {64, 160, 230, 80, 148};
inline constexpr int kDeviceListLastMinimum = 78;
inline constexpr std::array<int, 5> kRealtimeListBaseWidths = {156, 58, 140, 92, 88};
inline constexpr int kRealtimeListLastMinimum = 120;

}  // namespace velmora
