// MultiSongTagEditor: the tags several songs share, edited at once.
//
// Song Information with more than one row selected opens it instead of the
// song dialog:
//
//   MultiSongTagEditor editor(ui, window);
//   editor.SetSongs(paths);   // reads each song's merged tags
//   editor.exec();            // Save writes the changed fields to every song
//
// It edits what an album's songs have in common: album, artist, album
// artist, genre (a name from the ID3v1 list or any text), year and disc. A
// field the songs agree on shows their value; one they differ in is empty
// and reads "keep" until the user types into it. Save writes only the
// fields the user changed (an emptied shared field removes it) to every
// song with WriteSongTags, the same safe writer as the song dialog, and
// reports the songs that failed in one box; the rest are written. Cancel,
// Esc and the close box write nothing.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "analysis/song_tag_writer.h"
#include "analysis/song_tags.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace spinvert {

class UiServices;

// What the songs hold in one field: the value they share, or that they differ.
struct SharedText {
  std::string text;
  bool differs = false;
};
// The field `field` of every song in `tags` (texts compared as written).
SharedText SharedField(const std::vector<SongTags>& tags,
                       std::string (*field)(const SongTags& tags));

// "1", "1/2" or "" for a disc or track number.
std::string NumberText(const TagNumber& number);
// Sets the disc of `edit` from a box's text: "2" (the total kept), "2/3", or
// "" (removed). False when the text is neither.
[[nodiscard]] bool SetDisc(const std::string& text, SongTagEdit& edit);

class MultiSongTagEditor : public QDialog {
  Q_OBJECT

 public:
  explicit MultiSongTagEditor(UiServices& ui, QWidget* parent = nullptr);

  // The songs to edit, their paths as the collection holds them; their
  // tags are read now and the fields filled.
  void SetSongs(std::vector<std::string> paths);
  // The songs Save wrote, in order (after exec()).
  const std::vector<std::string>& Written() const { return written_; }

  // Writes the changed fields to every song, reports failures, and ends
  // the dialog (Accepted when a song was written or nothing was changed).
  void btnSaveClick();

  QLabel* lblSongs;
  QLineEdit* edAlbum;
  QLineEdit* edArtist;
  QLineEdit* edAlbumArtist;
  QComboBox* cbGenre;
  QLineEdit* edYear;
  QLineEdit* edDisc;
  QPushButton* btnSave;
  QPushButton* btnCancel;

 private:
  // A box and what it showed when filled.
  struct Field {
    QLineEdit* box;
    SharedText shown;
  };
  static void Fill(Field& field, const SharedText& shared);
  // The box's text when the user changed it; nothing when it is to be kept.
  static std::optional<std::string> Changed(const Field& field);
  // The edit the boxes ask for; an error text when one cannot be read.
  SongTagEdit BuildEdit(QString& error) const;

  UiServices* ui_;
  std::vector<std::string> paths_;
  std::vector<std::string> written_;
  Field album_, artist_, album_artist_, genre_, year_, disc_;
};

}  // namespace spinvert
