// SongCollection: the rows of the song list, the collection itself.
//
// It builds the window's list (a QTreeWidget, "SongList") and owns what its
// rows mean: a row holds a song's path (the caption; the exact bytes in a
// role of their own), a serial number that names it for as long as it
// lives, and, once measured, the duration, size and merged tags. Rows are
// found by serial wherever a sort has put them, so work that outlives a
// handler (a measurement, an export) keeps serials, never row pointers.
//
//   SongCollection songs(parent, ReadSongTags);
//   const std::uint64_t serial = songs.Add(path);   // appended, not measured
//   songs.ShowMeasured(serial, measured);           // duration, size, tags
//   for (const SongCollection::Entry& row : songs.InOrder()) Export(row.path);
//
// A click on a header sorts once (SortByColumn); rows added later are
// appended. Album sorts by album, then disc, then track; Album Artist by
// album artist, then the same. The tag columns can be hidden (ShowColumn), remembered in the
// settings. Removing rows keeps the user's selection; while rows are being
// removed the list's selection signals are not the user's (IsRemoving).
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis_queue.h"
#include "analysis/song_tags.h"

class QItemSelection;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace spinvert {

class SongCollection {
 public:
  // The list's columns: the three the collection always had, then the tags.
  // New columns go at the end: the settings remember hidden ones by number.
  enum Column {
    kFilename,
    kDuration,
    kFileSize,
    kTitle,
    kArtist,
    kAlbum,
    kTrack,
    kYear,
    kDisc,
    kAlbumArtist,
    kColumnCount
  };
  // Reads a song's tags for its row.
  using ReadTags = std::function<SongTags(const std::string& path)>;

  // A row as an export takes it.
  struct Entry {
    std::uint64_t serial;
    std::string path;  // byte for byte
    QString caption;   // as the list shows it
  };

  // Builds the list as a child of `parent`, its hidden columns as the
  // settings remember them.
  SongCollection(QWidget* parent, ReadTags read_tags);
  SongCollection(const SongCollection&) = delete;
  SongCollection& operator=(const SongCollection&) = delete;

  QTreeWidget* List() const { return list_; }

  // --- Rows -------------------------------------------------------------
  // Appends a row for `path` (kept byte for byte) and returns its serial.
  std::uint64_t Add(const std::string& path);
  // Appends a row for each path at once, in order; their serials.
  std::vector<std::uint64_t> AddAll(const std::vector<std::string>& paths);
  QTreeWidgetItem* Find(std::uint64_t serial) const;
  // The row's path, or nothing once the row is gone.
  std::optional<std::string> PathOf(std::uint64_t serial) const;
  static std::string PathOf(const QTreeWidgetItem* row);
  static std::uint64_t SerialOf(const QTreeWidgetItem* row);
  int Count() const;
  // Every row in the order shown.
  std::vector<Entry> InOrder() const;
  // Shows a row's measurement and its merged tags.
  void ShowMeasured(std::uint64_t serial, const AnalysisQueue::Measured& measured);
  // Reads the merged tags of the row's song again and shows them (the tag
  // columns and what they sort by); nothing once the row is gone. Called
  // after every tag save, so the row shows what the file now holds. The
  // rows stay where they are: a sort is made by a click, not by an edit.
  void RefreshTags(std::uint64_t serial);

  // --- Selection ----------------------------------------------------------
  // The current row when it is selected, else the first selected.
  QTreeWidgetItem* SelectedRow() const;
  // The rows the user selected, in the order shown.
  QList<QTreeWidgetItem*> SelectedRows() const;
  // The rows a selection change concerns, each with whether it is now
  // selected: the row losing the selection before the row gaining it; for a
  // change of more than two rows (Ctrl+A, Shift+click) only SelectedRow().
  std::vector<std::pair<QTreeWidgetItem*, bool>> SelectionChanges(
      const QItemSelection& selected, const QItemSelection& deselected) const;
  // True while rows are removed: selection changes then are not the user's.
  bool IsRemoving() const { return removing_; }
  // Clears the selection without it counting as the user's.
  void ClearSelectionQuietly();

  // --- Removal ------------------------------------------------------------
  // Removes one row; the rest of the selection stays as the user made it.
  void Remove(QTreeWidgetItem* row);
  // Removes the rows of `serials` still there and clears the selection.
  void Remove(const std::vector<std::uint64_t>& serials);
  void Clear();

  // --- Export marks -------------------------------------------------------
  // What the last export did with a row that stays in the list.
  enum class RowMark { kNone, kWritten, kFailed, kSkipped };
  // Marks a row (an icon before its name, the reason as its tooltip), or
  // clears the mark with kNone; a row that is gone is left alone.
  void MarkRow(std::uint64_t serial, RowMark mark, const QString& reason);
  RowMark MarkOf(std::uint64_t serial) const;
  // The measured duration in seconds; 0 before the row is measured.
  double SecondsOf(std::uint64_t serial) const;
  // The folder a song found by a folder walk lies in below the folder
  // added ("" directly in it, and for a song added alone).
  void SetFolderBelowAdded(std::uint64_t serial, const std::string& folder);
  std::string FolderBelowAdded(std::uint64_t serial) const;

  // --- Order and columns --------------------------------------------------
  // The first click on a column sorts up, the next on the same one down.
  void SortByColumn(int column);
  // Shows or hides a tag column and remembers the hidden ones.
  void ShowColumn(int column, bool shown);

 private:
  QTreeWidgetItem* NewRow(const std::string& path);
  void FillTags(QTreeWidgetItem* row);
  void ApplyHiddenColumns();
  // Hides the tag columns in `hidden` and shows the others.
  void ShowColumns(const QList<int>& hidden);
  void FitFilenameColumn(bool tags_shown);

  QTreeWidget* list_;
  ReadTags read_tags_;
  std::uint64_t next_serial_ = 1;
  // Rows by serial; a row leaves it when it is removed.
  std::unordered_map<std::uint64_t, QTreeWidgetItem*> rows_;
  bool removing_ = false;
  // The order of the last header click; none before the first.
  int sort_column_ = -1;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
};

}  // namespace spinvert
