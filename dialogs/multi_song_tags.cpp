/*
 * Reduces each tag field of several songs to one shared value or a mark that they differ, shows
 * the result in a dialog, and writes back only what was altered. SetSongs has to run before the
 * dialog is shown: it reads the tags, and Fill records in each Field what its box showed. On Save,
 * BuildEdit compares every box with that record through Changed and gathers the differences into a
 * single SongTagEdit, which btnSaveClick applies to the paths in turn. A disc text that cannot be
 * read stops Save before the first write.
 */
#include "dialogs/multi_song_tags.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

#include "analysis/id3.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

// A field that differs between the songs reads this until the user types.
const QString kKeep = u"keep"_s;

// The whole text has to be a number: "", "2x" and a value too large for unsigned all give nothing.
std::optional<unsigned> ParseNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The ID3v1 code of a genre name (any case); 255 (none) for other texts,
// which only ID3v2 and APE hold.
std::uint8_t GenreCode(const std::string& text) {
  const QString wanted = QString::fromStdString(text);
  for (std::size_t code = 0; code < GenreNames.size(); ++code) {
    const std::string_view name = GenreNames[code];
    if (QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))
            .compare(wanted, Qt::CaseInsensitive) == 0) {
      return static_cast<std::uint8_t>(code);
    }
  }
  return kNoGenre;
}

QLineEdit* NewBox(QWidget* parent, const QString& name, const QString& accessible_name) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setAccessibleName(accessible_name);
  return box;
}

}  // namespace

// Stops at the first song that differs from the first one and returns no text. An empty value
// counts like any other, so "" and "Jazz" differ. For no songs the result is an empty shared text.
SharedText SharedField(const std::vector<SongTags>& tags,
                       std::string (*field)(const SongTags& tags)) {
  SharedText shared;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    std::string value = field(tags[i]);
    if (i == 0) {
      shared.text = std::move(value);
    } else if (value != shared.text) {
      return {{}, true};
    }
  }
  return shared;
}

std::string NumberText(const TagNumber& number) {
  // Without a number the total is not shown either: 0 of 12 gives "".
  if (number.number == 0) return {};
  std::string text = std::to_string(number.number);
  if (number.total != 0) text += "/" + std::to_string(number.total);
  return text;
}

bool SetDisc(const std::string& text, SongTagEdit& edit) {
  if (text.empty()) {
    edit.disc = 0;
    return true;
  }
  const std::size_t slash = text.find('/');
  const std::optional<unsigned> number = ParseNumber(std::string_view(text).substr(0, slash));
  // 0 is refused, alone or as in "0/3"; removing the disc is asked for by empty text.
  if (!number || *number == 0) return false;
  // Set before the total is read, so "2/x" returns false with the disc already changed. The caller
  // has to drop the edit on false, as btnSaveClick does.
  edit.disc = *number;
  if (slash == std::string::npos) return true;
  const std::optional<unsigned> total = ParseNumber(std::string_view(text).substr(slash + 1));
  if (!total) return false;
  edit.disc_total = *total;
  return true;
}

