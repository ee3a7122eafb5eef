/*
 * Keeps the song rows in two structures, a QTreeWidget that shows them and a map from serial to
 * row. NewRow stores the path bytes and the serial in the row and enters it in the map; later work
 * carries the serial, gets the row through Find and writes text, sort values or marks into its
 * cells. Shown text and sort value are separate: SortByColumn sorts through SongRow, which prefers
 * kSortRole. A row must leave the map and the list together, with removing_ set so that listeners
 * can ignore the selection signals.
 */
#include "app/song_collection.h"

#include <QByteArray>
#include <QCollator>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QLocale>
#include <QStyle>
#include <QTreeWidget>
#include <QVariant>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "app/collection_text.h"
#include "ui/settings.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

// Both are stored on column 0; item data is kept per column, so reading these roles from another
// column gives an invalid QVariant.
constexpr int kPathRole = Qt::UserRole;
constexpr int kSerialRole = Qt::UserRole + 1;
// The value a column sorts by, where its text would sort wrongly ("10:00"
// before "9:59"): seconds, bytes, the track number.
constexpr int kSortRole = Qt::UserRole + 2;

// Numeric mode compares runs of digits as numbers, so "Song 2" comes before "Song 10". The
// collator is set up once, since a sort calls this for a great many pairs.
const QCollator& NaturalOrder() {
  static const QCollator collator = [] {
    QCollator natural;
    natural.setNumericMode(true);
    natural.setCaseSensitivity(Qt::CaseInsensitive);
    return natural;
  }();
  return collator;
}

// How two rows compare in one column: numbers by value, text in natural
// order without regard to case, unmeasured and untagged rows last.
int CompareColumn(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column) {
  const QVariant mine = a.data(column, kSortRole), theirs = b.data(column, kSortRole);
  // A column where neither row has a sort value falls through to its text: two year tags without
  // leading digits compare as words, while either one goes after 2004.
  if (mine.isValid() || theirs.isValid()) {
    if (!mine.isValid()) return 1;
    if (!theirs.isValid()) return -1;
    const qlonglong x = mine.toLongLong(), y = theirs.toLongLong();
    // Compared instead of subtracted: a difference of two qlonglong values can overflow or lose
    // its sign when narrowed to int.
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  const QString x = a.text(column), y = b.text(column);
  if (x.isEmpty() != y.isEmpty()) return x.isEmpty() ? 1 : -1;
  return NaturalOrder().compare(x, y);
}

// The columns that order rows a sorted column holds alike: an album's
// songs go by disc, then track.
std::span<const int> TieBreakers(int column) {
  // Static storage is required, because the returned span only points at the array.
  static constexpr int kAlbumOrder[] = {SongCollection::kDisc, SongCollection::kTrack};
  static constexpr int kAlbumArtistOrder[] = {SongCollection::kAlbum, SongCollection::kDisc,
                                              SongCollection::kTrack};
  if (column == SongCollection::kAlbum) return kAlbumOrder;
  if (column == SongCollection::kAlbumArtist) return kAlbumArtistOrder;
  return {};
}

// A row that sorts the way its columns read (CompareColumn), ties broken
// by TieBreakers.
class SongRow : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Example: two songs of one album tie on kAlbum and then on disc 1, so the track decides, 2
  // before 10. Rows alike in every compared column give false both ways, which a sort needs from a
  // strict ordering.
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    if (const int order = CompareColumn(*this, other, column); order != 0) return order < 0;
    for (const int next : TieBreakers(column)) {
      if (const int order = CompareColumn(*this, other, next); order != 0) return order < 0;
    }
    return false;
  }
};

