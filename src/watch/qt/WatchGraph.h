#pragma once

#include <QChartView>
#include <deque>
#include <vector>

#include "watch/WatchSampler.h"

class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

namespace veltrane {

// The graphed entries over time: one line each, a time axis and a value
// axis, a legend. A sample not read breaks its line: the line is drawn in
// pieces, one series each, sharing the first piece's pen and legend marker
// (Qt Charts draws no gaps in a series); a piece of one point is a dot.
// The rubber band and the wheel zoom, the arrow keys pan, a double click
// shows every sample again; hovering a line tells the exact value and time
// of the sample nearest to the pointer.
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
  // The points of a line, as (ms since the epoch, value), its pieces one
  // after the other.
  std::vector<QPointF> Points(size_t line) const;
  // The points of each piece of a line.
  std::vector<std::vector<QPointF>> Pieces(size_t line) const;
  // What hovering near `point` of a line tells.
  QString PointText(size_t line, const QPointF& point) const;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  struct Line {
    size_t entry = 0;
    std::vector<QLineSeries*> pieces;  // never empty: the first holds the legend marker
    bool broken = false;               // the last sample was not read: the next starts a piece
    uint64_t seen = 0;                 // the history's samples taken in
    std::deque<bool> drawn;            // per sample held, whether it is a point
  };
  QLineSeries* AddPiece(size_t line);
  void AddSample(size_t line, const WatchSample& sample);
  // Takes in the history's samples since the last call and lets go of the
  // points of those it let go of.
  void Follow(size_t line, const WatchHistory& history);
  void DropOldestPoint(Line& line);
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
