// The cases of the platform contract (platform_contract.h): files, folders,
// folder handles, links, stamps and identities, sharing, the registry,
// wide text and threads, each over a fresh scratch folder (and key) of the
// platform under test.
#include "contract/platform_contract.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/atomic_file.h"

namespace vellum::contract {

using platform::Error;
using platform::FileIdentity;
using platform::FileStamp;
using platform::FolderEntry;
using platform::FolderHandle;
using platform::kAccessDenied;
using platform::kAlreadyExists;
using platform::kFileExists;
using platform::kFileNotFound;
using platform::kOk;
using platform::kPathNotFound;
using platform::kSharingViolation;
using platform::MoveMode;
using platform::ReadableFile;
using platform::WritableFile;
using platform::WriteMode;

// Runs before each case. The parameter supplies the maker of the scratch folder, which is how one
// set of cases serves several platforms.
void PlatformContract::SetUp() {
  scratch_ = GetParam().make();
  ASSERT_NE(scratch_, nullptr);
  // With an empty root At("x") would be a separator followed by x, a path outside any scratch
  // folder, so the case stops here.
  ASSERT_FALSE(scratch_->Root().empty()) << "no scratch folder";
}

std::string PlatformContract::At(const std::string& name) const {
  return scratch_->Root() + platform::PathSeparator() + name;
}

// For names one level down. The paths are only put together as text, so neither part needs to
// exist, and the cases on missing folders rely on that.
std::string PlatformContract::At(const std::string& folder,
                                 const std::string& name) const {
  return At(folder) + platform::PathSeparator() + name;
}

// Stops at the first error, which works because kOk is zero. The result of Close is passed on too,
// so a failure that shows up only at closing is not lost.
Error PlatformContract::Write(const std::string& path, const std::string& bytes,
                              WriteMode mode) {
  std::unique_ptr<WritableFile> file;
  if (Error error = P().OpenForWriting(path, mode, &file)) return error;
  if (Error error = file->Append(bytes.data(), bytes.size())) return error;
  return file->Close();
}

// Reads until a read gives no bytes, since a short read does not mean the end. On an error, bytes
// already read stay in the output.
Error PlatformContract::Read(const std::string& path, std::string* bytes) {
  bytes->clear();
  std::unique_ptr<ReadableFile> file;
  if (Error error = P().OpenForReading(path, &file)) return error;
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    if (Error error = file->Read(buffer, sizeof buffer, &got)) return error;
    if (got == 0) return kOk;
    bytes->append(buffer, got);
  }
}

// Turns a failure into text, so one comparison checks either content or error: a missing file
// gives "<error 2>".
std::string PlatformContract::Content(const std::string& path) {
  std::string bytes;
  const Error error = Read(path, &bytes);
  return error == kOk ? bytes : "<error " + std::to_string(error) + ">";
}

// The reader is closed on return, so taking a stamp leaves no open file to hinder a later write or
// rename.
Error PlatformContract::StampOfOpen(const std::string& path, FileStamp* stamp) {
  std::unique_ptr<ReadableFile> file;
  if (Error error = P().OpenForReading(path, &file)) return error;
  return file->Stamp(stamp);
}