// The leading number of a tag's text ("2004-05-01" gives 2004), to sort by.
std::optional<qlonglong> LeadingNumber(const std::string& text) {
  qlonglong value = 0;
  std::size_t digits = 0;
  // Stops after nine digits, so the value is at most 999999999 and cannot overflow. Text that does
  // not begin with a digit gives no number, which is different from "0", a valid value of 0.
  for (; digits < text.size() && digits < 9 && text[digits] >= '0' && text[digits] <= '9';
       ++digits) {
    value = value * 10 + (text[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// "3" or "3/12": a track or disc number with its total.
void SetNumber(QTreeWidgetItem* row, int column, const TagNumber& number) {
  // Zero stands for no number. Text and sort value are both cleared, so a row whose tag was
  // removed doesn't go on sorting by its old number.
  if (number.number == 0) {
    row->setText(column, {});
    row->setData(column, kSortRole, QVariant());
    return;
  }
  row->setText(column, number.total != 0 ? u"%1/%2"_s.arg(number.number).arg(number.total)
                                         : QString::number(number.number));
  // The total plays no part in sorting: 3/12 goes before 10/12 and ties with a plain 3.
  row->setData(column, kSortRole, static_cast<qlonglong>(number.number));
}

// The tag columns that hold numbers: narrow, centred.
bool IsNumberColumn(int column) {
  return column == SongCollection::kTrack || column == SongCollection::kYear ||
         column == SongCollection::kDisc;
}

QTreeWidget* NewSongList(QWidget* parent) {
  // The parent widget owns the list; SongCollection keeps a plain pointer and does not delete it.
  auto* list = new QTreeWidget(parent);
  list->setObjectName(u"SongList"_s);
  list->setColumnCount(SongCollection::kColumnCount);
  // The labels follow the order of SongCollection::Column, so a new column needs its label at the
  // same position.
  list->setHeaderLabels({u"Filename"_s, u"Duration"_s, u"File Size"_s, u"Title"_s, u"Artist"_s,
                         u"Album"_s, u"Track"_s, u"Year"_s, u"Disc"_s, u"Album Artist"_s});
  list->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  list->headerItem()->setTextAlignment(2, Qt::AlignCenter);
  // A click sorts by that column (SortByColumn sorts once per click, so rows
  // added later are appended); the header's popup hides or shows tag columns.
  QHeaderView* header = list->header();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  header->setContextMenuPolicy(Qt::CustomContextMenu);
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(60);
  list->setColumnWidth(0, 450);
  list->setColumnWidth(1, 100);
  list->setColumnWidth(2, 100);
  // The file name takes the room a wider window gives, down to 450 pixels.
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  header->setSectionResizeMode(1, QHeaderView::Fixed);
  header->setSectionResizeMode(2, QHeaderView::Fixed);
  for (int column = SongCollection::kTitle; column < SongCollection::kColumnCount; ++column) {
    list->setColumnWidth(column, IsNumberColumn(column) ? 60 : 160);
    header->setSectionResizeMode(column, QHeaderView::Interactive);
  }
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  // Lets the view take the height of one row for all, which keeps layout cheap with thousands of
  // songs; it holds as long as the rows are equally high.
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  // Sorting stays off (it would insert new rows in order); clicks sort.
  list->setSortingEnabled(false);
  // Needed a second time: setSortingEnabled(false) also makes the header's sections unclickable,
  // which would stop the clicks that sort.
  header->setSectionsClickable(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setTextElideMode(Qt::ElideMiddle);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  list->setAccessibleName(u"Songs"_s);
  list->setAccessibleDescription(u"The collection: the songs to play and decode"_s);
  return list;
}

}  // namespace

SongCollection::SongCollection(QWidget* parent, ReadTags read_tags)
    : list_(NewSongList(parent)), read_tags_(std::move(read_tags)) {
  // Has to follow the creation of list_, whose header sections it resizes and hides.
  ApplyHiddenColumns();
}

// --- Rows -------------------------------------------------------------------

std::uint64_t SongCollection::Add(const std::string& path) {
  QTreeWidgetItem* row = NewRow(path);
  list_->addTopLevelItem(row);
  return SerialOf(row);
}

// Inserts the rows in one call, so the view handles a single insertion instead of one per song.
// The serial at index i belongs to the path at index i, and SongIntake pairs them that way.
std::vector<std::uint64_t> SongCollection::AddAll(const std::vector<std::string>& paths) {
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(paths.size()));
  for (const std::string& path : paths) rows << NewRow(path);
  list_->addTopLevelItems(rows);
  std::vector<std::uint64_t> serials;
  serials.reserve(paths.size());
  for (const QTreeWidgetItem* row : rows) serials.push_back(SerialOf(row));
  return serials;
}

// The row is in the map but not yet in the list; the caller must insert it, which hands its
// ownership to the list.
QTreeWidgetItem* SongCollection::NewRow(const std::string& path) {
  auto* row = new SongRow(QStringList{FromLocal8Bit(path)});
  // Serials start at 1 and are not reused, so one kept after its row was removed finds nothing
  // instead of a newer song.
  const std::uint64_t serial = next_serial_++;
  row->setData(0, kPathRole, QByteArray::fromStdString(path));
  row->setData(0, kSerialRole, QVariant::fromValue(serial));
  row->setTextAlignment(kDuration, Qt::AlignCenter);
  row->setTextAlignment(kFileSize, Qt::AlignCenter);
  for (int column = kTitle; column < kColumnCount; ++column) {
    if (IsNumberColumn(column)) row->setTextAlignment(column, Qt::AlignCenter);
  }
  rows_[serial] = row;
  return row;
}

QTreeWidgetItem* SongCollection::Find(std::uint64_t serial) const {
  const auto found = rows_.find(serial);
  return found != rows_.end() ? found->second : nullptr;
}

std::optional<std::string> SongCollection::PathOf(std::uint64_t serial) const {
  const QTreeWidgetItem* row = Find(serial);
  if (row == nullptr) return std::nullopt;
  return PathOf(row);
}

std::string SongCollection::PathOf(const QTreeWidgetItem* row) {
  return row->data(0, kPathRole).toByteArray().toStdString();
}

std::uint64_t SongCollection::SerialOf(const QTreeWidgetItem* row) {
  return row->data(0, kSerialRole).value<std::uint64_t>();
}

int SongCollection::Count() const {
  return list_->topLevelItemCount();
}

// Copies the values out of the rows, so the result stays valid when the list is sorted or rows are
// deleted afterwards.
std::vector<SongCollection::Entry> SongCollection::InOrder() const {
  std::vector<Entry> entries;
  entries.reserve(static_cast<std::size_t>(Count()));
  for (int i = 0; i < Count(); ++i) {
    const QTreeWidgetItem* row = list_->topLevelItem(i);
    entries.push_back({SerialOf(row), PathOf(row), row->text(0)});
  }
  return entries;
}

void SongCollection::ShowMeasured(std::uint64_t serial, const AnalysisQueue::Measured& measured) {
  QTreeWidgetItem* row = Find(serial);
  row->setText(kDuration, FormatDurationText(measured.duration));
  // The raw value sorts, not the text: ten minutes is 600 and goes after 599. SecondsOf reads this
  // value too.
  row->setData(kDuration, kSortRole, static_cast<qlonglong>(measured.duration));
  row->setText(kFileSize, SizeText(measured.file_length, QLocale::system()));
  row->setData(kFileSize, kSortRole, static_cast<qlonglong>(measured.file_length));
  FillTags(row);
}

void SongCollection::RefreshTags(std::uint64_t serial) {
  if (QTreeWidgetItem* row = Find(serial)) FillTags(row);
}

// Writes each tag cell even when the tag is empty, so a tag deleted from the file also disappears
// from the row. Without a reader the default SongTags are shown.
void SongCollection::FillTags(QTreeWidgetItem* row) {
  const SongTags tags = read_tags_ ? read_tags_(PathOf(row)) : SongTags{};
  const auto text = [](const TagField& field) { return QString::fromStdString(field.text); };
  row->setText(kTitle, text(tags.title));
  row->setText(kArtist, text(tags.artist));
  row->setText(kAlbum, text(tags.album));
  row->setText(kAlbumArtist, text(tags.album_artist));
  row->setText(kYear, text(tags.year));
  const std::optional<qlonglong> year = LeadingNumber(tags.year.text);
  // The cell shows "2004-05-01" in full but sorts as 2004; an invalid QVariant removes the value
  // of an earlier reading.
  row->setData(kYear, kSortRole, year ? QVariant(*year) : QVariant());
  SetNumber(row, kTrack, tags.track);
  SetNumber(row, kDisc, tags.disc);
}

// --- Selection --------------------------------------------------------------

QTreeWidgetItem* SongCollection::SelectedRow() const {
  QTreeWidgetItem* current = list_->currentItem();
  // The current row can be unselected, for instance after a Ctrl+click on it, so being current is
  // not enough.
  if (current != nullptr && current->isSelected()) return current;
  if (!list_->selectionModel()->hasSelection()) return nullptr;
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  return list_->topLevelItem(rows.front().row());
}

QList<QTreeWidgetItem*> SongCollection::SelectedRows() const {
  QList<QTreeWidgetItem*> rows;
  // Walks the list from top to bottom because Qt's own selection lists don't promise the order
  // shown.
  for (int i = 0; i < Count(); ++i) {
    if (QTreeWidgetItem* row = list_->topLevelItem(i); row->isSelected()) rows << row;
  }
  return rows;
}

std::vector<std::pair<QTreeWidgetItem*, bool>> SongCollection::SelectionChanges(
    const QItemSelection& selected, const QItemSelection& deselected) const {
  std::vector<std::pair<QTreeWidgetItem*, bool>> changes;
  for (const auto* range : {&deselected, &selected}) {
    for (const QItemSelectionRange& part : *range) {
      // Three entries are enough to know that the change is a large one, so Ctrl+A over ten
      // thousand rows stops collecting here and the branch below replaces them.
      for (int i = part.top(); i <= part.bottom() && changes.size() < 3; ++i) {
        if (QTreeWidgetItem* row = list_->topLevelItem(i)) {
          changes.emplace_back(row, range == &selected);
        }
      }
    }
  }
  if (changes.size() > 2) {
    // The panels follow the row the commands act on; each row is not
    // measured again.
    changes.clear();
    if (QTreeWidgetItem* row = SelectedRow()) changes.emplace_back(row, true);
  }
  return changes;
}

void SongCollection::ClearSelectionQuietly() {
  // The selection signals are emitted during the call, so the flag must be set around it for
  // IsRemoving to answer true in their handlers.
  removing_ = true;
  list_->clearSelection();
  removing_ = false;
}

// --- Removal ----------------------------------------------------------------

void SongCollection::Remove(QTreeWidgetItem* row) {
  // A single-selection list hands the selection of a row that leaves to a
  // neighbour, without a notification while muted here. The selection the
  // user made stays as it was: none when the selected row leaves.
  QTreeWidgetItem* kept = SelectedRow();
  if (kept == row) kept = nullptr;
  removing_ = true;
  // The serial is read from the row, so this must come before the delete, which also takes the
  // item out of the list.
  rows_.erase(SerialOf(row));
  delete row;
  if (SelectedRow() != kept) {
    list_->selectionModel()->clear();
    if (kept != nullptr) kept->setSelected(true);
  }
  removing_ = false;
}

void SongCollection::Remove(const std::vector<std::uint64_t>& serials) {
  removing_ = true;
  for (const std::uint64_t serial : serials) {
    // A serial that is gone or listed twice finds nothing, so no row is deleted twice.
    if (QTreeWidgetItem* row = Find(serial)) {
      rows_.erase(serial);
      delete row;
    }
  }
  // Runs after the deletions, since removing the current row can make a neighbour current; clear()
  // resets the current row along with the selection.
  list_->selectionModel()->clear();
  removing_ = false;
}

void SongCollection::Clear() {
  removing_ = true;
  // The map is emptied first, so a handler that runs while the list clears cannot find a row being
  // destroyed. next_serial_ carries on, which keeps late results for old songs away from new rows.
  rows_.clear();
  list_->clear();
  removing_ = false;
}

// --- Export marks -----------------------------------------------------------

namespace {
// These share column 0 with kPathRole, kSerialRole and kSortRole, so their numbers must stay
// distinct.
constexpr int kMarkRole = Qt::UserRole + 20;
constexpr int kFolderBelowAddedRole = Qt::UserRole + 21;
}  // namespace

void SongCollection::MarkRow(std::uint64_t serial, RowMark mark, const QString& reason) {
  QTreeWidgetItem* row = Find(serial);
  if (row == nullptr) return;
  QIcon icon;
  QString tip;
  const QStyle* style = list_->style();
  switch (mark) {
    case RowMark::kNone:
      break;
    case RowMark::kWritten:
      icon = style->standardIcon(QStyle::SP_DialogApplyButton);
      tip = u"Written"_s;
      break;
    case RowMark::kFailed:
      icon = style->standardIcon(QStyle::SP_MessageBoxCritical);
      tip = u"Not written"_s;
      break;
    case RowMark::kSkipped:
      icon = style->standardIcon(QStyle::SP_MessageBoxInformation);
      tip = u"Skipped"_s;
      break;
  }
  if (!reason.isEmpty()) tip += u": "_s + reason;
  // For kNone the icon is still empty here, and setting it wipes an earlier mark.
  row->setIcon(kFilename, icon);
  row->setToolTip(kFilename, tip);
  row->setData(kFilename, Qt::AccessibleDescriptionRole, tip.isEmpty() ? QVariant() : tip);
  row->setData(kFilename, kMarkRole, static_cast<int>(mark));
}

SongCollection::RowMark SongCollection::MarkOf(std::uint64_t serial) const {
  const QTreeWidgetItem* row = Find(serial);
  // A row that was never marked has no data, which toInt() reads as 0; kNone must therefore remain
  // the first enumerator.
  return row != nullptr ? static_cast<RowMark>(row->data(kFilename, kMarkRole).toInt())
                        : RowMark::kNone;
}

double SongCollection::SecondsOf(std::uint64_t serial) const {
  const QTreeWidgetItem* row = Find(serial);
  // Reads back the sort value, so the result is in whole seconds; a row without one converts to 0.
  return row != nullptr ? row->data(kDuration, kSortRole).toDouble() : 0.0;
}

void SongCollection::SetFolderBelowAdded(std::uint64_t serial, const std::string& folder) {
  if (QTreeWidgetItem* row = Find(serial)) {
    // Kept as bytes, like the path, so the folder name survives without a text conversion.
    row->setData(kFilename, kFolderBelowAddedRole, QByteArray::fromStdString(folder));
  }
}

std::string SongCollection::FolderBelowAdded(std::uint64_t serial) const {
  const QTreeWidgetItem* row = Find(serial);
  return row != nullptr ? row->data(kFilename, kFolderBelowAddedRole).toByteArray().toStdString()
                        : std::string();
}

// --- Order and columns ------------------------------------------------------

void SongCollection::SortByColumn(int column) {
  // Clicks on Title alternate up, down, up; a click on another column starts upwards again. The
  // initial sort_column_ of -1 matches no column, so the first click sorts up.
  const Qt::SortOrder order = sort_column_ == column && sort_order_ == Qt::AscendingOrder
                                  ? Qt::DescendingOrder
                                  : Qt::AscendingOrder;
  sort_column_ = column;
  sort_order_ = order;
  list_->sortItems(column, order);
  list_->header()->setSortIndicatorShown(true);
  list_->header()->setSortIndicator(column, order);
  // The sort may have moved the selected row out of view.
  if (QTreeWidgetItem* row = SelectedRow()) list_->scrollToItem(row);
}

void SongCollection::ShowColumn(int column, bool shown) {
  QList<int> hidden;
  // Rebuilds the whole hidden list from what the view shows now, with only `column` changed:
  // hiding Disc while Year is hidden saves 7 and 8. The loop starts at kTitle, so the first three
  // columns cannot be hidden.
  for (int tag = kTitle; tag < kColumnCount; ++tag) {
    if (tag == column ? !shown : list_->isColumnHidden(tag)) hidden << tag;
  }
  settings::SetHiddenColumns(hidden);
  ShowColumns(hidden);
}

void SongCollection::ApplyHiddenColumns() {
  ShowColumns(settings::HiddenColumns());
}

void SongCollection::ShowColumns(const QList<int>& hidden) {
  // The file name's width first: the header resizes a section by laying
  // out the sections again, which gave a section hidden before it its old
  // width back (a blank gap); hidden last, they take no room.
  bool tags_shown = false;
  // One tag column left visible is enough to give the file name its fixed width.
  for (int column = kTitle; column < kColumnCount; ++column) {
    tags_shown = tags_shown || !hidden.contains(column);
  }
  FitFilenameColumn(tags_shown);
  for (int column = kTitle; column < kColumnCount; ++column) {
    list_->setColumnHidden(column, hidden.contains(column));
  }
}

void SongCollection::FitFilenameColumn(bool tags_shown) {
  // Alone, the file name takes the room a wider window gives; with tag
  // columns beside it, it keeps its 450 pixels and the list scrolls.
  list_->header()->setSectionResizeMode(
      kFilename, tags_shown ? QHeaderView::Interactive : QHeaderView::Stretch);
  // Leaving Stretch would keep the last stretched width, so the width is set here; under Stretch
  // the header computes it.
  if (tags_shown) list_->setColumnWidth(kFilename, 450);
}

}  // namespace spinvert
