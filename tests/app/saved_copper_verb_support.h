#pragma once

// The board folder of product_state_support.h with routed copies of its
// board made for the verbs that work on saved copper, and those verbs'
// commands parsed over them: the verb, the routed board, "--source" and the
// unrouted board, then the words a test gives.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "kicad/kicad_writer.h"
#include "product_state_support.h"
#include "routing/model/routing_model.h"

namespace router::app {

// The board's /SIG pads: R1's pad 2 and R2's pad 2.
inline constexpr Point kR1Sig{111500000, 105000000};
inline constexpr Point kR2Sig{121500000, 115000000};

inline std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

class SavedCopperVerbTest : public BoardFolderTest {
 protected:
  // A routed copy of the board named `name` in the folder carrying `copper`.
  [[nodiscard]] std::filesystem::path Routed(const char* name, const routing::RoutePreview& copper) const {
    const std::filesystem::path path = folder_ / name;
    const Board board = ReadBoard();
    const kicad::RoutedCopyResult copy =
        kicad::WriteRoutedCopy(board_path_, path, board, copper, routing::RoutingStackupForBoard(board));
    EXPECT_TRUE(copy.written) << copy.code << ": " << copy.message;
    return path;
  }
  [[nodiscard]] BoardCliOptions Command(const std::string& verb, const std::filesystem::path& routed,
                                        const std::filesystem::path& source, std::vector<std::string> more) {
    words_ = {verb, routed.string(), "--source", source.string()};
    words_.insert(words_.end(), more.begin(), more.end());
    const CliWords words(words_.begin(), words_.end());
    BoardCliOptions options = ParseBoardCommand(words, "");
    EXPECT_TRUE(options.accepted) << options.refusal_code << ": " << options.refusal_message;
    return options;
  }
  [[nodiscard]] std::string Path(const char* name) const { return (folder_ / name).string(); }

  std::vector<std::string> words_;
};

}  // namespace router::app
