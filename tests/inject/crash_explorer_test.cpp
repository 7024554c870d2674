// The crash explorer: a power cut at every point of a run, with what was not synced lost. The
// injecting build records one whole run on a real board (every change it makes on disk, with
// the bytes written); the journal is replayed into the persistence model (disk_model.h), and
// at every crash point each state of its fixed adversarial set is built on a real folder and
// judged:
//
// - any recovery copy holds exactly the new list;
// - the list is exactly the old one or exactly the new one, with its mode, owner and links;
//   or a recovery copy is there, and a next run refuses with F6431, naming it, and changes
//   nothing;
// - a next run on an old or new list, with a recovery copy beside it or without, ends as a run
//   on that list ends, keeps the list's mode, owner and links, and leaves no copy;
// - after the run's last call every state shows the list the run's ending promised, and no
//   copy.
//
// The next run is the built utility, started from another current folder than the crashed
// run. A copy's record names the list by its device and file number; on the real folder a
// state is built on, the list has new ones, and the record is given them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "disk_journal.h"
#include "disk_model.h"
#include "fault_kit.h"
#include "inject_binary.h"
#include "inject_run.h"
#include "run_kavro.h"
#include "skip_or_fail.h"

namespace kavro::testing {
namespace {

namespace fs = std::filesystem;
using testhost::Attributes;
using testhost::DiskModel;
using testhost::DiskState;
using testhost::JournalEntry;
using testhost::NodeId;

constexpr const char* ListLeaf = "USERLIST.BBS";
constexpr const char* CopyLeaf = "USERLIST.RCV";

// --- Boards and what a run over them prints --------------------------------------------------

// The users in the order of the sorted list, each with its age.
std::vector<User> sorted_users(const std::vector<User>& users, int day_limit) {
    const Board b = make_board(users, day_limit);
    std::vector<User> kept;
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (i == 0 || users[i].age < day_limit) kept.push_back(users[i]);
    }
    std::vector<std::size_t> order(kept.size() - 1);
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i + 1;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return sort_key(b.kept_records[x]) < sort_key(b.kept_records[y]);
    });
    std::vector<User> sorted{kept.front()};
    for (std::size_t i : order)
        sorted.push_back(kept[i]);
    return sorted;
}

bool rewrites(const Board& b) {
    return b.deleted > 0 && b.processed - b.deleted <= 1000;
}

// What a run over the board prints on standard output, answered `answer` and a day count.
std::string run_out(const Board& b, const std::string& answer) {
    std::string out = dialogue_prefix() + processing_lines(answer) + b.user_lines +
                      totals_lines(b.processed, b.deleted);
    const int kept = b.processed - b.deleted;
    if (kept > 1000) return out + TooManyLines;
    if (b.deleted == 0) return out + NothingToDoLines;
    return out + sort_start_lines(kept) + RewriteLines;
}

// --- Scenarios ---------------------------------------------------------------------------------

enum class Layout : std::uint8_t {
    plain,            // the list alone in the board folder
    second_link,      // the list has a second name outside the run's folders: rewritten in place
    refusing_folder,  // run unprivileged; the board folder refuses new files
    small_disk,       // the board folder on a disk too small for the recovery copy (in place)
    stale_copy,       // a recovery copy beside the list whose record shows the list untouched
};

struct Scenario {
    const char* name;
    std::vector<User> users;  // none: there is no list
    Layout layout = Layout::plain;
    const char* days = "30";  // the day-count answer
};

constexpr int DayLimit = 30;

std::vector<User> numbered(int count, const std::function<int(int)>& age) {
    std::vector<User> users;
    for (int i = 1; i <= count; ++i)
        users.push_back({"USER " + std::to_string(i), age(i)});
    return users;
}

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"ListReplaced", users_to_sort()},
        {"ListWithASecondLink", users_to_sort(), Layout::second_link},
        {"BoardFolderRefusesNewFiles", users_to_sort(), Layout::refusing_folder},
        {"DiskFullWhileWritingTheCopy", users_to_sort(), Layout::small_disk},
        {"NotFound", {}},
        {"TooManyKept", numbered(1002, [](int i) { return i == 1     ? 400
                                                          : i == 500 ? 100
                                                                     : 5; })},
        {"NothingToDelete", numbered(6, [](int i) { return i == 1 ? 400 : i; })},
        // The run removes the copy and ends with nothing to do: no later folder sync of a
        // rewrite makes the removal durable for it.
        {"StaleCopyAndNothingToDelete", numbered(6, [](int i) { return i == 1 ? 400 : i; }),
         Layout::stale_copy},
        {"DialogueStopped", numbered(6, [](int i) { return i == 1 ? 400 : i; }), Layout::plain,
         "abc"},
    };
    return all;
}

// --- The real folders ----------------------------------------------------------------------------

struct Item {
    bool folder = false;
    std::string bytes;
    Attributes attributes;  // with a recovery copy's record
    std::uint64_t device = 0, inode = 0;
    bool operator==(const Item&) const = default;
};
using Tree = std::map<std::string, Item>;

Item item_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    Item item;
    item.folder = S_ISDIR(st.st_mode);
    item.attributes = {
        static_cast<std::uint32_t>(st.st_mode & 07777), st.st_uid, st.st_gid, {}, {}};
    item.device = st.st_dev;
    item.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) {
        item.bytes = read_file(path);
        char note[256];
        ssize_t n = ::lgetxattr(path.c_str(), testhost::RecoveryNote, note, sizeof note);
        if (n > 0) item.attributes.note.assign(note, static_cast<std::size_t>(n));
    }
    return item;
}

// Everything below `root`, by path relative to it.
Tree tree_of(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        tree[fs::relative(it->path(), root).string()] = item_of(it->path());
    }
    return tree;
}

// What a run printed, for a report: the start of its output and its report.
std::string shown(const RunResult& r) {
    return r.out.substr(0, 300) + r.err;
}

std::string node_text(const Item& item) {
    return std::to_string(item.device) + ":" + std::to_string(item.inode);
}

// --- The journal replayed -------------------------------------------------------------------

