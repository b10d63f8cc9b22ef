#pragma once

#include <qcustomplot.h>

class QRubberBand;

namespace velmora {

// The trend's chart: a time axis at the bottom, the current axis on the left and the voltage axis
// on the right. The wheel zooms the time axis around the pointer, dragging with the left button
// draws a rubber band to zoom into, dragging with the right or middle button pans, the arrow keys
// pan and the plus and minus keys zoom. A vertical line follows the pointer; it is painted over the
// chart's finished picture, so moving the pointer never redraws the curves. The view itself changes
// no axis: it reports what the operator asked for and the window decides.
class TrendChartView : public QCustomPlot {
  Q_OBJECT

 public:
  explicit TrendChartView(QWidget* parent = nullptr);

  // The time (ms since 1970 UTC) under a widget x position, from the present time axis.
  double TimeAt(double x) const;
  // The widget x position of a time (ms since 1970 UTC).
  double XOf(double timeMs) const;
  // The plot's rectangle (inside the axes), in widget coordinates.
  QRect PlotArea() const;

  QCPAxis* TimeAxis() const { return xAxis; }
  QCPAxis* CurrentAxis() const { return yAxis; }
  QCPAxis* VoltageAxis() const { return yAxis2; }

 signals:
  void ZoomRequested(double factor, double centreMs);  // factor < 1 zooms in
  void RangeRequested(double fromMs, double toMs);     // the rubber band's range
  void PanRequested(double deltaMs);
  void PointerMoved(double timeMs);  // NaN when the pointer left the plot
  void ResetRequested();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void ShowCursorAt(double x);
  void HideCursor();

  double cursorX_;  // NaN while the pointer is outside the plot
  bool panning_ = false;
  double panStartX_ = 0.0;
  bool banding_ = false;
  double bandStartX_ = 0.0;
  QRubberBand* band_ = nullptr;
};

}  // namespace velmora
