/*
 * Checks the file helpers against a real Linux file system. read_whole_file reads only regular
 * files, following links, up to a byte limit. write_private_file leaves a mode-0600 regular file
 * at the path and never writes through a link standing there. create_private_folders closes the
 * program's own folders to 0700 but leaves folders above them, and folders linked in, as they
 * were. Each test works in its own TempFolder, and ScopedUmask sets the umask to 0 so that a 0600
 * or 0700 result comes from the helpers rather than from the process's mask.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "temp_folder.hpp"

namespace veyra {
namespace {

using testing::TempFolder;

// Follows links and keeps only the permission bits (07777), so results compare directly with 0600
// or 0700. A failed stat is recorded as a test failure, and the zeroed status then yields 0.
mode_t mode_of(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0);
  return status.st_mode & 07777;
}

// Restores the process's umask when the test ends.
struct ScopedUmask {
  mode_t previous;
  // umask installs the new mask and returns the one it replaced, so one call both applies mask and
  // saves what the destructor puts back.
  explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous); }
};

// Only a regular file is read, links followed. Anything else is refused at
// once with the file's name: a FIFO without a writer (which a blocking open
// would wait on), one whose writer keeps sending, a device that never ends, a
// folder.
TEST(ReadWholeFile, OnlyARegularFileIsReadAndNothingElseIsWaitedOn) {
  TempFolder temp;
  const auto regular = temp.path() / "regular";
  {
    std::ofstream out(regular, std::ios::binary);
    out << "0123456789";
  }
  const auto link = temp.path() / "link";
  std::filesystem::create_symlink(regular, link);
  EXPECT_EQ(*read_whole_file(regular, 10), "0123456789");
  EXPECT_EQ(*read_whole_file(link, 10), "0123456789");
  // Ten bytes against a limit of nine: the limit is the largest size accepted, so a single byte
  // over is refused, and the message gives both the path and the limit.
  EXPECT_EQ(read_whole_file(regular, 9).error(), "file too large: " + regular.string() + " holds more than 9 bytes");

  const auto fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = temp.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto folder = temp.path() / "folder";
  std::filesystem::create_directory(folder);
  // /dev/zero, reached through a link, would never end, and /dev/null is a device that ends at
  // once; both must be refused for their type, not for their length.
  for (const auto& path : {fifo, zero, folder, std::filesystem::path("/dev/null")}) {
    const auto started = std::chrono::steady_clock::now();
    const auto read = read_whole_file(path, 1 << 20);
    ASSERT_FALSE(read.has_value()) << path;
    EXPECT_EQ(read.error(), "not a regular file: " + path.string());
    // A blocking open of the FIFO with no writer would not return, so staying under two seconds
    // shows the type is checked without waiting on the file.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << path;
  }

  // Nor does a FIFO that a writer holds open with bytes waiting in it.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  // Opened O_RDWR, a FIFO does not wait for the other end, and this descriptor keeps a writer
  // present, so the next read meets a FIFO with data queued.
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "{}", 2), 2);
  EXPECT_EQ(read_whole_file(fifo, 1 << 20).error(), "not a regular file: " + fifo.string());
  ::close(writer);
}

TEST(WritePrivateFile, ANewFileIsTheUsersAloneWhateverTheUmask) {
  TempFolder folder;
  // With umask 0, a file created with open mode bits would keep them all, so 0600 here must come
  // from the helper itself.
  const ScopedUmask open_umask(0);
  const auto file = folder / "config.yaml";
  ASSERT_TRUE(write_private_file(file, "secret: \"x\"\n").has_value());
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(testing::read_file(file), "secret: \"x\"\n");
}

TEST(WritePrivateFile, AnExistingFileIsTruncatedAndMadePrivate) {
  TempFolder folder;
  const auto file = folder / "config.yaml";
  // A longer earlier content and mode 0644 check two things: the write truncates rather than
  // overwriting in place, and it narrows the mode of a file that already exists.
  testing::write_file(file, "a much longer earlier content\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(write_private_file(file, "").has_value());
  EXPECT_EQ(mode_of(file), 0600);
  EXPECT_EQ(testing::read_file(file), "");
}

TEST(WritePrivateFile, AFolderInTheWayIsTheSystemsError) {
  TempFolder folder;
  std::filesystem::create_directories(folder / "config.yaml");
  const auto written = write_private_file(folder / "config.yaml", "x");
  ASSERT_FALSE(written.has_value());
  // The message carries the system's own text for the error, matched as a substring so surrounding
  // words may vary.
  EXPECT_NE(written.error().find("Is a directory"), std::string::npos) << written.error();
}

// Unlike mode_of, lstat describes a link itself, and the full st_mode keeps the type bits, so
// S_ISREG shows what now stands at the path.
mode_t link_mode_of(const std::filesystem::path& file) {
  struct stat status {};
  EXPECT_EQ(::lstat(file.c_str(), &status), 0);
  return status.st_mode;
}

// Whatever link stands at the file's place, the write replaces the link and
// never reaches, truncates or opens up what it points to.
TEST(WritePrivateFile, ALinkInItsPlaceIsReplacedNeverWrittenThrough) {
  TempFolder folder;
  const auto other = folder / "other.txt";
  const struct {
    const char* name;
    bool symbolic;
  } links[] = {{"symbolic link", true}, {"hard link", false}};
  // Each round rewrites other with mode 0644 and removes config.yaml, so the symbolic and the hard
  // case start from the same state.
  for (const auto& link : links) {
    testing::write_file(other, "the user's own file\n");
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    const auto file = folder / "config.yaml";
    std::filesystem::remove(file);
    if (link.symbolic) std::filesystem::create_symlink(other, file);
    else std::filesystem::create_hard_link(other, file);

    ASSERT_TRUE(write_private_file(file, "secret: x\n").has_value()) << link.name;
    EXPECT_EQ(testing::read_file(other), "the user's own file\n") << link.name;
    EXPECT_EQ(mode_of(other), 0644) << link.name;
    // A regular file of its own now stands at the path. For the hard link, the untouched content
    // and mode of other show that the inode was replaced rather than shared.
    EXPECT_TRUE(S_ISREG(link_mode_of(file))) << link.name;
    EXPECT_EQ(mode_of(file), 0600) << link.name;
    EXPECT_EQ(testing::read_file(file), "secret: x\n") << link.name;
    EXPECT_FALSE(std::filesystem::exists(folder / "config.yaml.tmp")) << link.name;
  }
}

TEST(WritePrivateFile, ADanglingLinkIsReplacedAndCreatesNothingWhereItPoints) {
  TempFolder folder;
  const auto file = folder / "config.yaml";
  // The link points to a file that does not exist, so an open that followed it would create
  // elsewhere.yaml.
  std::filesystem::create_symlink(folder / "elsewhere.yaml", file);
  ASSERT_TRUE(write_private_file(file, "x").has_value());
  EXPECT_FALSE(std::filesystem::exists(folder / "elsewhere.yaml"));
  EXPECT_EQ(testing::read_file(file), "x");
}

TEST(CreatePrivateFolders, NewFoldersAreTheUsersAlone) {
  TempFolder folder;
  const ScopedUmask open_umask(0);
  // None of the three levels exists yet, and each one created must be 0700 even with umask 0.
  ASSERT_TRUE(create_private_folders(folder / "veyra" / "mihomo" / "providers").has_value());
  for (const auto* below : {"veyra", "veyra/mihomo", "veyra/mihomo/providers"}) EXPECT_EQ(mode_of(folder / below), 0700) << below;
}

// The program's own folders that exist open to others are closed; the
// folders above them (the user's data folder, say) keep their modes.
TEST(CreatePrivateFolders, TheProgramsOwnFoldersAreClosedWhenTheyExistOpen) {
  TempFolder folder;
  const auto data = folder / "share";
  const auto own = data / "veyra";
  std::filesystem::create_directories(own / "mihomo" / "providers");
  for (const auto& open : {data, own, own / "mihomo", own / "mihomo" / "providers"}) ASSERT_EQ(::chmod(open.c_str(), 0755), 0);

  // The second argument marks own as the top of the program's folders: own and everything below it
  // are closed, while data above it keeps 0755.
  ASSERT_TRUE(create_private_folders(own / "mihomo" / "providers", own).has_value());
  EXPECT_EQ(mode_of(own / "mihomo" / "providers"), 0700);
  EXPECT_EQ(mode_of(own / "mihomo"), 0700);
  EXPECT_EQ(mode_of(own), 0700);
  EXPECT_EQ(mode_of(data), 0755);

  ASSERT_EQ(::chmod(own.c_str(), 0750), 0);
  // Given the folder alone, an existing 0750 folder is still narrowed to 0700, and its parent is
  // left as it was.
  ASSERT_TRUE(create_private_folders(own).has_value());
  EXPECT_EQ(mode_of(own), 0700);
  EXPECT_EQ(mode_of(data), 0755);
}

TEST(CreatePrivateFolders, AFolderLinkedInIsLeftAsTheUserMadeIt) {
  TempFolder folder;
  const auto elsewhere = folder / "disk" / "veyra";
  std::filesystem::create_directories(elsewhere);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0755), 0);
  std::filesystem::create_symlink(elsewhere, folder / "veyra");
  ASSERT_TRUE(create_private_folders(folder / "veyra").has_value());
  // The link is reached, but the folder it points to keeps the 0755 the user gave it.
  EXPECT_EQ(mode_of(elsewhere), 0755);
}

}  // namespace
}  // namespace veyra