namespace {

// The entries of a listing by name (the file system's order is no part of
// the contract): kind and, where known, size.
struct Seen {
  // Holds for a listed entry what the cases compare; size has a meaning only where size_known is
  // set.
  bool is_directory = false;
  bool is_link = false;
  bool size_known = false;
  uint64_t size = 0;
};
std::map<std::string, Seen> ByName(const std::vector<FolderEntry>& entries) {
  std::map<std::string, Seen> seen;
  for (const FolderEntry& entry : entries) {
    // Checked before the assignment below, because operator[] would silently overwrite the first
    // of two entries of one name.
    EXPECT_EQ(seen.count(entry.name), 0u) << entry.name << " listed twice";
    seen[entry.name] =
        Seen{entry.is_directory, entry.is_link, entry.size_known, entry.size};
  }
  return seen;
}

// Sorted, so cases can compare whole listings whatever order the system gives. Duplicates are kept
// and so break the comparison.
std::vector<std::string> Names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// --- files --------------------------------------------------------------------

TEST_P(PlatformContract, AFileReadsBackWhatEachWriteModeLeft) {
  const std::string file = At("file");
  ASSERT_EQ(Write(file, "first content"), kOk);
  EXPECT_EQ(Content(file), "first content");
  uint64_t size = 0;
  // The size is asked by path, after the writer is closed, and must agree with the 13 characters
  // written.
  ASSERT_EQ(P().FileSize(file, &size), kOk);
  EXPECT_EQ(size, 13u);

  ASSERT_EQ(Write(file, "more", WriteMode::kAppend), kOk);
  EXPECT_EQ(Content(file), "first contentmore");

  ASSERT_EQ(Write(file, "new", WriteMode::kTruncate), kOk);
  EXPECT_EQ(Content(file), "new");
  ASSERT_EQ(P().FileSize(file, &size), kOk);
  EXPECT_EQ(size, 3u);

  // Creating anew must refuse a name in use and leave what is there, unlike the truncating write
  // just before.
  EXPECT_EQ(Write(file, "again", WriteMode::kCreateNew), kFileExists);
  EXPECT_EQ(Content(file), "new");

  // Appending to a name that does not exist makes the file.
  ASSERT_EQ(Write(At("appended"), "made", WriteMode::kAppend), kOk);
  EXPECT_EQ(Content(At("appended")), "made");
  // A file written with no bytes still exists and reads back as empty text, not as an error.
  ASSERT_EQ(Write(At("created"), "", WriteMode::kCreateNew), kOk);
  EXPECT_EQ(Content(At("created")), "");
}

// Uses a size far beyond one buffer, so both writing and reading need many calls, and checks what
// a reader answers at and after the end.
TEST_P(PlatformContract, ALargeFileReadsBackInPiecesToItsEnd) {
  std::string bytes(300000, '\0');
  // The second term breaks the pattern's period of 256: bytes 0 and 256 would otherwise both be 0,
  // but the latter is 1. A block put in the wrong place therefore shows.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(P().OpenForWriting(At("large"), WriteMode::kCreateNew, &file), kOk);
  // Four pieces of 70000 bytes and a last one of 20000, cut to size by the min.
  for (size_t at = 0; at < bytes.size(); at += 70000) {
    ASSERT_EQ(file->Append(bytes.data() + at, std::min<size_t>(70000, bytes.size() - at)),
              kOk);
  }
  ASSERT_EQ(file->Sync(), kOk);
  ASSERT_EQ(file->Close(), kOk);
  uint64_t size = 0;
  ASSERT_EQ(P().FileSize(At("large"), &size), kOk);
  EXPECT_EQ(size, bytes.size());
  // Compared inside EXPECT_TRUE, so a failure does not print 300000 bytes.
  EXPECT_TRUE(Content(At("large")) == bytes);
  std::unique_ptr<ReadableFile> reader;
  ASSERT_EQ(P().OpenForReading(At("large"), &reader), kOk);
  // Ten bytes to spare, so a reader that gives more than the file holds makes total too large
  // instead of being cut off by the buffer.
  std::string back(bytes.size() + 10, '\0');
  size_t total = 0, got = 0;
  // Ends at the first read that gives nothing. The second condition keeps &back[total] within the
  // string if the buffer should fill.
  do {
    ASSERT_EQ(reader->Read(&back[total], back.size() - total, &got), kOk);
    total += got;
  } while (got != 0 && total < back.size());
  EXPECT_EQ(total, bytes.size());
  // Asked again at the end, the reader must still succeed with zero bytes: the end of the file is
  // no error.
  ASSERT_EQ(reader->Read(&back[0], 1, &got), kOk);
  EXPECT_EQ(got, 0u) << "a read at the end gives nothing";
}

// After Close the object still exists but has no file behind it, and a second Close is an error
// like the other calls.
TEST_P(PlatformContract, AClosedFileRefusesFurtherCalls) {
  std::unique_ptr<WritableFile> file;
  ASSERT_EQ(P().OpenForWriting(At("file"), WriteMode::kTruncate, &file), kOk);
  ASSERT_EQ(file->Append("ab", 2), kOk);
  ASSERT_EQ(file->Sync(), kOk);
  ASSERT_EQ(file->Close(), kOk);
  EXPECT_EQ(file->Append("c", 1), platform::kInvalidHandle);
  EXPECT_EQ(file->Sync(), platform::kInvalidHandle);
  EXPECT_EQ(file->Close(), platform::kInvalidHandle);
  // The refused append must leave no trace: the file holds what was written before the close.
  EXPECT_EQ(Content(At("file")), "ab");
}

// The answers for a name that is missing (2) and for a name whose folder is
// missing (3), operation by operation.
TEST_P(PlatformContract, AMissingFileAnswers2AndAMissingFolder3) {
  // A real source for the moves into a missing folder, so that the target alone can cause their
  // failure.
  ASSERT_EQ(Write(At("present"), "x"), kOk);
  const std::string missing = At("missing");
  // Its parent does not exist, while the parent of missing is the scratch root, which does.
  const std::string beyond = At("no-folder", "missing");
  std::unique_ptr<ReadableFile> reader;
  std::unique_ptr<WritableFile> writer;
  std::unique_ptr<FolderHandle> folder;
  std::vector<FolderEntry> entries;
  uint64_t size = 0;
  uint32_t attributes = 0;
  FileIdentity identity;

  // A call's name, its answer and the answer wanted. The calls run as the array is filled, in the
  // order written, before the first comparison.
  struct Case {
    const char* what;
    Error got;
    Error expected;
  };
  // For ListFolder and OpenFolder the missing name is itself the folder, so they answer 3 where a
  // file call on the same path answers 2.
  const Case cases[] = {
      {"OpenForReading, missing file", P().OpenForReading(missing, &reader),
       kFileNotFound},
      {"OpenForReading, missing folder", P().OpenForReading(beyond, &reader),
       kPathNotFound},
      {"FileSize, missing file", P().FileSize(missing, &size), kFileNotFound},
      {"FileSize, missing folder", P().FileSize(beyond, &size), kPathNotFound},
      {"DeleteFile, missing file", P().DeleteFile(missing), kFileNotFound},
      {"DeleteFile, missing folder", P().DeleteFile(beyond), kPathNotFound},
      {"DeleteFileNoLinks, missing file", P().DeleteFileNoLinks(missing), kFileNotFound},
      {"MoveFile, missing source", P().MoveFile(missing, At("to"), MoveMode::kLegacy),
       kFileNotFound},
      {"MoveFile replacing, missing source",
       P().MoveFile(missing, At("to"), MoveMode::kReplace), kFileNotFound},
      {"MoveFile, missing source folder",
       P().MoveFile(beyond, At("to"), MoveMode::kLegacy), kPathNotFound},
      {"MoveFile, missing target folder",
       P().MoveFile(At("present"), beyond, MoveMode::kLegacy), kPathNotFound},
      {"MoveFile replacing, missing target folder",
       P().MoveFile(At("present"), beyond, MoveMode::kReplace), kPathNotFound},
      {"MoveFileNoLinks, missing source",
       P().MoveFileNoLinks(missing, At("to"), MoveMode::kReplace), kFileNotFound},
      {"SetNormalAttributes, missing file", P().SetNormalAttributes(missing),
       kFileNotFound},
      {"SetNormalAttributes, missing folder", P().SetNormalAttributes(beyond),
       kPathNotFound},
      {"GetAttributesNoLinks, missing file",
       P().GetAttributesNoLinks(missing, &attributes), kFileNotFound},
      {"GetFileIdentity, missing file", P().GetFileIdentity(missing, &identity),
       kFileNotFound},
      {"OpenForWriting truncating, missing folder",
       P().OpenForWriting(beyond, WriteMode::kTruncate, &writer), kPathNotFound},
      {"OpenForWriting appending, missing folder",
       P().OpenForWriting(beyond, WriteMode::kAppend, &writer), kPathNotFound},
      {"OpenForWriting new, missing folder",
       P().OpenForWriting(beyond, WriteMode::kCreateNew, &writer), kPathNotFound},
      {"CreateFolder, missing parent", P().CreateFolder(beyond), kPathNotFound},
      {"ListFolder, missing folder", P().ListFolder(missing, &entries), kPathNotFound},
      {"OpenFolder, missing folder", P().OpenFolder(missing, &folder), kPathNotFound},
  };
  // Each row is compared on its own, so one wrong answer does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(Content(At("present")), "x") << "a failed move moved it";
  // No failed move may leave a file at the target name either.
  EXPECT_EQ(Content(At("to")), "<error 2>");
}

// A missing folder on the way: the systems answer differently.
TEST_P(PlatformContract, TheIdentityOfAFileInAMissingFolder) {
  // Kept out of the table above because its answer depends on the platform.
  FileIdentity identity;
  const Error got = P().GetFileIdentity(At("no-folder", "missing"), &identity);
  // POSIX: stat's ENOENT, mapped without the path, is 2; Win32 and the
  // double: 3, as for every other operation.
  EXPECT_EQ(got, Kind() == PlatformKind::kPosix ? kFileNotFound : kPathNotFound);
}

// Reading, writing and both ways of deleting must turn a folder down, since a caller that mistakes
// one for a file must not lose it.
TEST_P(PlatformContract, AFolderIsNoFileToOpenWriteOrDelete) {
  const std::string folder = At("folder");
  ASSERT_EQ(P().CreateFolder(folder), kOk);
  std::unique_ptr<ReadableFile> reader;
  std::unique_ptr<WritableFile> writer;
  EXPECT_EQ(P().OpenForReading(folder, &reader), kAccessDenied);
  EXPECT_EQ(P().OpenForWriting(folder, WriteMode::kTruncate, &writer), kAccessDenied);
  EXPECT_EQ(P().OpenForWriting(folder, WriteMode::kAppend, &writer), kAccessDenied);
  // A new file cannot take the name: it exists (80).
  EXPECT_EQ(P().OpenForWriting(folder, WriteMode::kCreateNew, &writer), kFileExists);
  EXPECT_EQ(P().DeleteFile(folder), kAccessDenied);
  EXPECT_EQ(P().DeleteFileNoLinks(folder), kAccessDenied);
  std::vector<FolderEntry> entries;
  // A successful listing shows that the two refused deletions left the folder in place.
  EXPECT_EQ(P().ListFolder(folder, &entries), kOk) << "the folder was removed";
}

TEST_P(PlatformContract, ADeletedFileIsGone) {
  ASSERT_EQ(Write(At("file"), "x"), kOk);
  ASSERT_EQ(P().DeleteFile(At("file")), kOk);
  EXPECT_EQ(Content(At("file")), "<error 2>");
  // A second deletion finds no name and answers 2, so a caller can tell that the file was already
  // gone.
  EXPECT_EQ(P().DeleteFile(At("file")), kFileNotFound);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(P().ListFolder(scratch_->Root(), &entries), kOk);
  // The scratch folder was empty at the start, so an entry left here would be a remnant of the
  // deleted file.
  EXPECT_TRUE(entries.empty());
}

// Refusal here is the same on every platform, unlike that of DeleteFile in the next case.
TEST_P(PlatformContract, AReadOnlyFileIsNotDeletedByTheLinkSafeDeletion) {
  const std::string file = At("file");
  ASSERT_EQ(Write(file, "kept"), kOk);
  // What marks a file as read-only differs between systems, so the scratch object supplies the
  // attribute word.
  const uint32_t read_only = scratch_->ReadOnlyAttributes();
  ASSERT_EQ(P().SetAttributesNoLinks(file, read_only), kOk);
  uint32_t attributes = 0;
  ASSERT_EQ(P().GetAttributesNoLinks(file, &attributes), kOk);
  // Masked, because the file may carry other attributes beside the read-only ones.
  EXPECT_EQ(attributes & read_only, read_only);
  EXPECT_EQ(P().DeleteFileNoLinks(file), kAccessDenied);
  EXPECT_EQ(Content(file), "kept");
  // The mark has to go first; the deletion that was refused then succeeds on the same file.
  ASSERT_EQ(P().SetNormalAttributesNoLinks(file), kOk);
  EXPECT_EQ(P().DeleteFileNoLinks(file), kOk);
  EXPECT_EQ(Content(file), "<error 2>");
}

TEST_P(PlatformContract, DeleteFileOfAReadOnlyFileDependsOnTheSystem) {
  const std::string file = At("file");
  ASSERT_EQ(Write(file, "kept"), kOk);
  ASSERT_EQ(P().SetAttributesNoLinks(file, scratch_->ReadOnlyAttributes()), kOk);
  // Win32's DeleteFile refuses a read-only file (5), and so does the
  // double; POSIX unlinks whatever the file's mode.
  if (Kind() == PlatformKind::kPosix) {
    EXPECT_EQ(P().DeleteFile(file), kOk);
  } else {
    EXPECT_EQ(P().DeleteFile(file), kAccessDenied);
    EXPECT_EQ(Content(file), "kept");
    ASSERT_EQ(P().SetNormalAttributes(file), kOk);
    EXPECT_EQ(P().DeleteFile(file), kOk);
  }
  // Holds for both branches: by now the file is gone, whether at once or after its attributes were
  // reset.
  EXPECT_EQ(Content(file), "<error 2>");
}

// Guards the pattern of saving attributes, changing them and putting them back, which needs the
// word to survive a round trip.
TEST_P(PlatformContract, AnAttributeWordSetBackIsTheWordThatWasGiven) {
  const std::string file = At("file");
  ASSERT_EQ(Write(file, "x"), kOk);
  uint32_t before = 0, changed = 0, after = 0;
  ASSERT_EQ(P().GetAttributesNoLinks(file, &before), kOk);
  ASSERT_EQ(P().SetAttributesNoLinks(file, scratch_->ReadOnlyAttributes()), kOk);
  ASSERT_EQ(P().GetAttributesNoLinks(file, &changed), kOk);
  // Without this the case would pass on a platform whose setter does nothing.
  EXPECT_NE(changed, before);
  ASSERT_EQ(P().SetAttributesNoLinks(file, before), kOk);
  ASSERT_EQ(P().GetAttributesNoLinks(file, &after), kOk);
  EXPECT_EQ(after, before);
}

// A move must rename and not copy: the identity, size and time of writing stay those of the
// original.
TEST_P(PlatformContract, AMoveToAFreeNameKeepsTheFileItself) {
  ASSERT_EQ(Write(At("from"), "moved"), kOk);
  FileIdentity before, after;
  ASSERT_EQ(P().GetFileIdentity(At("from"), &before), kOk);
  // With a free target both modes must behave alike, so the same steps run for each.
  for (MoveMode mode : {MoveMode::kLegacy, MoveMode::kReplace}) {
    SCOPED_TRACE(mode == MoveMode::kLegacy ? "legacy" : "replace");
    ASSERT_EQ(P().MoveFile(At("from"), At("to"), mode), kOk);
    EXPECT_EQ(Content(At("to")), "moved");
    EXPECT_EQ(Content(At("from")), "<error 2>");
    ASSERT_EQ(P().GetFileIdentity(At("to"), &after), kOk);
    EXPECT_TRUE(after.SameFile(before));
    EXPECT_EQ(after.size, before.size);
    EXPECT_EQ(after.modified, before.modified) << "a rename is no write";
    // Moves the file back under its first name, so the second mode starts from the same state as
    // the first.
    ASSERT_EQ(P().MoveFile(At("to"), At("from"), mode), kOk);
  }
}

// The same pair of files goes through both modes: first the refusals, which must change neither
// file, then the replacement.
TEST_P(PlatformContract, AMoveOntoAFileReplacesItOnlyWhenAsked) {
  ASSERT_EQ(Write(At("from"), "new"), kOk);
  ASSERT_EQ(Write(At("to"), "old"), kOk);
  EXPECT_EQ(P().MoveFile(At("from"), At("to"), MoveMode::kLegacy), kAlreadyExists);
  // The link-safe form has to keep to the same rule on taken names.
  EXPECT_EQ(P().MoveFileNoLinks(At("from"), At("to"), MoveMode::kLegacy), kAlreadyExists);
  EXPECT_EQ(Content(At("from")), "new");
  EXPECT_EQ(Content(At("to")), "old");

  FileIdentity source, target, replaced;
  ASSERT_EQ(P().GetFileIdentity(At("from"), &source), kOk);
  ASSERT_EQ(P().GetFileIdentity(At("to"), &target), kOk);
  // Checked before the move: if different files shared an identity, the SameFile check after it
  // would prove nothing.
  EXPECT_FALSE(source.SameFile(target)) << "two files, one identity";
  ASSERT_EQ(P().MoveFile(At("from"), At("to"), MoveMode::kReplace), kOk);
  EXPECT_EQ(Content(At("to")), "new");
  EXPECT_EQ(Content(At("from")), "<error 2>");
  ASSERT_EQ(P().GetFileIdentity(At("to"), &replaced), kOk);
  EXPECT_TRUE(replaced.SameFile(source)) << "the target is the source file now";
  std::vector<FolderEntry> entries;
  ASSERT_EQ(P().ListFolder(scratch_->Root(), &entries), kOk);
  // A single entry is left, so neither the old source name nor a helper file remains.
  EXPECT_EQ(Names(entries), std::vector<std::string>{"to"});
}

// The answer depends on the mode, but in neither case may the file vanish or the folder be
// replaced.
TEST_P(PlatformContract, AMoveOntoAFolderLeavesBoth) {
  ASSERT_EQ(Write(At("from"), "file"), kOk);
  ASSERT_EQ(P().CreateFolder(At("folder")), kOk);
  // Replacing: every system refuses to put a file over a folder (5).
  EXPECT_EQ(P().MoveFile(At("from"), At("folder"), MoveMode::kReplace), kAccessDenied);
  // Not replacing: the name is taken (183), whatever holds it.
  EXPECT_EQ(P().MoveFile(At("from"), At("folder"), MoveMode::kLegacy), kAlreadyExists);
  EXPECT_EQ(Content(At("from")), "file");
  std::vector<FolderEntry> entries;
  EXPECT_EQ(P().ListFolder(At("folder"), &entries), kOk);
  // Also rules out that the file was moved into the folder, as some tools do when the target is a
  // folder.
  EXPECT_TRUE(entries.empty());
}

TEST_P(PlatformContract, AnAtomicWriteReplacesTheWholeFileAndLeavesNothingBeside) {
  const std::string file = At("settings");
  ASSERT_EQ(platform::WriteFileAtomically(P(), file, "first"), kOk);
  EXPECT_EQ(Content(file), "first");
  // The identity tells how the write was done: overwriting in place would keep it, while renaming
  // a new file over the old one changes it.
  FileIdentity first, second;
  ASSERT_EQ(P().GetFileIdentity(file, &first), kOk);
  ASSERT_EQ(platform::WriteFileAtomically(P(), file, "the second"), kOk);
  EXPECT_EQ(Content(file), "the second");
  ASSERT_EQ(P().GetFileIdentity(file, &second), kOk);
  EXPECT_FALSE(second.SameFile(first)) << "written in place, not renamed over";
  std::vector<FolderEntry> entries;
  ASSERT_EQ(P().ListFolder(scratch_->Root(), &entries), kOk);
  // Only the target may be left, so the temporary file beside it must be gone when the call
  // returns.
  EXPECT_EQ(Names(entries), std::vector<std::string>{"settings"});
  // A temporary left by an earlier run is taken over, not written through.
  ASSERT_EQ(Write(file + platform::kAtomicFileSuffix, "left over"), kOk);
  ASSERT_EQ(platform::WriteFileAtomically(P(), file, "third"), kOk);
  EXPECT_EQ(Content(file), "third");
  ASSERT_EQ(P().ListFolder(scratch_->Root(), &entries), kOk);
  // The planted temporary is used up by the write, so the listing is back to one name.
  EXPECT_EQ(Names(entries), std::vector<std::string>{"settings"});
}

// --- stamps and identities ----------------------------------------------------

TEST_P(PlatformContract, AStampNamesTheFileAndMovesWithAWriteNotWithARename) {
  // Both files have the same bytes and length, so only the index can tell their stamps apart.
  ASSERT_EQ(Write(At("file"), "12345"), kOk);
  ASSERT_EQ(Write(At("other"), "12345"), kOk);
  FileStamp stamp, other;
  ASSERT_EQ(StampOfOpen(At("file"), &stamp), kOk);
  ASSERT_EQ(StampOfOpen(At("other"), &other), kOk);
  EXPECT_EQ(stamp.size, 5u);
  EXPECT_EQ(stamp.volume, other.volume);
  EXPECT_NE(stamp.index, other.index);
  FileIdentity identity;
  ASSERT_EQ(P().GetFileIdentity(At("file"), &identity), kOk);
  // The identity taken by path and the stamp taken from an open reader must name the same file, or
  // the two could not be compared.
  EXPECT_EQ(identity.volume, stamp.volume);
  EXPECT_EQ(identity.index, stamp.index);
  EXPECT_EQ(identity.size, stamp.size);

  // The same file asked twice gives the same stamp.
  FileStamp again;
  // A stamp has to be stable when nothing happened; otherwise each comparison with a stored one
  // would report a change.
  ASSERT_EQ(StampOfOpen(At("file"), &again), kOk);
  EXPECT_EQ(again, stamp);

  ASSERT_EQ(P().MoveFile(At("file"), At("renamed"), MoveMode::kReplace), kOk);
  FileStamp renamed;
  // The fields are compared one by one and changed is left out, since a rename may move that time
  // on some file systems.
  ASSERT_EQ(StampOfOpen(At("renamed"), &renamed), kOk);
  EXPECT_EQ(renamed.volume, stamp.volume);
  EXPECT_EQ(renamed.index, stamp.index);
  EXPECT_EQ(renamed.size, stamp.size);
  EXPECT_EQ(renamed.modified, stamp.modified);

  // Three more bytes bring the size from 5 to 8, so the stamps differ even if the clock has not
  // moved between the writes.
  ASSERT_EQ(Write(At("renamed"), "678", WriteMode::kAppend), kOk);
  FileStamp written;
  ASSERT_EQ(StampOfOpen(At("renamed"), &written), kOk);
  EXPECT_EQ(written.index, stamp.index);
  EXPECT_EQ(written.size, 8u);
  EXPECT_NE(written, renamed);
  // At least and not greater: two writes in quick succession can fall within one step of the file
  // system's clock.
  EXPECT_GE(written.modified, renamed.modified);
  EXPECT_GE(written.changed, renamed.changed);
}

// A stamp by name saves opening the file, so it must either equal the one an open reader gives or
// be declined outright.
TEST_P(PlatformContract, AStampTakenByNameIsTheOpenFilesOrNone) {
  ASSERT_EQ(Write(At("file"), "content"), kOk);
  ASSERT_EQ(P().CreateFolder(At("folder")), kOk);
  std::unique_ptr<FolderHandle> folder;
  ASSERT_EQ(P().OpenFolder(scratch_->Root(), &folder), kOk);
  FileStamp by_name, open;
  // The answer is kept and judged below, because declining is allowed on some platforms and ends
  // the case early.
  const Error got = folder->StampOf("file", &by_name);
  ASSERT_EQ(StampOfOpen(At("file"), &open), kOk);
  if (got == platform::kCallNotImplemented) {
    // Win32 always, POSIX on a file system whose times do not follow
    // mapped writes: the caller opens the file.
    EXPECT_NE(Kind(), PlatformKind::kMemory)
        << "the double tells stamps by name by default";
    return;
  }
  ASSERT_EQ(got, kOk);
  EXPECT_EQ(by_name, open);
  // Where stamps by name are offered, the failures follow the usual rule: 2 for a missing name and
  // 5 for a folder.
  EXPECT_EQ(folder->StampOf("missing", &by_name), kFileNotFound);
  EXPECT_EQ(folder->StampOf("folder", &by_name), kAccessDenied);
}

// A reader's stamp stands for the content only while no one can write the
// file without moving it.
TEST_P(PlatformContract, AStampFollowsTheContentOnlyWhileNoWriterHoldsTheFile) {
  ASSERT_EQ(Write(At("file"), "content"), kOk);
  std::unique_ptr<ReadableFile> reader;
  // First asked with no writer about, to learn what this file system can do at best.
  ASSERT_EQ(P().OpenForReading(At("file"), &reader), kOk);
  // POSIX tells by its file system (tmpfs never follows); the others do.
  const bool follows = reader->StampFollowsContent();
  if (Kind() != PlatformKind::kPosix) {
    EXPECT_TRUE(follows);
  }
  // Lets go of the file before it is opened for writing; under Win32's sharing rules the open
  // reader would make that fail.
  reader.reset();

  std::unique_ptr<WritableFile> writer;
  ASSERT_EQ(P().OpenForWriting(At("file"), WriteMode::kAppend, &writer), kOk);
  const Error opened = P().OpenForReading(At("file"), &reader);
  if (Kind() == PlatformKind::kWin32) {
    // Read sharing only: no reader while a writer holds it.
    EXPECT_EQ(opened, kSharingViolation);
  } else {
    ASSERT_EQ(opened, kOk);
    EXPECT_FALSE(reader->StampFollowsContent()) << "a writer holds the file";
    ASSERT_EQ(writer->Close(), kOk);
    // Expected only where the first reader said yes, since on other file systems the answer stays
    // no. The same reader is asked again, so the answer is worked out at the call and not fixed at
    // opening.
    if (follows) {
      EXPECT_TRUE(reader->StampFollowsContent()) << "the writer is gone";
    }
  }
}

// --- folders ------------------------------------------------------------------

TEST_P(PlatformContract, AFolderIsCreatedOnceInAnExistingParent) {
  ASSERT_EQ(P().CreateFolder(At("folder")), kOk);
  // An existing folder answers 183 and not success, so the caller learns that it did not make it.
  EXPECT_EQ(P().CreateFolder(At("folder")), kAlreadyExists);
  ASSERT_EQ(Write(At("file"), "x"), kOk);
  // A file holding the name gives the same answer, so kAlreadyExists alone does not prove that a
  // folder is there.
  EXPECT_EQ(P().CreateFolder(At("file")), kAlreadyExists);
  EXPECT_EQ(Content(At("file")), "x");
  // Works one level down as well, once the parent exists.
  ASSERT_EQ(P().CreateFolder(At("folder", "inner")), kOk);
  ASSERT_EQ(Write(At("folder", "inner") + platform::PathSeparator() + "deep", "d"), kOk);
  EXPECT_EQ(Content(At("folder", "inner") + platform::PathSeparator() + "deep"), "d");
}

TEST_P(PlatformContract, AListingGivesEachEntryOnceWithItsKindAndSize) {
  ASSERT_EQ(Write(At("b-file"), "three"), kOk);
  ASSERT_EQ(Write(At("a-empty"), ""), kOk);
  ASSERT_EQ(P().CreateFolder(At("c-folder")), kOk);
  // Lies inside a subfolder and must stay out of the root's listing, which covers a single level.
  ASSERT_EQ(Write(At("c-folder", "inside"), "not listed"), kOk);
  // Made last but first by name, so creation order and name order differ in this folder.
  ASSERT_EQ(Write(At("0-last"), "12"), kOk);

  std::vector<FolderEntry> entries;
  ASSERT_EQ(P().ListFolder(scratch_->Root(), &entries), kOk);
  const std::map<std::string, Seen> seen = ByName(entries);
  // Asserted before the lookups below, because map::at throws on a name that is not there.
  ASSERT_EQ(Names(entries),
            (std::vector<std::string>{"0-last", "a-empty", "b-file", "c-folder"}));
  for (const auto& [name, size] :
       std::map<std::string, uint64_t>{{"0-last", 2}, {"a-empty", 0}, {"b-file", 5}}) {
    const Seen& entry = seen.at(name);
    EXPECT_FALSE(entry.is_directory) << name;
    EXPECT_FALSE(entry.is_link) << name;
    EXPECT_TRUE(entry.size_known) << name << ": ListFolder tells sizes";
    EXPECT_EQ(entry.size, size) << name;
  }
  EXPECT_TRUE(seen.at("c-folder").is_directory);
  EXPECT_FALSE(seen.at("c-folder").is_link);

  ASSERT_EQ(P().ListFolder(At("c-folder"), &entries), kOk);
  EXPECT_EQ(Names(entries), std::vector<std::string>{"inside"});
  ASSERT_EQ(P().CreateFolder(At("empty")), kOk);
  // Puts an entry in the output beforehand: a listing that only appended would return it for the
  // empty folder.
  entries.push_back(FolderEntry{"stale"});
  ASSERT_EQ(P().ListFolder(At("empty"), &entries), kOk);
  EXPECT_TRUE(entries.empty()) << "the listing is emptied first";
}

// Goes through the calls a walk makes on an open folder: list, ask a size, open a file, enter a
// subfolder and compare volumes, with names relative to the handle.
TEST_P(PlatformContract, AFolderHandleListsOpensAndSizesByName) {
  ASSERT_EQ(Write(At("file"), "four"), kOk);
  ASSERT_EQ(P().CreateFolder(At("sub")), kOk);
  ASSERT_EQ(Write(At("sub", "deeper"), "in sub"), kOk);
  std::unique_ptr<FolderHandle> root;
  ASSERT_EQ(P().OpenFolder(scratch_->Root(), &root), kOk);

  std::vector<FolderEntry> entries;
  ASSERT_EQ(root->List(&entries), kOk);
  const std::map<std::string, Seen> seen = ByName(entries);
  ASSERT_EQ(Names(entries), (std::vector<std::string>{"file", "sub"}));
  EXPECT_FALSE(seen.at("file").is_directory);
  EXPECT_TRUE(seen.at("sub").is_directory);
  // Win32's listing tells sizes, POSIX's does not: a known size is right.
  if (seen.at("file").size_known) {
    EXPECT_EQ(seen.at("file").size, 4u);
  }
  uint64_t size = 0;
  // The separate size call must work whether or not the listing told the size, since a caller
  // falls back on it.
  ASSERT_EQ(root->FileSize("file", &size), kOk);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(root->FileSize("missing", &size), kFileNotFound);

  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(root->OpenFile("file", &file), kOk);
  char buffer[16];
  size_t got = 0;
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(std::string(buffer, got), "four");
  EXPECT_EQ(root->OpenFile("missing", &file), kFileNotFound);
  // A subfolder is refused as a file with 5, the answer the path form gives in
  // AFolderIsNoFileToOpenWriteOrDelete.
  EXPECT_EQ(root->OpenFile("sub", &file), kAccessDenied);

  std::unique_ptr<FolderHandle> sub;
  ASSERT_EQ(root->OpenSubfolder("sub", &sub), kOk);
  ASSERT_EQ(sub->List(&entries), kOk);
  EXPECT_EQ(Names(entries), std::vector<std::string>{"deeper"});
  // 3, where OpenFile on the same missing name answers 2: what is missing here is a folder.
  EXPECT_EQ(root->OpenSubfolder("missing", &sub), kPathNotFound);

  uint64_t volume = 0, of_file = 0, of_sub = 0;
  // An empty name asks for the volume of the folder itself, against which its entries are
  // compared.
  ASSERT_EQ(root->Volume("", &volume), kOk);
  ASSERT_EQ(root->Volume("file", &of_file), kOk);
  ASSERT_EQ(root->Volume("sub", &of_sub), kOk);
  EXPECT_EQ(of_file, volume);
  EXPECT_EQ(of_sub, volume);
  // A missing name answers 3 here, not the 2 that FileSize and OpenFile give.
  EXPECT_EQ(root->Volume("missing", &volume), kPathNotFound);
}

TEST_P(PlatformContract, AFolderIsSyncedWhereItExists) {
  EXPECT_EQ(P().SyncFolder(scratch_->Root()), kOk);
  // POSIX syncs the folder itself, so a missing one is 3, as in the
  // double; Win32 makes renames durable as it makes them and syncs no
  // folder: 0 whatever the path.
  EXPECT_EQ(P().SyncFolder(At("missing")),
            Kind() == PlatformKind::kWin32 ? kOk : kPathNotFound);
}

// A file where a folder is expected: the systems answer differently.
TEST_P(PlatformContract, AFileIsNoFolderToOpen) {
  ASSERT_EQ(Write(At("file"), "x"), kOk);
  std::unique_ptr<FolderHandle> root, folder;
  ASSERT_EQ(P().OpenFolder(scratch_->Root(), &root), kOk);
  std::vector<FolderEntry> entries;
  // POSIX: ENOTDIR, 3, as the double answers. Win32: 267 (ERROR_DIRECTORY)
  // from the folder calls, and FindFirstFile's own answer for a listing,
  // under Wine 123 (ERROR_INVALID_NAME).
  const bool win32 = Kind() == PlatformKind::kWin32;
  // The path form and the handle form must agree on each system; the listing has its own answer on
  // Win32.
  EXPECT_EQ(P().OpenFolder(At("file"), &folder), win32 ? 267 : kPathNotFound);
  EXPECT_EQ(root->OpenSubfolder("file", &folder), win32 ? 267 : kPathNotFound);
  EXPECT_EQ(P().ListFolder(At("file"), &entries), win32 ? 123 : kPathNotFound);
  EXPECT_EQ(Content(At("file")), "x");
}

// --- links --------------------------------------------------------------------

TEST_P(PlatformContract, TheLinkSafeFormsRefuseAPathThroughALink) {
  // The scratch object sets up a folder and a link to it, and says no where it cannot; the case is
  // then skipped and not failed.
  std::string real, link;
  if (!scratch_->LinkedFolder(&real, &link)) {
    GTEST_SKIP() << "this platform makes no links here";
  }
  const char sep = platform::PathSeparator();
  ASSERT_EQ(Write(real + sep + "file", "target"), kOk);
  // The same file, reached by way of the link. The link is a step within the path and not its last
  // part.
  const std::string through = link + sep + "file";
  EXPECT_EQ(P().DeleteFileNoLinks(through), kAccessDenied);
  EXPECT_EQ(P().MoveFileNoLinks(through, At("moved"), MoveMode::kReplace), kAccessDenied);
  // Here the source path is free of links and the target goes through one, so both ends of a move
  // have to be checked.
  EXPECT_EQ(
      P().MoveFileNoLinks(real + sep + "file", link + sep + "other", MoveMode::kReplace),
      kAccessDenied);
  EXPECT_EQ(P().SetNormalAttributesNoLinks(through), kAccessDenied);
  uint32_t attributes = 0;
  EXPECT_EQ(P().GetAttributesNoLinks(through, &attributes), kAccessDenied);
  // Refused for the link itself as well, not just for paths that lead through it.
  EXPECT_EQ(P().GetAttributesNoLinks(link, &attributes), kAccessDenied);
  EXPECT_EQ(P().SetAttributesNoLinks(through, scratch_->ReadOnlyAttributes()),
            kAccessDenied);
  EXPECT_EQ(Content(real + sep + "file"), "target");
  // Neither refused move may have left a file at its target.
  EXPECT_EQ(Content(At("moved")), "<error 2>");

  // A link is an existing entry to a new file and to a new folder.
  std::unique_ptr<WritableFile> file;
  // Creating anew must not follow the link to what lies behind it: the link already takes the
  // name.
  EXPECT_EQ(P().OpenForWriting(link, WriteMode::kCreateNew, &file), kFileExists);
  EXPECT_EQ(P().CreateFolder(link), kAlreadyExists);

  // The walk lists it as a link and does not enter it.
  const std::string parent = link.substr(0, link.find_last_of(sep));
  const std::string name = link.substr(link.find_last_of(sep) + 1);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(P().ListFolder(parent, &entries), kOk);
  const std::map<std::string, Seen> seen = ByName(entries);
  ASSERT_EQ(seen.count(name), 1u);
  // A link to a folder carries both marks, so a walk must look at is_link before it enters a
  // directory.
  EXPECT_TRUE(seen.at(name).is_link);
  EXPECT_TRUE(seen.at(name).is_directory);
  std::unique_ptr<FolderHandle> folder, inside;
  ASSERT_EQ(P().OpenFolder(parent, &folder), kOk);
  EXPECT_EQ(folder->OpenSubfolder(name, &inside), kAccessDenied);

  // The file behind the link is untouched: not made read-only, and still
  // deleted by its own path.
  EXPECT_EQ(P().DeleteFileNoLinks(real + sep + "file"), kOk);
  EXPECT_EQ(Content(real + sep + "file"), "<error 2>");
}

TEST_P(PlatformContract, ALinkToAFileIsReadThroughButNotChangedThrough) {
  // The scratch object gives the link and the text behind it, so the case can check what is read
  // without knowing the target's path.
  std::string link, content;
  if (!scratch_->LinkedFile(&link, &content)) {
    GTEST_SKIP() << "this platform makes no links here";
  }
  const char sep = platform::PathSeparator();
  const std::string parent = link.substr(0, link.find_last_of(sep));
  const std::string name = link.substr(link.find_last_of(sep) + 1);
  // Reading follows it.
  EXPECT_EQ(Content(link), content);
  std::unique_ptr<FolderHandle> folder;
  ASSERT_EQ(P().OpenFolder(parent, &folder), kOk);
  std::unique_ptr<ReadableFile> file;
  ASSERT_EQ(folder->OpenFile(name, &file), kOk);
  // The text behind the link has to fit in 64 bytes and come in one read for the comparison to
  // hold.
  char buffer[64];
  size_t got = 0;
  ASSERT_EQ(file->Read(buffer, sizeof buffer, &got), kOk);
  EXPECT_EQ(std::string(buffer, got), content);
  // Closes the reader before the refusals are tested, so that a sharing error cannot take the
  // place of the wanted access error.
  file.reset();
  // The listing shows a link to a file.
  std::vector<FolderEntry> entries;
  ASSERT_EQ(P().ListFolder(parent, &entries), kOk);
  const std::map<std::string, Seen> seen = ByName(entries);
  ASSERT_EQ(seen.count(name), 1u);
  EXPECT_TRUE(seen.at(name).is_link);
  // The kind is that of the target: a link to a file is not marked as a directory.
  EXPECT_FALSE(seen.at(name).is_directory);
  // The link-safe forms refuse it, and nothing is written through it.
  uint32_t attributes = 0;
  EXPECT_EQ(P().GetAttributesNoLinks(link, &attributes), kAccessDenied);
  EXPECT_EQ(P().SetAttributesNoLinks(link, scratch_->ReadOnlyAttributes()),
            kAccessDenied);
  EXPECT_EQ(P().SetNormalAttributesNoLinks(link), kAccessDenied);
  EXPECT_EQ(P().DeleteFileNoLinks(link), kAccessDenied);
  EXPECT_EQ(P().MoveFileNoLinks(link, At("moved"), MoveMode::kReplace), kAccessDenied);
  std::unique_ptr<WritableFile> writer;
  EXPECT_EQ(P().OpenForWriting(link, WriteMode::kCreateNew, &writer), kFileExists);
  // The content is still reachable by the link, so none of the refused calls removed the link or
  // altered its target.
  EXPECT_EQ(Content(link), content);
  EXPECT_EQ(Content(At("moved")), "<error 2>");
}

// MoveFile has to work for folders too, moving the whole content by one change of name.
TEST_P(PlatformContract, AFolderMovesWithWhatItHolds) {
  ASSERT_EQ(P().CreateFolder(At("folder")), kOk);
  ASSERT_EQ(Write(At("folder", "file"), "inside"), kOk);
  ASSERT_EQ(P().CreateFolder(At("taken")), kOk);
  // A folder already holding the name blocks the move, even though it is empty.
  EXPECT_EQ(P().MoveFile(At("folder"), At("taken"), MoveMode::kLegacy), kAlreadyExists);
  // DeleteFile does not remove folders, not even empty ones, so "taken" is still there for the
  // final listing.
  ASSERT_EQ(P().DeleteFile(At("taken")), kAccessDenied);
  EXPECT_EQ(P().MoveFile(At("folder"), At("moved"), MoveMode::kLegacy), kOk);
  EXPECT_EQ(Content(At("moved", "file")), "inside");
  std::vector<FolderEntry> entries;
  // The old name is gone as a folder, hence 3 and not an empty listing.
  EXPECT_EQ(P().ListFolder(At("folder"), &entries), kPathNotFound);
  ASSERT_EQ(P().ListFolder(scratch_->Root(), &entries), kOk);
  EXPECT_EQ(Names(entries), (std::vector<std::string>{"moved", "taken"}));
}

// --- sharing ------------------------------------------------------------------

// Win32 opens files for reading with read sharing only: while a reader
// holds a file no writer opens it and it is neither deleted nor renamed
// (32), and a file open for writing is not opened for reading. POSIX has
// no share modes, and the double stands for POSIX here: all of it works.
TEST_P(PlatformContract, AnOpenFileIsSharedWithReadersOnly) {
  const bool shares = Kind() == PlatformKind::kWin32;
  // The answer wanted wherever an open file stands in the way: 32 under Win32's share modes,
  // success elsewhere.
  const Error held = shares ? kSharingViolation : kOk;
  ASSERT_EQ(Write(At("file"), "content"), kOk);
  {
    // Both readers live to the end of this block, so each call in it meets a file that is held
    // open.
    std::unique_ptr<ReadableFile> reader, second;
    ASSERT_EQ(P().OpenForReading(At("file"), &reader), kOk);
    EXPECT_EQ(P().OpenForReading(At("file"), &second), kOk) << "readers share";
    std::unique_ptr<WritableFile> writer;
    EXPECT_EQ(P().OpenForWriting(At("file"), WriteMode::kAppend, &writer), held);
    // Drops the writer where the open succeeded, so that the move below is tested against readers
    // alone.
    writer.reset();
    EXPECT_EQ(P().MoveFile(At("file"), At("moved"), MoveMode::kReplace), held);
    if (!shares) {
      // The move went through on this platform, so it is undone; the deletion below needs the file
      // under its first name.
      ASSERT_EQ(P().MoveFile(At("moved"), At("file"), MoveMode::kReplace), kOk);
    }
    EXPECT_EQ(P().DeleteFile(At("file")), held);
  }
  // A file of its own for the opposite direction, since "file" is already deleted on the platforms
  // without share modes.
  ASSERT_EQ(Write(At("written"), "x"), kOk);
  std::unique_ptr<WritableFile> writer;
  ASSERT_EQ(P().OpenForWriting(At("written"), WriteMode::kAppend, &writer), kOk);
  std::unique_ptr<ReadableFile> reader;
  // Fails on Win32 because the reader's share mode does not admit the writer that is already
  // there.
  EXPECT_EQ(P().OpenForReading(At("written"), &reader), held);
}

// A file deleted while a reader holds it: each system does it its own way.
TEST_P(PlatformContract, AFileDeletedUnderItsReader) {
  ASSERT_EQ(Write(At("file"), "content"), kOk);
  std::unique_ptr<ReadableFile> reader;
  ASSERT_EQ(P().OpenForReading(At("file"), &reader), kOk);
  char buffer[16];
  // Starts at zero, and a failed read must leave it at zero, as the last branch checks.
  size_t got = 0;
  switch (Kind()) {
    case PlatformKind::kWin32:
      // Read sharing only: the file stays, and reads on.
      EXPECT_EQ(P().DeleteFile(At("file")), kSharingViolation);
      ASSERT_EQ(reader->Read(buffer, sizeof buffer, &got), kOk);
      EXPECT_EQ(std::string(buffer, got), "content");
      break;
    case PlatformKind::kPosix:
      // The name goes; the reader reads the file it holds to its end.
      EXPECT_EQ(P().DeleteFile(At("file")), kOk);
      ASSERT_EQ(reader->Read(buffer, sizeof buffer, &got), kOk);
      EXPECT_EQ(std::string(buffer, got), "content");
      break;
    case PlatformKind::kMemory:
      // The double deletes the name as POSIX does, but its reader reads the
      // name and fails (30) where a POSIX reader reads on.
      EXPECT_EQ(P().DeleteFile(At("file")), kOk);
      EXPECT_EQ(reader->Read(buffer, sizeof buffer, &got), platform::kReadFault);
      EXPECT_EQ(got, 0u);
      break;
  }
}

// A root such as a drive is commonly written with its separator, so the handle must accept that
// form; the listing shows it is the same folder.
TEST_P(PlatformContract, AFolderNamedWithATrailingSeparatorIsTheFolder) {
  ASSERT_EQ(Write(At("file"), "x"), kOk);
  std::unique_ptr<FolderHandle> folder;
  ASSERT_EQ(P().OpenFolder(scratch_->Root() + platform::PathSeparator(), &folder), kOk);
  std::vector<FolderEntry> entries;
  ASSERT_EQ(folder->List(&entries), kOk);
  EXPECT_EQ(Names(entries), std::vector<std::string>{"file"});
}

// --- registry -----------------------------------------------------------------

TEST_P(PlatformContract, AKeyIsCreatedOnceAndHoldsItsValues) {
  std::string path;
  // Platforms without a registry skip here. Where there is one, path names a scratch key that must
  // not exist yet.
  if (!scratch_->ScratchKey(&path)) GTEST_SKIP() << "no registry to write here";
  using namespace platform;
  RegKey missing = 0;
  // A missing key answers 2, the code for a missing file, whatever access is asked for.
  EXPECT_EQ(P().OpenKey(kCurrentUser, path, kKeyRead, &missing), kFileNotFound);
  RegKey key = 0;
  uint32_t disposition = 0;
  ASSERT_EQ(P().CreateKey(kCurrentUser, path, kKeyAllAccess, &key, &disposition), kOk);
  EXPECT_EQ(disposition, kCreatedNewKey);
  // A second handle to the same key. It is closed by itself below, while the first stays open for
  // the rest of the case.
  RegKey again = 0;
  ASSERT_EQ(P().CreateKey(kCurrentUser, path, kKeyAllAccess, &again, &disposition), kOk);
  EXPECT_EQ(disposition, kOpenedExistingKey);
  EXPECT_EQ(P().CloseKey(again), kOk);

  const char text[] = "a text";
  // Four different bytes, so a swapped or cut value cannot pass for the right one.
  const uint32_t number = 0x01020304;
  // sizeof counts the terminating zero, so seven bytes are stored for a six-character text.
  ASSERT_EQ(P().SetValue(key, "Text", kRegSz, text, sizeof text), kOk);
  ASSERT_EQ(P().SetValue(key, "Number", kRegDword, &number, sizeof number), kOk);
  uint32_t type = 0, size = 0;
  // A null buffer asks for type and size without reading the data.
  ASSERT_EQ(P().QueryValue(key, "Text", &type, nullptr, &size), kOk);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, sizeof text);
  char small[3];
  // size goes in as the room available and comes out as the size of the value, so it must be set
  // again before each read. Here 3 goes in and 7 comes back.
  size = sizeof small;
  EXPECT_EQ(P().QueryValue(key, "Text", &type, small, &size), kMoreData);
  EXPECT_EQ(size, sizeof text) << "the size it needs";
  char whole[32] = {};
  size = sizeof whole;
  ASSERT_EQ(P().QueryValue(key, "Text", &type, whole, &size), kOk);
  // Compares all seven bytes, terminating zero included, so the value has to come back exactly as
  // stored.
  EXPECT_EQ(std::string(whole, size), std::string(text, sizeof text));
  uint32_t read_number = 0;
  size = sizeof read_number;
  ASSERT_EQ(P().QueryValue(key, "Number", &type, &read_number, &size), kOk);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(read_number, number);
  EXPECT_EQ(P().QueryValue(key, "Missing", &type, nullptr, &size), kFileNotFound);

