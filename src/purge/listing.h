// The list of what a purge deletes (--list): a line per message, kept while
// its area is scanned and written after the area's line, which can only be
// ended once both passes are done.
//
//   "  " number (right-aligned, 7) "  " rule (age, received, count; 8) "  "
//   date (YYYY-MM-DD) "  " sender (20) "  " recipient (20) "  " subject
//
// A field longer than its place is cut and ends in "~"; a number wider than
// seven places takes what it needs. Control bytes show as "?"; other bytes
// stay as the base holds them (code page 437), one column each, so the
// console may convert them without moving a column. No blank ends a line.
#pragma once

#include <string>

#include "host/console.h"
#include "purge/passes.h"

namespace quentox {

// "2026-09-13" for the day a "MM-DD-YY" text names, as the rules read it;
// the text as it stands when it names no day.
std::string ListDate(std::string_view date);

// One line of the list, without its line feed.
std::string ListLine(const DeletedMessage& m);

class DeletionList : public DeletionListener {
 public:
  void Deleted(const DeletedMessage& m) override { spool_.Add(ListLine(m)); }
  // Writes the lines kept for the area, each as a line of the console.
  void WriteTo(host::Console& con);
  void Discard() { spool_.Clear(); }

 private:
  host::Spool spool_;
};

}  // namespace quentox
