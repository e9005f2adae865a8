#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/Channel.h"
#include "link/Settings.h"
#include "snapshot/SnapshotDiff.h"

class QLabel;

namespace veltrane {

class StringGrid;

// The difference list's lines as CompareGrid's rows.
class CompareModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kCore, kWhat, kKey, kChange, kDetail };
  static constexpr int kColumns = 5;

  using QAbstractTableModel::QAbstractTableModel;
  void SetLines(std::vector<DiffLine> lines);
  const std::vector<DiffLine>& lines() const { return lines_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<DiffLine> lines_;
};

// "Compare with snapshot": what changed on the target since a snapshot, as
// one list of page rows and object ranges. A range, activated or reached
// with F3, opens in the object viewer, its bytes red against the snapshot's.
class TCompareForm final : public QWidget {
  Q_OBJECT

 public:
  // The object viewer at a range: the object's CoreSelector, the snapshot's
  // bytes of it, the range's offset and length.
  using ViewRange =
      std::function<void(uint32_t key, std::span<const uint8_t> base, uint64_t offset, uint64_t length)>;

  explicit TCompareForm(Channel& channel, QWidget* parent = nullptr);
  void SetViewRange(ViewRange view) { viewRange_ = std::move(view); }

  // Compares the snapshot file with the target the link reaches now (read
  // with `selectors`) and shows the list; the reason when the file does not
  // open as a snapshot, and then the list is left as it was.
  std::string Compare(const std::string& path, const SystemSelectors& selectors);
  // A row's activation: an object range opens in the viewer.
  void ShowLine(int row);
  // F3: the next difference after the selected row, selected and shown.
  void NextDifference();

  const SnapshotDiff& diff() const { return diff_; }

 private:
  Channel& channel_;
  SnapshotDiff diff_;
  std::vector<std::string> coreList_;  // the live side's, for the viewer's keys
  CompareModel* model_ = nullptr;
  StringGrid* grid_ = nullptr;
  QLabel* status_ = nullptr;
  QString summary_;
  ViewRange viewRange_;
};

}  // namespace veltrane
