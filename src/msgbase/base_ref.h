// Which message base an area names: a board of a Hudson base, with the
// base's directory, or a JAM base, by its path. Made once where the area
// list is read; everything after it works with the typed value.
//
// The text form, the area identifier, is read only by ParseAreaIdentifier
// (for the tools and tests that name a base in text): "H" + three-digit
// board number + Hudson base directory, or "J" + JAM base path, the letter
// in either case. S, F and E name formats this program does not carry and
// read as none, like any other letter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quentox {

class BaseRef {
 public:
  enum class Format : uint8_t { kHudson, kJam };
  // What the back end is handed after the identifier's letter, at most; a
  // longer directory or path is cut to fit.
  static constexpr size_t kMaxRemainder = 128;

  // Board `board` of the Hudson base in `dir` (with or without its
  // trailing separator).
  static BaseRef Hudson(uint16_t board, std::string_view dir);
  // The JAM base whose files are `path` with the JAM extensions.
  static BaseRef Jam(std::string_view path);

  Format format() const { return format_; }
  bool IsHudson() const { return format_ == Format::kHudson; }
  // The Hudson board; 0 for a JAM base.
  uint16_t board() const { return board_; }
  // The Hudson base directory, or the JAM base path.
  const std::string& path() const { return path_; }
  // The same base with its path cut so that its identifier has at most `n`
  // characters.
  BaseRef WithIdentifierCutTo(size_t n) const;

  // The area identifier of the base ("H007C:\RA\MSGBASE\", "JC:\RA\JAM\GENERAL").
  std::string Identifier() const;

  bool operator==(const BaseRef&) const = default;

 private:
  BaseRef(Format format, uint16_t board, std::string_view path);

  Format format_;
  uint16_t board_;
  std::string path_;
};

// The one reading of an area identifier: the letter (either case) chooses
// the format, and the remainder, characters 2 to 129, names the base (for a
// Hudson base its first three characters are the board number, read as the
// back end reads a number, the rest the directory). None for an empty
// identifier or an unknown letter.
std::optional<BaseRef> ParseAreaIdentifier(std::string_view id);

}  // namespace quentox
