// Words for a shell command line, and commands run through the shell (tmux, for the screens).
#pragma once

#include <string>

namespace kavro::testing {

// `word` quoted so that the shell takes it as one word, whatever it holds.
std::string shell_word(const std::string& word);
// Standard output of a shell command; empty when it fails.
std::string output_of(const std::string& command);
// Why no tmux case can run here; empty when tmux is there.
std::string tmux_refusal();

}  // namespace kavro::testing
