// What a power cut can leave of a run's changes to the disk: the persistence model, written
// down once for every test that asks (the crash explorer over a recorded run, the fuzz
// targets' in-memory host). tests/README.md has it in words; in short:
//
// - File data written but not synced may be lost wholly or in part: all of it; the sectors it
//   touched holding their old bytes or zeros; a prefix of the writes, in order.
// - A change of size (a cut, or a write past the end) is durable or not independently of the
//   data written before it, until the file's sync: a new size over old bytes is a real ext4
//   and xfs outcome.
// - A file's sync makes its data, size and attributes durable, and nothing else: not its entry
//   in a folder.
// - Folder changes (create, mkdir, rename, exchange, unlink) are durable once their folder is
// synced;
//   before that any of the pending ones, in order, may be, except that a change to a name a
//   lost change made is lost too. A rename or an exchange is whole or not at all.
// - A file counts only where an entry reaches it from a folder that counts: a new folder's
//   files only once its own entry is durable.
//
// A power cut's states are many; `crash_states` gives a fixed set of the adversarial ones.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::testhost {

// A file or a folder.
using NodeId = std::uint64_t;

// The extended attribute a recovery copy's record is kept in (Linux).
inline constexpr const char* RecoveryNote = "user.kavro.recovery";

// What a file has beside its content; durable with its data, at its sync.
struct Attributes {
    std::uint32_t mode = 0;  // permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::string note;  // the recovery copy's record (a `user.` attribute); empty: none
    // The other extended attributes, the access list among them, by name.
    std::map<std::string, std::string, std::less<>> extended;
    bool operator==(const Attributes&) const = default;
};

struct FileImage {
    std::string bytes;
    Attributes attributes;
    bool operator==(const FileImage&) const = default;
};

using Entries = std::map<std::string, NodeId, std::less<>>;

// A state of the disk: every folder's entries and what every file an entry reaches holds.
struct DiskState {
    std::string how;  // which losses made it, in words
    std::map<NodeId, Entries> folders;
    std::map<NodeId, FileImage> files;
    [[nodiscard]] bool same_as(const DiskState& other) const {
        return folders == other.folders && files == other.files;
    }
};

class DiskModel {
  public:
    static constexpr std::size_t SectorSize = 512;
    // Up to this many pending folder changes, every choice of them is a state too.
    static constexpr std::size_t ExhaustiveChanges = 6;

    // The disk before the run, durable.
    void add_folder(NodeId folder);
    void add_file(NodeId file, FileImage image);
    void add_entry(NodeId folder, std::string_view leaf, NodeId node);

    // The run's changes, in order. A change that cannot be made (a name taken or missing) is
    // the caller's fault: it throws std::logic_error.
    void create(NodeId folder, std::string_view leaf, NodeId file, Attributes attributes);
    void write(NodeId file, std::uint64_t offset, std::string_view bytes);
    void resize(NodeId file, std::uint64_t size);
    void set_attributes(NodeId file, Attributes attributes);
    void sync(NodeId file);
    void rename(NodeId folder, std::string_view from, std::string_view to);
    void exchange(NodeId folder, std::string_view a, std::string_view b);
    void unlink(NodeId folder, std::string_view leaf);
    // A new, empty folder: its entry in `folder` is a folder change like a file's creation.
    void make_folder(NodeId folder, std::string_view leaf, NodeId made);
    void sync_folder(NodeId folder);

    // The disk as the run sees it: every change made.
    [[nodiscard]] bool has_folder(NodeId folder) const { return folders_.contains(folder); }
    [[nodiscard]] const Entries& entries(NodeId folder) const;
    [[nodiscard]] std::optional<NodeId> find(NodeId folder, std::string_view leaf) const;
    [[nodiscard]] const FileImage& file(NodeId file) const;

    // Whether anything is still to be made durable.
    [[nodiscard]] bool all_durable() const;

    // The states a power cut now may leave, duplicates dropped, the first of them the one
    // where nothing is lost: everything unsynced lost; everything kept; every file with
    // unsynced data torn in each way (the sectors written holding old bytes, or zeros, at the
    // new size; a prefix of the writes; the data without the new size), the folder changes
    // kept; each pending folder change alone kept, or alone lost (and what depends on it);
    // each file's unsynced data alone lost, or alone kept; and while few folder changes are
    // pending, every choice of them, with the unsynced data kept and with it lost.
    [[nodiscard]] std::vector<DiskState> crash_states() const;
    // Everything kept: what a killed process leaves.
    [[nodiscard]] DiskState current() const;

  private:
    enum class Form : std::uint8_t { kept, lost, old_sectors, zero_sectors, prefix, size_lost };

    struct DataChange {
        enum class Kind : std::uint8_t { write, resize, attributes } kind;
        std::uint64_t offset = 0;  // write: where; resize: the new size
        std::string bytes;
        Attributes attributes;
    };
    struct File {
        // None while nothing is pending: then it is `now`, and a file only read is kept once.
        std::optional<FileImage> durable;
        FileImage now;
        std::vector<DataChange> pending;
        [[nodiscard]] const FileImage& durable_image() const { return durable ? *durable : now; }
    };
    // Keeps what the file holds durably before a change makes it pending.
    static void before_change(File& file);
    struct FolderChange {
        enum class Kind : std::uint8_t { create, rename, exchange, unlink } kind;
        NodeId folder = 0;
        std::string a;  // the leaf; rename: from
        std::string b;  // rename: to; exchange: the other leaf
        NodeId node = 0;
    };
    struct Folder {
        Entries durable;
        Entries now;
    };

    File& file_of(NodeId file);
    Folder& folder_of(NodeId folder);
    static bool apply(Entries& entries, const FolderChange& change);
    static std::vector<std::string_view> names_used(const FolderChange& change);
    static std::vector<std::string_view> names_made(const FolderChange& change);
    static FileImage image_of(const File& file, Form form);
    [[nodiscard]] std::string describe(const FolderChange& change) const;
    [[nodiscard]] std::string name_of(NodeId file) const;
    [[nodiscard]] DiskState state(std::string how, const std::vector<bool>& kept_changes,
                                  const std::map<NodeId, Form>& forms, Form others) const;

    std::map<NodeId, Folder> folders_;
    std::map<NodeId, File> files_;
    std::vector<FolderChange> pending_;  // in the order made, every folder's
};

}  // namespace kavro::testhost
