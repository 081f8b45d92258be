/*
 * Builds a routed board by splicing text records into the input's own text, then puts the result
 * on disk through a temporary folder, so a half-written document never stands under the output
 * name. WriteRoutedCopy checks the destination, reads the input again from disk, has
 * AppendRoutedCopper make the whole document in memory, writes it inside a claimed folder and
 * publishes it from there. Failed checks and reported I/O failures come back as a Refusal with a
 * code. Once the folder is claimed, each return the function makes comes after its removal.
 */
#include "kicad/kicad_writer.h"

#include <optional>
#include <string>
#include <system_error>

#include "core/platform.h"
#include "kicad/copper_records.h"
#include "kicad/kicad_reader.h"
#include "kicad/zone_records.h"

namespace router::kicad {
namespace {

namespace fs = std::filesystem;

constexpr int kTemporaryCandidates = 16;

RoutedCopyResult Refusal(std::string code, std::string message) {
  RoutedCopyResult result;
  result.code = std::move(code);
  result.message = std::move(message);
  return result;
}

// Claims the first of "<output>.tmp0" .. ".tmp15" that this call creates;
// names that exist already are left alone. Any other failure (no folder,
// a folder that takes no new entry) ends the search with its reason.
struct ClaimedFolder {
  std::optional<fs::path> folder;
  std::string reason;  // the system's text when the last try failed for another cause than a taken name
};

// create_directory returns false without an error when the folder is already there, so a taken
// name just moves on to the next number. If all sixteen are taken, both fields stay empty, which
// is how the caller tells this case from a real failure.
ClaimedFolder ClaimTemporaryFolder(const fs::path& output) {
  ClaimedFolder claimed;
  for (int n = 0; n < kTemporaryCandidates; ++n) {
    fs::path candidate = output;
    candidate += ".tmp" + std::to_string(n);
    std::error_code error;
    if (fs::create_directory(candidate, error) && !error) {
      claimed.folder = candidate;
      return claimed;
    }
    if (error && error != std::errc::file_exists) {
      claimed.reason = error.message();
      return claimed;
    }
  }
  return claimed;
}

// Errors are dropped on purpose: a folder that cannot be removed does not change the outcome
// reported to the caller.
void RemoveFolder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::string ExistsMessage(const fs::path& output) { return output.string() + " already exists and is left untouched"; }

}  // namespace

std::string AppendRoutedCopper(std::string_view text, const Board& board, const routing::RoutePreview& preview,
                               const routing::RoutingStackup& stackup) {
  if (text.find("(kicad_pcb") == std::string_view::npos) return {};
  // The last parenthesis is taken as the one closing the document, without parsing. What follows
  // it, such as a final newline, is kept behind the new records.
  const std::size_t anchor = text.rfind(')');
  if (anchor == std::string_view::npos) return {};
  const std::string_view indentation = text.find("\n\t(") != std::string_view::npos ? "\t" : "  ";

  const std::string_view before = text.substr(0, anchor);
  std::string document;
  // Only an estimate to avoid regrowth: 100 segments, 4 arcs and 6 vias reserve 110 * 256 = 28160
  // bytes beyond the text, plus 2 for the newlines that may be added. Zone records are not
  // counted.
  document.reserve(text.size() + 256 * (preview.segments.size() + preview.arcs.size() + preview.vias.size()) + 2);
  document += before;
  if (!before.empty() && before.back() != '\n') document += '\n';
  document += CopperRecords(board, preview, stackup, indentation);
  document += ZoneRecords(board, indentation);
  document += text.substr(anchor);
  if (document.back() != '\n') document += '\n';
  return document;
}

RoutedCopyResult WriteRoutedCopy(const fs::path& input, const fs::path& output, const Board& board,
                                 const routing::RoutePreview& preview, const routing::RoutingStackup& stackup,
                                 bool replace_file) {
  if (output.empty() || platform::SamePath(input, output)) {
    return Refusal("KICAD_WRITE_SAME_PATH", "the routed copy must not replace its input");
  }
  std::error_code error;
  // is_regular_file follows links, and a missing output or a failed query yields false, leaving
  // the decision to EntryExists.
  const bool replacing = replace_file && fs::is_regular_file(output, error);
  // This early test spares the work below; an entry that appears later is caught when publishing.
  if (!replacing && platform::EntryExists(output)) return Refusal("KICAD_WRITE_EXISTS", ExistsMessage(output));
  // The board reader's bound: a device or a file grown past any board since
  // it was read is refused rather than read until memory runs out.
  const platform::ReadResult text = platform::ReadFileUpTo(input, kMaxBoardFileBytes);
  if (!text.Read()) return Refusal("KICAD_WRITE_INPUT_UNREADABLE", input.string());
  const std::string document = AppendRoutedCopper(text.bytes, board, preview, stackup);
  if (document.empty()) {
    return Refusal("KICAD_WRITE_NOT_A_BOARD", input.string() + " does not contain a (kicad_pcb \u2026) document");
  }

  const ClaimedFolder claimed = ClaimTemporaryFolder(output);
  if (!claimed.folder && !claimed.reason.empty()) {
    return Refusal("KICAD_WRITE_IO", "could not create a temporary beside " + output.string() + ": " + claimed.reason);
  }
  if (!claimed.folder) {
    return Refusal("KICAD_WRITE_NO_TEMPORARY", "could not create a temporary beside " + output.string() +
                                                   "; every candidate name is taken and none was disturbed");
  }
  const std::optional<fs::path>& folder = claimed.folder;
  const fs::path temporary = *folder / output.filename();
  if (!platform::WriteNewFile(temporary, document).written) {
    RemoveFolder(*folder);
    return Refusal("KICAD_WRITE_IO", "could not write " + temporary.string());
  }
  const platform::PublishResult published =
      replacing ? platform::PublishReplacing(temporary, output) : platform::PublishNoReplace(temporary, output);
  // Runs before the outcome is examined, so the refusals below and the success path share one
  // cleanup.
  RemoveFolder(*folder);
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    return Refusal("KICAD_WRITE_EXISTS", ExistsMessage(output));
  }
  if (!published.Published()) {
    return Refusal("KICAD_WRITE_IO", (replacing ? "could not move the finished copy over " + output.string()
                                                : std::string("could not move the finished copy into place")) +
                                         ": " + published.reason);
  }

  RoutedCopyResult result;
  result.written = true;
  result.path = output;
  // Counts come from the preview; zone records are not reported.
  result.segments = preview.segments.size();
  result.arcs = preview.arcs.size();
  result.vias = preview.vias.size();
  return result;
}

}  // namespace router::kicad
