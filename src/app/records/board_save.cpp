/*
 * Sends a save request to one of two writers and brings both answers into one outcome. A board
 * copy that was written also takes the board's project files along, and a failure there is noted
 * per file without undoing the copy. The companion list made on the way is later turned into text,
 * either as plain lines or as sentences.
 */
#include "app/records/board_save.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/platform.h"
#include "kicad/kicad_writer.h"
#include "specctra/ses_publish.h"
#include "specctra/ses_writer.h"

namespace router::app {

namespace {

// A project file is a few kilobytes; anything past this is not one.
constexpr std::uintmax_t kMaximumProjectFileBytes = 64ull << 20;

// Passes the request on with fixed limits: incomplete routes are not allowed and missing parent
// directories are not created. The code and diagnostics are filled in only when the writer did not
// write.
SaveOutcome SaveSession(const SaveRequest& request) {
  specctra::SessionWriteRequest session;
  session.board = request.board;
  session.context = request.context;
  session.route = request.copper;
  session.complete = request.complete;
  session.independently_valid = request.independently_valid;
  session.allow_incomplete = false;
  session.destination = request.destination;
  session.create_parents = false;
  session.replace_file = request.replace;
  const specctra::SessionWriteResult written = specctra::SessionWriter{}.WriteNew(session);
  SaveOutcome outcome;
  outcome.written = written.outcome == specctra::SessionOutcome::Written;
  outcome.path = written.path;
  if (!outcome.written) {
    outcome.code = written.code;
    outcome.session_issues = written.issues;
    // The single reason goes after the listed issues, so it reads as the closing line.
    if (!written.reason.empty()) outcome.session_issues.push_back(written.reason);
  }
  return outcome;
}

// Dereferences the board and the copper, so both must be set for this form.
SaveOutcome SaveKicadCopy(const SaveRequest& request) {
  const kicad::RoutedCopyResult written = kicad::WriteRoutedCopy(request.input, request.destination, *request.board,
                                                                 *request.copper, request.stackup, request.replace);
  SaveOutcome outcome;
  outcome.written = written.written;
  outcome.code = written.code;
  outcome.message = written.message;
  outcome.path = written.path;
  outcome.segments = written.segments;
  outcome.arcs = written.arcs;
  outcome.vias = written.vias;
  // Only after the copy exists, and named from the path the writer reports, so a refused copy
  // leaves no stray project files.
  if (written.written && request.project_files) outcome.companions = CopyProjectFiles(request.input, written.path);
  return outcome;
}

}  // namespace

std::vector<CompanionCopy> CopyProjectFiles(const std::filesystem::path& input, const std::filesystem::path& copy) {
  std::vector<CompanionCopy> copies;
  for (const char* extension : {".kicad_pro", ".kicad_dru"}) {
    std::filesystem::path source = input;
    source.replace_extension(extension);
    std::error_code error;
    // The error code overload does not throw: a missing file, or one whose state cannot be told,
    // is skipped and gets no entry in the list.
    if (!std::filesystem::is_regular_file(source, error)) continue;
    CompanionCopy companion;
    companion.path = copy;
    // Takes the copy's stem: beside "out/routed.kicad_pcb" this gives "out/routed.kicad_pro".
    companion.path.replace_extension(extension);
    const std::uintmax_t size = std::filesystem::file_size(source, error);
    // Checked before reading, as the file is then held in memory whole. The limit is 64 MiB, and a
    // file of exactly that size still passes.
    if (error || size > kMaximumProjectFileBytes) {
      companion.reason = error ? "the board's " + source.filename().string() + " cannot be read: " + error.message()
                               : "the board's " + source.filename().string() + " is too large for a project file";
      copies.push_back(std::move(companion));
      continue;
    }
    std::ifstream file(source, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that could not be opened has its fail bit set without end of file, so it is reported
    // here and not published as an empty project.
    if (!file && !file.eof()) {
      companion.reason = "the board's " + source.filename().string() + " cannot be read";
      copies.push_back(std::move(companion));
      continue;
    }
    // Never over an input or a file already there: a project of that name
    // belongs to someone.
    if (platform::SamePath(companion.path, source)) {
      // Reached when the copy has the input's folder and stem, which makes source and target one
      // file.
      companion.reason = "it would be the board's own project file";
      copies.push_back(std::move(companion));
      continue;
    }
    const platform::PublishResult published = platform::PublishNewFile(companion.path, bytes);
    companion.written = published.Published();
    // Kept apart from other failures because the window's sentence for it differs: the file
    // already there will be paired with the copy.
    companion.kept = published.outcome == platform::PublishOutcome::DestinationExists;
    if (!companion.written) {
      companion.reason = published.outcome == platform::PublishOutcome::DestinationExists
                             ? std::string("a file of that name is there already and was left as it is")
                             : (published.reason.empty() ? std::string("it could not be written") : published.reason);
    }
    copies.push_back(std::move(companion));
  }
  return copies;
}

std::vector<std::string> CompanionLines(const std::vector<CompanionCopy>& companions) {
  std::vector<std::string> lines;
  for (const CompanionCopy& companion : companions) {
    std::string line = "copy_project: " + companion.path.filename().string();
    if (!companion.written) line += " not written: " + companion.reason;
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> CompanionSentences(const std::filesystem::path& board,
                                            const std::vector<CompanionCopy>& companions) {
  std::vector<std::string> sentences;
  for (const CompanionCopy& companion : companions) {
    const std::string name = companion.path.filename().string();
    if (companion.written) {
      sentences.push_back(name + " written beside it.");
    } else if (companion.kept) {
      // Only the name is built, for the text: board "main.kicad_pcb" with a kept ".kicad_pro"
      // names "main.kicad_pro" as the file KiCad does not use.
      std::filesystem::path own = board;
      own.replace_extension(companion.path.extension());
      sentences.push_back(name + " was there and was kept: KiCad reads the copy under it, not under " +
                          own.filename().string() + ".");
    } else {
      sentences.push_back(name + " not written: " + companion.reason + ".");
    }
  }
  return sentences;
}

SaveOutcome Save(const SaveRequest& request) {
  if (request.form == SaveForm::Session) return SaveSession(request);
  return SaveKicadCopy(request);
}

}  // namespace router::app
