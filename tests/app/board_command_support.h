#pragma once

// A board folder (see product_state_support.h) with board commands parsed
// over it: "--route-combined", the board, then the words a test gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "product_state_support.h"

namespace router::app {

class BoardCommandTest : public BoardFolderTest {
 protected:
  // Accepted options of the command; the words are kept so that the views
  // the options hold stay valid.
  [[nodiscard]] BoardCliOptions Command(std::vector<std::string> more, std::string verb = "--route-combined") {
    words_ = {std::move(verb), board_path_.string()};
    words_.insert(words_.end(), more.begin(), more.end());
    const CliWords words(words_.begin(), words_.end());
    BoardCliOptions options = ParseBoardCommand(words, "");
    EXPECT_TRUE(options.accepted) << options.refusal_code << ": " << options.refusal_message;
    return options;
  }

  std::vector<std::string> words_;
};

}  // namespace router::app
