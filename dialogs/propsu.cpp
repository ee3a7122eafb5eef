#include "dialogs/propsu.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#ifdef SPINVERT_QT_SVG
#include <QSvgRenderer>
#endif
#include <QTabWidget>
#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "analysis/id3.h"
#include "analysis/mpeg_audio.h"
#include "analysis/song_tag_writer.h"
#include "analysis/song_tags.h"
#include "analysis/stream_info.h"
#include "analysis/tag_lines.h"
#include "analysis/text_encoding.h"
#include "platform/platform.h"
#include "ui/ui_services.h"

namespace spinvert {

using namespace Qt::Literals::StringLiterals;

namespace {

// A page with a note on it: the song as a file.
constexpr char kSongFileSvg[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 32 32">
  <path d="M6.5 1.5 H20 L26.5 8 V30.5 H6.5 Z" fill="#fdfdfe" stroke="#6b7b90"
        stroke-linejoin="round"/>
  <path d="M20 1.5 V8 H26.5" fill="#dbe3ee" stroke="#6b7b90" stroke-linejoin="round"/>
  <path d="M13.6 14.2 L22.2 11.8 V22.6" fill="none" stroke="#2563b8" stroke-width="1.8"
        stroke-linejoin="round"/>
  <path d="M13.6 14.2 V24.8" fill="none" stroke="#2563b8" stroke-width="1.8"/>
  <ellipse cx="11.4" cy="24.9" rx="2.7" ry="2.1" fill="#2563b8"/>
  <ellipse cx="20" cy="22.7" rx="2.7" ry="2.1" fill="#2563b8"/>
</svg>)";

#ifndef SPINVERT_QT_SVG
// The drawing above painted stroke by stroke, for a Qt without Qt SVG.
void PaintSongFile(QPainter& painter) {
  const QColor edge(0x6b, 0x7b, 0x90);
  const QColor note(0x25, 0x63, 0xb8);
  painter.setRenderHint(QPainter::Antialiasing);
  QPen outline(edge, 1.0);
  outline.setJoinStyle(Qt::RoundJoin);
  painter.setPen(outline);
  painter.setBrush(QColor(0xfd, 0xfd, 0xfe));
  painter.drawPolygon(QPolygonF{{6.5, 1.5}, {20, 1.5}, {26.5, 8}, {26.5, 30.5}, {6.5, 30.5}});
  painter.setBrush(QColor(0xdb, 0xe3, 0xee));
  painter.drawPolygon(QPolygonF{{20, 1.5}, {20, 8}, {26.5, 8}});
  QPen stem(note, 1.8);
  stem.setJoinStyle(Qt::RoundJoin);
  painter.setPen(stem);
  painter.setBrush(Qt::NoBrush);
  painter.drawPolyline(QPolygonF{{13.6, 24.8}, {13.6, 14.2}, {22.2, 11.8}, {22.2, 22.6}});
  painter.setPen(Qt::NoPen);
  painter.setBrush(note);
  painter.drawEllipse(QPointF(11.4, 24.9), 2.7, 2.1);
  painter.drawEllipse(QPointF(20, 22.7), 2.7, 2.1);
}
#endif

QPixmap SongFilePicture(int size, qreal ratio) {
  QPixmap picture(QSize(size, size) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
#ifdef SPINVERT_QT_SVG
  QSvgRenderer renderer(QByteArray::fromRawData(kSongFileSvg, sizeof kSongFileSvg - 1));
  renderer.render(&painter, QRectF(0, 0, size, size));
#else
  painter.scale(size / 32.0, size / 32.0);
  PaintSongFile(painter);
#endif
  return picture;
}

QFont PixelFont(const QString& family, int pixels) {
  QFont font(family);
  font.setPixelSize(pixels);
  return font;
}

// A text box on the background of the page it sits on: its viewport lets
// the page (which some styles paint lighter than the dialog) show through.
void ShowPageThrough(QPlainTextEdit* box) {
  QPalette palette = box->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  box->setPalette(palette);
  box->viewport()->setAutoFillBackground(false);
}

// A page of `tabs` that holds one read-only text box, `height` pixels tall.
QPlainTextEdit* TextPage(QTabWidget* tabs, QWidget*& page, const QString& page_name,
                         const QString& title, const QString& box_name, int height) {
  page = new QWidget;
  page->setObjectName(page_name);
  tabs->addTab(page, title);
  auto* box = new QPlainTextEdit(page);
  box->setObjectName(box_name);
  box->setGeometry(8, 8, 393, height);
  box->setReadOnly(true);
  box->setFont(PixelFont(u"Arial"_s, 12));
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  ShowPageThrough(box);
  return box;
}

QLineEdit* EditBox(QWidget* page, const QString& name, int left, int top, int width) {
  auto* box = new QLineEdit(page);
  box->setObjectName(name);
  box->setGeometry(left, top, width, 23);
  return box;
}

QLabel* Caption(QWidget* page, const QString& name, const QString& text, int top) {
  auto* label = new QLabel(text, page);
  label->setObjectName(name);
  label->move(15, top);
  label->adjustSize();
  return label;
}

QFrame* TopLine(QWidget* page, const QString& name, int left, int top, int width) {
  auto* line = new QFrame(page);
  line->setObjectName(name);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  line->setGeometry(left, top, width, 2);
  return line;
}

QString FromTagBytes(std::string_view bytes) {
  return QString::fromStdString(Latin1ToUtf8(bytes));
}

// Why a save failed, for the error box: the program's standard text with
// the system's own words when they say more (a read-only file system, say).
QString FailureReason(int code) {
  const QString standard = QString::fromStdString(platform::IoErrorText(code));
  const QString system = QString::fromStdString(platform::SystemErrorText(code));
  if (system.isEmpty() || system.compare(standard, Qt::CaseInsensitive) == 0) return standard;
  return standard + u" ("_s + system + u')';
}

QString SaveFailureText(const std::string& path, const QString& reason) {
  return u"Cannot save the tag of \"%1\": %2"_s.arg(FromLocal8Bit(path), reason);
}

}  // namespace

TfrmProps::TfrmProps(UiServices& ui, QWidget* parent) : QDialog(parent), ui_(&ui) {
  setObjectName(u"frmProps"_s);
  setWindowTitle(u"File Information"_s);
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFixedSize(417, 373);
  setFont(PixelFont(u"MS Sans Serif"_s, 11));

  pgTabs = new QTabWidget(this);
  pgTabs->setObjectName(u"pgTabs"_s);
  pgTabs->setGeometry(0, 0, 417, 329);

  // --- Standard: the path and the tag fields.
  pgStandard = new QWidget;
  pgStandard->setObjectName(u"pgStandard"_s);
  pgStandard->setFont(PixelFont(u"Arial"_s, 12));
  pgTabs->addTab(pgStandard, u"Standard"_s);

  Image1 = new QLabel(pgStandard);
  Image1->setObjectName(u"Image1"_s);
  Image1->setGeometry(16, 16, 32, 32);
  Image1->setPixmap(SongFilePicture(32, devicePixelRatio()));

  lblFilename = new QPlainTextEdit(pgStandard);
  lblFilename->setObjectName(u"lblFilename"_s);
  lblFilename->setGeometry(56, 16, 337, 41);
  lblFilename->setReadOnly(true);
  lblFilename->setFrameShape(QFrame::NoFrame);
  lblFilename->setFocusPolicy(Qt::ClickFocus);  // selectable for copying, not a tab stop
  lblFilename->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lblFilename->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  lblFilename->document()->setDocumentMargin(0);
  ShowPageThrough(lblFilename);

  Label1 = Caption(pgStandard, u"Label1"_s, u"Title"_s, 84);
  Label2 = Caption(pgStandard, u"Label2"_s, u"Artist"_s, 114);
  Label3 = Caption(pgStandard, u"Label3"_s, u"Album"_s, 142);
  Label4 = Caption(pgStandard, u"Label4"_s, u"Year"_s, 184);
  Label5 = Caption(pgStandard, u"Label5"_s, u"Genre"_s, 216);
  Label6 = Caption(pgStandard, u"Label6"_s, u"Comment"_s, 255);

  edTitle = EditBox(pgStandard, u"edTitle"_s, 65, 78, 331);
  edArtist = EditBox(pgStandard, u"edArtist"_s, 65, 108, 331);
  edAlbum = EditBox(pgStandard, u"edAlbum"_s, 65, 138, 331);
  edYear = EditBox(pgStandard, u"edYear"_s, 65, 178, 36);
  cbGenres = new QComboBox(pgStandard);
  cbGenres->setObjectName(u"cbGenres"_s);
  cbGenres->setGeometry(65, 210, 146, 23);
  cbGenres->setEditable(false);
  cbGenres->setMaxVisibleItems(16);
  // Styles that open the list as a popup over the box ignore the number of
  // visible items and show all 126 genres; a drop-down list scrolls instead.
  cbGenres->setStyleSheet(u"QComboBox { combobox-popup: 0; }"_s);
  edComment = EditBox(pgStandard, u"edComment"_s, 17, 272, 384);
  lblTrack = new QLabel(u"Track"_s, pgStandard);
  lblTrack->setObjectName(u"lblTrack"_s);
  lblTrack->move(112, 184);
  lblTrack->adjustSize();
  edTrack = EditBox(pgStandard, u"edTrack"_s, 152, 178, 44);
  chkId3v2 = new QCheckBox(u"Create an ID3v2 tag"_s, pgStandard);
  chkId3v2->setObjectName(u"chkId3v2"_s);
  chkId3v2->setGeometry(204, 178, 130, 23);
  chkId3v2->setToolTip(u"Also write the fields in full (UTF-8) into a new ID3v2.4 tag"_s);
  imgCover = new QLabel(pgStandard);
  imgCover->setObjectName(u"imgCover"_s);
  imgCover->setGeometry(340, 172, 60, 60);
  imgCover->setAlignment(Qt::AlignCenter);
  imgCover->setAccessibleName(u"Cover picture"_s);
  lblCover = new QLabel(pgStandard);
  lblCover->setObjectName(u"lblCover"_s);
  lblCover->setGeometry(218, 206, 118, 30);
  lblCover->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblCover->setFont(PixelFont(u"Arial"_s, 10));

  // Each box is named for screen readers by its caption (the genre box too,
  // which would otherwise be read by its value), and the caption is its buddy.
  const std::pair<QLabel*, QWidget*> captioned[] = {
      {Label1, edTitle},  {Label2, edArtist},  {Label3, edAlbum},  {Label4, edYear},
      {Label5, cbGenres}, {Label6, edComment}, {lblTrack, edTrack}};
  for (const auto& [caption, box] : captioned) {
    caption->setBuddy(box);
    box->setAccessibleName(caption->text());
  }
  lblFilename->setAccessibleName(u"File"_s);

  Bevel1 = TopLine(pgStandard, u"Bevel1"_s, 8, 64, 385);
  Bevel2 = TopLine(pgStandard, u"Bevel2"_s, 16, 168, 385);
  Bevel3 = TopLine(pgStandard, u"Bevel3"_s, 16, 240, 385);

  // --- Information: the stream summary.
  mmInfo = TextPage(pgTabs, pgInformation, u"pgInformation"_s, u"Information"_s, u"mmInfo"_s, 145);
  mmInfo->setAccessibleName(u"Stream information"_s);
  // --- Tags: the merged tags as players read them, each with its source.
  mmTags = TextPage(pgTabs, pgTags, u"pgTags"_s, u"Tags"_s, u"mmTags"_s, 285);
  mmTags->setAccessibleName(u"Merged tags"_s);

  btnSave = new QPushButton(u"&Save"_s, this);
  btnSave->setObjectName(u"btnSave"_s);
  btnSave->setGeometry(248, 341, 75, 25);
  btnSave->setDefault(true);
  btnSave->setAutoDefault(true);
  btnCancel = new QPushButton(u"&Cancel"_s, this);
  btnCancel->setObjectName(u"btnCancel"_s);
  btnCancel->setGeometry(328, 341, 75, 25);
  btnCancel->setAutoDefault(false);
  connect(btnSave, &QPushButton::clicked, this, &TfrmProps::btnSaveClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  QWidget* const order[] = {edTitle,  edArtist, edAlbum,   edYear,  edTrack,
                            chkId3v2, cbGenres, edComment, btnSave, btnCancel};
  for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  FormCreate();
}

TfrmProps::~TfrmProps() = default;

void TfrmProps::FormCreate() {
  // The list shows the genres alphabetically; each entry keeps its code, so
  // an entry's index says nothing about its genre.
  std::vector<std::pair<QString, int>> genres;
  genres.reserve(GenreNames.size());
  for (std::size_t code = 0; code < GenreNames.size(); ++code) {
    const std::string_view name = GenreNames[code];
    genres.emplace_back(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                        static_cast<int>(code));
  }
  std::stable_sort(genres.begin(), genres.end(), [](const auto& a, const auto& b) {
    return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
  });
  cbGenres->clear();
  for (const auto& [name, code] : genres) cbGenres->addItem(name, code);
  cbGenres->setCurrentIndex(-1);
}

int TfrmProps::GenreIndexOf(int code) const {
  for (int index = 0; index < cbGenres->count(); ++index) {
    if (cbGenres->itemData(index).toInt() == code) return index;
  }
  return -1;
}

void TfrmProps::setVisible(bool visible) {
  const bool opening = visible && !isVisible();
  QDialog::setVisible(visible);
  if (!opening) return;
  try {
    FormShow();
  } catch (const std::exception& error) {
    busy_ = false;
    ShowApplicationError(*ui_, this, FromLocal8Bit(error.what()));
  }
  if (pending_done_) {
    // exec() has not entered its loop yet: a close asked for during the scan
    // must reach that loop, or the hidden dialog would never return.
    const int result = *std::exchange(pending_done_, std::nullopt);
    QMetaObject::invokeMethod(
        this, [this, result] { done(result); }, Qt::QueuedConnection);
  }
}

void TfrmProps::FormShow() {
  pgTabs->setCurrentWidget(pgStandard);
  mmInfo->clear();
  mmTags->clear();
  lblFilename->clear();

  // A song whose tag save was killed part way is put back as it was first;
  // one that cannot be is refused by the next save, which says why.
  (void)RecoverInterruptedTagSave(SongFileName);
  // The scan runs the analyser's event pump; the dialog is already modal, so
  // only its own buttons can act, and they wait (busy_).
  busy_ = true;
  SongAnalyser = std::make_unique<TMPEGAudio>();
  SongAnalyser->AutoLoad = true;
  SongAnalyser->SetFileName(SongFileName);
  busy_ = false;
  const AudioFileInfo& info = SongAnalyser->Info;

  lblFilename->setPlainText(FromLocal8Bit(info.FileName));
  const SongTags tags = ReadSongTags(SongFileName, true);
  rich_tags_ = false;
  for (const std::string& source : tags.sources) {
    if (source.rfind("ID3v2", 0) == 0 || source == "APEv2") rich_tags_ = true;
  }
  if (rich_tags_) {
    // What players show: the merged texts in full, Unicode.
    const auto fill = [](QLineEdit* box, const TagField& field, ShownText& shown) {
      box->setText(QString::fromStdString(field.text));
      box->setCursorPosition(0);
      shown = {field.text, box->text()};
    };
    fill(edTitle, tags.title, title_);
    fill(edArtist, tags.artist, artist_);
    fill(edYear, tags.year, year_);
    fill(edComment, tags.comment, comment_);
    fill(edAlbum, tags.album, album_);
  } else {
    FillBox(edTitle, SongAnalyser->GetTitle(), title_);
    FillBox(edArtist, SongAnalyser->GetArtist(), artist_);
    FillBox(edYear, info.Year, year_);
    FillBox(edComment, info.Comment, comment_);
    FillBox(edAlbum, info.Album, album_);
  }
  const unsigned track = rich_tags_ ? tags.track.number : info.Track;
  edTrack->setText(track == 0 ? QString() : QString::number(track));
  shown_track_ = edTrack->text();
  chkId3v2->setChecked(false);
  chkId3v2->setVisible(!rich_tags_);
  scanned_genre_ = info.Genre;
  int genre_index = info.Genre == kNoGenre ? -1 : GenreIndexOf(info.Genre);
  if (rich_tags_ && !tags.genre.empty() && tags.genre.source != TagSource::kId3v1) {
    genre_index = cbGenres->findText(QString::fromStdString(tags.genre.text), Qt::MatchFixedString);
  }
  cbGenres->setCurrentIndex(genre_index);
  ShowCover(tags);

  QStringList lines;
  for (const std::string& line : StreamInfoLines(info)) lines << QString::fromStdString(line);
  mmInfo->setPlainText(lines.join(u'\n'));
  // The box measures its scroll range as if nothing fitted while its page is
  // hidden: the scroll bar shows only when the lines do not fit.
  const int needed = static_cast<int>(lines.size()) * mmInfo->fontMetrics().lineSpacing() +
                     2 * static_cast<int>(mmInfo->document()->documentMargin());
  mmInfo->setVerticalScrollBarPolicy(
      needed <= mmInfo->contentsRect().height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);

  QStringList tag_lines;
  for (const std::string& line : MergedTagLines(tags)) tag_lines << QString::fromStdString(line);
  mmTags->setPlainText(tag_lines.join(u'\n'));

  edTitle->setFocus(Qt::OtherFocusReason);
}

void TfrmProps::ShowCover(const SongTags& tags) {
  imgCover->clear();
  lblCover->clear();
  if (!tags.picture.present) return;
  QPixmap picture;
  picture.loadFromData(tags.picture.data.data(), static_cast<uint>(tags.picture.data.size()));
  if (!picture.isNull()) {
    imgCover->setPixmap(
        picture.scaled(imgCover->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  lblCover->setText(
      u"%1\n%2 bytes"_s.arg(QString::fromStdString(tags.picture.type_name)).arg(tags.picture.size));
}

void TfrmProps::FillBox(QLineEdit* box, std::string_view bytes, ShownText& shown) {
  shown.bytes = std::string(bytes);
  // An edit box shows its text up to the first zero character (a year of
  // four zero bytes shows empty).
  box->setText(FromTagBytes(bytes.substr(0, bytes.find('\0'))));
  box->setCursorPosition(0);
  shown.text = box->text();
}

std::string TfrmProps::TagBytes(const QLineEdit* box, const ShownText& shown) {
  if (box->text() == shown.text) return shown.bytes;
  return Utf8ToLatin1(box->text().toStdString());
}

void TfrmProps::btnSaveClick() {
  if (busy_ || !SongAnalyser) return;
  busy_ = true;
  TMPEGAudio& analyser = *SongAnalyser;
  const std::string path = analyser.Info.FileName;
  QString failure;
  try {
    const int index = cbGenres->currentIndex();
    // Without a chosen entry the genre the file already has stays, also a
    // code the list does not name (126-254) and 255 for none.
    const std::uint8_t genre =
        index >= 0 ? static_cast<std::uint8_t>(cbGenres->itemData(index).toInt()) : scanned_genre_;
    const bool track_changed = edTrack->text() != shown_track_;
    const unsigned track = edTrack->text().trimmed().toUInt();
    if (rich_tags_) {
      const auto text = [](const QLineEdit* box) { return box->text().toStdString(); };
      SongTagEdit edit;
      edit.title = text(edTitle);
      edit.artist = text(edArtist);
      edit.album = text(edAlbum);
      edit.year = text(edYear);
      edit.comment = text(edComment);
      if (index >= 0) edit.genre = genre;
      if (track_changed) edit.track = track;
      const platform::Status result = WriteSongTags(path, edit);
      if (!result.ok()) failure = SaveFailureText(path, QString::fromStdString(result.text()));
    } else {
      analyser.SetTitle(TagBytes(edTitle, title_));
      analyser.SetArtist(TagBytes(edArtist, artist_));
      analyser.SetYear(TagBytes(edYear, year_));
      analyser.SetComment(TagBytes(edComment, comment_));
      analyser.SetAlbum(TagBytes(edAlbum, album_));
      analyser.SetGenre(genre);
      if (track_changed) analyser.Info.Track = track <= 255 ? static_cast<std::uint8_t>(track) : 0;
      if (chkId3v2->isChecked()) {
        // ID3v1 as the rules above build it; the new ID3v2 tag gets the
        // typed texts in full, and nothing for a placeholder left as shown.
        const bool untagged = !analyser.HasTag();
        const auto text = [untagged](const QLineEdit* box, const ShownText& shown) {
          if (untagged && box->text() == shown.text) return std::string();
          return box->text().toStdString();
        };
        SongTagEdit edit;
        edit.title = text(edTitle, title_);
        edit.artist = text(edArtist, artist_);
        edit.album = text(edAlbum, album_);
        edit.year = text(edYear, year_);
        edit.comment = text(edComment, comment_);
        edit.genre = genre;
        edit.track = track;
        edit.id3v1 = BuildTagBlock(analyser.Info);
        const platform::Status result = WriteSongTags(path, edit, true);
        if (!result.ok()) failure = SaveFailureText(path, QString::fromStdString(result.text()));
      } else if (const int status = analyser.SaveTag(); status != 0) {
        failure = SaveFailureText(path, FailureReason(status == -1 ? ENOENT : status));
      }
    }
  } catch (const IoError& error) {
    failure = SaveFailureText(path, FailureReason(error.code()));
  } catch (const std::exception& error) {
    failure = SaveFailureText(path, FromLocal8Bit(error.what()));
  }
  busy_ = false;
  pending_done_.reset();  // the save decides how the dialog ends
  if (!failure.isEmpty()) ShowApplicationError(*ui_, this, failure);
  done(failure.isEmpty() ? QDialog::Accepted : QDialog::Rejected);
}

void TfrmProps::done(int result) {
  if (busy_) {
    pending_done_ = result;
    return;
  }
  SongAnalyser.reset();
  QDialog::done(result);
}

}  // namespace spinvert
