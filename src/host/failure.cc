#include "host/failure.h"

namespace quentox::host {

namespace {
std::optional<Failure>& Noted() {
  static std::optional<Failure> noted;
  return noted;
}
}  // namespace

void NoteFailure(Failure f) {
  if (!Noted()) Noted() = std::move(f);
}

void ClearFailure() { Noted().reset(); }

const std::optional<Failure>& FirstFailure() { return Noted(); }

std::string FailureText(const Failure& f) {
  std::string text = f.what + " " + f.dos_path;
  if (!f.host_path.empty() && f.host_path != f.dos_path) text += " (" + f.host_path + ")";
  if (!f.words.empty()) text += ": " + f.words;
  if (!f.hint.empty()) text += "; " + f.hint;
  return text;
}

}  // namespace quentox::host