  RegKey sub = 0;
  // The disposition is optional: a caller that does not care passes null.
  ASSERT_EQ(P().CreateKey(key, "Sub", kKeyAllAccess, &sub, nullptr), kOk);
  uint32_t subkeys = 0, values = 0;
  ASSERT_EQ(P().QueryKeyInfo(key, &subkeys, &values), kOk);
  // Subkeys and values are counted apart: one key and the two values set above.
  EXPECT_EQ(subkeys, 1u);
  EXPECT_EQ(values, 2u);
  std::vector<std::string> names;
  std::string name;
  // Counts up until the platform reports no more names. The order is left open, so the names are
  // sorted before the comparison.
  for (uint32_t i = 0; P().EnumValueName(key, i, &name) == kOk; ++i)
    names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Number", "Text"}));
  // The valid indexes are 0 and 1; the first one past them must answer kNoMoreItems, or the loop
  // above would not end properly.
  EXPECT_EQ(P().EnumValueName(key, 2, &name), kNoMoreItems);
  ASSERT_EQ(P().EnumKeyName(key, 0, &name), kOk);
  EXPECT_EQ(name, "Sub");
  EXPECT_EQ(P().EnumKeyName(key, 1, &name), kNoMoreItems);

  ASSERT_EQ(P().DeleteValue(key, "Text"), kOk);
  EXPECT_EQ(P().QueryValue(key, "Text", &type, nullptr, &size), kFileNotFound);
  // Deleting a value twice answers 2 the second time, as deleting a file twice does.
  EXPECT_EQ(P().DeleteValue(key, "Text"), kFileNotFound);
  // Closes the subkey's handle and then the key's, each once.
  EXPECT_EQ(P().CloseKey(sub), kOk);
  EXPECT_EQ(P().CloseKey(key), kOk);
}

