#pragma once

#include <QChartView>
#include <vector>

#include "watch/WatchSampler.h"

class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

namespace veltrane {

// The graphed entries over time: one line each, a time axis and a value
// axis, a legend. The rubber band and the wheel zoom, the arrow keys pan, a
// double click shows every sample again; hovering a line tells the exact
// value and time of the sample nearest to the pointer.
class WatchGraph final : public QChartView {
  Q_OBJECT

 public:
  explicit WatchGraph(QWidget* parent = nullptr);

  // Draws the entries `graphed` (places in the sampler's list) afresh from their history.
  void Show(const WatchSampler& sampler, const std::vector<size_t>& graphed);
  // Adds the latest tick's samples of the entries shown.
  void Append(const WatchSampler& sampler);
  // Shows every sample held.
  void FitAll();

  size_t LineCount() const { return lines_.size(); }
  // The points of a line, as (ms since the epoch, value).
  std::vector<QPointF> Points(size_t line) const;
  // What hovering near `point` of a line tells.
  QString PointText(size_t line, const QPointF& point) const;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  struct Line {
    size_t entry;
    QLineSeries* series;
  };
  void AddPoint(QLineSeries* series, const WatchType& type, const WatchSample& sample);
  void Widen(double value);

  const WatchSampler* sampler_ = nullptr;
  std::vector<Line> lines_;
  QDateTimeAxis* time_ = nullptr;
  QValueAxis* values_ = nullptr;
  bool zoomed_ = false;
  double low_ = 0;
  double high_ = 0;
  bool any_ = false;
};

}  // namespace veltrane
