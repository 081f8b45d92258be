/*
 * Loads one board, or two for a comparison, builds the whole SVG in memory and hands it to the
 * file writer. Each stage returns early on failure, so the success lines appear only after the
 * write.
 */
#include "app/verbs/render_svg_verb.h"

#include <exception>
#include <optional>
#include <string>

#include "app/runs/board_checks.h"
#include "app/runs/route_board_reports.h"
#include "app/verbs/svg_picture.h"
#include "kicad/kicad_reader.h"

namespace router::app {
namespace {

// Gives a board only if it both parses and passes the format check; an empty result means the
// caller just returns its exit code.
std::optional<Board> Read(const std::filesystem::path& path, std::ostream& err) {
  std::optional<Board> board;
  try {
    board = kicad::KicadReader{}.Read(path);
  } catch (const std::exception& failure) {
    err << "error: " << failure.what() << '\n';
    return std::nullopt;
  }
  if (!TakesFormat(*board, path, err)) return std::nullopt;
  return board;
}

}  // namespace

CliExit RunRenderSvg(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  const std::optional<Board> board = Read(cli.input, err);
  if (!board) return CliExit::INPUT_OR_PARSE;
  std::optional<Board> compared;
  // The second board is read before any rendering, so a failure here leaves the output untouched.
  if (!cli.compare.empty()) {
    compared = Read(cli.compare, err);
    if (!compared) return CliExit::INPUT_OR_PARSE;
  }
  SvgRenderOptions options;
  options.region = cli.region;
  options.curvature_comb = cli.curvature_comb;
  const std::string title = cli.input.filename().string();
  const std::string picture =
      compared ? RenderBoardComparisonSvg(*board, title, *compared, cli.compare.filename().string(), options)
               : RenderBoardSvg(*board, options, title);
  // An empty string from the writer means success; other text is the reason for the failure.
  if (const std::string failure = WriteSideFile(cli.output, picture); !failure.empty()) {
    err << "error: SVG_WRITE: " << cli.output.string() << ": " << failure << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  out << "render_written: " << cli.output.filename().string() << '\n';
  out << "render_bytes: " << picture.size() << '\n';
  return CliExit::SUCCESS;
}

}  // namespace router::app
