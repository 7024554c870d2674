// A platform that hands every call to another one. A test platform derives from it and
// overrides only the calls it changes: failing one call is a class with one method.
#pragma once

#include <cstdlib>

#include "platform/platform.h"

namespace kavro::platform {

// Implements the Platform interface by delegation: a call lands on the most derived override if
// there is one, otherwise on the method here, which passes its arguments to the wrapped target and
// hands back the answer unchanged. The reference to that target is the only state, so handles,
// locks and clocks are whatever the target makes of them. Calls the target makes on itself do not
// come back through this object and so miss a derived class's overrides. A virtual method added to
// Platform needs a forwarder here too: without one, a pure method leaves this class abstract, and
// one with a body runs the base version instead of the target's.
class ForwardingPlatform : public Platform {
  public:
    // Keeps a reference and takes no ownership, so the target must outlive this object. To stack
    // one forwarder on another, pass the inner one as a Platform&; passed under its own type, it
    // selects the copy constructor, which would share the inner one's target instead of wrapping
    // it.
    explicit ForwardingPlatform(Platform& target) : target_(target) {}
    // Gives a derived class its way to the wrapped platform, since target_ is private. An override
    // that fails only the third call, say, can count and send calls one and two to target().
    [[nodiscard]] Platform& target() const { return target_; }

    bool stream_closed(StdStream stream) override { return target_.stream_closed(stream); }
    void stand_in_for_stream(StdStream stream) override { target_.stand_in_for_stream(stream); }
    bool is_terminal(StdStream stream) override { return target_.is_terminal(stream); }
    // The span is a view of the caller's buffer, so the target fills that memory directly and its
    // length bounds the read.
    IoResult read_console(std::span<char> into) override { return target_.read_console(into); }
    IoResult write_stream(StdStream stream, std::span<const char> bytes) override {
        return target_.write_stream(stream, bytes);
    }

    NameLookup name_lookup() override { return target_.name_lookup(); }
    HostName native_name(std::string_view name) override { return target_.native_name(name); }
    HostName leaf_name(std::string_view leaf) override { return target_.leaf_name(leaf); }

    // The handle in the result is the target's own and nothing is recorded here. An override that
    // makes up handles must therefore also override the calls that later receive them, such as
    // read_file and close_file.
    OpenResult open_file(const HostName& name, Access access) override {
        return target_.open_file(name, access);
    }
    OpenResult create_file(const HostName& name, Exposure exposure) override {
        return target_.create_file(name, exposure);
    }
    OsError delete_file(const HostName& name) override { return target_.delete_file(name); }

    IoResult read_file(FileHandle file, std::span<char> into) override {
        return target_.read_file(file, into);
    }
    // Goes to the target separately from read_file. A test that wants every read of a file to fail
    // has to override both.
    IoResult read_file_at(FileHandle file, std::int64_t offset, std::span<char> into) override {
        return target_.read_file_at(file, offset, into);
    }
    // Makes one call and does not retry; whatever result the target reports is left for the caller
    // to handle.
    IoResult write_file(FileHandle file, std::span<const char> bytes) override {
        return target_.write_file(file, bytes);
    }
    OsError seek_file(FileHandle file, std::int64_t offset) override {
        return target_.seek_file(file, offset);
    }
    OsError truncate_file(FileHandle file) override { return target_.truncate_file(file); }
    OsError sync_file(FileHandle file) override { return target_.sync_file(file); }
    InfoResult query_file(FileHandle file) override { return target_.query_file(file); }
    // An override that returns an error without calling the target leaves the handle open there.
    // To imitate a close that fails late, call the target first and then return the error.
    OsError close_file(FileHandle file) override { return target_.close_file(file); }

