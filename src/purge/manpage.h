// The manual page's generated parts: tools/mkman fills doc/quentox.1.in with
// them at build time. The OPTIONS section comes from the same table as the
// usage text (purge/options.h), so the two cannot drift apart.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quentox {

// Text made safe for roff: backslashes and minus signs escaped, and a
// leading dot or quote kept from reading as a request.
std::string RoffEscape(std::string_view text);

// One ".TP" paragraph per option of the table, in table order.
std::string ManOptionsSection();

// The template with "@OPTIONS@" replaced by the options section and every
// "@VERSION@" by the program's version; none when the template has no
// "@OPTIONS@" line (a page without its options would be a silent defect).
std::optional<std::string> FillManPage(std::string_view tmpl);

}  // namespace quentox
