// The rewrite never leaves the board's user file cut, partial or mixed: the new content goes to
// a new file beside the real one, is made durable and then renamed over it. Where a new file
// cannot stand in for the old one (the directory refuses it, the file has other links, its
// owner cannot be kept) the file is cut and written in place instead.
#include <cstring>

#include "driver/run_state.h"
#include "failure/failure.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"
#include "userfile/user_file.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::OsError;

constexpr std::string_view NewFilePrefix = "KV";
constexpr int Candidates = 27;

FileBuffer writer;
char name_storage[64];
std::string_view user_name;
platform::FileHandle user_handle;

// The new file beside the user file: "KVnnnnnn.NEW".
char leaf[12];
std::string_view leaf_view() {
    return {leaf, sizeof leaf};
}

void close_user_handle() {
    if (!user_handle.is_open()) return;
    static_cast<void>(platform::os().close_file(user_handle));
    user_handle = {};
}

// After a stop in the middle of a replacement: the old file stays, the new one goes.
void discard_new_file() {
    writer.drop();
    if (writer.file().is_open()) {
        // Should the deletion be refused, no copy of the users stays behind.
        static_cast<void>(platform::os().seek_file(writer.file(), 0));
        static_cast<void>(platform::os().truncate_file(writer.file()));
        static_cast<void>(platform::os().close_file(writer.file()));
        writer.detach();
    }
    static_cast<void>(platform::os().delete_beside(user_name, leaf_view()));
}

// After a stop in the middle of an in-place rewrite the pending bytes still go out.
void finish_in_place() {
    if (writer.file().is_open()) {
        static_cast<void>(writer.flush());
        writer.detach();
    }
    close_user_handle();
}

[[noreturn]] void stop(failure::FailureNumber number, OperationWord word) {
    failure::stop_with_failure(number, word, user_name);
}

void write_table(const KeptTable& table, std::int32_t kept) {
    std::int32_t n = kept < MaxKeptRecords ? kept : MaxKeptRecords;
    for (std::int32_t i = 0; i < n; ++i) {
        auto u = static_cast<std::size_t>(i);
        OsError e = writer.write(table.name_part[u].data(), NameLength);
        if (e == OsError::none) e = writer.write(table.mid_part[u].data(), MidLength);
        if (e == OsError::none) e = writer.write(table.tail_part[u].data(), TailLength);
        if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    }
}

enum class Outcome : std::uint8_t { replaced, in_place_instead };

Outcome replace(const KeptTable& table, std::int32_t kept) {
    platform::Platform& os = platform::os();
    if (!os.is_replaceable(user_handle)) return Outcome::in_place_instead;
    platform::OpenResult made;
    std::uint32_t process = os.process_number();
    for (int index = 0; index < Candidates; ++index) {
        make_candidate_name(NewFilePrefix, process, index, leaf);
        std::memcpy(leaf + 8, ".NEW", 4);
        made = os.create_beside(user_name, leaf_view());
        // A name left by a run that died is passed over.
        if (made.error != OsError::exists) break;
    }
    if (made.error == OsError::access_denied || made.error == OsError::exists) {
        return Outcome::in_place_instead;
    }
    if (made.error != OsError::none) stop(failure::open_failure(made.error), OperationWord::open);

    writer.attach(made.handle);
    failure::register_closer(failure::Closer::new_user_file, discard_new_file);
    if (os.copy_attributes(user_handle, made.handle) != OsError::none) {
        failure::unregister_closer(failure::Closer::new_user_file);
        discard_new_file();
        return Outcome::in_place_instead;
    }
    write_table(table, kept);
    OsError e = writer.flush();
    if (e == OsError::none) e = os.sync_file(made.handle);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    e = os.close_file(made.handle);
    writer.detach();
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::close);
    close_user_handle();
    e = os.replace_with_beside(user_name, leaf_view());
    if (e == OsError::access_denied) {
        failure::unregister_closer(failure::Closer::new_user_file);
        discard_new_file();
        return Outcome::in_place_instead;
    }
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    failure::unregister_closer(failure::Closer::new_user_file);
    return Outcome::replaced;
}

void rewrite_in_place(const KeptTable& table, std::int32_t kept) {
    platform::Platform& os = platform::os();
    if (!user_handle.is_open()) user_handle = open_with_fallback(user_name).handle;
    OsError e = os.seek_file(user_handle, 0);
    if (e == OsError::none) e = os.truncate_file(user_handle);
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::write);
    writer.attach(user_handle);
    write_table(table, kept);
    e = writer.flush();
    writer.detach();
    if (e != OsError::none) stop(failure::write_failure(e), OperationWord::close);
    platform::FileHandle h = user_handle;
    user_handle = {};
    if ((e = os.close_file(h)) != OsError::none) {
        stop(failure::write_failure(e), OperationWord::close);
    }
}

}  // namespace

void reset_rewrite_state() {
    writer.detach();
    user_name = {};
    user_handle = {};
}

void rewrite_user_file(std::string_view file_spec, const KeptTable& table, std::int32_t kept) {
    std::string_view name = trimmed(file_spec).substr(0, sizeof name_storage);
    std::memcpy(name_storage, name.data(), name.size());
    user_name = std::string_view(name_storage, name.size());

    OpenedUserFile opened = open_with_fallback(user_name);
    user_handle = opened.handle;
    failure::register_closer(failure::Closer::user_file, finish_in_place);
    if (opened.access == platform::Access::read_only) {
        // Reading alone could be had: the cut is refused before any byte changes.
        stop(failure::WriteRefused, OperationWord::write);
    }
    if (replace(table, kept) == Outcome::in_place_instead) rewrite_in_place(table, kept);
    failure::unregister_closer(failure::Closer::user_file);
    close_user_handle();
}

}  // namespace kavro::userfile