    HostName real_name(const HostName& name) override { return target_.real_name(name); }
    // The target writes folder and leaf through the references. Nothing is reset here, so after a
    // false return they hold whatever the target left in them.
    bool split_name(const HostName& name, HostName& folder, HostName& leaf) override {
        return target_.split_name(name, folder, leaf);
    }
    InfoResult query_folder(FolderHandle folder) override { return target_.query_folder(folder); }
    OpenResult create_in(FolderHandle folder, const HostName& leaf, Exposure exposure) override {
        return target_.create_in(folder, leaf, exposure);
    }
    OsError rename_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        return target_.rename_in(folder, from, to);
    }
    OsError exchange_in(FolderHandle folder, const HostName& a, const HostName& b) override {
        return target_.exchange_in(folder, a, b);
    }
    OsError delete_in(FolderHandle folder, const HostName& leaf) override {
        return target_.delete_in(folder, leaf);
    }
    OpenResult open_in(FolderHandle folder, const HostName& leaf, Access access) override {
        return target_.open_in(folder, leaf, access);
    }
    InfoResult query_entry(FolderHandle folder, const HostName& leaf, Links links) override {
        return target_.query_entry(folder, leaf, links);
    }
    OsError check_write_access(FolderHandle folder, const HostName& leaf) override {
        return target_.check_write_access(folder, leaf);
    }
    OsError check_folder_write_access(FolderHandle folder) override {
        return target_.check_folder_write_access(folder);
    }
    OsError sync_folder(FolderHandle folder) override { return target_.sync_folder(folder); }
    OsError close_folder(FolderHandle folder) override { return target_.close_folder(folder); }

    OsError lock_file(FileHandle file) override { return target_.lock_file(file); }
    // No lease state is kept here. An override that only pretends to take a lease leaves
    // lease_state and release_lease asking a target that never saw the request.
    OsError take_lease(FileHandle file, LeaseHold hold) override {
        return target_.take_lease(file, hold);
    }
    LeaseState lease_state(FileHandle file) override { return target_.lease_state(file); }
    unsigned lease_break_seconds() override { return target_.lease_break_seconds(); }
    OsError release_lease(FileHandle file) override { return target_.release_lease(file); }
    // The visitor goes to the target itself, so entries reach it without passing through this
    // class. An override that hides or adds entries has to pass a visitor of its own that wraps
    // this one.
    OsError list_folder(FolderHandle folder, FolderVisitor& visitor) override {
        return target_.list_folder(folder, visitor);
    }
    std::size_t folder_path(FolderHandle folder, std::span<char> into) override {
        return target_.folder_path(folder, into);
    }
    OsError set_note(FileHandle file, std::string_view name, std::span<const char> value) override {
        return target_.set_note(file, name, value);
    }
    IoResult read_note(FileHandle file, std::string_view name, std::span<char> into) override {
        return target_.read_note(file, name, into);
    }
    IoResult read_attribute(FileHandle file, std::string_view name, std::span<char> into) override {
        return target_.read_attribute(file, name, into);
    }
    IoResult read_folder_attribute(FolderHandle folder, std::string_view name,
                                   std::span<char> into) override {
        return target_.read_folder_attribute(folder, name, into);
    }
    IoResult list_attributes(FileHandle file, std::span<char> into) override {
        return target_.list_attributes(file, into);
    }
    OsError set_attribute(FileHandle file, std::string_view name,
                          std::span<const char> value) override {
        return target_.set_attribute(file, name, value);
    }
    OsError remove_attribute(FileHandle file, std::string_view name) override {
        return target_.remove_attribute(file, name);
    }
    OsError set_owner(FileHandle file, std::uint64_t owner, std::uint64_t group) override {
        return target_.set_owner(file, owner, group);
    }
    OsError set_mode(FileHandle file, std::uint32_t mode) override {
        return target_.set_mode(file, mode);
    }

    // The handler is a plain function pointer and can carry no object with it. An override that
    // wants to see requests first must register its own function and find its state through static
    // storage.
    void deliver_termination(void (*handler)(const TerminationRequest& request)) override {
        target_.deliver_termination(handler);
    }
    void block_termination() override { target_.block_termination(); }
    void unblock_termination() override { target_.unblock_termination(); }
    // Returning from a [[noreturn]] function is undefined behaviour, so the body must not reach
    // its end even if a test target comes back. std::_Exit ends the process without running atexit
    // handlers or static destructors.
    [[noreturn]] void end_by_request(const TerminationRequest& request) override {
        target_.end_by_request(request);
        std::_Exit(1);  // a target that returned has no say in the matter
    }

