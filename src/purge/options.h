// The command line. With no arguments the program purges, as it always has;
// the options only add to that. The table below is the one list of options:
// the parser, the usage text and the manual page's SYNOPSIS and OPTIONS
// sections (built by tools/mkman from doc/quentox.1.in) all read it, so the
// help and the manual cannot disagree. The exit codes have one table too,
// read by the usage text and the page's EXIT STATUS section.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "purge/run.h"

namespace quentox {

inline constexpr char kProgramName[] = "quentox";
// Also the version the banner names.
inline constexpr char kProgramVersion[] = "1.0";

enum class OptionId {
  kDryRun,
  kList,
  kQuiet,
  kStrict,
  kArea,
  kLog,
  kUser,
  kCheck,
  kFixCounters,
  kPack,
  kPackOnly,
  kRepair,
  kHelp,
  kVersion
};

struct OptionInfo {
  OptionId id;
  char short_name;           // 'n' for "-n"; '\0' when the option has no short form
  std::string_view name;     // as typed, "--dry-run"
  std::string_view argument; // what its argument stands for ("FILE"); empty: it takes none
  std::string_view summary;  // the usage text's line
  std::string_view manual;   // the manual page's paragraph, plain text
  bool repeatable = false;   // may be given more than once, each time adding
};

inline constexpr OptionInfo kOptionTable[] = {
    {OptionId::kDryRun, 'n', "--dry-run", "",
     "report what a purge would delete, changing nothing",
     "Make the same run and print the same report, with \"Purged\" counting the messages that "
     "would be deleted, while no file or directory is created, changed or locked: every write "
     "the run would make, a base it would create included, is kept in memory and seen by the "
     "rest of the run, and none reaches the disk. What the real run could not do (write a file "
     "or directory this process may not write, reach a drive that is not mapped) is refused in "
     "the same way. The report equals the one a real run gives next, as long as nothing else "
     "changes the bases, no other program holds a base's lock, and the date does not change in "
     "between."},
    {OptionId::kList, '\0', "--list", "",
     "after each area's line, a line for each message deleted",
     "After each area's line, print one line for every message the purge deleted there (with "
     "--dry-run, would delete), in the order the rules took them: the age rules walk the area "
     "upwards, the count rule then downwards. Each line holds, in columns: two blanks, the "
     "message number right-aligned in seven places, the rule that took it (age, received or "
     "count) in eight, the date it was written (YYYY-MM-DD, as the rules read it; a date that "
     "names no day as it is stored), the sender and the recipient in twenty places each, and "
     "the subject; the columns are parted by two blanks, a name longer than its place is cut "
     "and ends in ~, a control character shows as ?. With --quiet the lines follow only the "
     "area lines that are shown. The lines go to standard output only, never to the log. Only "
     "with this option are a message's sender, recipient and subject read; it cannot be used "
     "with --check, --fix-counters or --pack-only."},
    {OptionId::kQuiet, '\0', "--quiet", "",
     "print only what failed, and nothing when all went well",
     "Print nothing on standard output when every area was opened and every message the rules "
     "chose was deleted. Otherwise print only the lines of the areas that failed (\"Cannot "
     "open\", or the counts of an area where a deletion was refused) and the totals line, "
     "without the banner. Standard error and the log are as without the option, so that a "
     "nightly job mails only when something is wrong."},
    {OptionId::kStrict, '\0', "--strict", "",
     "exit with code 4 when an area or a deletion failed",
     "End with exit code 4 when any area could not be opened (or names no base), or any "
     "message the rules chose could not be deleted (its base stayed locked by another program, "
     "or its header is damaged). Without the option such a run ends with code 0, as a run that "
     "went through every area always has."},
    {OptionId::kArea, '\0', "--area", "PATTERN",
     "only the areas matching PATTERN (name or record number)",
     "Visit only the areas whose name matches PATTERN or whose record number in MESSAGES.RA "
     "(counted from 1, unused records included; for a Hudson area also its board number) "
     "equals it. The pattern is a shell wildcard that ignores the case of ASCII letters: * "
     "stands for any text, ? for any one character, [abc] and [a-z] for one of a set, [!abc] "
     "for one not in it, and a backslash takes the next character as it is. Quote it from "
     "the shell. The option may be given more than once; an area is visited when any pattern "
     "chooses it, and the others are passed over without a line and count nowhere. A pattern "
     "that chooses no area (an area renamed since the command line was written) is said on "
     "standard error and in the log, and the areas of the other patterns are visited; with "
     "--strict the run then ends with code 4. When no pattern chooses any area the program "
     "ends with code 2 before anything is opened.",
     true},
    {OptionId::kLog, '\0', "--log", "FILE",
     "append dated lines about the run to FILE",
     "Append a dated line to FILE for each event of the run: its start, each area's counts "
     "split by rule, each base created, each failure with its reason, the totals and the "
     "elapsed time (see LOG FILE below). FILE is a path on this host, made when missing; one "
     "that cannot be opened for appending ends the program with code 2 before anything is "
     "opened. The file is opened by whoever started the program, before it works as the BBS's "
     "user (see --user), and is refused when it is a symbolic link, has more than one name (hard "
     "links), or is not a regular file (a FIFO or a device)."},
    {OptionId::kUser, '\0', "--user", "NAME",
     "as root, work as NAME[:GROUP] instead of RA's owner",
     "Started as root, the program works as the owner and group of the BBS home directory (the "
     "directory RA names) with that user's supplementary groups, from before it reads CONFIG.RA: "
     "what it makes belongs to the BBS, and no link or file planted in the tree can make it read "
     "or write what that user could not. This option names another user to work as, NAME or "
     "NAME:GROUP (names or numbers; without a group the user's own). Only the effective "
     "ids change; root's rights are taken again for one thing, the look at which other processes "
     "have a base open. Where the run works as root (the home directory is root's, or --user root), "
     "the base of each area is worked on as the owner of its directory (the nearest existing one, "
     "with its group) or of any directory or link on the way to it that another user owns, and a "
     "directory of root's that another group or everyone may write (and that is not sticky) is "
     "refused, the area counting as not opened. Not started as root, the program works as it was "
     "started, and --user naming anyone else ends it with code 2, as an unknown user or group "
     "does."},
    {OptionId::kCheck, '\0', "--check", "",
     "say what is wrong with each area's base, changing nothing",
     "Read the base of every area and say what is wrong with it, changing nothing: the run writes "
     "nothing, as a dry run, and takes no lock. Each area gets one line, \"OK\" with the number of its "
     "live messages, or what was found, with counts; each finding is told on standard error (at most ten "
     "of a kind for a base, the others counted). The check looks at whether the files of the base are "
     "there and fit together (the three parallel Hudson files hold the same number of records, "
     "MSGINFO.BBS its one record, a JAM header file its base header and the index whole records); "
     "whether every index entry leads to the header of its message (JAM: behind the base header and "
     "inside the file, with the JAM signature; a header that stores another number than its index "
     "position gives is a message of the position's number, and the stored number a finding of its "
     "own; Hudson: the entry's number and board); whether the text and the subfields of every live "
     "message lie inside their files (an empty text never is outside); whether the purge's walk "
     "reaches every message (a Hudson index in number order, JAM numbers from 1 on), every Hudson "
     "board checked, also one that no area names; "
     "for deletions cut short (a header marked deleted behind a live index entry, or the other way "
     "round); and the counters against what the messages say (Hudson: Active and every board's "
     "AreaActive, HighMsg no lower than the highest number in the base, LowMsg no higher than the "
     "lowest live message; JAM: ActiveMsgs). A base that does not exist yet is no fault: the purge "
     "creates it. What is found, --repair mends. The run ends with exit code 65 when anything was "
     "found, or an area could not be "
     "checked."},
    {OptionId::kFixCounters, '\0', "--fix-counters", "",
     "set each base's counters to what its messages say",
     "For the base of each area chosen, take the base lock, count the live messages under it and write "
     "the counters that differ from the count, and nothing else. Each base gets one line, which says "
     "what was set and what it was. This mends the counters that a run killed in the middle of a "
     "deletion leaves one too high, and the garbage that some tossers write. A base whose lock another "
     "program keeps for the whole retry period (about 15 seconds), or whose messages cannot be counted "
     "(its files do not fit together), is passed over, and a line on standard error says why. With "
     "--dry-run the lines say what would be set."},
    {OptionId::kPack, '\0', "--pack", "",
     "purge, then remove the deleted messages from the files",
     "Purge as without the option, then pack the base of each area chosen: write new files that hold "
     "only its live messages, each byte of each as it was (header fields, subfields, text and "
     "attributes) under the same number, so that readers' last-read pointers and reply links stay "
     "right, and copy them into the base's own files. A JAM base gets a new header, text and index: "
     "the index records of deleted messages become empty records, every number and BaseMsgNum stay, "
     "and the last-read file is left as it is. A Hudson "
     "base is packed whole, all its boards at once: its five files are written anew, each header "
     "pointing to its text blocks' new place, and its counters are counted again. A base is packed "
     "only while no other process has one of its files open (on Linux the kernel's table of the open "
     "files of each process tells; where it cannot tell, as for a user who may not see the open files "
     "of other users' processes, the base is not packed, and the reason is given), and only while this "
     "run holds the base's lock, for the whole pack, so that a program that writes to the base waits "
     "and then adds to the packed base. The new files are written beside the old ones and "
     "flushed to the disk, a small commit record beside the base is written and flushed, and only then "
     "are the new files copied into the base's files, so that a run cut short at any moment leaves "
     "either the old base or a pack the next run finishes: every later run ends such a pack, under the "
     "base lock, before it does anything else with the base. A base in "
     "use, locked past the retries, damaged (see --check; --repair mends it), or a Hudson base whose ECHOMAIL.BBS or "
     "NETMAIL.BBS still lists messages to be sent out (they name messages by their place in the files), "
     "is passed over, and a line on standard error says why; nothing waits longer than the retries of "
     "a lock. Each base gets one line: its bytes before and after, and how many of its messages moved. "
     "With --dry-run the run reports what a pack would reclaim, and writes nothing."},
    {OptionId::kPackOnly, '\0', "--pack-only", "",
     "pack as --pack does, without purging first",
     "Pack the bases of the areas chosen as --pack does, without the purge before it. --check, "
     "--fix-counters, --pack, --pack-only and --repair exclude each other."},
    {OptionId::kRepair, '\0', "--repair", "",
     "mend each damaged base, losing no readable message",
     "Repair the base of each area chosen that --check finds damaged, losing no message that can be "
     "read: every header that loads keeps its fields, subfields and text, under its number wherever "
     "that number is its own. A JAM base: index records that lead to no header are emptied, a "
     "deletion cut short is finished, a live header that no index record names gets one under its "
     "stored number when that record is free or lies past the end of the index (a copy whose number "
     "another record names is an older copy of a rewritten header and stays as it is), a stored "
     "number that differs from the one its index position gives is set to it, subfields and texts "
     "that run past the end of their file are cut there, and ActiveMsgs is counted. A Hudson base, "
     "whole, takes MSGHDR.BBS for the truth: partial records at the end of a file are cut, "
     "MSGIDX.BBS and MSGTOIDX.BBS are written again from the headers (in number order where the "
     "purge could not reach every message; a number two messages carry stays with the first, the "
     "other gets a new one), text blocks beyond MSGTXT.BBS are cut, and MSGINFO.BBS is counted "
     "again. A repair works under the base lock and puts its files in place as a pack does, so that "
     "a run cut short leaves the old base or the repaired one; it is passed over where a pack would "
     "be (in use, locked past the retries). Before it replaces a file it keeps a copy of it beside "
     "the base (NAME.OLD, or NAME.OLD2 and on when that exists), named in the report, so that a "
     "repair can be undone by hand. Each base gets one line, each change is told on standard error "
     "and in the log, and a total follows. With --dry-run the run says what a repair would do and "
     "writes nothing."},
    {OptionId::kHelp, 'h', "--help", "", "print this help and exit",
     "Print a short usage to standard output and exit with code 0."},
    {OptionId::kVersion, 'V', "--version", "",
     "print version, compiler and build date, and exit",
     "Print the program's name and version, and on two more lines the compiler and the date "
     "of the build, to standard output and exit with code 0."},
};

// One exit code of the program, for the usage text and the manual page.
struct ExitCodeInfo {
  std::string_view code;     // "0", or "N" for the run-time errors' numbers
  std::string_view summary;  // the usage text's line(s); "\n" starts a continuation line
  std::string_view manual;   // the manual page's paragraph, plain text
};

inline constexpr ExitCodeInfo kExitCodeTable[] = {
    {"0", "the run went through every area, or --help or --version",
     "The run went through every area (areas that could not be opened are reported and, "
     "without --strict, do not change this), or --help or --version was given."},
    {"1", "RA is not set", "The RA environment variable is not set, or empty."},
    {"2",
     "the command line cannot be used: an unknown option, a missing or extra\n"
     "argument, --area patterns none of which chooses an area, a --log FILE\n"
     "that cannot be opened, a --user that cannot be worked as (also runtime\n"
     "error 2, below)",
     "The command line cannot be used: an unknown option, an option without its argument, an "
     "argument that is no option, --area patterns none of which chooses an area, a --log file that "
     "cannot be opened for appending, or a --user that is unknown or cannot be worked as. One "
     "line on standard error says which. The same code "
     "is also runtime error 2, below; the text on standard error tells them apart."},
    {"4", "with --strict: an area could not be opened, a deletion failed, a base\n"
          "was passed over by --fix-counters, --pack or --repair, or a --area\n"
          "pattern chose no area",
     "Only with --strict: the run went through every area, but an area could not be opened, a "
     "message the rules chose could not be deleted, --fix-counters, --pack or --repair passed over "
     "a base, or a --area pattern chose no area while another did. "
     "No runtime error uses this code."},
    {"64", "QUENTOX_NAMECASE holds a value the program does not know",
     "QUENTOX_NAMECASE holds a value other than lower or lowerext; nothing was read or made. "
     "No runtime error uses this code."},
    {"65", "with --check: a base has something wrong, or an area could not be checked",
     "Only with --check: something is wrong with a base, or an area could not be checked (it names "
     "no base, or its files cannot be read). No runtime error uses this code."},
    {"N",
     "\"Runtime error N at ...\" ended the run before any base was touched\n"
     "(2 file not found, 3 path not found, 5 access denied, 100 file cut short)",
     "A configuration file could not be read, and nothing was touched. The line "
     "\"Runtime error N at place.\" on standard error says which file, and the next line, "
     "beginning \"quentox:\", why: 2 a file is missing, 3 a directory is missing or a drive is "
     "not mapped, 5 access is denied, 100 a file is shorter than its records, 203 out of "
     "memory."},
};

struct CommandLine {
  RunSettings run;
  // The option that chose a mode other than the purge, for the complaint
  // when a second one is given.
  std::string_view mode_option;
  bool help = false;
  bool version = false;
  // Set when the arguments cannot be used: the one line that says why
  // ("unknown option '--bogus'"), without the program's name.
  std::string error;
};

// Reads the arguments after the program name, as GNU tools do: long options
// by their whole name, with their argument after "=" or in the next
// argument; short ones alone or bundled ("-nh"); "--" ends the options. The
// program takes no other arguments. Stops at the first argument that cannot
// be used, with `error` set.
CommandLine ParseCommandLine(std::span<const char* const> args);

// How an option is written in the usage and the manual: "-n, --dry-run",
// "--log FILE".
std::string OptionSynopsis(const OptionInfo& o);

// The usage text: what the program does, the options (from the table), the
// environment variables and the exit codes (from theirs). Ends with a line
// feed.
std::string UsageText();

// "quentox 1.0", then the compiler and the build date, each on a line.
std::string VersionText();

// The program: parses the arguments and then helps, names the version,
// refuses (one line and a pointer to --help on standard error, exit code 2)
// or runs the purge. Returns the exit code, also of a run ended by a fault
// it does not handle (RunAbort). The run works through one host over `fs`;
// without it, over the host's own file system; or through the host given,
// whose sink gets every line (a test's streams).
int QuentoxMain(int argc, const char* const* argv, host::Host& host);
int QuentoxMain(int argc, const char* const* argv, host::FileSystem& fs);
int QuentoxMain(int argc, const char* const* argv);

}  // namespace quentox
