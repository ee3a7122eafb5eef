// platform/ on Windows (run under Wine by scripts/test-windows.sh): paths
// with drives and backslashes, UTF-8 names through the wide calls, long
// paths, renames, dates, volumes and names that clash without case.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/playlist.h"
#include "platform/console.h"
#include "platform/descriptor.h"
#include "platform/folder.h"
#include "platform/platform.h"

namespace spinvert::platform {
namespace {

namespace fs = std::filesystem;

// Removes `path` and everything below it through platform/'s own calls,
// which reach paths beyond the old limit (std::filesystem here does not).
void RemoveTree(const std::string& path) {
  int error = 0;
  if (const auto entries = ListFolder(path, &error)) {
    for (const ListedEntry& entry : *entries) {
      const std::string child = JoinPath(path, entry.name);
      if (entry.kind == ListedEntry::Kind::kFolder) {
        RemoveTree(child);
      } else {
        (void)RemoveFile(child);
      }
    }
  }
  FolderResult parent = Folder::Open(std::string(FolderPart(path)));
  if (parent.ok()) (void)parent.value().RemoveFolder(FileNamePart(path));
}

// A fresh folder below the system's temporary folder, as UTF-8; a name of
// its own in every run (Wine hands out the same process ids again).
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH + 1, temp);
    static int counter = 0;
    const fs::path path =
        fs::path(temp) / (L"spinvert-win-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(counter++));
    const std::u8string text = path.u8string();
    path_.assign(text.begin(), text.end());
    RemoveTree(path_);
    fs::create_directories(path);
  }
  ~ScratchFolder() { RemoveTree(path_); }
  const std::string& Utf8() const { return path_; }
  std::string operator/(const std::string& name) const { return JoinPath(path_, name); }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
  File file;
  ASSERT_EQ(file.Create(path), 0) << path;
  ASSERT_EQ(file.WriteAt(0, text.data(), text.size()), 0);
}

TEST(WindowsPaths, DrivesAndBackslashesAreSeparators) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\Music\\Album\\song.mp3", "song.mp3", "C:\\Music\\Album"},
      {"C:/Music/song.mp3", "song.mp3", "C:/Music"},
      {"C:\\song.mp3", "song.mp3", "C:\\"},  // the drive's root, not its current folder
      {"C:song.mp3", "song.mp3", "C:"},
      {"\\\\server\\share\\song.mp3", "song.mp3", "\\\\server\\share"},
      {"song.mp3", "song.mp3", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileNamePart(c.path), c.name) << c.path;
    EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
  }
  EXPECT_EQ(PathSeparator(), "\\");
  EXPECT_EQ(JoinPath("C:\\Music", "a.wav"), "C:\\Music\\a.wav");
  EXPECT_EQ(JoinPath("C:\\", "a.wav"), "C:\\a.wav");
  EXPECT_EQ(JoinPath("C:/Music/", "a.wav"), "C:/Music/a.wav");
  // Full already: kept as written.
  EXPECT_EQ(FullPath("D:\\Songs\\x.mp3"), "D:\\Songs\\x.mp3");
  // Relative: joined to the current folder with backslashes.
  const std::string full = FullPath("sub\\..\\x.mp3");
  EXPECT_EQ(full.size() > 3 && full[1] == ':' && full[2] == '\\', true) << full;
  EXPECT_TRUE(full.ends_with("\\x.mp3")) << full;
  EXPECT_EQ(full.find(".."), std::string::npos) << full;
}

TEST(WindowsPaths, WavNamesComeFromTheLastBackslashPart) {
  EXPECT_EQ(WavNameFor("C:\\Music\\Album.1\\Song.mp3"), "Song.wav");
  EXPECT_EQ(WavNameFor("D:Track"), "Track.wav");
}

TEST(WindowsFiles, Utf8NamesGoThroughTheWideCalls) {
  ScratchFolder scratch;
  const std::string name =
      "\xC3\x9C"
      "ber \xE2\x99\xAB \xE6\x97\xA5\xE6\x9C\xAC.mp3";  // Über ♫ 日本
  const std::string path = scratch / name;
  WriteText(path, "12345");
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(FileSize(path), 5);
  const std::vector<std::string> names = FolderEntryNames(scratch.Utf8());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], name);  // the same bytes back, not a code page's guess

  File file;
  ASSERT_EQ(file.Open(path, File::Mode::kRead), 0);
  char read[8] = {};
  EXPECT_EQ(file.ReadAt(1, read, sizeof read), 4);
  EXPECT_EQ(std::string(read, 4), "2345");
  file.Close();

  // The engine's descriptor reads the same file.
  const int fd = OpenReadDescriptor(path);
  ASSERT_GE(fd, 0);
  const auto facts = DescribeDescriptor(fd);
  ASSERT_TRUE(facts.has_value());
  EXPECT_TRUE(facts->regular);
  EXPECT_EQ(facts->size, 5);
  EXPECT_EQ(ReadDescriptorAt(fd, 3, read, sizeof read), 2);
  CloseDescriptor(fd);

  const auto resolved = ResolvedPath(path);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_TRUE(resolved->ends_with(name)) << *resolved;
  EXPECT_FALSE(resolved->starts_with("\\\\?\\")) << *resolved;
}

