// Build-time tool: writes the built-in rule files, the native records of each
// rule file as rule-script text, into a folder, from which they are compiled
// into the program's record chunks. The rule tool of the command line writes
// the same texts.
//   write_rule_files <folder>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "pipeline/builtin_records.h"
#include "rules/rule_lua_text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: write_rule_files <folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (code) {
    std::cerr << folder.string() << ": " << code.message() << "\n";
    return 1;
  }
  for (const router::pipeline::BuiltinRuleFile& file : router::pipeline::DefaultRecordsByFile()) {
    const std::filesystem::path path = folder / file.name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << router::rules::RecordsAsLua(file.records, router::pipeline::BuiltinRulesTitle(file.name));
    out.close();
    if (!out) {
      std::cerr << path.string() << ": cannot be written\n";
      return 1;
    }
  }
  return 0;
}
