#include "purge/manpage.h"

#include "purge/options.h"

namespace quentox {

namespace {

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string RoffEscape(std::string_view text) {
  std::string out;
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

std::string ManOptionsSection() {
  std::string roff;
  for (const OptionInfo& o : kOptionTable) {
    roff += ".TP\n.B " + RoffEscape(o.name) + "\n" + RoffEscape(o.manual) + "\n";
  }
  return roff;
}

std::optional<std::string> FillManPage(std::string_view tmpl) {
  std::string page(tmpl);
  const std::string_view line = "@OPTIONS@\n";
  size_t at = page.find(line);
  if (at == std::string::npos || (at > 0 && page[at - 1] != '\n')) return std::nullopt;
  page.replace(at, line.size(), ManOptionsSection());
  ReplaceAll(page, "@VERSION@", kProgramVersion);
  return page;
}

}  // namespace quentox
