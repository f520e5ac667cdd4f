/*
 * Turns kOptionTable and kExitCodeTable into roff sections and puts them into a page template. The
 * three sections go in first and the version last, so the version is also filled in wherever a
 * section's text names its placeholder. Table text passes through RoffEscape before the font
 * changes and requests are put around it; escaping the finished string would turn those codes into
 * printed backslashes.
 */
#include "purge/manpage.h"

#include "purge/options.h"

namespace quentox {

namespace {

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again. The pattern must not be empty, or the loop would never end.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// The option in roff, fonts inline: the names bold, the argument italic.
std::string RoffOption(const OptionInfo& o) {
  std::string s;
  if (o.short_name != '\0') s = "\\fB" + RoffEscape(std::string("-") + o.short_name) + "\\fR, ";
  s += "\\fB" + RoffEscape(o.name) + "\\fR";
  if (!o.argument.empty()) s += " \\fI" + RoffEscape(o.argument) + "\\fR";
  return s;
}

// Replaces the placeholder, which must stand on a line of its own.
bool FillLine(std::string& page, std::string_view placeholder, const std::string& with) {
  std::string line = std::string(placeholder) + "\n";
  // The line feed belongs to the match, so the inserted text must bring its own. Only the first
  // match is looked at: "x@OPTIONS@" earlier in the page makes this fail.
  size_t at = page.find(line);
  if (at == std::string::npos || (at > 0 && page[at - 1] != '\n')) return false;
  page.replace(at, line.size(), with);
  return true;
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
  // Only the start of the text is guarded, so the text has to be a single line.
  if (!text.empty() && (text.front() == '.' || text.front() == '\'')) out += "\\&";
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ManSynopsisSection() {
  std::string run = ".B quentox\n";
  std::string print_only;
  for (const OptionInfo& o : kOptionTable) {
    // The synopsis uses the short form where there is one, so --dry-run shows as -n and --area by
    // its long name.
    std::string written = "\\fB" + RoffEscape(o.short_name != '\0' ? std::string("-") + o.short_name
                                                                     : std::string(o.name)) + "\\fR";
    if (!o.argument.empty()) written += " \\fI" + RoffEscape(o.argument) + "\\fR";
    if (o.id == OptionId::kHelp || o.id == OptionId::kVersion) {
      print_only += (print_only.empty() ? "" : " | ") + written;
    } else {
      run += "[" + written + "]" + (o.repeatable ? "...\n" : "\n");
    }
  }
  return run + ".br\n.B quentox\n" + print_only + "\n";
}

std::string ManOptionsSection() {
  std::string roff;
  for (const OptionInfo& o : kOptionTable) roff += ".TP\n" + RoffOption(o) + "\n" + RoffEscape(o.manual) + "\n";
  return roff;
}

std::string ManExitStatusSection() {
  std::string roff;
  for (const ExitCodeInfo& e : kExitCodeTable) {
    // A code made of digits alone is printed bold, while "N" stands for a number and is set in
    // italics.
    bool number = e.code.find_first_not_of("0123456789") == std::string_view::npos;
    roff += ".TP\n" + std::string(number ? ".B " : ".I ") + std::string(e.code) + "\n" + RoffEscape(e.manual) + "\n";
  }
  return roff;
}

std::optional<std::string> FillManPage(std::string_view tmpl) {
  std::string page(tmpl);
  if (!FillLine(page, "@SYNOPSIS@", ManSynopsisSection()) || !FillLine(page, "@OPTIONS@", ManOptionsSection()) ||
      !FillLine(page, "@EXIT_STATUS@", ManExitStatusSection()))
    return std::nullopt;
  ReplaceAll(page, "@VERSION@", kProgramVersion);
  return page;
}

}  // namespace quentox