// What every explorer shares: the box scanned as the model's durable start, the journal of the
// recorded run replayed into the model call by call, and a state as a tree of paths.
class Replay {
  protected:
    // The box as the model's durable start: every folder and file, by device and inode.
    void scan(const fs::path& box);
    NodeId node(const std::string& text) const;
    NodeId scanned(const fs::path& path) const { return nodes_.at(node_text(item_of(path))); }
    // Crash point k of `calls` (before call k; past the last: the run ended) with the states a
    // power cut there may leave, every change of a call before k made.
    void replay(const std::vector<JournalEntry>& journal, std::size_t calls,
                const std::function<void(std::size_t, const std::vector<DiskState>&)>& judge);
    // Whether the model with every change made is the box as the run left it: where the
    // journal missed a change, every state was judged on a disk the run never left.
    bool accounts_for(const fs::path& box) const;
    // The state as a tree of paths, with no devices or inodes.
    Tree tree_of_state(const DiskState& state) const;

    std::map<std::string, NodeId> nodes_;  // device:inode to the model's nodes
    std::map<NodeId, Item> folders_;       // the box's folders, as they were or were made
    NodeId root_ = 0;                      // the box
    NodeId next_node_ = 1;
    DiskModel model_;
};

void Replay::scan(const fs::path& box) {
    std::function<NodeId(const fs::path&)> visit = [&](const fs::path& path) -> NodeId {
        Item item = item_of(path);
        auto known = nodes_.find(node_text(item));
        if (known != nodes_.end()) return known->second;  // another name of a file seen
        NodeId id = next_node_++;
        nodes_[node_text(item)] = id;
        if (!item.folder) {
            model_.add_file(id, {item.bytes, item.attributes});
            return id;
        }
        model_.add_folder(id);
        folders_[id] = item;
        for (const auto& e : fs::directory_iterator(path)) {
            model_.add_entry(id, e.path().filename().string(), visit(e.path()));
        }
        return id;
    };
    root_ = visit(box);
}

NodeId Replay::node(const std::string& text) const {
    auto it = nodes_.find(text);
    if (it == nodes_.end()) throw std::runtime_error("a change outside the box: " + text);
    return it->second;
}

void Replay::replay(const std::vector<JournalEntry>& journal, std::size_t calls,
                    const std::function<void(std::size_t, const std::vector<DiskState>&)>& judge) {
    std::size_t next = 0;
    std::vector<DiskState> states = model_.crash_states();
    for (std::size_t k = 1; k <= calls + 1; ++k) {
        bool changed = false;
        for (; next < journal.size() && journal[next].call < k; ++next) {
            const JournalEntry& e = journal[next];
            switch (e.kind) {
                case JournalEntry::Kind::create: {
                    NodeId id = next_node_++;
                    nodes_[e.made] = id;  // a new file, though the inode may be an old one's
                    model_.create(node(e.node), e.a, id, e.attributes);
                    break;
                }
                case JournalEntry::Kind::mkdir: {
                    NodeId id = next_node_++;
                    nodes_[e.made] = id;
                    model_.make_folder(node(e.node), e.a, id);
                    Item item;
                    item.folder = true;
                    item.attributes = e.attributes;
                    folders_[id] = item;
                    break;
                }
                case JournalEntry::Kind::write:
                    model_.write(node(e.node), e.offset, e.bytes);
                    break;
                case JournalEntry::Kind::size:
                    model_.resize(node(e.node), e.offset);
                    break;
                case JournalEntry::Kind::attributes:
                    model_.set_attributes(node(e.node), e.attributes);
                    break;
                case JournalEntry::Kind::sync:
                    model_.sync(node(e.node));
                    break;
                case JournalEntry::Kind::rename:
                    model_.rename(node(e.node), e.a, e.b);
                    break;
                case JournalEntry::Kind::exchange:
                    model_.exchange(node(e.node), e.a, e.b);
                    break;
                case JournalEntry::Kind::unlink:
                    model_.unlink(node(e.node), e.a);
                    break;
                case JournalEntry::Kind::sync_folder:
                    model_.sync_folder(node(e.node));
                    break;
            }
            changed = true;
        }
        if (changed) states = model_.crash_states();
        judge(k, states);
    }
}

bool Replay::accounts_for(const fs::path& box) const {
    Tree real = tree_of(box);
    for (auto& [path, item] : real)
        item.device = item.inode = 0;
    return real == tree_of_state(model_.current());
}

Tree Replay::tree_of_state(const DiskState& state) const {
    Tree tree;
    std::function<void(NodeId, const fs::path&)> walk = [&](NodeId folder, const fs::path& at) {
        for (const auto& [leaf, node] : state.folders.at(folder)) {
            Item& item = tree[(at / leaf).string()];
            if (folders_.contains(node)) {
                item.folder = true;
                item.attributes = folders_.at(node).attributes;
                walk(node, at / leaf);
            } else {
                item.bytes = state.files.at(node).bytes;
                item.attributes = state.files.at(node).attributes;
            }
        }
    };
    walk(root_, "");
    return tree;
}

// --- The explorer ------------------------------------------------------------------------------

// Where things are, relative to the box that holds a run's folders.
const fs::path RunFolder = "run";
const fs::path BoardFolder = "run/BBS";
const fs::path Elsewhere = "elsewhere";

struct Figures {
    std::size_t crash_points = 0;
    std::size_t states = 0;    // judged, at every point
    std::size_t distinct = 0;  // built and run over
    std::size_t failed = 0;    // states judged wrong
    // Distinct states with a recovery copy beside a whole list (the next run shows it old or
    // new and goes on) and beside a torn one (the next run refuses).
    std::size_t copy_beside_whole = 0;
    std::size_t copy_beside_torn = 0;
    std::size_t tolerated = 0;  // states of a limit shown, not failed (see AppendTear)
};

class Explorer : Replay {
  public:
    explicit Explorer(const Scenario& s)
        : s_(s),
          old_(make_board(s.users, DayLimit)),
          has_list_(!s.users.empty()),
          new_bytes_(has_list_ && rewrites(old_) ? sorted_kept(old_) : old_.file),
          sorted_(has_list_ ? make_board(sorted_users(s.users, DayLimit), DayLimit) : Board{}) {}

