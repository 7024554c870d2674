// The scratch file parks the kept records while the purge pass decides; it never outlives the
// run. It holds users' private fields, so only its owner may read it.
#include "userfile/scratch_file.h"
#include <cstring>

#include "failure/failure.h"
#include "protocols/termination.h"
#include "userfile/file_buffer.h"
#include "userfile/open_user.h"
#include "userfile/record.h"
#include "userfile/run_files.h"

namespace kavro::userfile {
namespace {

using failure::OperationWord;
using platform::OsError;

static_assert(ScratchNameTemplate.substr(0, 2) == ScratchKind.prefix);

struct ScratchState {
    FileBuffer buffer;
    RunName name_bytes{};
    std::string_view name;
    platform::HostName host_name;
    bool exists = false;
    std::int32_t appended = 0;
    // What was written and what is read back: a file system that reads back other bytes than
    // it was given (FAT through FUSE, say) must not put them into the list.
    ContentSum written;
    ContentSum read_back;
};
ScratchState scratch;

std::string_view name_view() {
    return scratch.name;
}

[[noreturn]] void stop_on_scratch(failure::FailureNumber number, OperationWord word,
                                  OsError cause = OsError::none) {
    failure::stop_with_failure(number, word, name_view(), cause);
}

// Closes without writing what is pending and deletes; only a refused deletion is a failure.
// Cut first: a file system that keeps a file whose close it has not yet seen (FUSE without
// hard_remove, as .fuse_hidden...) keeps nothing of the users, nor does a refused deletion.
void discard_scratch_file() {
    if (!scratch.exists) return;
    scratch.buffer.drop();
    if (scratch.buffer.file().is_open()) {
        platform::Platform& os = platform::installed_host();
        if (os.seek_file(scratch.buffer.file(), 0) == OsError::none) {
            static_cast<void>(os.truncate_file(scratch.buffer.file()));
        }
        static_cast<void>(os.close_file(scratch.buffer.file()));
        scratch.buffer.detach();
    }
    scratch.exists = false;
    OsError e = platform::installed_host().delete_file(scratch.host_name);
    if (e == OsError::none || e == OsError::not_found) return;
    failure::note_left_behind(name_view());
    if (e == OsError::access_denied) stop_on_scratch(failure::DeleteRefused, OperationWord::close);
}

}  // namespace

OsError note_if_left(OsError deleted, const RunFileKind& kind, const platform::HostName& leaf) {
    if (deleted == OsError::none || deleted == OsError::not_found) return deleted;
    // Its name as the run spelled it: the candidate the host spells as `leaf`.
    platform::Platform& os = platform::installed_host();
    const std::uint32_t process = os.process_number();
    for (int index = 0; index < RunNameCandidates; ++index) {
        RunName text;
        std::string_view name = run_file_name(kind, process, index, text);
        platform::HostName spelled = os.leaf_name(name);
        if (spelled.bytes().size() == leaf.bytes().size() &&
            std::memcmp(spelled.data(), leaf.data(), leaf.bytes().size()) == 0) {
            failure::note_left_behind(name);
            break;
        }
    }
    return deleted;
}

// Existing names are passed over, whoever made them: nothing of the folder is the run's but
// the file it makes.
void create_scratch_file() {
    // Made and registered for deletion with no termination request between.
    protocols::TerminationHold hold;
    MadeRunFile made = make_run_file(ScratchKind);
    scratch.name_bytes = made.text;
    scratch.name = std::string_view(scratch.name_bytes.data(), made.text_length);
    scratch.host_name = made.leaf;
    if (made.every_name_taken) stop_on_scratch(failure::NoScratchName, OperationWord::open);
    if (made.error != OsError::none)
        stop_on_scratch(failure::open_failure(made.error), OperationWord::open, made.error);
    scratch.buffer.attach(made.handle, &scratch.written);
    scratch.exists = true;
    failure::register_closer(discard_scratch_file);
}

void append_kept_record(const UserRecord& record) {
    char bytes[RecordLength];
    store_record(record, bytes);
    OsError e = scratch.buffer.write(bytes, RecordLength);
    if (e != OsError::none) stop_on_scratch(failure::write_failure(e), OperationWord::write, e);
    // Past this many kept users no rewrite follows, and the purge's sum is of no use.
    if (scratch.appended <= MaxKeptRecords && ++scratch.appended > MaxKeptRecords) {
        purge_sum_not_needed();
        scratch.buffer.stop_summing();
    }
}

void rewind_scratch_file() {
    OsError e = scratch.buffer.flush();
    if (e == OsError::none) e = platform::installed_host().seek_file(scratch.buffer.file(), 0);
    if (e != OsError::none) stop_on_scratch(failure::write_failure(e), OperationWord::rewind, e);
    scratch.buffer.attach(scratch.buffer.file(), &scratch.read_back);
}

void reload_kept_records(KeptTable& table, std::int32_t kept) {
    std::int32_t n = kept < MaxKeptRecords ? kept : MaxKeptRecords;
    for (std::int32_t i = 0; i < n; ++i) {
        char bytes[RecordLength];
        std::size_t got = 0;
        OsError e = scratch.buffer.read(bytes, RecordLength, got);
        if (e != OsError::none) stop_on_scratch(failure::read_failure(e), OperationWord::read, e);
        if (got != RecordLength) stop_on_scratch(failure::EndOfInput, OperationWord::read);
        auto u = static_cast<std::size_t>(i);
        std::memcpy(table.name_part[u].data(), bytes, NameLength);
        std::memcpy(table.mid_part[u].data(), bytes + NameLength, MidLength);
        std::memcpy(table.tail_part[u].data(), bytes + NameLength + MidLength, TailLength);
    }
    // Read to its end by now, the file must give back every byte it was given.
    if (scratch.read_back.size() != scratch.written.size() ||
        scratch.read_back.value() != scratch.written.value()) {
        stop_on_scratch(failure::ReadError, OperationWord::read);
    }
}

void close_scratch_file() {
    protocols::TerminationHold hold;  // unregistered and deleted with no request between
    failure::unregister_closer(discard_scratch_file);
    discard_scratch_file();
}

void reset_scratch_state() {
    scratch = {};
}

}  // namespace kavro::userfile
