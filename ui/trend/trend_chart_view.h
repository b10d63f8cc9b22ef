#pragma once

#include <QtCharts/QChartView>

class QGraphicsLineItem;

namespace velmora {

// The trend's chart view: the wheel zooms the time axis around the pointer, dragging with the left
// button draws a rubber band to zoom into, dragging with the right or middle button pans, the
// arrow keys pan and the plus and minus keys zoom. A vertical line follows the pointer. The view
// itself changes no axis: it reports what the operator asked for and the window decides.
class TrendChartView : public QChartView {
  Q_OBJECT

 public:
  explicit TrendChartView(QChart* chart, QWidget* parent = nullptr);

  // The time (ms since 1970 UTC) under a viewport x position, from the chart's present time axis.
  double TimeAt(double viewportX) const;

 signals:
  void ZoomRequested(double factor, double centreMs);     // factor < 1 zooms in
  void RangeRequested(double fromMs, double toMs);        // the rubber band's range
  void PanRequested(double deltaMs);
  void PointerMoved(double timeMs);                       // NaN when the pointer left the plot
  void ResetRequested();

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  double PlotSpanMs() const;
  void ShowCursorAt(double viewportX);

  QGraphicsLineItem* cursorLine_ = nullptr;
  bool panning_ = false;
  double panStartX_ = 0.0;
  bool banding_ = false;
  double bandStartX_ = 0.0;
  QRubberBand* band_ = nullptr;
};

}  // namespace velmora