    // Why the scenario cannot run here, and what is missing; no why when it can.
    struct Refusal {
        SkipKind kind = SkipKind::facility;
        std::string why;
    };
    Refusal refusal() const;
    void record();
    // What is wrong with the recorded run's own ending.
    std::vector<std::string> recorded_problems() const;
    void explore();
    const Figures& figures() const { return figures_; }
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    struct Judged {
        std::vector<std::string> problems;
    };

    bool unprivileged() const { return s_.layout == Layout::refusing_folder; }
    std::optional<UserIds> user() const {
        return unprivileged() ? std::optional<UserIds>(nobody()) : std::nullopt;
    }
    // A later run finds a copy beside the list from whatever folder it starts in.
    fs::path next_folder() const { return Elsewhere; }
    std::string next_answer() const { return "..\\run\\BBS"; }
    std::string input(const std::string& answer) const {
        return answer + "\r\n" + s_.days + "\r\n";
    }
    bool dialogue_stops() const { return std::string(s_.days) != "30"; }

    void build_box(const fs::path& box);
    void leave_stale_copy(const fs::path& board) const;
    void scan(const fs::path& box);
    void judge_point(std::size_t k, const std::vector<DiskState>& states);
    const Judged& judged(const DiskState& state);
    Judged judge(const DiskState& state);
    void judge_run_over_copy(Judged& j, const RunResult& next, const Tree& before,
                             const Tree& after, const fs::path& place) const;
    void judge_run_over_list(Judged& j, const std::string* bytes, const RunResult& next,
                             const Tree& before, const Tree& after, const fs::path& place) const;
    void build(const DiskState& state, const fs::path& root) const;
    // A copy's record, naming the list as the built folder has it.
    std::string record_for_built(const std::string& note,
                                 const std::map<NodeId, fs::path>& made) const;
    std::string expected_out(const std::string* list, const std::string& answer) const;
    std::vector<std::string> copies_in(const DiskState& state) const;
    std::optional<NodeId> list_in(const DiskState& state) const;

    const Scenario& s_;
    const Board old_;
    const bool has_list_;
    const std::string new_bytes_;
    const Board sorted_;  // the new list as a board

    TempDir box_, files_;
    std::optional<SharedBinary> shared_inject_, shared_kavro_;
    std::optional<SmallDisk> disk_;
    RunResult recorded_;
    Trace trace_;
    std::vector<JournalEntry> journal_;

    NodeId board_ = 0, run_ = 0;  // the board folder, the run's folder
    Attributes list_attributes_;
    std::optional<std::string> second_link_;  // where the list's other name is

    std::map<std::size_t, Judged> judged_;  // by the state's hash
    Figures figures_;
    std::vector<std::string> problems_;
};

Explorer::Refusal Explorer::refusal() const {
    if (faketime_library().empty()) {
        return {SkipKind::tool, "libfaketime is missing: the next runs need today fixed"};
    }
    if (s_.layout == Layout::small_disk) return {SkipKind::facility, SmallDisk::refusal()};
    if (unprivileged()) {
        if (!running_as_root())
            return {SkipKind::facility, "needs root, to run the board as another user"};
        return {SkipKind::facility, unprivileged_refusal()};
    }
    return {};
}

