// Words for a shell command line, and commands run through the shell (tmux, for the screens).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run_kavro.h"

namespace kavro::testing {

// `word` quoted so that the shell takes it as one word, whatever it holds.
std::string shell_word(const std::string& word);
// The words as one command line, each quoted so.
std::string shell_line(const std::vector<std::string>& words);
// Standard output of a shell command; empty when it fails.
std::string output_of(const std::string& command);
// Why no tmux case can run here; empty when tmux is there.
std::string tmux_refusal();

// A tmux server of the test's own, on a socket in a temporary folder, holding one window of the
// given size that runs a shell command line in `directory`; the server ends with the object.
class TmuxWindow {
  public:
    TmuxWindow(const std::filesystem::path& directory, const std::string& command, int columns,
               int rows);
    ~TmuxWindow();
    TmuxWindow(const TmuxWindow&) = delete;
    TmuxWindow& operator=(const TmuxWindow&) = delete;

    // Keys as tmux names them ("Enter", "C-c", "C-v C-z").
    void press(const std::string& keys);
    // A text typed as it stands.
    void type(const std::string& text);
    // What the window shows, a line of text per row; and the cursor's row and column.
    [[nodiscard]] std::string capture() const;
    [[nodiscard]] std::pair<int, int> cursor() const;

  private:
    [[nodiscard]] std::string tmux() const;
    void send(const std::string& arguments);
    TempDir home_;
};

}  // namespace kavro::testing
