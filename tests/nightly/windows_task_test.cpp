// The Task Scheduler task shipped with kavro-nightly.exe: well-formed UTF-16 XML that
// schtasks takes, whose command line purges the board it names with the day count it names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nightly_support.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;

class WindowsTask : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!windows_build()) KAVRO_SKIP_OR_FAIL(platform, "for the Windows build, run under Wine");
        const char* xml = std::getenv("KAVRO_TASK_XML");
        if (xml == nullptr || *xml == '\0')
            KAVRO_SKIP_OR_FAIL(platform, "KAVRO_TASK_XML names no task file");
        bytes_ = read_file(xml);
        path_ = xml;
    }
    std::string bytes_;
    fs::path path_;
};

// UTF-16 little-endian after its mark, as the Task Scheduler reads it; the task is ASCII.
std::string ascii_of_utf16(const std::string& bytes, std::string& why) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
        why = "no UTF-16 little-endian byte-order mark, or an odd length";
        return {};
    }
    std::string text;
    for (std::size_t i = 2; i < bytes.size(); i += 2) {
        if (bytes[i + 1] != '\0' || static_cast<unsigned char>(bytes[i]) > 0x7F) {
            why = "a character past ASCII at byte " + std::to_string(i);
            return {};
        }
        text += bytes[i];
    }
    return text;
}

// Elements open and close in order, and there is one root; false with why where not.
bool well_formed(const std::string& text, std::string& why) {
    std::vector<std::string> open;
    int roots = 0;
    for (std::size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        std::size_t end = text.find('>', at);
        if (end == std::string::npos) return why = "a tag never closed", false;
        std::string tag = text.substr(at + 1, end - at - 1);
        if (tag.starts_with("?") || tag.starts_with("!")) continue;
        if (tag.starts_with("/")) {
            std::string name = tag.substr(1);
            if (open.empty() || open.back() != name)
                return why = "</" + name + "> out of order", false;
            open.pop_back();
            continue;
        }
        if (open.empty()) ++roots;
        if (!tag.ends_with("/")) open.push_back(tag.substr(0, tag.find_first_of(" \t\r\n")));
    }
    if (!open.empty()) return why = "<" + open.back() + "> never closed", false;
    if (roots != 1) return why = std::to_string(roots) + " root elements", false;
    return true;
}

std::string element(const std::string& text, const std::string& name) {
    std::size_t from = text.find("<" + name + ">");
    std::size_t to = text.find("</" + name + ">");
    if (from == std::string::npos || to == std::string::npos) return {};
    from += name.size() + 2;
    return text.substr(from, to - from);
}

TEST_F(WindowsTask, IsWellFormedUtf16) {
    std::string why;
    const std::string text = ascii_of_utf16(bytes_, why);
    ASSERT_TRUE(why.empty()) << why;
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n")) << text;
    EXPECT_TRUE(well_formed(text, why)) << why;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "a line end without its CR";
    EXPECT_EQ(element(text, "Command"), "C:\\Tools\\kavro-nightly.exe");
    EXPECT_EQ(element(text, "UserId"), "SYSOP");
}

RunResult schtasks(const std::vector<std::string>& words) {
    std::vector<std::string> command = runner();
    command.push_back("schtasks");
    command.insert(command.end(), words.begin(), words.end());
    return run_process({.command = command, .input = Stream::null()});
}

// Registers the task from the file and takes it away again; the status of the registration.
int register_task(const std::string& name, const fs::path& xml) {
    int status = schtasks({"/create", "/tn", name, "/xml", board_argument(xml)}).status;
    if (status == 0) schtasks({"/delete", "/tn", name, "/f"});
    return status;
}

// The least task there is, in UTF-16 with its mark.
std::string least_task() {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Task version=\"1.2\" "
        "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"><Actions><Exec>"
        "<Command>cmd.exe</Command></Exec></Actions></Task>\r\n";
    std::string wide = "\xFF\xFE";
    for (char c : text) {
        wide += c;
        wide += '\0';
    }
    return wide;
}

TEST_F(WindowsTask, SchtasksTakesIt) {
    // Where even the least task is refused, the host's Task Scheduler is not running: Wine's
    // service does not always start in a new prefix.
    TempDir top;
    write_file(top / "least.xml", least_task());
    const std::string name = "KAVRO test " + std::to_string(::getpid());
    if (register_task(name + " least", top / "least.xml") != 0) {
        KAVRO_SKIP_OR_FAIL(facility, "the Task Scheduler here takes not even a task of one action");
    }
    EXPECT_EQ(register_task(name, path_), 0);
}

// Its Command and Arguments, run as the command line the task would run, purge C:\MOLTRAX with
// 365 days (the drive's folders stand in for the machine's C: drive).
TEST_F(WindowsTask, ItsCommandLinePurgesTheIntendedBoard) {
    std::string why;
    const std::string text = ascii_of_utf16(bytes_, why);
    ASSERT_TRUE(why.empty()) << why;
    TempDir top;
    fs::create_directories(top / "C:/Tools");
    fs::copy_file(nightly_binary(), top / "C:/Tools/kavro-nightly.exe");
    // A board where a purge of 365 days takes fewer than the task's 20% limit.
    make_sample_board(top / "C:/MOLTRAX/USERLIST.BBS", 300, {"--span", "400"});
    const std::string expected = list_after_kavro(top / "C:/MOLTRAX", 365);
    std::vector<std::string> arguments;
    std::string words = element(text, "Arguments");
    for (std::size_t at = 0; at < words.size();) {
        std::size_t end = words.find(' ', at);
        if (end == std::string::npos) end = words.size();
        if (end > at) arguments.push_back(words.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(arguments, (std::vector<std::string>{"--max-delete", "20%", "C:\\MOLTRAX", "365"}));
    RunOptions o{.directory = top.path(),
                 .binary = element(text, "Command"),
                 .arguments = arguments,
                 .date = NightlyDate};
    o.input_from = Stream::null();
    RunResult r = run_kavro(o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_file(top / "C:/MOLTRAX/USERLIST.BBS"), expected);
    std::vector<std::string> lines = log_lines(top / "C:/MOLTRAX/kavro-nightly.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" days=365 ending=sorted status=0 "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" board=C:\\MOLTRAX"), std::string::npos) << lines[0];
    EXPECT_EQ(list_dir(top / "C:/MOLTRAX/kavro-backups"), std::vector<std::string>{FirstCopy});
}

}  // namespace
}  // namespace kavro::testing
