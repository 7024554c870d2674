// An in-memory host for running the utility many times in one process: answers on standard
// input from a string, the files in the persistence model (synced and unsynced data and
// entries, disk_model.h), and an end of process that throws instead of exiting. `FakePlatform`
// puts the shared failing base (faulting_platform.h) over it, to fail one chosen call with a
// chosen error as a real host's call might, or to cut the power there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "console/console.h"
#include "console/input.h"
#include "disk_model.h"
#include "failure/failure.h"
#include "faulting_platform.h"
#include "platform/platform.h"
#include "userfile/user_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kavro::fuzzing {

// A broken promise found by a target: printed and turned into a crash the fuzzer records.
#define KAVRO_FUZZ_CHECK(condition)                                                            \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// What end_process throws.
struct ProcessEnded {
    int status;
};

// What the host throws where the power is cut.
struct PowerCut {};

// What a target sets up before the run and reads back after it.
struct FakeWorld {
    struct File {
        std::string bytes;
        // As the board makes its files; a run's own are its owner's alone.
        testhost::Attributes attributes{0644, 0, 0, {}, {}};
        bool operator==(const File&) const = default;
    };

    std::string input;
    bool input_terminal = false;
    bool output_terminal = false;
    // Files by name, blanks trimmed; `\` and `/` are ordinary characters, and a folder is the
    // start of a name up to its last separator. Durable before the run; after it, as the run
    // left them, or as a power cut did.
    std::map<std::string, File> files;
    bool replaceable = true;  // false: the user file has a second link
    // Names match only as spelled, `/` alone between their parts, so the run's names are
    // walked part by part; else the host takes them as they are.
    bool exact_names = false;
    std::uint32_t process = 466;
    bool termination_blocked = false;  // between the run's first hold and its last release
    std::int64_t clock_ms = 0;         // moves only with the run's pauses
    platform::LocalDate today{1991, 3, 15};
    // The host's account files, where a test gives them; the host has no account database of
    // its own and leaves reading them to the run.
    std::optional<std::string> accounts_file;
    std::optional<std::string> groups_file;

    std::string out;
    std::string err;
};

class MemoryHost final : public platform::Platform {
  public:
    using OsError = platform::OsError;
    using FileHandle = platform::FileHandle;
    using FolderHandle = platform::FolderHandle;
    using HostName = platform::HostName;

    explicit MemoryHost(FakeWorld& world) : world_(world) {}

    // The world's files become the disk, every byte durable.
    void load();
    // The world's files as the run left them; or as a power cut now leaves them, in the
    // state of that number among those it may leave (taken modulo their count).
    void store();
    void store_after_power_cut(std::size_t state);
    // Files and folders still open.
    [[nodiscard]] std::size_t open_handles() const { return open_.size() + folders_.size(); }