    std::uint32_t process_number() override { return target_.process_number(); }
    std::uint64_t running_account() override { return target_.running_account(); }
    std::int64_t steady_milliseconds() override { return target_.steady_milliseconds(); }
    // Waits as the target does, whatever clock a derived class reports. A test that fakes
    // steady_milliseconds usually needs to override this as well, or the pauses remain the
    // target's.
    void pause_milliseconds(unsigned milliseconds) override {
        target_.pause_milliseconds(milliseconds);
    }
    LocalDate local_date() override { return target_.local_date(); }
    // Has the same backstop as end_by_request but keeps the caller's status: if the target returns
    // from exit_process(3), the process still ends with 3.
    [[noreturn]] void exit_process(int status) override {
        target_.exit_process(status);
        std::_Exit(status);  // a target that returned has no say in the matter
    }

    HostName path_name(std::string_view path) override { return target_.path_name(path); }
    FolderResult open_folder(const HostName& path, bool follow_link) override {
        return target_.open_folder(path, follow_link);
    }
    FolderResult open_folder_in(FolderHandle folder, const HostName& leaf) override {
        return target_.open_folder_in(folder, leaf);
    }
    FolderResult pass_folder_in(FolderHandle folder, const HostName& leaf) override {
        return target_.pass_folder_in(folder, leaf);
    }
    IoResult read_link_in(FolderHandle folder, const HostName& leaf,
                          std::span<char> into) override {
        return target_.read_link_in(folder, leaf, into);
    }
    VolumeResult query_volume(FolderHandle folder, const HostName& leaf) override {
        return target_.query_volume(folder, leaf);
    }
    OsError make_folder_in(FolderHandle folder, const HostName& leaf) override {
        return target_.make_folder_in(folder, leaf);
    }
    OsError remove_folder_in(FolderHandle folder, const HostName& leaf) override {
        return target_.remove_folder_in(folder, leaf);
    }
    OpenResult open_to_append(FolderHandle folder, const HostName& leaf, bool create) override {
        return target_.open_to_append(folder, leaf, create);
    }
    OpenResult open_to_read_shared(FolderHandle folder, const HostName& leaf) override {
        return target_.open_to_read_shared(folder, leaf);
    }
    // Forwarded apart from rename_in, so failing one of the two leaves the other working.
    OsError rename_new_in(FolderHandle folder, const HostName& from, const HostName& to) override {
        return target_.rename_new_in(folder, from, to);
    }
    OsError enter_folder(FolderHandle folder) override { return target_.enter_folder(folder); }
    OsError share_lock_file(FileHandle file) override { return target_.share_lock_file(file); }
    WallClock wall_clock() override { return target_.wall_clock(); }
    AccountResult account_record(std::uint32_t id) override { return target_.account_record(id); }
    IoResult read_account_file(AccountFile file, std::span<char> into) override {
        return target_.read_account_file(file, into);
    }
#ifdef _WIN32
    // These three overrides exist only where _WIN32 is defined. A derived class that marks its own
    // versions with override needs the same guard.
    IoResult read_security(FileHandle file, std::span<char> into) override {
        return target_.read_security(file, into);
    }
    OsError set_security(FileHandle file, SecurityPart part,
                         std::span<const char> descriptor) override {
        return target_.set_security(file, part, descriptor);
    }
    OsError set_attribute_bits(FileHandle file, std::uint32_t bits) override {
        return target_.set_attribute_bits(file, bits);
    }
#endif
    OsError set_groups(std::span<const std::uint32_t> groups) override {
        return target_.set_groups(groups);
    }
    OsError take_account_groups(const Account& account) override {
        return target_.take_account_groups(account);
    }
    OsError set_group_ids(std::uint32_t group) override {
        return target_.set_group_ids(group);
    }
    OsError set_user_ids(std::uint32_t user) override {
        return target_.set_user_ids(user);
    }
    // Asks the target on each call. If an override reports success from set_user_ids without
    // forwarding it, the ids returned here still come from a target that was never told of the
    // change.
    ProcessIds process_ids() override {
        return target_.process_ids();
    }

  private:
    // Being a reference, it is bound once in the constructor and cannot be pointed elsewhere,
    // which also leaves the class without copy assignment.
    Platform& target_;
};

}  // namespace kavro::platform
