// Putting a packed base in place of the old one, so that a run cut short at
// any moment (a kill, a power cut) leaves the old base or the new one, never
// a mix, once the next run has looked.
//
// A pack writes each new file of a base under a name of its own beside the
// old one (GENERAL.JHR.NEW beside GENERAL.JHR) and flushes it to the disk.
// Then the journal, a small text file beside the base, records the renames
// that put the new files in place, and is flushed with its directory; that
// is the moment the pack is decided. Only then are the files renamed, one
// by one, the directory flushed, and the journal removed.
//
// A run that finds a journal that is whole finishes the renames it lists;
// one that finds new files without a whole journal (the pack was cut short
// before it was decided) removes them, and the old base is as it was. The
// journal:
//
//   QUENTOX pack journal 1
//   rename <TAB> new name <TAB> name <TAB> new length <TAB> old length
//   ...                                     (one line per file, in order)
//   end <TAB> CRC-32 of the lines above, 8 hex digits
//
// Names are file names in the journal's directory; a name never holds a
// control byte, so a tab cannot be part of one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quentox {

struct PackRename {
  std::string from;  // the new file
  std::string to;    // the file of the base it replaces
  int64_t new_size = 0;
  int64_t old_size = 0;
  bool operator==(const PackRename&) const = default;
};

std::string EncodeJournal(const std::vector<PackRename>& renames);
// The renames of a whole journal; none for one cut short or damaged.
std::optional<std::vector<PackRename>> DecodeJournal(std::string_view text);

// The files of one base's pack.
struct PackFiles {
  std::string dir;      // DOS directory of the base, ending in a separator (or empty)
  std::string journal;  // the journal's name in it
  // The base's files that a pack replaces, as they are spelled there, in
  // the order they are put in place (the file that carries the base lock
  // first, so that the lock is on the new base from its first rename on).
  std::vector<std::string> files;

  // "GENERAL.JHR" -> "GENERAL.JHR.NEW" (".new" beside a name whose
  // extension is written in small letters).
  static std::string NewName(std::string_view file);
  // Whether the extension of a name (after its last dot) holds small
  // letters: names made beside it follow its case.
  static bool SmallExtension(std::string_view file);
  std::string NewPath(size_t i) const { return dir + NewName(files[i]); }
  std::string Path(size_t i) const { return dir + files[i]; }
  std::string JournalPath() const { return dir + journal; }
};

// Decides the pack and puts the new files in place: writes and flushes the
// journal and the directory, renames the new files over the old ones in
// order, flushes the directory and removes the journal. The new files must
// be complete and flushed. 0, or the code of the step that failed; a
// failure before the first rename has removed the new files again (the old
// base stays), one after it leaves the journal for the next run to finish.
struct CommitResult {
  uint16_t code = 0;
  bool decided = false;  // the journal was whole on the disk: the pack stands
};
CommitResult CommitPack(const PackFiles& files);

// Removes the new files of a pack that is given up before it was decided.
void AbandonPack(const PackFiles& files);

// What a run found of an interrupted pack, and did about it.
struct PackRecovery {
  enum class Outcome {
    kNothing,   // no journal and no new file: no pack was cut short
    kFinished,  // the journal was whole: the renames it lists are done
    kUndone,    // new files without a whole journal: removed, the old base stands
    kFailed,    // something did not fit (see text); nothing more was changed
  };
  Outcome outcome = Outcome::kNothing;
  // For kFinished and kUndone a note when the base was written by another
  // program after the cut (a file's length is not what the journal says);
  // for kFailed why the journal was not followed.
  std::string text;
};
PackRecovery RecoverPack(const PackFiles& files);
// False when the directory is known to hold neither the journal nor a new
// file of this pack, in any case: then RecoverPack would find nothing.
bool PackMayBeCutShort(const PackFiles& files);

}  // namespace quentox