    bool stream_closed(platform::StdStream) override { return false; }
    void stand_in_for_stream(platform::StdStream) override {}
    bool is_terminal(platform::StdStream stream) override;
    platform::IoResult read_console(std::span<char> into) override;
    platform::IoResult write_stream(platform::StdStream stream,
                                    std::span<const char> bytes) override;
    platform::NameLookup name_lookup() override;
    HostName native_name(std::string_view name) override;
    HostName leaf_name(std::string_view leaf) override;
    platform::OpenResult open_file(const HostName& name, platform::Access access) override;
    platform::OpenResult create_file(const HostName& name, platform::Exposure exposure) override;
    OsError delete_file(const HostName& name) override;
    platform::IoResult read_file(FileHandle file, std::span<char> into) override;
    platform::IoResult read_file_at(FileHandle file, std::int64_t offset,
                                    std::span<char> into) override;
    platform::IoResult write_file(FileHandle file, std::span<const char> bytes) override;
    OsError seek_file(FileHandle file, std::int64_t offset) override;
    OsError truncate_file(FileHandle file) override;
    OsError sync_file(FileHandle file) override;
    platform::InfoResult query_file(FileHandle file) override;
    OsError close_file(FileHandle file) override;
    // There are no links here: a name is its own real name.
    HostName real_name(const HostName& name) override { return name; }
    bool split_name(const HostName& name, HostName& folder, HostName& leaf) override;
    platform::InfoResult query_folder(FolderHandle folder) override;
    platform::OpenResult create_in(FolderHandle folder, const HostName& leaf,
                                   platform::Exposure exposure) override;
    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override;
    OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) override;
    OsError delete_in(FolderHandle folder, const HostName& leaf) override;
    OsError sync_folder(FolderHandle folder) override;
    OsError close_folder(FolderHandle folder) override;
    platform::OpenResult open_in(FolderHandle folder, const HostName& leaf,
                                 platform::Access access) override;
    platform::OpenResult open_to_read_shared(FolderHandle folder, const HostName& leaf) override {
        return open_in(folder, leaf, platform::Access::read_only);
    }
    // There are no links here: followed or not, an entry is what it is. With no folder, a name
    // that starts other names is a folder.
    platform::InfoResult query_entry(FolderHandle folder, const HostName& leaf,
                                     platform::Links links) override;
    OsError check_write_access(FolderHandle folder, const HostName& leaf) override;
    OsError check_folder_write_access(FolderHandle folder) override;
    OsError lock_file(FileHandle file) override;
    OsError take_lease(FileHandle file, platform::LeaseHold hold) override;
    platform::LeaseState lease_state(FileHandle file) override;
    unsigned lease_break_seconds() override { return 45; }
    OsError release_lease(FileHandle file) override;
    OsError list_folder(FolderHandle folder, platform::FolderVisitor& visitor) override;
    std::size_t folder_path(FolderHandle folder, std::span<char> into) override;
    OsError set_note(FileHandle file, std::string_view name, std::span<const char> value) override;
    platform::IoResult read_note(FileHandle file, std::string_view name,
                                 std::span<char> into) override;
    // A file's extended attributes: its recovery note (`testhost::RecoveryNote`) and the others
    // of its attributes, an access list among them where a test gives one.
    platform::IoResult read_attribute(FileHandle file, std::string_view name,
                                      std::span<char> into) override;
    // Its folders keep none.
    platform::IoResult read_folder_attribute(FolderHandle folder, std::string_view name,
                                             std::span<char> into) override;
    platform::IoResult list_attributes(FileHandle file, std::span<char> into) override;
    OsError set_attribute(FileHandle file, std::string_view name,
                          std::span<const char> value) override;
    OsError remove_attribute(FileHandle file, std::string_view name) override;
    OsError set_owner(FileHandle file, std::uint64_t owner, std::uint64_t group) override;
    OsError set_mode(FileHandle file, std::uint32_t mode) override;
    // Nothing ends a run in memory from outside; a block still has to be lifted.
    void deliver_termination(void (*)(const platform::TerminationRequest&)) override {}
    void block_termination() override { world_.termination_blocked = true; }
    void unblock_termination() override { world_.termination_blocked = false; }
    [[noreturn]] void end_by_request(const platform::TerminationRequest& request) override;
    std::uint32_t process_number() override { return world_.process; }
    // The run is the account that owns the files it makes (and the board's, here).
    std::uint64_t running_account() override { return 0; }
    void pause_milliseconds(unsigned milliseconds) override { world_.clock_ms += milliseconds; }
    std::int64_t steady_milliseconds() override { return world_.clock_ms; }
    platform::LocalDate local_date() override { return world_.today; }
    [[noreturn]] void exit_process(int status) override;
    // A folder by its name, with or without its last separator ("." the top one).
    platform::FolderResult open_folder(const HostName& path, bool follow_link) override;
    // kavro-nightly's own calls: it is not run in memory.
    HostName path_name(std::string_view) override { return {}; }
    platform::FolderResult open_folder_in(FolderHandle, const HostName&) override {
        return {{}, OsError::unsupported};
    }
    platform::FolderResult pass_folder_in(FolderHandle, const HostName&) override {
        return {{}, OsError::unsupported};
    }
    platform::IoResult read_link_in(FolderHandle, const HostName&, std::span<char>) override {
        return {0, OsError::unsupported};
    }
    platform::VolumeResult query_volume(FolderHandle, const HostName&) override {
        return {{}, OsError::unsupported};
    }
    OsError make_folder_in(FolderHandle, const HostName&) override { return OsError::unsupported; }
    OsError remove_folder_in(FolderHandle, const HostName&) override {
        return OsError::unsupported;
    }
    platform::OpenResult open_to_append(FolderHandle, const HostName&, bool) override {
        return {{}, OsError::unsupported};
    }
    OsError rename_new_in(FolderHandle, const HostName&, const HostName&) override {
        return OsError::unsupported;
    }
    OsError enter_folder(FolderHandle) override { return OsError::unsupported; }
    OsError share_lock_file(FileHandle) override { return OsError::unsupported; }
    platform::WallClock wall_clock() override { return {}; }
    platform::AccountResult account_record(std::uint32_t) override {
        return {{}, OsError::unsupported};
    }
    platform::IoResult read_account_file(platform::AccountFile file, std::span<char> into) override;
    // The run in memory takes no other account.
    OsError set_groups(std::span<const std::uint32_t>) override { return OsError::unsupported; }
    OsError take_account_groups(const platform::Account&) override { return OsError::unsupported; }
    OsError set_group_ids(std::uint32_t) override { return OsError::unsupported; }
    OsError set_user_ids(std::uint32_t) override { return OsError::unsupported; }
    platform::ProcessIds process_ids() override { return {{}, {}, OsError::unsupported}; }

  private:
    using NodeId = testhost::NodeId;

    struct Open {
        NodeId node = 0;
        std::size_t position = 0;
        platform::Access access = platform::Access::read_write;
    };

    Open* find(FileHandle file);
    template <class Change>
    OsError change_attributes(FileHandle file, Change change);
    // The folder a handle holds; null when the handle is not open.
    const NodeId* folder_of(FolderHandle folder) const;
    // The folder of a name (the part up to its last separator), made where it is not yet.
    NodeId folder_named(const std::string& prefix);
    // Whether `leaf` of the folder of that prefix is a folder: one that holds a file, at any
    // depth.
    // Whether `leaf` of the held folder `dir` is a folder of files.
    bool folder_in(NodeId dir, const std::string& leaf) const;
    [[nodiscard]] bool holds_folder(const std::string& prefix, const std::string& leaf) const;
    // A name with no folder held: what it names, through the folder of its prefix.
    [[nodiscard]] platform::InfoResult entry_by_name(const HostName& name);
    platform::OpenResult open_node(NodeId node, platform::Access access);
    platform::OpenResult create_node(NodeId folder, const std::string& leaf);
    platform::InfoResult info_of(NodeId node) const;
    void store_state(const testhost::DiskState& state);

    FakeWorld& world_;
    testhost::DiskModel disk_;
    std::map<std::string, NodeId> folder_nodes_;  // by their names' prefix
    std::set<NodeId> linked_;                     // the user file, where it has a second name
    NodeId next_node_ = 1;
    std::size_t input_next_ = 0;
    std::map<std::intptr_t, Open> open_;
    std::map<std::intptr_t, NodeId> folders_;
    std::intptr_t next_handle_ = 3;
};