TEST_P(PlatformContract, OnlyAKeyWithoutSubkeysIsDeleted) {
  std::string path;
  if (!scratch_->ScratchKey(&path)) GTEST_SKIP() << "no registry to write here";
  using namespace platform;
  RegKey key = 0, sub = 0;
  // One call makes both the key and its subkey; the later opening of path proves that the parent
  // was made on the way.
  ASSERT_EQ(P().CreateKey(kCurrentUser, path + "\\Sub", kKeyAllAccess, &sub, nullptr),
            kOk);
  // Closed at once, so that no open handle plays a part in the deletions below.
  EXPECT_EQ(P().CloseKey(sub), kOk);
  EXPECT_EQ(P().DeleteKey(kCurrentUser, path), kAccessDenied);
  // The refused deletion must leave the key whole, so it still opens.
  ASSERT_EQ(P().OpenKey(kCurrentUser, path, kKeyRead, &key), kOk)
      << "the key was deleted";
  EXPECT_EQ(P().CloseKey(key), kOk);
  // Removal goes from the innermost key outwards: once Sub is gone, the same deletion of path
  // succeeds.
  EXPECT_EQ(P().DeleteKey(kCurrentUser, path + "\\Sub"), kOk);
  EXPECT_EQ(P().DeleteKey(kCurrentUser, path + "\\Sub"), kFileNotFound);
  EXPECT_EQ(P().DeleteKey(kCurrentUser, path), kOk);
  EXPECT_EQ(P().OpenKey(kCurrentUser, path, kKeyRead, &key), kFileNotFound);
}