TEST(WindowsFiles, PathsBeyondTheOldLimitWork) {
  ScratchFolder scratch;
  std::string below;
  for (int i = 0; i < 12; ++i) below += (i == 0 ? "" : "/") + std::string(30, 'a' + i);
  std::vector<std::string> made;
  FolderResult opened = Folder::Open(scratch.Utf8(), below, /*make=*/true, &made);
  ASSERT_TRUE(opened.ok()) << opened.status().text();
  EXPECT_EQ(made.size(), 12u);
  Folder folder = opened.take();
  ASSERT_GT(folder.PathOf("song.wav").size(), 300u);
  File file;
  ASSERT_TRUE(folder.Create(".song.wav.part", file).ok());
  ASSERT_EQ(file.WriteAt(0, "RIFF", 4), 0);
  // A part file may be renamed while it is still open: every file is
  // opened sharing delete.
  ASSERT_TRUE(folder.Rename(".song.wav.part", "song.wav", /*replace=*/true).ok());
  file.Close();
  const std::string path = folder.PathOf("song.wav");
  EXPECT_EQ(FileSize(path), 4);
  EXPECT_TRUE(folder.Stat("song.wav").has_value());
  EXPECT_EQ(RemoveFile(path), 0);
  EXPECT_FALSE(PathExists(path));
  RemoveTree(JoinPath(scratch.Utf8(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(FolderEntryNames(scratch.Utf8()).empty());
}

TEST(WindowsFiles, RenamesReplaceOrRefuse) {
  ScratchFolder scratch;
  const std::string from = scratch / "new.wav", to = scratch / "old.wav";
  WriteText(from, "new");
  WriteText(to, "older");
  EXPECT_EQ(RenameFileNoReplace(from, to), EEXIST);
  EXPECT_EQ(FileSize(to), 5);
  EXPECT_EQ(RenameFile(from, to), 0);
  EXPECT_EQ(FileSize(to), 3);
  EXPECT_FALSE(FileExists(from));

  FolderResult opened = Folder::Open(scratch.Utf8());
  ASSERT_TRUE(opened.ok());
  WriteText(from, "again");
  const Status refused = opened.value().Rename("new.wav", "old.wav", /*replace=*/false);
  EXPECT_EQ(refused.code(), EEXIST) << refused.text();
}

TEST(WindowsFiles, NamesClashWithoutRegardToCase) {
  ScratchFolder scratch;
  WriteText(scratch / "Song.wav", "x");
  File file;
  EXPECT_EQ(file.Create(scratch / "SONG.WAV"), EEXIST);  // the file system's own view

  // The export's numbering sees the same clash before the file system does,
  // for letters beyond ASCII too.
  EXPECT_EQ(NameClashKey("\xC3\x89t\xC3\xA9.wav"), NameClashKey("\xC3\x89T\xC3\x89.WAV"));
  EXPECT_NE(NameClashKey("a.wav"), NameClashKey("b.wav"));
  UniqueNames names;
  EXPECT_EQ(names.Claim("\xC3\x89t\xC3\xA9.wav"), "\xC3\x89t\xC3\xA9.wav");
  EXPECT_EQ(names.Claim("\xC3\x89T\xC3\x89.WAV"), "\xC3\x89T\xC3\x89 (2).WAV");
}

TEST(WindowsFiles, DatesComeFromTheFileSystem) {
  ScratchFolder scratch;
  const std::string path = scratch / "dated.mp3";
  WriteText(path, "x");
  {
    File file;
    ASSERT_EQ(file.Open(path, File::Mode::kReadWrite), 0);
    // 2024-06-01 12:34:56 UTC
    ASSERT_EQ(file.SetModifiedTime(std::int64_t{1717245296} * 1'000'000'000), 0);
  }
  const std::string iso = FileModifiedIso8601(path);
  ASSERT_EQ(iso.size(), 25u) << iso;
  int year, month, day, hour, minute, second, zone_hours, zone_minutes;
  char sign;
  ASSERT_EQ(std::sscanf(iso.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &year, &month, &day, &hour,
                        &minute, &second, &sign, &zone_hours, &zone_minutes),
            9)
      << iso;
  // Local time less its offset is the UTC time set.
  const int offset = (sign == '-' ? -1 : 1) * (zone_hours * 60 + zone_minutes);
  const int local_minutes = ((day - 1) * 24 + hour) * 60 + minute;
  EXPECT_EQ(local_minutes - offset, (0 * 24 + 12) * 60 + 34) << iso;
  EXPECT_EQ(second, 56);
  // The MS-DOS stamp holds the same local time (seconds halved).
  EXPECT_EQ(FileDateStamp(path), PackDosDateTime(year, month, day, hour, minute, second));
  const auto identity = IdentifyFile(path);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->modified_ns, std::int64_t{1717245296} * 1'000'000'000);
  EXPECT_TRUE(identity->IsRegular());
}

TEST(WindowsFiles, TheVolumeLabelIsTheSameByPathAndByDevice) {
  ScratchFolder scratch;
  const std::string path = scratch / "song.mp3";
  WriteText(path, "x");
  File file;
  ASSERT_EQ(file.Open(path, File::Mode::kRead), 0);
  EXPECT_NE(file.facts().device, 0u);  // the volume's serial number
  EXPECT_EQ(VolumeLabelOfDevice(file.facts().device), VolumeLabel(path));
}

TEST(WindowsFiles, FoldersAndTrustedFiles) {
  ScratchFolder scratch;
  WriteText(scratch / "plain.txt", "x");
  // A file where a folder is wanted is named as what it is.
  const FolderResult file_there = Folder::Open(scratch.Utf8(), "plain.txt");
  EXPECT_FALSE(file_there.ok());
  EXPECT_EQ(Folder::Open(scratch.Utf8(), "..").status().code(), EINVAL);

  FolderResult opened = Folder::Open(scratch.Utf8(), "records", /*make=*/true);
  ASSERT_TRUE(opened.ok()) << opened.status().text();
  const Folder& folder = opened.value();
  ASSERT_TRUE(folder.AppendToTrustedFile(".records", "one\n", /*sync=*/true).ok());
  ASSERT_TRUE(folder.AppendToTrustedFile(".records", "two\n", /*sync=*/false).ok());
  std::string contents;
  ASSERT_TRUE(folder.ReadTrustedFile(".records", 100, contents).ok());
  EXPECT_EQ(contents, "one\ntwo\n");
  EXPECT_EQ(folder.ReadTrustedFile(".records", 4, contents).code(), EFBIG);
  EXPECT_EQ(folder.ReadTrustedFile("missing", 100, contents).code(), ENOENT);
  EXPECT_EQ(folder.EntryNames(), std::vector<std::string>{".records"});
}

TEST(WindowsFiles, LockAndAppendAtTheEnd) {
  ScratchFolder scratch;
  const std::string path = scratch / "song.mp3";
  WriteText(path, "0123456789");
  File file;
  ASSERT_EQ(file.Open(path, File::Mode::kReadWrite), 0);
  ASSERT_EQ(LockWholeFile(file, 0), 0);
  File other;
  ASSERT_EQ(other.Open(path, File::Mode::kReadWrite), 0);
  EXPECT_EQ(LockWholeFile(other, 20), EWOULDBLOCK);
  std::int64_t at = 0;
  std::size_t written = 0;
  ASSERT_EQ(AppendAtEnd(file, "TAG", 3, &at, &written), 0);
  EXPECT_EQ(at, 10);
  EXPECT_EQ(written, 3u);
  EXPECT_EQ(file.Size(), 13);
  EXPECT_EQ(LinkCount(file), 1);
}

TEST(WindowsProcess, ProcessesAreFoundByTheirIds) {
  EXPECT_TRUE(ProcessExists(CurrentProcessId()));
  EXPECT_FALSE(ProcessExists(0));
  EXPECT_FALSE(ProcessExists(-5));
}

TEST(WindowsProcess, CtrlCReachesTheHandler) {
  static std::atomic<bool> interrupted{false};
  CatchInterrupts([] { interrupted = true; });
  // Ctrl-C reaches a console program through its handler, on a thread of
  // the system's; a program run without a console has none to send.
  if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    ReleaseInterrupts();
    GTEST_SKIP() << "no console to send Ctrl-C to";
  }
  for (int i = 0; i < 200 && !interrupted; ++i) ::Sleep(10);
  EXPECT_TRUE(interrupted);
  ReleaseInterrupts();
}

}  // namespace
}  // namespace spinvert::platform
