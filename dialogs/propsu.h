// TfrmProps: the song information dialog ("File Information").
//
// One instance is created at start-up, after the main window, and shown
// modally for every request:
//
//   props.SongFileName = path;  // as the collection holds it
//   props.exec();
//
// Each showing analyses the song afresh with the dialog's own analyser
// (SongAnalyser, released when the dialog closes), so the pages show the
// file as it is now: "Standard" with the path, the tag fields for editing
// and the cover picture (read-only), "Information" with the stream summary, "Tags" with the merged
// ID3v2/APE/ID3v1 tags as players read them, each field with its source. "&Save" writes the tag and
// ends the dialog with Accepted; "&Cancel", Esc and the close box end it with
// Rejected and leave the file alone. A save that fails is reported in an
// error box naming the file and the reason.
//
// A song with an ID3v2 or APE tag shows the merged tags (UTF-8, any length)
// and Save writes the fields into ID3v1 and into those tags (WriteSongTags,
// through a new file renamed over the song). A song with only ID3v1 (or no
// tag) shows the ID3v1 texts as 8-bit: the boxes show them as ISO-8859-1, a
// text left as shown is written back to the same bytes, and a typed
// character that ISO-8859-1 cannot hold is written as "?". Its "Create an
// ID3v2 tag" box also writes the fields in full into a new ID3v2.4 tag,
// where a placeholder left as shown ("Unknown Title") is written empty.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace spinvert {

class TMPEGAudio;
struct SongTags;
class UiServices;

class TfrmProps : public QDialog {
  Q_OBJECT

 public:
  TfrmProps(UiServices& ui, QWidget* parent = nullptr);
  ~TfrmProps() override;

  // The song to show, as the collection holds its path.
  std::string SongFileName;
  // The analyser of the current showing; empty while the dialog is hidden.
  std::unique_ptr<TMPEGAudio> SongAnalyser;

  // Index of the cbGenres entry that carries the genre `code`; -1 when none.
  int GenreIndexOf(int code) const;

  // Stores the edited texts and genre into the tag, writes it to the file
  // and closes the dialog.
  void btnSaveClick();

  // Showing runs FormShow once the dialog is on screen (and modal).
  void setVisible(bool visible) override;
  // Every way out releases SongAnalyser. A request to close while the
  // analyser is scanning (its event pump runs handlers) waits for the scan.
  void done(int result) override;

  QTabWidget* pgTabs;
  QWidget* pgStandard;
  QLabel* Image1;
  QPlainTextEdit* lblFilename;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* Label6;
  QLineEdit* edTitle;
  QLineEdit* edArtist;
  QLineEdit* edAlbum;
  QLineEdit* edYear;
  QComboBox* cbGenres;
  QLineEdit* edComment;
  QLabel* lblTrack;
  QLineEdit* edTrack;
  QCheckBox* chkId3v2;  // create an ID3v2 tag (songs with only ID3v1 or none)
  QLabel* imgCover;     // the cover picture, scaled
  QLabel* lblCover;     // its type and size
  QFrame* Bevel1;
  QFrame* Bevel2;
  QFrame* Bevel3;
  QWidget* pgInformation;
  QPlainTextEdit* mmInfo;
  QWidget* pgTags;
  QPlainTextEdit* mmTags;  // MergedTagLines (analysis/tag_lines.h)
  QPushButton* btnSave;
  QPushButton* btnCancel;

 protected:
  UiServices& Ui() const { return *ui_; }

 private:
  // A tag text as it was put into its box: the record's bytes and the
  // box's text right after filling, to tell whether the user changed it.
  struct ShownText {
    std::string bytes;
    QString text;
  };

  void FormCreate();
  void FormShow();
  void FillBox(QLineEdit* box, std::string_view bytes, ShownText& shown);
  // The bytes to store for `box`: the shown bytes when its text is unchanged,
  // else its text in ISO-8859-1.
  static std::string TagBytes(const QLineEdit* box, const ShownText& shown);

  UiServices* ui_;
  bool busy_ = false;                // FormShow or btnSaveClick is running
  std::optional<int> pending_done_;  // a close asked for while busy
  ShownText title_, artist_, album_, year_, comment_;
  std::uint8_t scanned_genre_ = 255;
  bool rich_tags_ = false;  // the song has an ID3v2 or APE tag
  QString shown_track_;
  void ShowCover(const SongTags& tags);
};

}  // namespace spinvert
