#include "userfile/user_file.h"

#include <cstring>

#include "driver/run_state.h"
#include "failure/failure.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::Access;
using platform::OsError;

UserRecord working;
KeptTable table;

// The user file while the purge pass reads it.
FileBuffer reader;
char name_storage[64];
std::string_view open_name;
std::int32_t next_record = 1;

void close_after_reading() {
    if (!reader.file().is_open()) return;
    // Nothing was written; a failing close leaves the content as it was.
    static_cast<void>(platform::os().close_file(reader.file()));
    reader.detach();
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
    return working;
}
KeptTable& kept_table() {
    return table;
}

std::string_view trimmed(std::string_view file_spec) {
    while (!file_spec.empty() && file_spec.front() == ' ')
        file_spec.remove_prefix(1);
    while (!file_spec.empty() && file_spec.back() == ' ')
        file_spec.remove_suffix(1);
    return file_spec;
}

OpenedUserFile open_with_fallback(std::string_view name) {
    platform::Platform& os = platform::os();
    OsError last = OsError::none;
    for (Access access : {Access::read_write, Access::read_only, Access::write_only}) {
        platform::OpenResult r = os.open_file(name, access);
        if (r.error == OsError::none) return {r.handle, access};
        last = r.error;
        if (last == OsError::not_found) {
            // Gone since the existence test: the file is made anew, empty.
            platform::OpenResult made = os.create_file(name, platform::Exposure::ordinary);
            if (made.error == OsError::none) return {made.handle, Access::read_write};
            last = made.error;
            break;
        }
        if (last != OsError::access_denied) break;
    }
    failure::stop_with_failure(failure::open_failure(last), OperationWord::open, name);
}

bool user_file_exists(std::string_view file_spec) {
    return platform::os().query_entry(trimmed(file_spec)) == platform::EntryState::present;
}

void open_user_file(std::string_view file_spec) {
    std::string_view name = trimmed(file_spec);
    name = name.substr(0, sizeof name_storage);
    std::memcpy(name_storage, name.data(), name.size());
    open_name = std::string_view(name_storage, name.size());
    OpenedUserFile opened = open_with_fallback(open_name);
    reader.attach(opened.handle);
    next_record = 1;
    failure::register_closer(failure::Closer::user_file, close_after_reading);
}

bool read_user_record(std::int32_t number, UserRecord& record) {
    if (number != next_record) {
        OsError e = platform::os().seek_file(
            reader.file(), (static_cast<std::int64_t>(number) - 1) * std::int64_t{RecordLength});
        if (e != OsError::none) {
            failure::stop_with_failure(failure::read_failure(e), OperationWord::read, open_name);
        }
        reader.drop();
    }
    char bytes[RecordLength];
    std::size_t got = 0;
    OsError e = reader.read(bytes, RecordLength, got);
    if (e != OsError::none) {
        failure::stop_with_failure(failure::read_failure(e), OperationWord::read, open_name);
    }
    if (got != RecordLength) {
        // A trailing piece shorter than a record is not a record.
        next_record = 0;
        return false;
    }
    load_record(bytes, record);
    // Wraps as the record counter does; no record number past the largest is ever meant.
    next_record = static_cast<std::int32_t>(static_cast<std::uint32_t>(number) + 1u);
    return true;
}

void reset_user_file_state() {
    reader.detach();
    open_name = {};
    next_record = 1;
}

void close_user_file() {
    failure::unregister_closer(failure::Closer::user_file);
    close_after_reading();
}

}  // namespace kavro::userfile
