// The manual page's generated parts: tools/mkman fills doc/quentox.1.in with
// them at build time. The SYNOPSIS and OPTIONS sections come from the same
// table as the usage text, and EXIT STATUS from the same table as its exit
// codes (purge/options.h), so the page and --help cannot drift apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quentox {

// Text made safe for roff: backslashes and minus signs escaped, and a
// leading dot or quote kept from reading as a request.
std::string RoffEscape(std::string_view text);

// The two synopsis lines: the run with its options, and the options that
// only print (help, version).
std::string ManSynopsisSection();
// One ".TP" paragraph per option of the table, in table order, headed by
// the option as the usage text writes it ("-n, --dry-run", "--log FILE").
std::string ManOptionsSection();
// One ".TP" paragraph per exit code of the table.
std::string ManExitStatusSection();

// The template with the lines "@SYNOPSIS@", "@OPTIONS@" and "@EXIT_STATUS@"
// replaced by those sections and every "@VERSION@" by the program's
// version; none when one of the three lines is missing (a page without its
// options would be a silent defect).
std::optional<std::string> FillManPage(std::string_view tmpl);

}  // namespace quentox