// The box holds the run's current folder and the board folder in it; the list's second name,
// where it has one, is outside both; the folder the next runs start from is beside them.
void Explorer::build_box(const fs::path& box) {
    fs::permissions(box, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(box / BoardFolder);
    fs::create_directory(box / Elsewhere);
    if (s_.layout == Layout::small_disk) {
        // The list and its second name take 30 pages of 40; the copy does not fit.
        disk_.emplace(box / BoardFolder, 40 * 4096);
    }
    if (has_list_) write_file(box / BoardFolder / ListLeaf, old_.file);
    if (s_.layout == Layout::second_link) {
        fs::create_hard_link(box / BoardFolder / ListLeaf, box / "second-link");
        second_link_ = "second-link";
    }
    if (s_.layout == Layout::small_disk) {
        fs::create_hard_link(box / BoardFolder / ListLeaf, box / BoardFolder / "BACKUP.BBS");
        second_link_ = (BoardFolder / "BACKUP.BBS").string();
    }
    if (unprivileged()) {
        // The operator's own folder and list; the board folder stays root's.
        give_to(box / RunFolder, NobodyId, NobodyId);
        give_to(box / Elsewhere, NobodyId, NobodyId);
        give_to(box / BoardFolder / ListLeaf, NobodyId, NobodyId);
        fs::permissions(box / BoardFolder, fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
    }
    if (s_.layout == Layout::stale_copy) leave_stale_copy(box / BoardFolder);
}

// A copy as a run killed before its first write leaves it (the manual's record, for this very
// list), of a rewrite that would have left the list as it is.
void Explorer::leave_stale_copy(const fs::path& board) const {
    if (std::string why = leave_recovery_copy(board / CopyLeaf, board / ListLeaf, new_bytes_,
                                              old_.file, new_bytes_);
        !why.empty()) {
        throw std::runtime_error("cannot give the copy its record: " + why);
    }
}

void Explorer::scan(const fs::path& box) {
    Replay::scan(box);
    run_ = scanned(box / RunFolder);
    board_ = scanned(box / BoardFolder);
    if (has_list_) list_attributes_ = item_of(box / BoardFolder / ListLeaf).attributes;
}

// One whole run of the injecting build, with its journal.
void Explorer::record() {
    const fs::path box = box_.path();
    build_box(box);
    scan(box);
    std::string binary = inject_binary();
    if (unprivileged()) {
        shared_inject_.emplace(binary);
        shared_kavro_.emplace();
        binary = shared_inject_->path();
        give_to(files_.path(), NobodyId, NobodyId);
    }
    recorded_ = run_process(inject_process({.binary = binary,
                                            .directory = box / RunFolder,
                                            .box = files_.path(),
                                            .input = input("BBS"),
                                            .joined = false,
                                            .journal = true,
                                            .user = user()}));
    recorded_.out = read_file(files_ / "out");
    recorded_.err = read_file(files_ / "err");
    trace_ = read_trace(files_ / "trace");
    journal_ = testhost::read_journal(read_file(files_ / "journal"));
}

std::vector<std::string> Explorer::recorded_problems() const {
    std::vector<std::string> found;
    std::string out = expected_out(has_list_ ? &old_.file : nullptr, "BBS");
    std::string err;
    int status = 0;
    if (dialogue_stops()) {
        err = report(6101, "READ", "CON");
        status = 1;
    } else if (s_.layout == Layout::small_disk || unprivileged()) {
        // The copy does not fit, or the board folder refuses it: the run stops before the list
        // is touched, naming the copy in full.
        out = out.substr(0, out.size() - std::string(RewriteLines).size()) + RewriteStartLine;
        const std::string copy = (fs::canonical(box_ / BoardFolder) / CopyLeaf).string();
        err = report(unprivileged() ? 6414 : 6422, unprivileged() ? "OPEN" : "WRITE", copy);
        status = 1;
    }
    if (recorded_.status != status) found.push_back("status " + std::to_string(recorded_.status));
    if (recorded_.err != err) found.push_back("standard error " + recorded_.err);
    if (recorded_.out != out) found.push_back("standard output " + recorded_.out.substr(0, 400));
    if (!trace_.ended || trace_.end_count != trace_.calls.size()) {
        found.push_back("the trace did not end");
    }
    return found;
}

// The list in a state, and the recovery copies a next run would find.
std::optional<NodeId> Explorer::list_in(const DiskState& state) const {
    const testhost::Entries& board = state.folders.at(board_);
    auto it = board.find(ListLeaf);
    if (it == board.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Explorer::copies_in(const DiskState& state) const {
    std::vector<std::string> copies;
    for (NodeId folder : {board_, run_}) {
        const testhost::Entries& entries = state.folders.at(folder);
        auto it = entries.find(CopyLeaf);
        if (it != entries.end()) copies.push_back(state.files.at(it->second).bytes);
    }
    return copies;
}

std::string Explorer::expected_out(const std::string* list, const std::string& answer) const {
    if (dialogue_stops()) return stopped_at_days_prompt();
    if (list == nullptr) return not_found_run(answer);
    return run_out(*list == old_.file ? old_ : sorted_, answer);
}

// The state on a real folder: its folders as they were, its files with what it gives them.
void Explorer::build(const DiskState& state, const fs::path& root) const {
    std::map<NodeId, fs::path> made;
    std::vector<std::pair<NodeId, fs::path>> folders{{root_, root}};
    std::function<void(NodeId, const fs::path&)> fill = [&](NodeId folder, const fs::path& at) {
        for (const auto& [leaf, node] : state.folders.at(folder)) {
            const fs::path path = at / leaf;
            if (folders_.contains(node)) {
                fs::create_directory(path);
                folders.emplace_back(node, path);
                fill(node, path);
            } else if (auto other = made.find(node); other != made.end()) {
                fs::create_hard_link(other->second, path);
            } else {
                write_file(path, state.files.at(node).bytes);
                made[node] = path;
            }
        }
    };
    fill(root_, root);
    auto give = [](const fs::path& path, const Attributes& a) {
        if (::lchown(path.c_str(), a.owner, a.group) != 0 || ::chmod(path.c_str(), a.mode) != 0) {
            throw std::runtime_error("cannot give " + path.string() + " its attributes");
        }
    };
    for (const auto& [node, path] : made) {
        const Attributes& a = state.files.at(node).attributes;
        if (!a.note.empty()) {
            const std::string note = record_for_built(a.note, made);
            if (::lsetxattr(path.c_str(), testhost::RecoveryNote, note.data(), note.size(), 0) !=
                0) {
                throw std::runtime_error("cannot give " + path.string() + " its record");
            }
        }
        give(path, a);
    }
    // Deepest first, so that no folder is closed to its own files before they have theirs.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it)
        give(it->second, folders_.at(it->first).attributes);
}

// "kavro-recovery 1 DEVICE NUMBER ...": the device and number are the recorded run's list's;
// where that file is built, the record gets the built one's.
std::string Explorer::record_for_built(const std::string& note,
                                       const std::map<NodeId, fs::path>& made) const {
    std::istringstream in(note);
    std::string tag, version, device, number, rest;
    in >> tag >> version >> device >> number;
    std::getline(in, rest);
    auto known = nodes_.find(device + ":" + number);
    if (known == nodes_.end()) return note;
    auto built = made.find(known->second);
    if (built == made.end()) return note;
    const Item item = item_of(built->second);
    return tag + " " + version + " " + std::to_string(item.device) + " " +
           std::to_string(item.inode) + rest;
}

Explorer::Judged Explorer::judge(const DiskState& state) {
    Judged j;
    auto problem = [&](const std::string& what) { j.problems.push_back(what); };
    const std::vector<std::string> copies = copies_in(state);
    for (const std::string& copy : copies) {
        if (copy != new_bytes_) {
            problem("a recovery copy that is not the new list (" + std::to_string(copy.size()) +
                    " bytes)");
        }
    }
    const std::optional<NodeId> list = list_in(state);
    const std::string* bytes = list ? &state.files.at(*list).bytes : nullptr;
    const bool whole = has_list_ ? bytes != nullptr && (*bytes == old_.file || *bytes == new_bytes_)
                                 : bytes == nullptr;
    if (!whole && copies.empty()) {
        problem(bytes == nullptr
                    ? std::string("no list")
                    : "a list neither old nor new (" + std::to_string(bytes->size()) + " bytes)");
        return j;
    }
    if (whole && bytes != nullptr && copies.empty()) {
        if (state.files.at(*list).attributes != list_attributes_) {
            problem("the list lost its mode or owner");
        }
    }

    TempDir place;
    build(state, place.path());
    const Tree before = tree_of(place.path());
    if (whole && bytes != nullptr && second_link_ &&
        before.at(*second_link_).inode != before.at((BoardFolder / ListLeaf).string()).inode) {
        problem("the list is no longer the file its second name names");
    }
    RunOptions options{
        .directory = place / next_folder().string(), .input = input(next_answer()), .user = user()};
    if (shared_kavro_) options.binary = shared_kavro_->path();
    RunResult next = run_kavro(options);
    const Tree after = tree_of(place.path());

    if (!copies.empty()) ++(whole ? figures_.copy_beside_whole : figures_.copy_beside_torn);
    if (!whole) {
        judge_run_over_copy(j, next, before, after, place.path());
    } else {
        judge_run_over_list(j, bytes, next, before, after, place.path());
    }
    return j;
}

// A recovery copy beside a list neither old nor new: a rewrite in place was cut short, and the
// list is torn. The next run must not purge it: it refuses with F6431, naming the copy in full
// with its owner, and changes nothing. (Beside an old or a new list the copy proves the list
// whole: the next run removes it and ends as a run on that list ends, judged as such.)
void Explorer::judge_run_over_copy(Judged& j, const RunResult& next, const Tree& before,
                                   const Tree& after, const fs::path& place) const {
    const std::string copy = recovery_copy_name(place / BoardFolder / CopyLeaf);
    if (next.status != 1 || next.err != report(6431, "OPEN", copy) ||
        next.out != dialogue_prefix() + processing_lines(next_answer())) {
        j.problems.push_back("the next run did not refuse with F6431: " + shown(next));
    }
    if (after != before) j.problems.push_back("the run that refused changed the board");
}

// An old or a new list (or none, where the run finds none): the next run ends as a run on that
// list ends, and leaves the list with its mode, owner and links, and nothing else behind.
void Explorer::judge_run_over_list(Judged& j, const std::string* bytes, const RunResult& next,
                                   const Tree& before, const Tree& after,
                                   const fs::path& place) const {
    auto problem = [&](const std::string& what) { j.problems.push_back(what); };
    const bool stops = dialogue_stops();
    // Where the board folder refuses the operator new files, a rewrite of the old list stops
    // before it begins: the recovery copy has nowhere to go.
    const bool refused =
        unprivileged() && bytes != nullptr && *bytes == old_.file && rewrites(old_) && !stops;
    std::string out = expected_out(bytes, next_answer());
    std::string err = stops ? report(6101, "READ", "CON") : "";
    if (refused) {
        out = out.substr(0, out.size() - std::string(RewriteLines).size()) + RewriteStartLine;
        err = report(6414, "OPEN", (fs::canonical(place / BoardFolder) / CopyLeaf).string());
    }
    if (next.status != (stops || refused ? 1 : 0) || next.err != err || next.out != out) {
        problem("the next run did not end as a run on the " +
                std::string(bytes == nullptr || *bytes == old_.file ? "old" : "new") +
                " list does: " + shown(next));
    }
    const std::string list_path = (BoardFolder / ListLeaf).string();
    if (bytes == nullptr) {
        if (after.contains(list_path)) problem("the next run made a list");
        return;
    }
    const std::string want =
        *bytes == old_.file && !stops && !refused && rewrites(old_) ? new_bytes_ : *bytes;
    if (!after.contains(list_path) || after.at(list_path).bytes != want) {
        problem("after the next run the list is not the " +
                std::string(want == old_.file ? "old" : "new") + " one");
        return;
    }
    const Item& now = after.at(list_path);
    if (now.attributes != list_attributes_) problem("the next run lost the list's mode or owner");
    if (second_link_ && after.at(*second_link_).inode != now.inode) {
        problem("after the next run the list is not the file its second name names");
    }
    for (const fs::path& folder : {BoardFolder, next_folder()}) {
        if (after.contains((folder / CopyLeaf).string())) {
            problem("the next run left a recovery copy");
        }
        for (const auto& [path, item] : after) {
            if (fs::path(path).parent_path() == folder && !before.contains(path)) {
                problem("the next run left " + path);
            }
        }
    }
}

const Explorer::Judged& Explorer::judged(const DiskState& state) {
    std::string key;
    for (const auto& [folder, entries] : state.folders) {
        key += std::to_string(folder) + "{";
        for (const auto& [leaf, node] : entries)
            key += leaf + "=" + std::to_string(node) + ",";
        key += "}";
    }
    for (const auto& [node, image] : state.files) {
        const Attributes& a = image.attributes;
        key += std::to_string(node) + ":" + std::to_string(a.mode) + "/" + std::to_string(a.owner) +
               "/" + std::to_string(a.group) + "/" + a.note + "/" +
               std::to_string(image.bytes.size()) + "/" + image.bytes;
    }
    const std::size_t hash = std::hash<std::string>{}(key);
    auto it = judged_.find(hash);
    if (it != judged_.end()) return it->second;
    ++figures_.distinct;
    return judged_.emplace(hash, judge(state)).first->second;
}

// Crash point k: the calls before call k made, call k not (k past the last: the run ended).
void Explorer::judge_point(std::size_t k, const std::vector<DiskState>& states) {
    const bool ended = k > trace_.calls.size();
    const bool rewrote = recorded_.status == 0 && has_list_ && rewrites(old_) && !dialogue_stops();
    const std::string& promised = rewrote ? new_bytes_ : old_.file;
    const std::string where = ended ? std::string("after the last call")
                                    : "at call " + std::to_string(k) + " (" +
                                          std::string(testhost::name_of(trace_.calls[k - 1].call)) +
                                          " " + trace_.calls[k - 1].target + ")";
    for (const DiskState& state : states) {
        ++figures_.states;
        std::vector<std::string> found = judged(state).problems;
        if (ended) {
            const std::optional<NodeId> list = list_in(state);
            if (has_list_ && (!list || state.files.at(*list).bytes != promised)) {
                found.push_back("after the run the list is not the " +
                                std::string(rewrote ? "new" : "old") + " one");
            }
            if (!copies_in(state).empty()) found.push_back("after the run a recovery copy stays");
        }
        if (found.empty()) continue;
        ++figures_.failed;
        for (const std::string& f : found)
            problems_.push_back(where + ", " + state.how + ": " + f);
    }
}

void Explorer::explore() {
    replay(journal_, trace_.calls.size(), [&](std::size_t k, const std::vector<DiskState>& states) {
        ++figures_.crash_points;
        judge_point(k, states);
    });
    if (!accounts_for(box_.path())) {
        problems_.push_back("the journal does not account for every change the run made");
    }
}

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class CrashStates : public ::testing::TestWithParam<Scenario> {};

TEST_P(CrashStates, EveryStateOfEveryCrashPointEndsWell) {
    const auto started = std::chrono::steady_clock::now();
    Explorer explorer(GetParam());
    if (const auto [kind, why] = explorer.refusal(); !why.empty()) {
        std::printf("explorer: %s: %s: %s\n", GetParam().name,
                    skip_fails(kind) ? "failed" : "skipped", why.c_str());
        if (kind == SkipKind::tool) KAVRO_SKIP_OR_FAIL(tool, why);
        KAVRO_SKIP_OR_FAIL(facility, why);
    }
    explorer.record();
    for (const std::string& p : explorer.recorded_problems())
        ADD_FAILURE() << "the recorded run: " << p;
    explorer.explore();
    const Figures& f = explorer.figures();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "explorer: %s: %zu crash points, %zu states judged (%zu distinct; a copy beside a whole "
        "list %zu; beside a torn one %zu), %zu failed, %.1f s\n",
        GetParam().name, f.crash_points, f.states, f.distinct, f.copy_beside_whole,
        f.copy_beside_torn, f.failed, seconds);
    std::size_t shown = 0;
    for (const std::string& p : explorer.problems()) {
        if (++shown > 20) {
            ADD_FAILURE() << "and " << explorer.problems().size() - 20 << " more";
            break;
        }
        ADD_FAILURE() << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashStates, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                             return std::string(info.param.name);
                         });

// --- The nightly -----------------------------------------------------------------------------
//
// kavro-nightly's injecting build recorded the same way, its states judged as they are (no
// next run: what it promises is what the disk holds):
//
// - the list is exactly the old one or the new one, and a new one only beside its dated copy;
// - a dated copy is whole or absent: one present holds exactly the list's bytes, and the
//   copies there before the run are as they were;
// - `--keep N` leaves at least the N newest of the copies there and the run's own, once made;
// - the log holds whole lines, those it held and a first part of the run's, and once the run
//   has made it and gone on to change something else, it is there;
// - after the last call every state holds the list, the copy and the log as the run left them.

constexpr std::string_view LogLeaf = "kavro-nightly.log";

struct NightlyScenario {
    const char* name;
    std::vector<User> users;
    std::vector<std::string> options{};  // before the board and the day count
    int older_copies = 0;                // dated copies of earlier days (none: no backups folder)
    bool older_log = false;              // a log with an earlier run's line
    // A termination request just before the first call of this name after the copy is named.
    std::optional<testhost::Call> terminate_before{};
    const char* ending = "sorted";  // the log line's
    // Every name the new log could be made under taken already: the line is appended.
    bool log_names_taken = false;
    // A restore instead: the list the purge left, the one older copy the whole board, and the
    // options (--restore and the copy) given before the board alone.
    bool restore = false;
};

// An append and its sync cannot keep a power cut from leaving the log longer over zeros: the
// line torn, or the line before it where its sector is rewritten. Where the log cannot be made
// anew, that is the best there is; such states are shown, not failed, at the append's own sync
// alone, and only in the scenario that appends.
constexpr std::string_view AppendTear = "the log holds a partial line";

const std::vector<NightlyScenario>& nightly_scenarios() {
    static const std::vector<NightlyScenario> all = {
        // The backups folder and the log made by the run.
        {"NightlyFirstRun", users_to_sort()},
        // Four copies of earlier days and --keep 2: three go, the newest other stays.
        {"NightlyKeepRemovesCopies", users_to_sort(), {"--keep", "2"}, 4, true},
        // The list unchanged, so the run's copy goes again.
        {"NightlyNothingToDelete",
         numbered(6, [](int i) { return i == 1 ? 400 : i; }),
         {},
         1,
         true,
         std::nullopt,
         "nothing-to-do"},
        // The backups folder made for the copy, and gone again with it.
        {"NightlyNothingToDeleteFirstRun",
         numbered(6, [](int i) { return i == 1 ? 400 : i; }),
         {},
         0,
         false,
         std::nullopt,
         "nothing-to-do"},
        // No new log can be made beside the old one: the line is appended and synced.
        {"NightlyLogAppended", users_to_sort(), {}, 1, true, std::nullopt, "sorted", true},
        // A request as the list is about to be exchanged: the line of an interrupted run.
        {"NightlyInterrupted",
         users_to_sort(),
         {},
         1,
         true,
         testhost::Call::exchange_in,
         "interrupted"},
        // The purged users put back from the copy the purge made: the list old or new, and a
        // new one only beside its own dated copy.
        {"NightlyRestore",
         users_to_sort(),
         {"--all", "--restore", "USERLIST-19910311-120000Z-01.BBS"},
         1,
         true,
         std::nullopt,
         "restored",
         false,
         true},
    };
    return all;
}

std::string nightly_inject_binary() {
    const char* set = std::getenv("KAVRO_NIGHTLY_INJECT_BINARY");
    return set != nullptr && *set != '\0' ? std::string(set)
                                          : std::string(KAVRO_NIGHTLY_INJECT_BINARY);
}

bool is_dated_copy(const std::string& leaf) {
    return leaf.starts_with("USERLIST-") && leaf.ends_with(".BBS");
}

// The records the purge of the board deletes, in the board's order.
std::string deleted_of(const Board& b) {
    std::string deleted;
    std::size_t kept = 0;
    for (std::size_t at = 0; at + 152 <= b.file.size(); at += 152) {
        const std::string record = b.file.substr(at, 152);
        if (kept < b.kept_records.size() && b.kept_records[kept] == record) {
            ++kept;
        } else {
            deleted += record;
        }
    }
    return deleted;
}

class NightlyExplorer : Replay {
  public:
    explicit NightlyExplorer(const NightlyScenario& s)
        : s_(s),
          old_(make_board(s.users, DayLimit)),
          list_(s.restore ? sorted_kept(old_) : old_.file),
          new_bytes_(s.restore        ? list_ + deleted_of(old_)
                     : rewrites(old_) ? sorted_kept(old_)
                                      : old_.file) {}

    void record();
    std::vector<std::string> recorded_problems() const;
    void explore();
    const Figures& figures() const { return figures_; }
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    static fs::path backups() { return BoardFolder / "kavro-backups"; }
    static fs::path log() { return BoardFolder / "kavro-nightly.log"; }
    void build_box(const fs::path& box) const;
    std::vector<std::string> judge(std::size_t k, const DiskState& state) const;
    // Whether at crash point k the run has made the change of journal entry `made` and gone on
    // to change something else on disk (a sync is no change).
    bool gone_on(std::size_t k, std::size_t made) const;

    const NightlyScenario& s_;
    const Board old_;
    const std::string list_;  // the list before the run
    const std::string new_bytes_;
    TempDir box_, files_;
    RunResult recorded_;
    Trace trace_;
    std::vector<JournalEntry> journal_;
    Tree before_, after_;                    // the box as the run found it and left it
    std::optional<std::size_t> log_made_;    // the journal entry that made the log
    std::optional<std::size_t> copy_named_;  // the one that gave the copy its dated name
    std::string copy_;                       // the run's copy, as it is named
    Figures figures_;
    std::vector<std::string> problems_;
};

// The board folder holds the list, and where the scenario has them the log with a line and the
// backups folder with copies of earlier days, each an older list.
void NightlyExplorer::build_box(const fs::path& box) const {
    fs::create_directories(box / BoardFolder);
    write_file(box / BoardFolder / ListLeaf, list_);
    if (s_.older_log) {
        write_file(box / log(),
                   "1991-03-14 12:00:00 +0000 days=30 ending=nothing-to-do status=3\n");
        fs::permissions(box / log(), fs::perms::owner_read | fs::perms::owner_write);
    }
    if (s_.older_copies > 0) {
        fs::create_directory(box / backups());
        fs::permissions(box / backups(), fs::perms::owner_all);
    }
    if (s_.log_names_taken) {
        // The candidates for process 466: KV000466.LOG, then the third character a to z.
        write_file(box / BoardFolder / "KV000466.LOG", "");
        for (char c = 'a'; c <= 'z'; ++c)
            write_file(box / BoardFolder / (std::string("KV") + c + "00466.LOG"), "");
    }
    for (int i = 1; i <= s_.older_copies; ++i) {
        const std::string day = std::to_string(10 + i);
        write_file(box / backups() / ("USERLIST-199103" + day + "-120000Z-01.BBS"),
                   s_.restore
                       ? old_.file
                       : old_.file.substr(0, old_.file.size() - 152 * static_cast<std::size_t>(i)));
    }
}

void NightlyExplorer::record() {
    const fs::path box = box_.path();
    build_box(box);
    scan(box);
    before_ = tree_of(box);
    InjectRun run{.binary = nightly_inject_binary(),
                  .directory = box / RunFolder,
                  .box = files_.path(),
                  .input = "",
                  .joined = false};
    run.arguments = s_.options;
    run.arguments.push_back("BBS");
    if (!s_.restore) run.arguments.push_back(std::to_string(DayLimit));
    if (s_.terminate_before) {
        // Counted first, with no change kept: the box as it was for the run recorded.
        TempDir scratch;
        build_box(scratch.path());
        InjectRun counted = run;
        counted.directory = scratch.path() / RunFolder;
        static_cast<void>(run_process(inject_process(counted)));
        const Trace t = read_trace(files_ / "trace");
        run.terminate_at = t.find(*s_.terminate_before, {}, t.find(testhost::Call::rename_new_in));
        fs::remove(files_ / "trace");
        if (run.terminate_at == 0) throw std::runtime_error("the counted run made no such call");
    }
    run.journal = true;
    recorded_ = run_process(inject_process(run));
    recorded_.err = read_file(files_ / "err");
    trace_ = read_trace(files_ / "trace");
    journal_ = testhost::read_journal(read_file(files_ / "journal"));
    after_ = tree_of(box);
    for (std::size_t i = 0; i < journal_.size(); ++i) {
        const JournalEntry& e = journal_[i];
        if (e.kind == JournalEntry::Kind::create && e.a == log().filename()) log_made_ = i;
        if (e.kind == JournalEntry::Kind::rename && is_dated_copy(e.b)) {
            copy_named_ = i;
            copy_ = e.b;
        }
    }
}

std::vector<std::string> NightlyExplorer::recorded_problems() const {
    std::vector<std::string> found;
    const bool interrupted = s_.terminate_before.has_value();
    const int status = std::string(s_.ending) == "nothing-to-do" ? 3 : 0;
    if (interrupted ? recorded_.signal != SIGTERM : recorded_.status != status) {
        found.push_back("status " + std::to_string(recorded_.status) + ", signal " +
                        std::to_string(recorded_.signal) + ": " + recorded_.err);
    }
    if (!interrupted && (!trace_.ended || trace_.end_count != trace_.calls.size())) {
        found.push_back("the trace did not end");
    }
    if (!copy_named_) found.push_back("no copy was given a dated name");
    const std::string line = std::string(" ending=") + s_.ending + " ";
    if (!after_.contains(log().string()) ||
        after_.at(log().string()).bytes.find(line) == std::string::npos) {
        found.push_back("the log has no line of the ending");
    }
    return found;
}

bool NightlyExplorer::gone_on(std::size_t k, std::size_t made) const {
    for (std::size_t i = made + 1; i < journal_.size(); ++i) {
        const JournalEntry& e = journal_[i];
        if (e.kind == JournalEntry::Kind::sync || e.kind == JournalEntry::Kind::sync_folder ||
            e.node == journal_[made].made) {
            continue;
        }
        return e.call < k;
    }
    return false;
}

std::vector<std::string> NightlyExplorer::judge(std::size_t k, const DiskState& state) const {
    std::vector<std::string> found;
    const Tree tree = tree_of_state(state);
    const bool ended = k > trace_.calls.size();
    auto bytes_at = [&](const fs::path& path) -> const std::string* {
        auto it = tree.find(path.string());
        return it == tree.end() || it->second.folder ? nullptr : &it->second.bytes;
    };

    const std::string* list = bytes_at(BoardFolder / ListLeaf);
    const std::string& left = after_.at((BoardFolder / ListLeaf).string()).bytes;
    if (list == nullptr) {
        found.emplace_back("no list");
    } else if (*list != list_ && *list != new_bytes_) {
        found.push_back("a list neither old nor new (" + std::to_string(list->size()) + " bytes)");
    } else if (ended && !s_.terminate_before && *list != left) {
        // (An interrupted run ends by the request: its list is whole, old or new.)
        found.emplace_back("after the run the list is not the one it left");
    }

    // The dated copies: the earlier ones as they were, the run's whole.
    std::vector<std::string> present, candidates;
    for (const auto& [path, item] : tree) {
        const fs::path p(path);
        if (p.parent_path() != backups() || !is_dated_copy(p.filename().string())) continue;
        present.push_back(p.filename().string());
        auto had = before_.find(path);
        const std::string& want = had != before_.end() ? had->second.bytes : list_;
        if (item.bytes != want) {
            found.push_back("the dated copy " + p.filename().string() + " is torn (" +
                            std::to_string(item.bytes.size()) + " bytes)");
        }
    }
    const bool mine = std::find(present.begin(), present.end(), copy_) != present.end();
    if (list != nullptr && *list == new_bytes_ && new_bytes_ != list_ && !mine) {
        found.emplace_back("a purged list without its dated copy");
    }
    const bool kept_by_run = after_.contains((backups() / copy_).string());
    if (kept_by_run && copy_named_ && gone_on(k, *copy_named_) && !mine) {
        found.emplace_back("the run's dated copy is gone");
    }
    for (const auto& [path, item] : before_) {
        if (fs::path(path).parent_path() == backups())
            candidates.push_back(fs::path(path).filename());
    }
    if (mine) candidates.push_back(copy_);
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    const std::size_t keep = s_.options.size() == 2 ? std::stoul(s_.options[1]) : 14;
    for (std::size_t i = 0; i < std::min(keep, candidates.size()); ++i) {
        if (std::find(present.begin(), present.end(), candidates[i]) == present.end()) {
            found.push_back("--keep " + std::to_string(keep) + " left out " + candidates[i]);
        }
    }
    if (ended && kept_by_run && !mine) found.emplace_back("after the run its copy is gone");

    // The log: whole lines, the earlier ones and a first part of the run's.
    const std::string* text = bytes_at(log());
    const std::string& had =
        before_.contains(log().string()) ? before_.at(log().string()).bytes : std::string();
    const std::string& full = after_.at(log().string()).bytes;
    if (text == nullptr) {
        if (before_.contains(log().string())) {
            found.emplace_back("the log is gone");
        } else if (log_made_ && gone_on(k, *log_made_)) {
            found.emplace_back("no log, though the run made it and went on");
        }
    } else if (!full.starts_with(*text) || text->size() < had.size() ||
               (!text->empty() && !text->ends_with('\n'))) {
        found.push_back("the log holds a partial line or other bytes (" +
                        std::to_string(text->size()) + " of " + std::to_string(full.size()) +
                        " bytes)");
    } else if (ended && *text != full) {
        found.emplace_back("after the run the log lacks its line");
    }
    return found;
}

void NightlyExplorer::explore() {
    std::map<std::size_t, std::vector<std::string>> judged;  // by the state's hash and point
    replay(journal_, trace_.calls.size(), [&](std::size_t k, const std::vector<DiskState>& states) {
        ++figures_.crash_points;
        const std::string where =
            k > trace_.calls.size() ? std::string("after the last call")
                                    : "at call " + std::to_string(k) + " (" +
                                          std::string(testhost::name_of(trace_.calls[k - 1].call)) +
                                          " " + trace_.calls[k - 1].target + ")";
        const bool at_append_sync = s_.log_names_taken && k <= trace_.calls.size() &&
                                    trace_.calls[k - 1].call == testhost::Call::sync_file &&
                                    trace_.calls[k - 1].target == std::string(LogLeaf);
        for (const DiskState& state : states) {
            ++figures_.states;
            std::vector<std::string> found = judge(k, state);
            std::erase_if(found, [&](const std::string& f) {
                if (!at_append_sync || !f.starts_with(AppendTear)) return false;
                ++figures_.tolerated;
                return true;
            });
            if (found.empty()) continue;
            ++figures_.failed;
            for (const std::string& f : found)
                problems_.push_back(where + ", " + state.how + ": " + f);
        }
    });
    figures_.distinct = figures_.states;
    if (!accounts_for(box_.path())) {
        problems_.push_back("the journal does not account for every change the run made");
    }
}

void PrintTo(const NightlyScenario& s, std::ostream* os) {
    *os << s.name;
}

class NightlyCrashStates : public ::testing::TestWithParam<NightlyScenario> {};

TEST_P(NightlyCrashStates, EveryStateOfEveryCrashPointKeepsWhatTheRunPromised) {
    const auto started = std::chrono::steady_clock::now();
    NightlyExplorer explorer(GetParam());
    explorer.record();
    for (const std::string& p : explorer.recorded_problems())
        ADD_FAILURE() << "the recorded run: " << p;
    explorer.explore();
    const Figures& f = explorer.figures();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "explorer: %s: %zu crash points, %zu states judged, %zu failed, %zu of an append's "
        "tear, %.1f s\n",
        GetParam().name, f.crash_points, f.states, f.failed, f.tolerated, seconds);
    // The appending scenario must meet the tear it tolerates: else it no longer appends.
    if (GetParam().log_names_taken) {
        EXPECT_GT(f.tolerated, 0u) << "the line was not appended";
    }
    std::size_t shown = 0;
    for (const std::string& p : explorer.problems()) {
        if (++shown > 20) {
            ADD_FAILURE() << "and " << explorer.problems().size() - 20 << " more";
            break;
        }
        ADD_FAILURE() << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, NightlyCrashStates, ::testing::ValuesIn(nightly_scenarios()),
                         [](const ::testing::TestParamInfo<NightlyScenario>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kavro::testing
