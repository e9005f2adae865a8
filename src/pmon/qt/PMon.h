#pragma once

#include <QAbstractTableModel>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/qt/DialogBoxes.h"
#include "link/Channel.h"
#include "link/SettingsLocation.h"
#include "pmon/PerformanceMonitor.h"

class QComboBox;
class QMenu;
class QPainter;
class QStyleOptionViewItem;
class QTimer;

namespace veltrane {

class StringGrid;

// The parameter grid's cells, formatted from the monitor when the view asks.
// Only the accumulation time and the two selectors can be typed into.
class PMonGridModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  using EditHandler = std::function<void(int row, const QString& text)>;
  PMonGridModel(const PerformanceMonitor& monitor, EditHandler onEdit, QObject* parent = nullptr);

  // After the core list or the window's values changed.
  void Reset();
  void Refresh();
  // Row 1 shows a chosen text until the next layout.
  void SetRefreshText(std::optional<QString> text);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

 private:
  const PerformanceMonitor& monitor_;
  EditHandler onEdit_;
  std::optional<QString> refreshText_;
  std::vector<QString> shown_;  // each row's value text at the last Refresh
};

// One core's graph: the picture the monitor draws into, shown stretched to
// the widget.
class PMonGraph final : public QWidget {
  Q_OBJECT

 public:
  explicit PMonGraph(QWidget* parent = nullptr);
  const QImage& picture() const { return picture_; }
  void Clear();
  void XorSegments(PMHistory::Trace trace, const std::vector<GraphPoint>& points);

 signals:
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  static QRect Extent(const std::vector<GraphPoint>& points);
  QRect ShownArea(const QRect& part) const;

  QImage picture_;
};

// The performance monitor window ("Performance monitor"): every core's
// counters as numbers in PMonGrid and as a scrolling graph, sampled by
// PMonTimer. Sampling and parameters live in PerformanceMonitor.
class TPMonForm final : public QWidget, private GraphSink {
  Q_OBJECT

 public:
  // A save dialog: caption, filter; an empty name on Cancel.
  using SaveDialog = std::function<QString(const QString& caption, const QString& filter)>;
  // An error dialog: its text.
  using ErrorBox = DialogBoxes::ErrorBox;

  explicit TPMonForm(Channel& channel, QWidget* parent = nullptr);
  ~TPMonForm() override;

  // The settings file: the window's section is read now and written when
  // the window closes.
  void UseSettings(const SettingsFiles& files);
  void SetSaveDialog(SaveDialog dialog) { saveDialog_ = std::move(dialog); }
  void SetErrorBox(ErrorBox box) { errorBox_ = std::move(box); }

  // The main menu's item: only shows the window.
  void PMonItemClick();
  // The page refresh stops sampling for its run and restores it.
  bool SamplingRunning() const;
  void SetSampling(bool running);

  void PMonTimerTimer();
  void PMonGridDblClick(int row);
  void PMonGridSelectCell(int row, int column);
  void PMonGridSetEditText(int row, const QString& text);
  void CombExit(int index);
  void GraphDblClick();
  void Savetofile1Click();
  void Savedata1Click();
  void FormResize();
  void WidenGridToItsColumns();

  const PerformanceMonitor& monitor() const { return monitor_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormShow();
  void WriteParams();
  void ApplyStayOnTop();
  void ShowComb(int row, const char* const* texts, int count, int current);
  bool PMonGridDrawCell(QPainter* painter, const QStyleOptionViewItem& option, int row, int column) const;
  void DestroyGraphs();
  // Writes one file per core: the chosen name with the core number appended.
  void SavePerCore(const QString& caption, const QString& filter,
                   const std::function<void(size_t core, const QString& name)>& save);

  // GraphSink
  void Clear(size_t core) override;
  void XorSegments(size_t core, PMHistory::Trace trace, const std::vector<GraphPoint>& points) override;

  Channel& channel_;
  PerformanceMonitor monitor_;
  std::optional<SettingsFiles> settingsFiles_;  // none until read, or when it could not be
  SaveDialog saveDialog_;
  ErrorBox errorBox_;

  PMonGridModel* model_ = nullptr;
  StringGrid* grid_ = nullptr;
  QComboBox* comb_ = nullptr;
  int combRow_ = -1;
  QWidget* graphPanel_ = nullptr;
  QMenu* graphPopup_ = nullptr;
  QTimer* timer_ = nullptr;
  std::vector<PMonGraph*> graphs_;
  bool appliedStayOnTop_ = false;
  // Between the show that built the graphs and the close that destroys them.
  bool open_ = false;
  bool widenedOnce_ = false;
};

}  // namespace veltrane