// Holds the in-memory host, so that it is made before the forwarding base that refers to it.
struct MemoryHostHolder {
    explicit MemoryHostHolder(FakeWorld& world) : memory(world) {}
    MemoryHost memory;
};

// The host a target installs: the in-memory one under the shared failing base.
class FakePlatform final : public FakeWorld,
                           private MemoryHostHolder,
                           public testhost::FaultingPlatform {
  public:
    FakePlatform()
        : MemoryHostHolder(static_cast<FakeWorld&>(*this)), FaultingPlatform(memory, {}) {}

    // The call of that number (from 1) fails with `error`; 0 for none.
    void fail_at(std::uint64_t call, platform::OsError error) {
        inject({testhost::Injection::Mode::fail, call, error});
    }
    // The power goes at the call of that number, before it is made, or for 0 once the run has
    // ended; the world then holds the state of number `state` among those the cut may leave
    // (taken modulo their count).
    void cut_power_at(std::uint64_t call, std::size_t state) {
        inject({testhost::Injection::Mode::crash, call, {}});
        cut_state_ = state;
    }

    // Seen after the run.
    bool failed = false;  // the chosen call was reached and failed
    testhost::Call failed_call{};
    std::string failed_target;  // as the run named it
    bool power_cut = false;     // the run ended at the chosen call, the power gone
    [[nodiscard]] std::size_t open_handles() const { return memory.open_handles(); }
    [[nodiscard]] bool failed_at(testhost::Call call, std::string_view target = {}) const {
        return failed && failed_call == call && (target.empty() || failed_target == target);
    }

    void begin() { memory.load(); }
    void end() {
        if (cut_state_) {
            memory.store_after_power_cut(*cut_state_);
        } else {
            memory.store();
        }
    }

  protected:
    void note(std::uint64_t, testhost::Call call, const testhost::Subject& subject,
              Fate fate) override {
        if (fate != Fate::failed) return;
        failed = true;
        failed_call = call;
        failed_target = target_name(subject);
    }
    [[noreturn]] void crash() override {
        power_cut = true;
        throw PowerCut{};
    }

  private:
    std::optional<std::size_t> cut_state_;
};

// The fake host's name for one of the run's names: blanks trimmed.
std::string host_name(std::string_view name);

// Installs `fake` with every module's state as at the start of a process, runs `body` and
// closes what it left registered, as `main` does; returns the exit status the run ended with.
// A body that returns nothing ends as a normal run does, with 0. Where the power was cut in the
// middle nothing is closed, and the status is -1.
template <typename Body>
int run_in_process(FakePlatform& fake, Body body) {
    console::reset_console_state();
    console::reset_input_state();
    failure::reset_failure_state();
    userfile::reset_userfile_state();
    fake.begin();
    platform::install(fake);
    int status = 0;
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
        } else {
            status = body();
        }
        failure::close_what_is_open();
    } catch (const ProcessEnded& ended) {
        status = ended.status;
    } catch (const PowerCut&) {
        status = -1;
    }
    platform::install(platform::host_platform());
    fake.end();
    return status;
}

}  // namespace kavro::fuzzing
