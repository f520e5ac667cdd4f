#include "msgbase/base_ref.h"

#include "util/strutil.h"

namespace quentox {

namespace {
// A Hudson directory follows the letter and the board number.
constexpr size_t kBoardDigits = 3;

size_t PrefixLength(BaseRef::Format format) { return format == BaseRef::Format::kHudson ? 1 + kBoardDigits : 1; }
}  // namespace

BaseRef::BaseRef(Format format, uint16_t board, std::string_view path)
    : format_(format), board_(board), path_(path.substr(0, kMaxRemainder - (PrefixLength(format) - 1))) {}

BaseRef BaseRef::Hudson(uint16_t board, std::string_view dir) { return BaseRef(Format::kHudson, board, dir); }

BaseRef BaseRef::Jam(std::string_view path) { return BaseRef(Format::kJam, 0, path); }

BaseRef BaseRef::WithIdentifierCutTo(size_t n) const {
  const size_t prefix = PrefixLength(format_);
  return BaseRef(format_, board_, std::string_view(path_).substr(0, n > prefix ? n - prefix : 0));
}

std::string BaseRef::Identifier() const {
  if (format_ == Format::kJam) return "J" + path_;
  std::string board = std::to_string(board_);
  if (board.size() < kBoardDigits) board.insert(0, kBoardDigits - board.size(), '0');
  return "H" + board + path_;
}

std::optional<BaseRef> ParseAreaIdentifier(std::string_view id) {
  if (id.empty()) return std::nullopt;
  const std::string_view rest = id.substr(1, BaseRef::kMaxRemainder);
  switch (id[0]) {
    case 'H':
    case 'h':
      // The board number as the back end has always read it: a text that is
      // no number is board 0.
      return BaseRef::Hudson(static_cast<uint16_t>(Str2Long(rest.substr(0, kBoardDigits))),
                             rest.size() > kBoardDigits ? rest.substr(kBoardDigits) : std::string_view());
    case 'J':
    case 'j':
      return BaseRef::Jam(rest);
    default:
      // S, F and E (Squish, *.MSG, Ezycom) are formats this program does not
      // carry; like any other letter they name nothing.
      return std::nullopt;
  }
}

}  // namespace quentox
