#include "userfile/user_file.h"

#include <cstring>

#include "failure/failure.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::Access;
using platform::OsError;

// Fixed storage for the whole run; every byte is written before it is read, so a later run in
// the same process needs nothing put back.
struct Storage {
    UserRecord working;
    KeptTable table;
};
Storage storage;

struct UserFileState {
    std::array<char, 64> report_bytes{};
    std::string_view report_name;
    platform::HostName host_name;
    FileBuffer reader;  // the user file while the purge pass reads it
    std::int32_t next_record = 1;
};
UserFileState state;

[[noreturn]] void stop(failure::FailureNumber number, OperationWord word) {
    failure::stop_with_failure(number, word, state.report_name);
}

void close_after_reading() {
    if (!state.reader.file().is_open()) return;
    // Nothing was written; a failing close leaves the content as it was.
    static_cast<void>(platform::os().close_file(state.reader.file()));
    state.reader.detach();
}

}  // namespace

std::uint16_t last_call_date(const UserRecord& record) {
    auto low = static_cast<unsigned char>(record.last_call_date[0]);
    auto high = static_cast<unsigned char>(record.last_call_date[1]);
    return static_cast<std::uint16_t>(low | (high << 8));
}

void store_record(const UserRecord& record, char* out) {
    std::memcpy(out, &record, RecordLength);
}

void load_record(const char* in, UserRecord& record) {
    std::memcpy(&record, in, RecordLength);
}

UserRecord& working_record() {
    return storage.working;
}
KeptTable& kept_table() {
    return storage.table;
}

std::string_view user_file_report_name() {
    return state.report_name;
}

const platform::HostName& user_file_host_name() {
    return state.host_name;
}

void name_user_file(std::string_view file_spec) {
    std::string_view name = platform::trim_blanks(file_spec).substr(0, state.report_bytes.size());
    std::memcpy(state.report_bytes.data(), name.data(), name.size());
    state.report_name = std::string_view(state.report_bytes.data(), name.size());
    state.host_name = platform::os().resolve_name(name);
}

OpenedUserFile open_with_fallback() {
    platform::Platform& os = platform::os();
    OsError last = OsError::none;
    for (Access access : {Access::read_write, Access::read_only, Access::write_only}) {
        platform::OpenResult r = os.open_file(state.host_name, access);
        if (r.error == OsError::none) return {r.handle, access};
        last = r.error;
        if (last == OsError::not_found) {
            // Gone since the existence test: the file is made anew, empty.
            platform::OpenResult made =
                os.create_file(state.host_name, platform::Exposure::ordinary);
            if (made.error == OsError::none) return {made.handle, Access::read_write};
            last = made.error;
            break;
        }
        if (last != OsError::access_denied) break;
    }
    stop(failure::open_failure(last), OperationWord::open);
}

bool user_file_exists() {
    return platform::os().query_entry_following_links(state.host_name) ==
           platform::EntryState::present;
}

void open_user_file() {
    state.reader.attach(open_with_fallback().handle);
    state.next_record = 1;
    failure::register_closer(close_after_reading);
}

bool read_user_record(std::int32_t number, UserRecord& record) {
    if (number != state.next_record) {
        OsError e =
            platform::os().seek_file(state.reader.file(), (static_cast<std::int64_t>(number) - 1) *
                                                              std::int64_t{RecordLength});
        if (e != OsError::none) stop(failure::read_failure(e), OperationWord::read);
        state.reader.drop();
    }
    char bytes[RecordLength];
    std::size_t got = 0;
    OsError e = state.reader.read(bytes, RecordLength, got);
    if (e != OsError::none) stop(failure::read_failure(e), OperationWord::read);
    if (got != RecordLength) {
        // A trailing piece shorter than a record is not a record.
        state.next_record = 0;
        return false;
    }
    load_record(bytes, record);
    // Wraps as the record counter does; no record number past the largest is ever meant.
    state.next_record = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
    return true;
}

void close_user_file() {
    failure::unregister_closer(close_after_reading);
    close_after_reading();
}

void reset_user_file_state() {
    state = {};
}

void reset_userfile_state() {
    reset_user_file_state();
    reset_scratch_state();
    reset_rewrite_state();
    reset_recovery_state();
}

}  // namespace kavro::userfile