// --- text and threads ---------------------------------------------------------

TEST_P(PlatformContract, PlainTextBecomesWideTextOfTheSameCharacters) {
  // Without a buffer the call only measures. A length of -1 means up to and including the
  // terminating zero, so six letters give 7.
  EXPECT_EQ(P().ToWide("Vellum", -1, nullptr, 0), 7) << "with its terminating zero";
  // With an explicit length just that many characters count, and no terminating zero is added.
  EXPECT_EQ(P().ToWide("Vellum", 3, nullptr, 0), 3);
  // Room for one unit more than the seven needed.
  char16_t wide[8] = {};
  ASSERT_EQ(P().ToWide("Vellum", -1, wide, 8), 7);
  EXPECT_EQ(std::u16string(wide), u"Vellum");
  // 0 means failure here: a buffer of 3 units gets no success for part of the text, so callers
  // must measure first.
  EXPECT_EQ(P().ToWide("Vellum", -1, wide, 3), 0) << "too small a buffer";

  char16_t* text = P().AllocWideString(u"abc", 3);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text, 3), u"abc");
  // The terminating zero lies past the given length, so the allocation must hold one unit more
  // than asked for.
  EXPECT_EQ(text[3], u'\0');
  // Freed through the platform that allocated it, as the two calls belong together.
  P().FreeWideString(text);
}

TEST_P(PlatformContract, AStartedThreadRunsItsWorkAndIsJoined) {
  // Passes the thread object to its own work. The work may start before StartThread has filled in
  // thread, so it cannot simply read that pointer.
  std::atomic<platform::Thread*> self{nullptr};
  // Plain bools are enough: the work writes them and the test reads them only after Join, which
  // orders the two.
  bool ran = false;
  bool was_current = false;
  std::unique_ptr<platform::Thread> thread;
  ASSERT_EQ(P().StartThread(
                [&] {
                  // The starter hands over the thread object before it joins.
                  platform::Thread* me = nullptr;
                  while ((me = self.load()) == nullptr) std::this_thread::yield();
                  was_current = me->IsCurrent();
                  ran = true;
                },
                platform::kPriorityAsCreated, &thread),
            kOk);
  ASSERT_NE(thread, nullptr);
  // Asked from the starting thread, so the answer is no; the work asks the same object from inside
  // and must get yes.
  EXPECT_FALSE(thread->IsCurrent());
  // Must come before Join: the work spins until it sees the pointer, and joining first would wait
  // for it forever.
  self.store(thread.get());
  thread->Join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(was_current);
}

}  // namespace vellum::contract
