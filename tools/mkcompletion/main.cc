// mkcompletion OUTPUT: writes the bash completion of the program from its
// own option table (purge/options.h), so that the completion offers exactly
// the options --help lists. Run by the build.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "purge/options.h"

namespace {

// Words of a bash case pattern ("--log|--area"), or "" when there are none.
std::string Alternatives(const std::string& words) {
  std::string out;
  size_t start = 0;
  while (start < words.size()) {
    size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    if (!out.empty()) out += '|';
    out += words.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

void Add(std::string& list, std::string_view word) {
  if (!list.empty()) list += ' ';
  list += word;
}

std::string Script() {
  using quentox::kOptionTable;
  std::string words, files, dirs, users, others;
  for (const quentox::OptionInfo& o : kOptionTable) {
    std::string forms;
    if (o.short_name != '\0') forms = std::string("-") + o.short_name;
    Add(forms, o.name);
    Add(words, forms);
    if (o.argument.empty()) continue;
    // An argument named for a path or a user is completed as one; any
    // other (a pattern, a number) is the user's to type.
    if (o.argument.ends_with("FILE")) {
      Add(files, forms);
    } else if (o.argument.ends_with("DIR")) {
      Add(dirs, forms);
    } else if (o.id == quentox::OptionId::kUser) {
      Add(users, forms);
    } else {
      Add(others, forms);
    }
  }
  std::string name = quentox::kProgramName;
  std::string s =
      "# bash completion for " + name + "(1), written by the build from the\n"
      "# program's option table: edit the table, not this file.\n"
      "_" + name + "()\n"
      "{\n"
      "    local cur=${COMP_WORDS[COMP_CWORD]} prev= option=\n"
      "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "    COMPREPLY=()\n"
      "    # \"--log=FILE\" reaches here as the words \"--log\", \"=\" and the file.\n"
      "    if [[ $cur == = ]]; then\n"
      "        option=$prev cur=\n"
      "    elif [[ $prev == = ]] && (( COMP_CWORD > 1 )); then\n"
      "        option=${COMP_WORDS[COMP_CWORD-2]}\n"
      "    elif [[ $prev == -* ]]; then\n"
      "        option=$prev\n"
      "    fi\n"
      "    case $option in\n";
  if (!files.empty())
    s += "        " + Alternatives(files) +
         ")\n"
         "            compopt -o filenames 2>/dev/null\n"
         "            COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "            return;;\n";
  if (!dirs.empty())
    s += "        " + Alternatives(dirs) +
         ")\n"
         "            compopt -o filenames 2>/dev/null\n"
         "            COMPREPLY=($(compgen -d -- \"$cur\"))\n"
         "            return;;\n";
  if (!users.empty())
    s += "        " + Alternatives(users) +
         ")\n"
         "            COMPREPLY=($(compgen -u -- \"$cur\"))\n"
         "            return;;\n";
  if (!others.empty()) s += "        " + Alternatives(others) + ")\n            return;;\n";
  s += "    esac\n"
       "    [[ $prev == = ]] && return\n"
       "    COMPREPLY=($(compgen -W '" + words + "' -- \"$cur\"))\n"
       "}\n"
       "complete -F _" + name + " " + name + "\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: mkcompletion OUTPUT\n", stderr);
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << Script();
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkcompletion: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