MultiSongTagEditor::MultiSongTagEditor(UiServices& ui, QWidget* parent)
    : QDialog(parent), ui_(&ui) {
  setObjectName(u"frmMultiTags"_s);
  setWindowTitle(u"Song Information"_s);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  lblSongs = new QLabel(this);
  lblSongs->setObjectName(u"lblSongs"_s);
  layout->addWidget(lblSongs);

  auto* form = new QFormLayout;
  edAlbum = NewBox(this, u"edAlbum"_s, u"Album"_s);
  edArtist = NewBox(this, u"edArtist"_s, u"Artist"_s);
  edAlbumArtist = NewBox(this, u"edAlbumArtist"_s, u"Album artist"_s);
  cbGenre = new QComboBox(this);
  cbGenre->setObjectName(u"cbGenre"_s);
  cbGenre->setEditable(true);
  // Keeps a typed genre from being added to the list when Enter is pressed.
  cbGenre->setInsertPolicy(QComboBox::NoInsert);
  cbGenre->setMaxVisibleItems(16);
  cbGenre->setAccessibleName(u"Genre"_s);
  cbGenre->lineEdit()->setAccessibleName(u"Genre"_s);
  QStringList genres;
  for (const std::string_view name : GenreNames) {
    genres << QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  }
  // Sorting breaks the link between a row and its ID3v1 code, which is why GenreCode looks the
  // code up by name.
  genres.sort(Qt::CaseInsensitive);
  cbGenre->addItems(genres);
  edYear = NewBox(this, u"edYear"_s, u"Year"_s);
  edDisc = NewBox(this, u"edDisc"_s, u"Disc"_s);
  edDisc->setToolTip(u"A number, or a number and the total, as 1/2"_s);
  form->addRow(u"Al&bum:"_s, edAlbum);
  form->addRow(u"&Artist:"_s, edArtist);
  form->addRow(u"Album a&rtist:"_s, edAlbumArtist);
  form->addRow(u"&Genre:"_s, cbGenre);
  form->addRow(u"&Year:"_s, edYear);
  form->addRow(u"&Disc:"_s, edDisc);
  layout->addLayout(form);

  auto* buttons = new QDialogButtonBox(this);
  btnSave = buttons->addButton(u"&Save"_s, QDialogButtonBox::AcceptRole);
  btnSave->setObjectName(u"btnSave"_s);
  btnSave->setDefault(true);
  btnCancel = buttons->addButton(u"&Cancel"_s, QDialogButtonBox::RejectRole);
  btnCancel->setObjectName(u"btnCancel"_s);
  layout->addWidget(buttons);
  connect(btnSave, &QPushButton::clicked, this, &MultiSongTagEditor::btnSaveClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  // Fill and Changed work through these pointers, so they have to be set before SetSongs is
  // called. The genre uses the combo box's line edit, which lets all six fields be handled alike.
  album_.box = edAlbum;
  artist_.box = edArtist;
  album_artist_.box = edAlbumArtist;
  genre_.box = cbGenre->lineEdit();
  year_.box = edYear;
  disc_.box = edDisc;
  setMinimumWidth(420);
}

void MultiSongTagEditor::SetSongs(std::vector<std::string> paths) {
  paths_ = std::move(paths);
  written_.clear();
  std::vector<SongTags> tags;
  tags.reserve(paths_.size());
  for (const std::string& path : paths_) tags.push_back(ReadSongTags(path));
  lblSongs->setText(
      u"%1 songs. A field that reads \"%2\" differs between them and stays as it "
      u"is unless you type into it."_s.arg(paths_.size())
          .arg(kKeep));
  lblSongs->setWordWrap(true);
  Fill(album_, SharedField(tags, [](const SongTags& t) { return t.album.text; }));
  Fill(artist_, SharedField(tags, [](const SongTags& t) { return t.artist.text; }));
  Fill(album_artist_, SharedField(tags, [](const SongTags& t) { return t.album_artist.text; }));
  // Clearing the selection also clears the line edit, so this has to come before Fill puts the
  // genre there.
  cbGenre->setCurrentIndex(-1);
  Fill(genre_, SharedField(tags, [](const SongTags& t) { return t.genre.text; }));
  Fill(year_, SharedField(tags, [](const SongTags& t) { return t.year.text; }));
  Fill(disc_, SharedField(tags, [](const SongTags& t) { return NumberText(t.disc); }));
  edAlbum->setFocus(Qt::OtherFocusReason);
}

void MultiSongTagEditor::Fill(Field& field, const SharedText& shared) {
  // The record that Changed later compares the box with.
  field.shown = shared;
  field.box->setText(QString::fromStdString(shared.text));
  field.box->setCursorPosition(0);
  // The word is a placeholder and not the box's text: the box stays empty, and a user who types
  // "keep" gets that word as the value.
  field.box->setPlaceholderText(shared.differs ? kKeep : QString());
  field.box->setToolTip(shared.differs ? u"The songs differ here; typing sets it for all"_s
                                       : QString());
}

// Both sides are trimmed, so spaces around a value do not count as a change. With a shared "Blue",
// emptying the box gives "", which removes the field; in a field that differs, an empty box gives
// nothing.
std::optional<std::string> MultiSongTagEditor::Changed(const Field& field) {
  const QString text = field.box->text().trimmed();
  // An untouched field that differs reads empty: kept, song by song.
  if (field.shown.differs ? text.isEmpty()
                          : text == QString::fromStdString(field.shown.text).trimmed()) {
    return std::nullopt;
  }
  return text.toStdString();
}

SongTagEdit MultiSongTagEditor::BuildEdit(QString& error) const {
  SongTagEdit edit;
  edit.album = Changed(album_);
  edit.artist = Changed(artist_);
  edit.album_artist = Changed(album_artist_);
  edit.year = Changed(year_);
  if (const std::optional<std::string> genre = Changed(genre_)) {
    edit.genre_text = *genre;
    // Code and text are set together. A text outside the ID3v1 table, or an emptied box, gives
    // kNoGenre.
    edit.genre = GenreCode(*genre);
  }
  if (const std::optional<std::string> disc = Changed(disc_); disc && !SetDisc(*disc, edit)) {
    error = u"The disc must be a number, or a number and the total as 1/2."_s;
  }
  return edit;
}

void MultiSongTagEditor::btnSaveClick() {
  QString error;
  const SongTagEdit edit = BuildEdit(error);
  // The dialog stays open with all that was typed, and no song has been touched yet.
  if (!error.isEmpty()) {
    ShowApplicationError(*ui_, this, error);
    edDisc->setFocus(Qt::OtherFocusReason);
    return;
  }
  // With nothing changed no file is opened for writing, and the list of written songs stays empty.
  if (!edit.Any()) {
    accept();
    return;
  }
  written_.clear();
  QStringList failures;
  for (const std::string& path : paths_) {
    const platform::Status result = WriteSongTags(path, edit);
    if (result.ok()) {
      written_.push_back(path);
    } else {
      failures << FromLocal8Bit(path) + u": "_s + QString::fromStdString(result.text());
    }
  }
  if (!failures.isEmpty()) {
    MessageDlg(*ui_, this,
               u"The tags of %1 of %2 songs could not be saved; the others were saved."_s
                   .arg(failures.size())
                   .arg(paths_.size()),
               DialogType::kError, DialogButtons::kOk, failures.join(u'\n'));
  }
  // One song written out of three still ends as Accepted; Rejected here means that none was
  // written.
  done(written_.empty() ? QDialog::Rejected : QDialog::Accepted);
}

}  // namespace spinvert
